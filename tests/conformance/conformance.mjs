// Drives the backend stand-in with the hosted service's official JavaScript
// client, for every operation the program uses, so that the stand-in is known
// to speak the real protocol.
//
//   node conformance.mjs <path to tessarwind-backend-standin>

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createInterface } from 'node:readline';
import { createClient } from '@supabase/supabase-js';

const standin = process.argv[2];
if (!standin) {
  console.error('usage: node conformance.mjs <tessarwind-backend-standin>');
  process.exit(2);
}

// Any key of the publishable form: the stand-in is told which one to expect.
const ANON_KEY = 'sb_publishable_ConformanceRunKey00000000000000';
const SERVICE_KEY = randomBytes(16).toString('hex');
const children = [];

function startStandin(extraArgs = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(standin, ['--port', '0', '--password-iterations', '1000', '--anon-key', ANON_KEY, ...extraArgs], {
      env: { ...process.env, TESSARWIND_STANDIN_SERVICE_KEY: SERVICE_KEY },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    children.push(child);
    const timer = setTimeout(() => reject(new Error('the stand-in did not start')), 10000);
    child.on('exit', (code) => reject(new Error(`the stand-in exited with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => { items.set(k, v); },
    removeItem: (k) => { items.delete(k); },
  };
}

function client(url) {
  return createClient(url, ANON_KEY, {
    auth: {
      storage: memoryStorage(),
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      flowType: 'pkce',
    },
  });
}

async function service(url, method, path, body) {
  const res = await fetch(`${url}/__standin/${path}`, {
    method,
    headers: { Authorization: `Bearer ${SERVICE_KEY}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null };
}

let failures = 0;
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (e) {
    failures++;
    console.log(`not ok - ${name}\n  ${String(e && e.stack ? e.stack : e).split('\n').join('\n  ')}`);
  }
}

function ok(result) {
  assert.equal(result.error, null, result.error && JSON.stringify(result.error));
  return result.data;
}

const url = await startStandin();
const a = client(url);
const b = client(url);
const anon = client(url);
let userA;
let userB;

await check('signUp with auto-confirm returns a session and the user', async () => {
  const data = ok(await a.auth.signUp({ email: 'alice@example.com', password: 'alice-secret' }));
  assert.ok(data.session, 'a session');
  assert.equal(data.session.token_type, 'bearer');
  assert.ok(data.session.expires_at > Date.now() / 1000);
  assert.equal(data.user.email, 'alice@example.com');
  userA = data.user.id.toUpperCase();
});

await check('signUp of a taken address fails with user_already_exists', async () => {
  const { error } = await b.auth.signUp({ email: 'alice@example.com', password: 'other-secret' });
  assert.equal(error.code, 'user_already_exists');
  assert.equal(error.status, 422);
});

await check('signUp with a short password fails with weak_password', async () => {
  const { error } = await b.auth.signUp({ email: 'short@example.com', password: '123' });
  assert.equal(error.code, 'weak_password');
});

await check('signInWithPassword refuses a wrong password', async () => {
  const { data, error } = await b.auth.signInWithPassword({ email: 'alice@example.com', password: 'nope-nope' });
  assert.equal(error.code, 'invalid_credentials');
  assert.equal(error.status, 400);
  assert.equal(data.session, null);
});

await check('signInWithPassword, getUser and refreshSession', async () => {
  ok(await b.auth.signUp({ email: 'bob@example.com', password: 'bob-secret' }));
  const signedIn = ok(await b.auth.signInWithPassword({ email: 'bob@example.com', password: 'bob-secret' }));
  userB = signedIn.user.id.toUpperCase();
  const { user } = ok(await b.auth.getUser());
  assert.equal(user.email, 'bob@example.com');
  const refreshed = ok(await b.auth.refreshSession());
  assert.notEqual(refreshed.session.refresh_token, signedIn.session.refresh_token);
  assert.notEqual(refreshed.session.access_token, '');
  assert.equal(ok(await b.auth.getUser()).user.id.toUpperCase(), userB);
});

await check('a used refresh token answers within the reuse interval, then is refused and ends its session', async () => {
  const c = client(url);
  const first = ok(await c.auth.signInWithPassword({ email: 'alice@example.com', password: 'alice-secret' }));
  const old = first.session.refresh_token;
  const second = ok(await c.auth.refreshSession());
  const d = client(url);
  const forgiven = ok(await d.auth.refreshSession({ refresh_token: old }));
  assert.equal(forgiven.user.id, first.user.id);
  assert.equal((await service(url, 'POST', 'clock', { offset_seconds: 60 })).status, 200);
  try {
    const e = client(url);
    const reuse = await e.auth.refreshSession({ refresh_token: old });
    assert.equal(reuse.error.code, 'refresh_token_already_used');
    const after = await e.auth.refreshSession({ refresh_token: second.session.refresh_token });
    assert.equal(after.error.code, 'refresh_token_not_found');
  } finally {
    await service(url, 'POST', 'clock', { offset_seconds: 0 });
  }
});

await check('user_profiles: read, insert without representation, read back', async () => {
  assert.deepEqual(ok(await a.from('user_profiles').select('*').eq('user_id', userA)), []);
  const inserted = await a.from('user_profiles').insert({ user_id: userA, trial_credits_cents: 500 });
  assert.equal(inserted.error, null);
  assert.equal(inserted.status, 201);
  const rows = ok(await a.from('user_profiles').select('*').eq('user_id', userA));
  assert.equal(rows.length, 1);
  // uuid columns come back in lower case, whatever case was written.
  assert.equal(rows[0].user_id, userA.toLowerCase());
  assert.equal(rows[0].trial_credits_cents, 500);
  const again = await a.from('user_profiles').insert({ user_id: userA, trial_credits_cents: 500 });
  assert.equal(again.error.code, '23505');
  assert.equal(again.status, 409);
});

await check('platform_credits: insert, filtered select and update', async () => {
  ok(await a.from('platform_credits').insert({ user_id: userA, platform: 'mac', trial_credits_cents: 500 }));
  const upd = await a.from('platform_credits').update({ trial_credits_cents: 750 }).eq('user_id', userA).eq('platform', 'mac');
  assert.equal(upd.error, null);
  assert.equal(upd.status, 204);
  const rows = ok(await a.from('platform_credits').select('trial_credits_cents').eq('user_id', userA).eq('platform', 'mac'));
  assert.deepEqual(rows, [{ trial_credits_cents: 750 }]);
  const none = await a.from('platform_credits').update({ trial_credits_cents: 1 }).eq('user_id', userA).eq('platform', 'ios');
  assert.equal(none.error, null);
});

await check('blocklists: upsert on (user_id, name), names with filter characters, delete', async () => {
  const names = ['a&b', 'x,y', 'c=eq.d', 'plus+sign', 'Work (main)'];
  for (const name of names) {
    ok(await a.from('blocklists').upsert({ user_id: userA, name, sites: ['first.example'] }, { onConflict: 'user_id,name' }));
    ok(await a.from('blocklists').upsert({ user_id: userA, name, sites: [name + '.example'] }, { onConflict: 'user_id,name' }));
  }
  const rows = ok(await a.from('blocklists').select('name, sites').eq('user_id', userA));
  assert.equal(rows.length, names.length);
  for (const name of names) {
    const one = ok(await a.from('blocklists').select('name, sites').eq('user_id', userA).eq('name', name));
    assert.deepEqual(one, [{ name, sites: [name + '.example'] }]);
  }
  ok(await a.from('blocklists').delete().eq('user_id', userA).eq('name', 'x,y'));
  const left = ok(await a.from('blocklists').select('name').eq('user_id', userA)).map((r) => r.name).sort();
  assert.deepEqual(left, names.filter((n) => n !== 'x,y').sort());
});

await check('stakes: insert selecting the id, ordered fetches, status and amount updates', async () => {
  const inserted = ok(await a.from('stakes').insert({
    user_id: userA, payment_intent_id: 'pi_test', amount_cents: 1000, status: 'authorized', is_trial: false, platform: 'mac',
  }).select('id'));
  assert.equal(inserted.length, 1);
  const id = inserted[0].id;
  ok(await a.from('stakes').insert({ user_id: userA, amount_cents: 500, status: 'authorized', is_trial: true, platform: 'mac' }));
  ok(await a.from('stakes').insert({ user_id: userA, amount_cents: 200, status: 'authorized', is_trial: true, platform: 'ios' }));
  const active = ok(await a.from('stakes').select().eq('user_id', userA).eq('status', 'authorized').eq('platform', 'mac')
    .order('created_at', { ascending: false, nullsFirst: false }));
  assert.equal(active.length, 2);
  assert.ok(active.every((s) => typeof s.created_at === 'string'));
  ok(await a.from('stakes').update({ amount_cents: 1500 }).eq('id', id).eq('user_id', userA));
  ok(await a.from('stakes').update({ status: 'returned', resolved_at: '2025-03-01T14:05:09Z' }).eq('id', id).eq('user_id', userA));
  const resolved = ok(await a.from('stakes').select().eq('user_id', userA).neq('status', 'authorized')
    .order('created_at', { ascending: false, nullsFirst: false }));
  assert.equal(resolved.length, 1);
  assert.equal(resolved[0].amount_cents, 1500);
  assert.equal(resolved[0].payment_intent_id, 'pi_test');
  assert.equal(resolved[0].resolved_at, '2025-03-01T14:05:09+00:00');
});

await check('session_history: insert, end update, fetch of ended records newest first', async () => {
  const ids = ['6F1C2F7E-0000-4000-8000-000000000001', '6F1C2F7E-0000-4000-8000-000000000002'];
  const first = ok(await a.from('session_history').insert({
    id: ids[0], user_id: userA, session_type: 'focus', started_at: '2025-03-01T10:00:00Z',
    duration_minutes: 25, status: 'active', blocklists: ['Work'], stake_amount_cents: 0,
  }).select('id'));
  assert.deepEqual(first, [{ id: ids[0] }]);
  ok(await a.from('session_history').insert({
    id: ids[1], user_id: userA, session_type: 'focus', started_at: '2025-03-02T10:00:00Z',
    duration_minutes: 50, status: 'active', blocklists: [], stake_amount_cents: 500, stake_is_trial: true,
  }));
  ok(await a.from('session_history').update({ ended_at: '2025-03-01T10:25:00Z', status: 'completed' }).eq('id', ids[0]).eq('user_id', userA));
  ok(await a.from('session_history').update({ ended_at: '2025-03-02T10:10:00Z', status: 'abandoned' }).eq('id', ids[1]).eq('user_id', userA));
  const rows = ok(await a.from('session_history').select().eq('user_id', userA).neq('status', 'active').order('started_at', { ascending: false }));
  assert.deepEqual(rows.map((r) => r.id), [ids[1], ids[0]]);
  assert.equal(rows[0].stake_is_trial, true);
  assert.equal(rows[1].stake_is_trial, false);
  ok(await a.from('session_history').delete().eq('id', ids[0]).eq('user_id', userA));
  assert.equal(ok(await a.from('session_history').select('id').eq('user_id', userA)).length, 1);
});

await check('row ownership: another user and an anonymous caller see and change nothing', async () => {
  assert.deepEqual(ok(await b.from('blocklists').select('*').eq('user_id', userA)), []);
  assert.deepEqual(ok(await anon.from('stakes').select('*')), []);
  const stolen = await b.from('blocklists').insert({ user_id: userA, name: 'mine now', sites: [] });
  assert.equal(stolen.error.code, '42501');
  assert.equal(stolen.status, 403);
  const anonInsert = await anon.from('blocklists').insert({ user_id: userA, name: 'anon', sites: [] });
  assert.equal(anonInsert.error.code, '42501');
  assert.equal(anonInsert.status, 401);
  ok(await b.from('platform_credits').update({ trial_credits_cents: 0 }).eq('user_id', userA).eq('platform', 'mac'));
  ok(await b.from('blocklists').delete().eq('user_id', userA).eq('name', 'a&b'));
  assert.deepEqual(ok(await a.from('platform_credits').select('trial_credits_cents').eq('user_id', userA)), [{ trial_credits_cents: 750 }]);
  assert.equal(ok(await a.from('blocklists').select('name').eq('user_id', userA).eq('name', 'a&b')).length, 1);
  // Upper- and lower-case spellings of the same id are the same user.
  assert.equal(ok(await a.from('blocklists').select('name').eq('user_id', userA.toLowerCase()).eq('name', 'a&b')).length, 1);
});

await check('REST errors come back in the API\'s shape', async () => {
  const unknownColumn = await a.from('blocklists').select('nope').eq('user_id', userA);
  assert.equal(unknownColumn.error.code, '42703');
  assert.equal(unknownColumn.status, 400);
  const unknownTable = await a.from('nope').select('*');
  assert.equal(unknownTable.error.code, 'PGRST205');
  assert.equal(unknownTable.status, 404);
  const badValue = await a.from('stakes').insert({ user_id: userA, amount_cents: 'lots', status: 'authorized', is_trial: false });
  assert.equal(badValue.error.code, '22P02');
});

await check('payment function: the six actions over a simulated card', async () => {
  const none = ok(await a.functions.invoke('stripe', { body: { action: 'get-payment-method' } }));
  assert.equal(none.paymentMethod, null);
  const setup = ok(await a.functions.invoke('stripe', { body: {
    action: 'create-setup-session', user_id: userB, success_url: 'tessarwind://stripe/setup-success', cancel_url: 'tessarwind://stripe/setup-cancel',
  } }));
  const page = await (await fetch(setup.url)).text();
  const save = /id="save" href="([^"]+)"/.exec(page)[1].replace(/&amp;/g, '&');
  const saved = await fetch(new URL(save, setup.url), { redirect: 'manual' });
  assert.equal(saved.status, 302);
  assert.equal(saved.headers.get('location'), 'tessarwind://stripe/setup-success');
  const card = ok(await a.functions.invoke('stripe', { body: { action: 'get-payment-method' } })).paymentMethod;
  assert.equal(card.card.brand, 'visa');
  assert.equal(card.card.last4, '4242');
  assert.equal(typeof card.card.exp_month, 'number');
  // The card went to the token's user, not the one named in the body.
  assert.equal(ok(await b.functions.invoke('stripe', { body: { action: 'get-payment-method' } })).paymentMethod, null);

  const held = ok(await a.functions.invoke('stripe', { body: { action: 'create-payment-intent', amount_cents: '1000', payment_method_id: card.id } }));
  assert.match(held.paymentIntentId, /^pi_/);
  ok(await a.functions.invoke('stripe', { body: { action: 'complete-stake', payment_intent_id: held.paymentIntentId } }));
  const lost = ok(await a.functions.invoke('stripe', { body: { action: 'create-payment-intent', amount_cents: '2500', payment_method_id: card.id } }));
  ok(await a.functions.invoke('stripe', { body: { action: 'forfeit-stake', payment_intent_id: lost.paymentIntentId } }));
  const foreign = await b.functions.invoke('stripe', { body: { action: 'forfeit-stake', payment_intent_id: held.paymentIntentId } });
  assert.equal(foreign.error.context.status, 404);
  const intents = (await service(url, 'GET', 'payments')).json.payment_intents;
  assert.deepEqual(intents.map((i) => i.status), ['canceled', 'succeeded']);

  ok(await a.functions.invoke('stripe', { body: { action: 'detach-payment-method', payment_method_id: card.id } }));
  assert.equal(ok(await a.functions.invoke('stripe', { body: { action: 'get-payment-method' } })).paymentMethod, null);
  const unknown = await a.functions.invoke('stripe', { body: { action: 'refund-everything' } });
  assert.equal(unknown.error.context.status, 400);
  assert.deepEqual(await unknown.error.context.json(), { error: 'Unknown action: refund-everything' });
});

await check('Google sign-in through the consent page with PKCE', async () => {
  const c = client(url);
  const started = ok(await c.auth.signInWithOAuth({
    provider: 'google', options: { redirectTo: 'tessarwind://auth/callback', skipBrowserRedirect: true },
  }));
  const consent = await fetch(started.url);
  assert.equal(consent.status, 200);
  const link = /id="continue" href="([^"]+)"/.exec(await consent.text())[1].replace(/&amp;/g, '&');
  const back = await fetch(new URL(link, url), { redirect: 'manual' });
  assert.equal(back.status, 302);
  const location = new URL(back.headers.get('location'));
  assert.equal(`${location.protocol}//${location.host}${location.pathname}`, 'tessarwind://auth/callback');
  const code = location.searchParams.get('code');
  const session = ok(await c.auth.exchangeCodeForSession(code));
  assert.equal(session.user.email, 'google.user@example.com');
  assert.equal(session.user.user_metadata.full_name, 'Google User');
  const again = await client(url).auth.exchangeCodeForSession(code);
  assert.ok(again.error, 'a code is good once');
});

