/*
 * Serves an auth service's HTTP endpoints locally from SQL tables. handle sends each method and
 * route to a handler and stamps every reply with the API-version header. Users live in auth_users,
 * sessions in auth_sessions, hashed refresh tokens in auth_refresh_tokens and Google sign-in flows
 * in auth_flow_states. issueSession writes a session row with its first refresh token, and
 * sessionJson signs the access token with the secret set by init, so init must run before any
 * token is signed or checked. createUser and confirmUser are not reached from handle.
 */
#include "AuthApi.h"

#include "Crypto.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAuth, "tessarwind.standin.auth", QtInfoMsg)

namespace {

// A Google sign-in's flow state and code live this long.
constexpr qint64 kFlowLifetimeSeconds = 600;

// ok is false for malformed JSON and for a top-level array. The returned object is then empty.
QJsonObject parseObject(const QByteArray &body, bool *ok)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    *ok = err.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

QString stringField(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    // A missing or non-string field reads as an empty string, so the handlers treat both cases as
    // absent.
    return v.isString() ? v.toString() : QString();
}

bool validEmail(const QString &email)
{
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return email.size() <= 255 && re.match(email).hasMatch();
}

QString appendQuery(const QString &url, const QString &query)
{
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    const QString base = hash < 0 ? url : url.left(hash);
    return base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query;
}

QString encode(const QString &text)
{
    // Percent-encodes everything outside the unreserved characters, so "@" and a space become %40
    // and %20 in a query value.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

AuthApi::AuthApi(Context &context)
    : m_ctx(context)
{ }

void AuthApi::init()
{
    // A configured secret wins. Otherwise the stored setting is reused, so tokens signed before a
    // restart still verify.
    if (!m_ctx.config.jwtSecret.isEmpty()) {
        m_secret = m_ctx.config.jwtSecret;
        return;
    }
    QString stored = m_ctx.db.setting(QStringLiteral("jwt_secret"));
    if (stored.isEmpty()) {
        // A new random secret is made and stored only when the database has none.
        stored = Crypto::randomToken(48);
        m_ctx.db.setSetting(QStringLiteral("jwt_secret"), stored);
    }
    m_secret = stored.toLatin1();
}

QString AuthApi::timestamp(qint64 micros) const
{
    QString text = Database::formatTimestamp(micros);
    text.chop(6);
    return text + QLatin1Char('Z');
}

// Errors in the auth service's two shapes: the current one for clients that
// name API version 2024-01-01 or later, the older one otherwise.
Reply AuthApi::error(const Request &request, int status, const QString &code, const QString &message) const
{
    // Versions compare as byte strings, which orders ISO dates correctly. For example,
    // "2024-06-01" ≥ "2024-01-01" picks the current shape. A missing header picks the older one.
    const QByteArray version = request.header("x-supabase-api-version");
    QJsonObject body;
    if (!version.isEmpty() && version >= QByteArray("2024-01-01")) {
        body = {{"code", code}, {"message", message}};
    } else {
        // In the older shape, code holds the HTTP status and error_code holds the text code.
        body = {{"code", status}, {"error_code", code}, {"msg", message}};
    }
    Reply r = Reply::json(status, body);
    return r;
}

Reply AuthApi::handle(const Request &request, const QString &route)
{
    const QByteArray &m = request.method;
    Reply reply;
    // A known route with its expected method goes to its handler. A known route with any other
    // method answers 405, and any unknown route answers 404.
    if (route == QLatin1String("signup") && m == "POST")
        reply = signUp(request);
    else if (route == QLatin1String("token") && m == "POST")
        reply = token(request);
    else if (route == QLatin1String("user") && m == "GET")
        reply = user(request);
    else if (route == QLatin1String("logout") && m == "POST")
        reply = logout(request);
    else if (route == QLatin1String("authorize") && m == "GET")
        reply = authorize(request);
    else if (route == QLatin1String("callback") && m == "GET")
        reply = consentCallback(request);
    else if (route == QLatin1String("settings") && m == "GET")
        reply = settings();
    else if (route == QLatin1String("health") && m == "GET")
        reply = Reply::json(200,
            QJsonObject {
                {"version", "standin"}, {"name", "GoTrue"}, {"description", "Tessarwind local stand-in"}});
    else if (QStringList {"signup", "token", "user", "logout", "authorize", "callback", "settings", "health"}
                 .contains(route))
        reply
            = error(request, 405, QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed"));
    else
        reply = error(request, 404, QStringLiteral("not_found"), QStringLiteral("Not Found"));
    // Every reply, errors included, carries the current API version.
    reply.setHeader("X-Supabase-Api-Version", "2024-01-01");
    return reply;
}

Caller AuthApi::caller(const Request &request) const
{
    Caller c;
    const QByteArray auth = request.header("authorization");
    // Without an Authorization header, the Caller is returned as constructed; user and logout
    // answer that with 401.
    if (auth.isEmpty())
        return c;
    if (!auth.startsWith("Bearer ") && !auth.startsWith("bearer ")) {
        c.kind = Caller::Kind::Invalid;
        return c;
    }
    // Skips the seven characters of "Bearer " and trims whitespace around the token.
    const QByteArray token = auth.mid(7).trimmed();
    // The publishable key in place of a token means an anonymous request.
    if (token == m_ctx.config.anonKey.toUtf8()) {
        c.kind = Caller::Kind::Anon;
        return c;
    }
    QJsonObject claims;
    // Checks the token against the signing secret and the database's clock, so expiry follows that
    // clock. Every verification failure other than expiry counts as invalid.
    switch (Crypto::verifyJwt(token, m_secret, m_ctx.db.nowSeconds(), &claims)) {
    case Crypto::JwtError::None:
        break;
    case Crypto::JwtError::Expired:
        c.kind = Caller::Kind::Expired;
        return c;
    default:
        c.kind = Caller::Kind::Invalid;
        return c;
    }
    const QString role = claims.value("role").toString();
    if (role == QLatin1String("anon")) {
        c.kind = Caller::Kind::Anon;
        return c;
    }
    // An authenticated token must name a sub. session_id is copied as given; only user checks it
    // against auth_sessions.
    if (role != QLatin1String("authenticated") || claims.value("sub").toString().isEmpty()) {
        c.kind = Caller::Kind::Invalid;
        return c;
    }
    c.kind = Caller::Kind::User;
    c.userId = claims.value("sub").toString();
    c.sessionId = claims.value("session_id").toString();
    c.claims = claims;
    return c;
}

bool AuthApi::redirectAllowed(const QString &url) const
{
    // Compared as parsed addresses, never as text: "http://127.0.0.1:1@evil.example"
    // starts with an allowed prefix but goes to evil.example.
    const QUrl target(url, QUrl::StrictMode);
    // Refuses malformed and relative addresses and any with user info. After that, the site
    // address is accepted when it is identical as text.
    if (!target.isValid() || target.isRelative() || !target.userInfo().isEmpty())
        return false;
    if (url == m_ctx.config.siteUrl)
        return true;
    for (const QString &pattern : m_ctx.config.redirectAllowList) {
        // A pattern without a trailing * must equal the whole address text.
        if (!pattern.endsWith(QLatin1Char('*'))) {
            if (url == pattern)
                return true;
            continue;
        }
        // "scheme://*" allows any address of the scheme; "scheme://host:*"
        // any port of the host; "scheme://host[:port]/path*" paths below it.
        QString base = pattern.chopped(1);
        if (base.endsWith(QLatin1String("://"))) {
            if (target.scheme().compare(base.chopped(3), Qt::CaseInsensitive) == 0)
                return true;
            continue;
        }
        const bool anyPort = base.endsWith(QLatin1Char(':'));
        if (anyPort)
            base.chop(1);
        const QUrl allowed(base, QUrl::StrictMode);
        if (!allowed.isValid() || target.scheme() != allowed.scheme() || target.host() != allowed.host())
            continue;
        if (!anyPort && target.port() != allowed.port())
            continue;
        if (target.path().startsWith(allowed.path()))
            return true;
    }
    return false;
}

std::optional<AuthApi::User> AuthApi::findUser(const QString &column, const QString &value) const
{
    QSqlQuery q(m_ctx.db.db());
    // `column` is one of two fixed names chosen by the callers below.
    q.prepare(QStringLiteral("SELECT id, email, password_hash, app_provider, providers, user_metadata,"
                             " email_confirmed_at, confirmation_sent_at, last_sign_in_at, created_at,"
                             " updated_at FROM auth_users WHERE %1 = ?")
                  .arg(column == QLatin1String("email") ? "email" : "id"));
    // The value is lowercased for both columns, matching the lowercased addresses that
    // newEmailUser and consentCallback store. Ids are therefore compared lowercased too.
    q.addBindValue(value.toLower());
    if (!q.exec() || !q.next())
        return std::nullopt;
    User u;
    u.id = q.value(0).toString();
    u.email = q.value(1).toString();
    u.passwordHash = q.value(2).toString();
    u.provider = q.value(3).toString();
    // providers is stored as one comma-joined column and split back here, with empty entries
    // dropped.
    u.providers = q.value(4).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    u.metadata = QJsonDocument::fromJson(q.value(5).toString().toUtf8()).object();
    const auto opt = [&](int i) -> std::optional<qint64> {
        // A NULL timestamp column becomes an empty optional, kept distinct from 0.
        return q.value(i).isNull() ? std::nullopt : std::optional<qint64>(q.value(i).toLongLong());
    };
    u.confirmedAt = opt(6);
    u.confirmationSentAt = opt(7);
    u.lastSignInAt = opt(8);
    u.createdAt = q.value(9).toLongLong();
    u.updatedAt = q.value(10).toLongLong();
    return u;
}

// Binds a user's columns in the order insertUser and saveUser name them, the id last.
void AuthApi::bindUser(QSqlQuery &q, const User &u)
{
    const auto opt = [](std::optional<qint64> v) { return v ? QVariant(*v) : QVariant(); };
    q.addBindValue(u.email);
    // An empty hash is stored as NULL, as it is for users created through Google; passwordGrant
    // refuses such users.
    q.addBindValue(u.passwordHash.isEmpty() ? QVariant() : QVariant(u.passwordHash));
    q.addBindValue(u.provider);
    q.addBindValue(u.providers.join(QLatin1Char(',')));
    q.addBindValue(QString::fromUtf8(QJsonDocument(u.metadata).toJson(QJsonDocument::Compact)));
    q.addBindValue(opt(u.confirmedAt));
    q.addBindValue(opt(u.confirmationSentAt));
    q.addBindValue(opt(u.lastSignInAt));
    q.addBindValue(u.createdAt);
    q.addBindValue(u.updatedAt);
    q.addBindValue(u.id);
}

bool AuthApi::insertUser(const User &u)
{
    QSqlQuery q(m_ctx.db.db());
    q.prepare("INSERT INTO auth_users (email, password_hash, app_provider, providers, user_metadata,"
              " email_confirmed_at, confirmation_sent_at, last_sign_in_at, created_at, updated_at, id)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bindUser(q, u);
    // Returns whether the insert succeeded. createUser, signUp and consentCallback turn false into
    // an error.
    return q.exec();
}

void AuthApi::saveUser(const User &u)
{
    QSqlQuery q(m_ctx.db.db());
    q.prepare("UPDATE auth_users SET email = ?, password_hash = ?, app_provider = ?, providers = ?,"
              " user_metadata = ?, email_confirmed_at = ?, confirmation_sent_at = ?,"
              " last_sign_in_at = ?, created_at = ?, updated_at = ? WHERE id = ?");
    bindUser(q, u);
    q.exec();
}

QJsonObject AuthApi::userJson(const User &u) const
{
    QJsonObject o {{"id", u.id}, {"aud", "authenticated"}, {"role", "authenticated"}, {"email", u.email},
        {"phone", ""},
        {"app_metadata",
            QJsonObject {{"provider", u.provider}, {"providers", QJsonArray::fromStringList(u.providers)}}},
        {"user_metadata", u.metadata}, {"created_at", timestamp(u.createdAt)},
        {"updated_at", timestamp(u.updatedAt)}, {"is_anonymous", false}};
    if (u.confirmedAt) {
        o.insert("email_confirmed_at", timestamp(*u.confirmedAt));
        o.insert("confirmed_at", timestamp(*u.confirmedAt));
    }
    if (u.confirmationSentAt)
        o.insert("confirmation_sent_at", timestamp(*u.confirmationSentAt));
    if (u.lastSignInAt)
        o.insert("last_sign_in_at", timestamp(*u.lastSignInAt));
    QJsonArray identities;
    for (const QString &p : u.providers) {
        const QString sub = p == QLatin1String("email")
            ? u.id
            : QString::fromLatin1(Crypto::sha256Hex((p + u.email).toUtf8()).left(21));
        QJsonObject data {{"email", u.email}, {"email_verified", bool(u.confirmedAt)},
            {"phone_verified", false}, {"sub", sub}};
        if (p != QLatin1String("email")) {
            for (const QString &key : {QStringLiteral("full_name"), QStringLiteral("avatar_url")}) {
                if (u.metadata.contains(key))
                    data.insert(key, u.metadata.value(key));
            }
        }
        // identity_id is a new UUID on each call, so it differs between replies for the same user.
        identities.append(QJsonObject {{"identity_id", Crypto::newUuid()}, {"id", sub}, {"user_id", u.id},
            {"identity_data", data}, {"provider", p}, {"email", u.email},
            {"created_at", timestamp(u.createdAt)}, {"updated_at", timestamp(u.updatedAt)}});
    }
    o.insert("identities", identities);
    return o;
}

QString AuthApi::newRefreshToken(const QString &sessionId, const QString &userId)
{
    const QString token = Crypto::randomToken(24);
    QSqlQuery q(m_ctx.db.db());
    q.prepare("INSERT INTO auth_refresh_tokens (token_hash, session_id, user_id, revoked, created_at)"
              " VALUES (?, ?, ?, 0, ?)");
    // Only the token's SHA-256 is stored. The plain token goes back to the client once and is
    // found again by hashing in refreshGrant.
    q.addBindValue(QString::fromLatin1(Crypto::sha256Hex(token.toUtf8())));
    q.addBindValue(sessionId);
    q.addBindValue(userId);
    q.addBindValue(m_ctx.db.nowMicros());
    q.exec();
    return token;
}

QJsonObject AuthApi::sessionJson(
    const User &u, const QString &sessionId, const QString &method, const QString &refreshToken) const
{
    const qint64 now = m_ctx.db.nowSeconds();
    // Times are in the database's seconds. For example, now 1000 with a lifetime of 3600 gives exp
    // 4600, which is also returned as expires_at.
    const qint64 exp = now + m_ctx.config.tokenLifetimeSeconds;
    const QJsonObject claims {{"iss", m_ctx.baseUrl + QStringLiteral("/auth/v1")}, {"sub", u.id},
        {"aud", "authenticated"}, {"exp", exp}, {"iat", now}, {"email", u.email}, {"phone", ""},
        {"app_metadata",
            QJsonObject {{"provider", u.provider}, {"providers", QJsonArray::fromStringList(u.providers)}}},
        {"user_metadata", u.metadata}, {"role", "authenticated"}, {"aal", "aal1"},
        {"amr", QJsonArray {QJsonObject {{"method", method}, {"timestamp", now}}}}, {"session_id", sessionId},
        {"is_anonymous", false}};
    return QJsonObject {{"access_token", QString::fromLatin1(Crypto::signJwt(claims, m_secret))},
        {"token_type", "bearer"}, {"expires_in", m_ctx.config.tokenLifetimeSeconds}, {"expires_at", exp},
        {"refresh_token", refreshToken}, {"user", userJson(u)}};
}

QJsonObject AuthApi::issueSession(User &u, const QString &method)
{
    const qint64 now = m_ctx.db.nowMicros();
    // Each sign-in stamps last_sign_in_at and updated_at on the user's row before the session row
    // is written.
    u.lastSignInAt = now;
    u.updatedAt = now;
    saveUser(u);
    const QString sessionId = Crypto::newUuid();
    QSqlQuery q(m_ctx.db.db());
    q.prepare("INSERT INTO auth_sessions (id, user_id, method, created_at) VALUES (?, ?, ?, ?)");
    q.addBindValue(sessionId);
    q.addBindValue(u.id);
    q.addBindValue(method);
    q.addBindValue(now);
    q.exec();
    // The session starts with one refresh token. refreshGrant then issues further tokens under the
    // same session id.
    return sessionJson(u, sessionId, method, newRefreshToken(sessionId, u.id));
}

void AuthApi::deleteSession(const QString &sessionId)
{
    QSqlQuery q(m_ctx.db.db());
    q.prepare("DELETE FROM auth_sessions WHERE id = ?");
    q.addBindValue(sessionId);
    q.exec();
    // The query is reused for the second statement. With both rows gone, the session's refresh
    // tokens find no match. Its access tokens still pass caller until they expire, but user
    // refuses them because the session row is missing.
    q.prepare("DELETE FROM auth_refresh_tokens WHERE session_id = ?");
    q.addBindValue(sessionId);
    q.exec();
}

// A new user of the e-mail provider, confirmed now or waiting for its confirmation.
AuthApi::User AuthApi::newEmailUser(
    const QString &email, const QString &password, const QJsonObject &metadata, bool confirmed) const
{
    const qint64 now = m_ctx.db.nowMicros();
    User u;
    u.id = Crypto::newUuid();
    u.email = email.toLower();
    // The password is hashed with the configured iteration count, and the address is lowercased so
    // findUser can find it.
    u.passwordHash = Crypto::hashPassword(password, m_ctx.config.passwordIterations);
    u.provider = QStringLiteral("email");
    u.providers = {QStringLiteral("email")};
    u.metadata = metadata;
    // Exactly one of confirmedAt and confirmationSentAt is set.
    if (confirmed)
        u.confirmedAt = now;
    else
        u.confirmationSentAt = now;
    u.createdAt = now;
    u.updatedAt = now;
    return u;
}

std::optional<QJsonObject> AuthApi::createUser(const QString &email, const QString &password, bool confirmed,
    const QJsonObject &metadata, QString *errorText)
{
    // Looser than signUp: any non-empty password is accepted, with no length rule.
    if (!validEmail(email) || password.isEmpty()) {
        *errorText = QStringLiteral("a valid email and a password are needed");
        return std::nullopt;
    }
    if (findUser(QStringLiteral("email"), email)) {
        *errorText = QStringLiteral("User already registered");
        return std::nullopt;
    }
    User u = newEmailUser(email, password, metadata, confirmed);
    if (!insertUser(u)) {
        *errorText = QStringLiteral("could not store the user");
        return std::nullopt;
    }
    return userJson(u);
}

std::optional<QJsonObject> AuthApi::confirmUser(const QString &email)
{
    auto u = findUser(QStringLiteral("email"), email);
    if (!u)
        return std::nullopt;
    // A user already confirmed keeps the first confirmation time, and nothing is written.
    if (!u->confirmedAt) {
        u->confirmedAt = m_ctx.db.nowMicros();
        u->updatedAt = *u->confirmedAt;
        saveUser(*u);
    }
    return userJson(*u);
}

void AuthApi::dropFlow(const QString &flowId)
{
    QSqlQuery q(m_ctx.db.db());
    q.prepare("DELETE FROM auth_flow_states WHERE id = ?");
    q.addBindValue(flowId);
    q.exec();
}

Reply AuthApi::signUp(const Request &request)
{
    bool ok = false;
    const QJsonObject body = parseObject(request.body, &ok);
    // The checks run in this order with these statuses: bad JSON 400, missing email 422, bad
    // format 400, missing password 422, short password 422.
    if (!ok)
        return error(request, 400, "bad_json", "Could not parse request body as JSON");
    const QString email = stringField(body, "email").trimmed();
    const QString password = stringField(body, "password");
    if (email.isEmpty())
        return error(request, 422, "validation_failed", "To signup, please provide your email");
    if (!validEmail(email))
        return error(request, 400, "validation_failed", "Unable to validate email address: invalid format");
    if (password.isEmpty())
        return error(request, 422, "validation_failed", "Signup requires a valid password");
    // The weak-password body has its own fields. It picks the older shape only when the version
    // header is missing entirely, whereas error also compares the date.
    if (password.size() < 6) {
        QJsonObject o = {{"code", "weak_password"}, {"message", "Password should be at least 6 characters."},
            {"weak_password", QJsonObject {{"reasons", QJsonArray {"length"}}}}};
        if (request.header("x-supabase-api-version").isEmpty())
            o = {{"code", 422}, {"error_code", "weak_password"},
                {"msg", "Password should be at least 6 characters."},
                {"weak_password", QJsonObject {{"reasons", QJsonArray {"length"}}}}};
        return Reply::json(422, o);
    }

    if (auto existing = findUser(QStringLiteral("email"), email)) {
        if (!m_ctx.config.confirmSignups)
            return error(request, 422, "user_already_exists", "User already registered");
        // With confirmation on, the answer does not reveal whether the
        // address is taken: an unconfirmed user is answered again, a
        // confirmed one with a look-alike user that no session can use.
        if (!existing->confirmedAt) {
            // Only the confirmation time is refreshed. The password and metadata sent now are not
            // stored.
            existing->confirmationSentAt = m_ctx.db.nowMicros();
            saveUser(*existing);
            return Reply::json(200, userJson(*existing));
        }
        // The look-alike keeps the address but gets a new id, no providers (and so no identities),
        // no confirmation and no metadata. It is never stored.
        User fake = *existing;
        fake.id = Crypto::newUuid();
        fake.providers.clear();
        fake.confirmedAt.reset();
        fake.metadata = {};
        return Reply::json(200, userJson(fake));
    }

    // With confirmation off, the user is confirmed at once and gets a session in the same reply.
    // With confirmation on, the reply carries only the user.
    User u = newEmailUser(email, password, body.value("data").toObject(), !m_ctx.config.confirmSignups);
    if (!insertUser(u))
        return error(request, 500, "unexpected_failure", "Database error saving new user");
    qCDebug(lcAuth) << "signed up" << u.id;
    if (m_ctx.config.confirmSignups)
        return Reply::json(200, userJson(u));
    return Reply::json(200, issueSession(u, QStringLiteral("password")));
}

Reply AuthApi::token(const Request &request)
{
    bool ok = false;
    const QJsonObject body = parseObject(request.body, &ok);
    if (!ok)
        return error(request, 400, "bad_json", "Could not parse request body as JSON");
    // The grant type comes from the query string, but the body must still parse as a JSON object.
    const QString grant = request.queryValue("grant_type");
    if (grant == QLatin1String("password"))
        return passwordGrant(request, body);
    if (grant == QLatin1String("refresh_token"))
        return refreshGrant(request, body);
    if (grant == QLatin1String("pkce"))
        return pkceGrant(request, body);
    return error(request, 400, "validation_failed", "unsupported_grant_type");
}

Reply AuthApi::passwordGrant(const Request &request, const QJsonObject &body)
{
    const QString email = stringField(body, "email").trimmed();
    const QString password = stringField(body, "password");
    if (email.isEmpty())
        return error(request, 400, "validation_failed", "missing email or phone");
    auto u = findUser(QStringLiteral("email"), email);
    // The same answer for an unknown address and a wrong password.
    if (!u || u->passwordHash.isEmpty() || !Crypto::verifyPassword(password, u->passwordHash))
        return error(request, 400, "invalid_credentials", "Invalid login credentials");
    // Confirmation is checked only after the password matches, so only someone holding the
    // password learns that the address is unconfirmed.
    if (!u->confirmedAt)
        return error(request, 400, "email_not_confirmed", "Email not confirmed");
    return Reply::json(200, issueSession(*u, QStringLiteral("password")));
}

Reply AuthApi::refreshGrant(const Request &request, const QJsonObject &body)
{
    const QString token = stringField(body, "refresh_token");
    if (token.isEmpty())
        return error(request, 400, "validation_failed", "Refresh Token is required");
    const auto notFound = [&] {
        return error(
            request, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    };
    // Tokens are looked up by their SHA-256, the same way newRefreshToken stored them.
    const QString hash = QString::fromLatin1(Crypto::sha256Hex(token.toUtf8()));
    QSqlQuery q(m_ctx.db.db());
    q.prepare("SELECT session_id, user_id, revoked FROM auth_refresh_tokens WHERE token_hash = ?");
    q.addBindValue(hash);
    if (!q.exec() || !q.next())
        return notFound();
    const QString sessionId = q.value(0).toString();
    const QString userId = q.value(1).toString();
    // `revoked` holds when the token was used (0: never). A client whose
    // answer was lost (ended or killed while it was on its way) sends the
    // same token again: within the reuse interval that is forgiven.
    const qint64 usedAt = q.value(2).toLongLong();
    // For example, with an interval of 10 s, a token first used at t and sent again at t + 4 s is
    // forgiven and answered with another new token. At t + 11 s the whole session is deleted
    // instead.
    const bool reused = usedAt != 0;
    if (reused
        && m_ctx.db.nowMicros() - usedAt > qint64(m_ctx.config.refreshTokenReuseIntervalSeconds) * 1000000) {
        // A used token coming back later means two holders: the session ends.
        qCDebug(lcAuth) << "refresh token reused; ending session" << sessionId;
        deleteSession(sessionId);
        return error(request, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    auto u = findUser(QStringLiteral("id"), userId);
    if (!u)
        return notFound();
    QSqlQuery s(m_ctx.db.db());
    s.prepare("SELECT method FROM auth_sessions WHERE id = ?");
    s.addBindValue(sessionId);
    if (!s.exec() || !s.next())
        return notFound();
    const QString method = s.value(0).toString();
    // Only the first use stamps the token, so the reuse window is measured from that first use.
    if (!reused) {
        QSqlQuery r(m_ctx.db.db());
        r.prepare("UPDATE auth_refresh_tokens SET revoked = ? WHERE token_hash = ?");
        // Never 0, even with the clock shifted back to the epoch.
        r.addBindValue(std::max<qint64>(m_ctx.db.nowMicros(), 1));
        r.addBindValue(hash);
        r.exec();
    }
    // Each refresh adds another token row to the same session, and the session's stored method
    // carries over into amr.
    return Reply::json(200, sessionJson(*u, sessionId, method, newRefreshToken(sessionId, userId)));
}

Reply AuthApi::pkceGrant(const Request &request, const QJsonObject &body)
{
    const QString code = stringField(body, "auth_code");
    const QString verifier = stringField(body, "code_verifier");
    if (code.isEmpty() || verifier.isEmpty())
        return error(request, 400, "validation_failed",
            "invalid request: both auth code and code verifier should be non-empty");
    QSqlQuery q(m_ctx.db.db());
    q.prepare("SELECT id, code_challenge, code_challenge_method, user_id, created_at"
              " FROM auth_flow_states WHERE auth_code_hash = ?");
    q.addBindValue(QString::fromLatin1(Crypto::sha256Hex(code.toUtf8())));
    if (!q.exec() || !q.next())
        return error(request, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    const QString flowId = q.value(0).toString();
    const QString challenge = q.value(1).toString();
    const QString method = q.value(2).toString();
    const QString userId = q.value(3).toString();
    const qint64 created = q.value(4).toLongLong();
    // The flow lives ten minutes from authorize's row. For example, a flow created at 0 and
    // exchanged at 601 s is refused.
    if (m_ctx.db.nowMicros() - created > kFlowLifetimeSeconds * 1000000)
        return error(request, 400, "flow_state_expired", "invalid flow state, flow state has expired");
    // "plain" compares the verifier itself. Any other stored method compares the base64url SHA-256
    // of the verifier. Only PKCE flows receive an auth_code_hash in consentCallback, so every row
    // found here has a challenge.
    const QByteArray computed = method == QLatin1String("plain")
        ? verifier.toUtf8()
        : Crypto::base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
    if (!Crypto::constantTimeEquals(computed, challenge.toUtf8()))
        return error(request, 403, "bad_code_verifier",
            "code challenge does not match previously saved code verifier");
    // The flow is deleted only after the verifier matches, so a code can be exchanged once, while
    // a wrong verifier leaves it usable.
    dropFlow(flowId);
    auto u = findUser(QStringLiteral("id"), userId);
    if (!u)
        return error(request, 404, "user_not_found", "User not found");
    return Reply::json(200, issueSession(*u, QStringLiteral("oauth")));
}

Reply AuthApi::user(const Request &request)
{
    const Caller c = caller(request);
    // No token, or the anonymous key, gives 401. An invalid or expired token gives 403 with a
    // message naming which.
    if (c.kind == Caller::Kind::None || c.kind == Caller::Kind::Anon)
        return error(request, 401, "no_authorization", "This endpoint requires a valid Bearer token");
    if (!c.isUser())
        return error(request, 403, "bad_jwt",
            c.kind == Caller::Kind::Expired
                ? "invalid JWT: unable to parse or verify signature, token has invalid claims: token is "
                  "expired"
                : "invalid JWT: unable to parse or verify signature, signature is invalid");
    QSqlQuery s(m_ctx.db.db());
    s.prepare("SELECT 1 FROM auth_sessions WHERE id = ?");
    s.addBindValue(c.sessionId);
    // A session ended by logout or by refresh-token reuse refuses its access tokens even while
    // they are unexpired.
    if (!s.exec() || !s.next())
        return error(
            request, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    const auto u = findUser(QStringLiteral("id"), c.userId);
    if (!u)
        return error(request, 403, "user_not_found", "User from sub claim in JWT does not exist");
    return Reply::json(200, userJson(*u));
}

Reply AuthApi::logout(const Request &request)
{
    const Caller c = caller(request);
    if (c.kind == Caller::Kind::None || c.kind == Caller::Kind::Anon)
        return error(request, 401, "no_authorization", "This endpoint requires a valid Bearer token");
    if (!c.isUser())
        return error(request, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    // Without a scope parameter, the logout is global and every session of the user ends.
    const QString scope = request.hasQuery("scope") ? request.queryValue("scope") : QStringLiteral("global");
    QSqlQuery q(m_ctx.db.db());
    if (scope == QLatin1String("local")) {
        deleteSession(c.sessionId);
    } else if (scope == QLatin1String("others") || scope == QLatin1String("global")) {
        q.prepare("SELECT id FROM auth_sessions WHERE user_id = ?");
        q.addBindValue(c.userId);
        q.exec();
        QStringList ids;
        while (q.next())
            ids.append(q.value(0).toString());
        for (const QString &id : ids) {
            // "others" keeps the caller's own session; "global" ends it as well. The ids are all
            // read before any deletion.
            if (scope == QLatin1String("global") || id != c.sessionId)
                deleteSession(id);
        }
    } else {
        return error(request, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    }
    return Reply::empty(204);
}

Reply AuthApi::authorize(const Request &request)
{
    const QString provider = request.queryValue("provider");
    // google is the only provider accepted.
    if (provider != QLatin1String("google"))
        return error(request, 400, "validation_failed", "Unsupported provider: provider is not enabled");
    QString redirectTo = request.queryValue("redirect_to");
    // An address outside the allow list is replaced by the site address,
    // so a sign-in code never goes to a stranger.
    if (redirectTo.isEmpty() || !redirectAllowed(redirectTo))
        redirectTo = m_ctx.config.siteUrl;
    const QString challenge = request.queryValue("code_challenge");
    QString method = request.queryValue("code_challenge_method").toLower();
    if (!challenge.isEmpty()) {
        // A challenge without a method defaults to plain. Because the method was lowercased,
        // "S256" arrives here as "s256".
        if (method.isEmpty())
            method = QStringLiteral("plain");
        if (method != QLatin1String("s256") && method != QLatin1String("plain"))
            return error(request, 400, "validation_failed", "code challenge method not supported");
        // The challenge must be 43 to 128 characters long. For example, a base64url SHA-256 is
        // exactly 43 characters and is accepted.
        if (challenge.size() < 43 || challenge.size() > 128)
            return error(
                request, 400, "validation_failed", "code challenge has to be between 43 and 128 characters");
    }
    const QString flowId = Crypto::newUuid();
    QSqlQuery q(m_ctx.db.db());
    q.prepare("INSERT INTO auth_flow_states (id, provider, code_challenge, code_challenge_method,"
              " redirect_to, created_at) VALUES (?, ?, ?, ?, ?, ?)");
    q.addBindValue(flowId);
    q.addBindValue(provider);
    // Without a challenge, both columns stay NULL, which consentCallback reads as an implicit flow
    // that is answered in the fragment.
    q.addBindValue(challenge.isEmpty() ? QVariant() : QVariant(challenge));
    q.addBindValue(challenge.isEmpty() ? QVariant() : QVariant(method));
    q.addBindValue(redirectTo);
    q.addBindValue(m_ctx.db.nowMicros());
    q.exec();

    QString email = request.queryValue("login_hint");
    // An absent or malformed login_hint falls back to a fixed address.
    if (!validEmail(email))
        email = QStringLiteral("google.user@example.com");
    const QString name = QStringLiteral("Google User");
    const QString continueHref = QStringLiteral("/auth/v1/callback?state=%1&email=%2&full_name=%3")
                                     .arg(flowId, encode(email), encode(name));
    const QString cancelHref = QStringLiteral("/auth/v1/callback?state=%1&error=access_denied").arg(flowId);
    // The page offers a form to edit the address and name, plus two links: Continue with the
    // prefilled values and Cancel. All of them return to the callback carrying the flow's id as
    // state.
    const QString page = QStringLiteral(
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Sign in with Google</title></head>\n"
        "<body>\n<h1>Sign in with Google</h1>\n"
        "<p>Local stand-in for the provider's consent page: Continue signs in as the account"
        " below and returns to <code>%1</code>.</p>\n"
        "<form id=\"consent\" method=\"get\" action=\"/auth/v1/callback\">\n"
        "<input type=\"hidden\" name=\"state\" value=\"%2\">\n"
        "<p><label>E-mail <input name=\"email\" value=\"%3\"></label></p>\n"
        "<p><label>Name <input name=\"full_name\" value=\"%4\"></label></p>\n"
        "<p><button type=\"submit\">Continue</button></p>\n</form>\n"
        "<p><a id=\"continue\" href=\"%5\">Continue</a> <a id=\"cancel\" href=\"%6\">Cancel</a></p>\n"
        "</body></html>\n")
                             .arg(htmlEscape(redirectTo), flowId, htmlEscape(email), htmlEscape(name),
                                 htmlEscape(continueHref), htmlEscape(cancelHref));
    return Reply::html(200, page);
}

Reply AuthApi::consentCallback(const Request &request)
{
    const QString flowId = request.queryValue("state");
    QSqlQuery q(m_ctx.db.db());
    q.prepare("SELECT redirect_to, code_challenge, created_at, auth_code_hash FROM auth_flow_states"
              " WHERE id = ?");
    q.addBindValue(flowId);
    // A flow that already has a code (auth_code_hash set) cannot be called back again, and neither
    // can an empty or unknown state.
    if (flowId.isEmpty() || !q.exec() || !q.next() || !q.value(3).isNull())
        return error(request, 400, "bad_oauth_state", "OAuth state parameter missing or invalid");
    const QString redirectTo = q.value(0).toString();
    const bool pkce = !q.value(1).isNull();
    if (m_ctx.db.nowMicros() - q.value(2).toLongLong() > kFlowLifetimeSeconds * 1000000)
        return error(request, 400, "flow_state_expired", "invalid flow state, flow state has expired");

    if (!request.queryValue("error").isEmpty()) {
        dropFlow(flowId);
        const QString query = QStringLiteral("error=access_denied&error_code=access_denied"
                                             "&error_description=")
            + encode(QStringLiteral("The user cancelled the sign-in"));
        // A PKCE flow reports the cancellation in the query, and an implicit flow reports it in
        // the fragment. In both cases the flow is deleted first.
        return Reply::redirect(pkce ? appendQuery(redirectTo, query) : redirectTo + QLatin1Char('#') + query);
    }

    QString email = request.queryValue("email").trimmed();
    if (email.isEmpty())
        email = QStringLiteral("google.user@example.com");
    if (!validEmail(email))
        return error(request, 400, "validation_failed", "Unable to validate email address: invalid format");
    QString fullName = request.queryValue("full_name").trimmed();
    if (fullName.isEmpty())
        fullName = QStringLiteral("Google User");

    const qint64 now = m_ctx.db.nowMicros();
    auto existing = findUser(QStringLiteral("email"), email);
    User u;
    // An existing e-mail user gains google as an extra provider, keeps its primary provider and
    // password, and becomes confirmed if it was not.
    if (existing) {
        u = *existing;
        // The provider vouches for the address, so the accounts are linked.
        if (!u.providers.contains(QStringLiteral("google")))
            u.providers.append(QStringLiteral("google"));
        if (!u.confirmedAt)
            u.confirmedAt = now;
    } else {
        u.id = Crypto::newUuid();
        u.email = email.toLower();
        u.provider = QStringLiteral("google");
        u.providers = {QStringLiteral("google")};
        u.confirmedAt = now;
        u.createdAt = now;
    }
    // These profile keys are overwritten on every Google sign-in; any other metadata keys stay.
    u.metadata.insert("full_name", fullName);
    u.metadata.insert("name", fullName);
    u.metadata.insert("email", u.email);
    u.metadata.insert("email_verified", true);
    u.metadata.insert("avatar_url",
        QStringLiteral("https://example.com/avatars/%1.png")
            .arg(QString::fromLatin1(Crypto::sha256Hex(u.email.toUtf8()).left(12))));
    u.metadata.insert("provider_id", QString::fromLatin1(Crypto::sha256Hex(u.email.toUtf8()).left(21)));
    u.updatedAt = now;
    // A new Google user has no password hash, so bindUser stores NULL and password sign-in refuses
    // that user.
    if (existing)
        saveUser(u);
    else if (!insertUser(u))
        return error(request, 500, "unexpected_failure", "Database error saving new user");

    // Implicit flow: the flow is deleted and the session's tokens go to the redirect address in
    // the fragment.
    if (!pkce) {
        dropFlow(flowId);
        const QJsonObject s = issueSession(u, QStringLiteral("oauth"));
        const QString fragment = QStringLiteral("access_token=%1&expires_at=%2&expires_in=%3&refresh_token=%4"
                                                "&token_type=bearer")
                                     .arg(s.value("access_token").toString())
                                     .arg(qint64(s.value("expires_at").toDouble()))
                                     .arg(s.value("expires_in").toInt())
                                     .arg(s.value("refresh_token").toString());
        return Reply::redirect(redirectTo + QLatin1Char('#') + fragment);
    }
    // PKCE flow: only the code's hash and the user id are stored on the flow. The plain code goes
    // in the redirect query, and pkceGrant exchanges it within the flow's lifetime.
    const QString code = Crypto::newUuid();
    QSqlQuery upd(m_ctx.db.db());
    upd.prepare("UPDATE auth_flow_states SET auth_code_hash = ?, user_id = ? WHERE id = ?");
    upd.addBindValue(QString::fromLatin1(Crypto::sha256Hex(code.toUtf8())));
    upd.addBindValue(u.id);
    upd.addBindValue(flowId);
    upd.exec();
    return Reply::redirect(appendQuery(redirectTo, QStringLiteral("code=") + code));
}

Reply AuthApi::settings() const
{
    // mailer_autoconfirm is the inverse of confirmSignups, matching signUp, which issues a session
    // at once only when confirmation is off.
    return Reply::json(200,
        QJsonObject {{"external", QJsonObject {{"email", true}, {"google", true}, {"phone", false}}},
            {"disable_signup", false}, {"mailer_autoconfirm", !m_ctx.config.confirmSignups},
            {"phone_autoconfirm", false}, {"sms_provider", ""}, {"saml_enabled", false}});
}
