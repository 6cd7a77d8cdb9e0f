/*
 * Drives the signed-in state from the backend client. Password sign-in, sign-up with an immediate
 * session and the sign-in callback address all end in handleSignedIn, which stores the user, sets
 * the authenticated flag, reloads stakes and loads the profile. The client's auth events repeat
 * those steps through a queued connection and also start a blocklist synchronisation. At launch a
 * stored session is checked: a valid one starts the synchronisation, an invalid one clears local
 * state. Sign-out ends due and confirmed running sessions, waits at most kSignOutWaitMs for
 * journal runs and remote statistics writes, then signs out globally and resets the account,
 * stakes and blocklists.
 */
#include "app/Authentication.h"

#include "app/AccountProfile.h"
#include "app/BlocklistSync.h"
#include "app/RunningSessions.h"
#include "app/SessionEnds.h"
#include "app/StakeBook.h"
#include "app/StakeJournal.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"

using Keys = StorageService::Keys;

Authentication::Authentication(const AppServices &services, AccountProfile &account, StakeBook &stakes,
    StakeJournal &journal, BlocklistSync &blocklists, SessionEnds &ends, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_account(account)
    , m_stakes(stakes)
    , m_journal(journal)
    , m_blocklists(blocklists)
    , m_ends(ends)
{ }

BackendClient &Authentication::client() const
{
    // The auth events and the session, sign-in, sign-out and current-user calls go to this client;
    // sign-up and Google sign-in go through the backend service itself.
    return m_services.backend.client();
}

void Authentication::observeAuthState()
{
    // Each event is handled whole, in the order they came, from the event
    // loop (never inside the client's own call that caused it).
    connect(&client(), &BackendClient::authStateChanged, this, &Authentication::handleAuthStateChange,
        Qt::QueuedConnection);
}

void Authentication::handleAuthStateChange(
    BackendClient::AuthEvent event, const std::optional<AuthSession> &session)
{
    // Any event with a session counts as signed in; the profile load and the blocklist sync are
    // started, not awaited.
    if (session) {
        m_account.setAuthenticated(true);
        m_services.storage.defaults().setBool(Keys::isAuthenticated, true);
        m_account.storeUser(session->user);
        m_stakes.reload();
        m_account.loadUserProfile(session->user);
        m_blocklists.syncWithBackend();
        return;
    }
    // Without a session, only a sign-out resets local state; other session-less events change
    // nothing.
    if (event == BackendClient::AuthEvent::SignedOut)
        resetAfterSignOut();
}

Future<Nothing> Authentication::validateStoredSession()
{
    Promise<Nothing> done;
    // The returned future resolves after either branch has run and never reports failure.
    client().validSession().then(this, [this, done](const Result<AuthSession, BackendError> &session) {
        if (session) {
            m_blocklists.syncWithBackend();
        } else {
            Console::warning(
                QStringLiteral("Tessarwind: Supabase session expired, clearing local auth state: ")
                + session.error().description());
            // An expired session drops the account and reloads stakes but keeps the blocklists,
            // unlike a sign-out.
            clearLocalAuthState();
        }
        done.resolve(Nothing());
    });
    return done.future();
}

void Authentication::clearLocalAuthState()
{
    m_account.clear();
    m_stakes.reload();
}

Future<Result<Nothing, BackendError>> Authentication::signIn(const QString &email, const QString &password)
{
    Promise<Result<Nothing, BackendError>> done;
    client()
        .signInWithPassword(email, password)
        .then(this, [this, done](const Result<AuthSession, BackendError> &session) {
            // A failed sign-in resolves with the client's error before any local state changes.
            if (!session) {
                done.resolve(session.error());
                return;
            }
            // Success resolves only once handleSignedIn's profile load has finished.
            handleSignedIn(session.value().user).then([done](const Nothing &) { done.resolve(Nothing()); });
        });
    return done.future();
}

Future<Result<bool, QString>> Authentication::signUp(const QString &email, const QString &password)
{
    Promise<Result<bool, QString>> done;
    m_services.backend.signUp(email, password)
        .then(this, [this, done](const Result<BackendClient::SignUpResult, SupabaseServiceError> &result) {
            // Service errors reach the caller only as their readable description.
            if (!result) {
                done.resolve(result.error().description());
                return;
            }
            // An account that must confirm its address first has no session yet:
            // it is not signed in.
            if (!result.value().session) {
                done.resolve(false);
                return;
            }
            handleSignedIn(result.value().user).then([done](const Nothing &) { done.resolve(true); });
        });
    return done.future();
}

Future<Nothing> Authentication::handleSignedIn(const AuthUser &user)
{
    // Same steps as an auth event with a session, except that no blocklist sync starts; the
    // returned future is the profile load's.
    m_account.storeUser(user);
    m_services.storage.defaults().setBool(Keys::isAuthenticated, true);
    m_account.setAuthenticated(true);
    m_stakes.reload();
    return m_account.loadUserProfile(user);
}

bool Authentication::signOut()
{
    // Sessions whose end has passed end as their end says, while the user's
    // account can still settle their stakes.
    m_services.sessions.endDueSessions();
    // Taken after endDueSessions, so sessions that just ended do not raise the alert.
    const RunningSessions running = RunningSessions::of(m_services.sessions);
    if (!running.isEmpty()) {
        const Alert alert = running.endingAlert(
            QStringLiteral("Signing out will end all active sessions and unblock all sites."),
            QStringLiteral("Signing out will forfeit your stake, end all sessions, and unblock all sites."),
            QStringLiteral("Sign Out Anyway"), &m_stakes);
        // Any answer other than the confirm button leaves everything running and returns false.
        if (m_services.alerts.run(alert) != QLatin1String("Sign Out Anyway"))
            return false;
        // Only running sessions are ended and blocking cleaned up; with none, sign-out goes
        // straight to the waits.
        m_ends.endAllRunningSessions();
        // The settings go back now; later sessions may still switch them.
        m_services.blocking.cleanupOnQuit(BlockingService::CleanupReason::SignOut);
    }
    // Every stake operation and history write under way still needs the
    // user's session: the backend sign-out waits for them, a bounded time.
    // What is left stays in the journal for this user's next sign-in.
    m_signOutWaits.track(m_journal.runs().whenDrained());
    m_signOutWaits.track(m_services.statistics.remoteWrites().whenIdle());
    // finishSignOut runs whichever way the wait ends, since the bool is ignored; signOut itself
    // returns true before the backend sign-out happens.
    m_signOutWaits.whenDone(kSignOutWaitMs, this, [this](bool) { finishSignOut(); });
    return true;
}

void Authentication::finishSignOut()
{
    client()
        .signOut(BackendClient::SignOutScope::Global)
        .then(this, [this](const Result<Nothing, BackendError> &result) {
            // A failed backend sign-out is only logged; the local reset still follows.
            if (!result)
                Console::warning(QStringLiteral("AppState: Sign out error: ") + result.error().description());
            resetAfterSignOut();
        });
}

void Authentication::resetAfterSignOut()
{
    clearLocalAuthState();
    // The built-in lists are stored locally; nothing is sent to the backend.
    m_blocklists.setBlocklistsAndSave(defaultBlocklists());
}

Future<Nothing> Authentication::signInWithGoogle()
{
    Promise<Nothing> done;
    // Only starts the provider flow; the session arrives later through handleOpenUrl or an auth
    // event, so this future resolves without a user, and failures are only logged.
    m_services.backend.signInWithGoogle().then(
        this, [done](const Result<Nothing, SupabaseServiceError> &result) {
            if (!result)
                Console::warning(
                    QStringLiteral("AppState: Google sign-in failed: ") + result.error().description());
            done.resolve(Nothing());
        });
    return done.future();
}

Future<Nothing> Authentication::handleOpenUrl(const QUrl &url)
{
    Promise<Nothing> done;
    // Exchanges the callback address for a session; errors are logged and the future still
    // resolves.
    client().sessionFromUrl(url).then(this, [this, done](const Result<AuthSession, BackendError> &session) {
        if (!session) {
            Console::warning(
                QStringLiteral("Tessarwind: OAuth callback error: ") + session.error().description());
            done.resolve(Nothing());
            return;
        }
        // The user is read from the client after the exchange, not from the returned session.
        const std::optional<AuthUser> user = client().currentUser();
        if (!user) {
            done.resolve(Nothing());
            return;
        }
        handleSignedIn(*user).then([done](const Nothing &) { done.resolve(Nothing()); });
    });
    return done.future();
}