await check('signOut ends the session on the backend', async () => {
  const token = (await a.auth.getSession()).data.session.access_token;
  const { error } = await a.auth.signOut();
  assert.equal(error, null);
  assert.equal((await a.auth.getSession()).data.session, null);
  const stale = await b.auth.getUser(token);
  // The client reads the backend's session_not_found as a missing session.
  assert.equal(stale.error.name, 'AuthSessionMissingError');
});

await check('confirmation-required sign-up returns a user without a session', async () => {
  const confirmUrl = await startStandin(['--confirm-signups']);
  const c = client(confirmUrl);
  const data = ok(await c.auth.signUp({ email: 'carol@example.com', password: 'carol-secret' }));
  assert.equal(data.session, null);
  assert.equal(data.user.email, 'carol@example.com');
  const early = await c.auth.signInWithPassword({ email: 'carol@example.com', password: 'carol-secret' });
  assert.equal(early.error.code, 'email_not_confirmed');
  assert.equal((await service(confirmUrl, 'POST', 'confirm', { email: 'carol@example.com' })).status, 200);
  ok(await c.auth.signInWithPassword({ email: 'carol@example.com', password: 'carol-secret' }));
});

for (const child of children)
  child.kill();
console.log(failures === 0 ? 'all passed' : `${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
