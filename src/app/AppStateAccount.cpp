// AppState's account half: auth events, sign-in, sign-up, sign-out and the
// local picture of who is signed in.

#include "app/AppState.h"

#include "app/RunningSessions.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseService.h"

using Keys = StorageService::Keys;

void AppState::observeAuthState()
{
    // Each event is handled whole, in the order they came, from the event
    // loop (never inside the client's own call that caused it).
    connect(&backend().client(), &BackendClient::authStateChanged, this, &AppState::handleAuthStateChange,
        Qt::QueuedConnection);
}

void AppState::handleAuthStateChange(
    BackendClient::AuthEvent event, const std::optional<AuthSession> &session)
{
    if (session) {
        UserDefaults &defaults = storage().defaults();
        setAuthenticated(true);
        defaults.setBool(Keys::isAuthenticated, true);
        defaults.setString(Keys::userId, session->user.id);
        if (session->user.email)
            defaults.setString(Keys::userEmail, *session->user.email);
        else
            defaults.remove(Keys::userEmail);
        rebuildActiveStakes(loadStakes());
        loadUserProfile(session->user);
        syncWithBackend();
        return;
    }
    if (event == BackendClient::AuthEvent::SignedOut)
        resetAfterSignOut();
}

Future<Nothing> AppState::loadUserProfile(const AuthUser &user)
{
    Promise<Nothing> done;
    // The profile carries the credit balance: it is read in turn with the
    // credit changes, so an answer still on its way never puts back a
    // balance that a change has replaced meanwhile (and the next change
    // never builds on it).
    m_creditChanges.enqueue([this, userId = user.id, done]() -> Future<Nothing> {
        backend().fetchOrCreateUserProfile(userId).then(
            this, [this, done](const Result<UserProfile, SupabaseServiceError> &profile) {
                if (profile) {
                    setCurrentUser(profile.value());
                    storage().saveUserProfile(profile.value());
                }
                done.resolve(Nothing());
            });
        return done.future();
    });
    return done.future();
}

Future<Nothing> AppState::validateStoredSession()
{
    Promise<Nothing> done;
    backend().client().validSession().then(
        this, [this, done](const Result<AuthSession, BackendError> &session) {
            if (session) {
                syncWithBackend();
            } else {
                Console::warning(
                    QStringLiteral("Tessarwind: Supabase session expired, clearing local auth state: ")
                    + session.error().description());
                clearLocalAuthState();
            }
            done.resolve(Nothing());
        });
    return done.future();
}

void AppState::clearLocalAuthState()
{
    UserDefaults &defaults = storage().defaults();
    setAuthenticated(false);
    setCurrentUser(std::nullopt);
    defaults.setBool(Keys::isAuthenticated, false);
    storage().saveUserProfile(std::nullopt);
    defaults.remove(Keys::userId);
    defaults.remove(Keys::userEmail);
    rebuildActiveStakes(loadStakes());
}

Future<Result<Nothing, BackendError>> AppState::signIn(const QString &email, const QString &password)
{
    Promise<Result<Nothing, BackendError>> done;
    backend()
        .client()
        .signInWithPassword(email, password)
        .then(this, [this, done](const Result<AuthSession, BackendError> &session) {
            if (!session) {
                done.resolve(session.error());
                return;
            }
            handleSignedIn(session.value().user).then([done](const Nothing &) { done.resolve(Nothing()); });
        });
    return done.future();
}

Future<Result<bool, SupabaseServiceError>> AppState::signUp(const QString &email, const QString &password)
{
    Promise<Result<bool, SupabaseServiceError>> done;
    backend()
        .signUp(email, password)
        .then(this, [this, done](const Result<BackendClient::SignUpResult, SupabaseServiceError> &result) {
            if (!result) {
                done.resolve(result.error());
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

Future<Nothing> AppState::handleSignedIn(const AuthUser &user)
{
    UserDefaults &defaults = storage().defaults();
    defaults.setString(Keys::userId, user.id);
    if (user.email)
        defaults.setString(Keys::userEmail, *user.email);
    else
        defaults.remove(Keys::userEmail);
    defaults.setBool(Keys::isAuthenticated, true);
    setAuthenticated(true);
    rebuildActiveStakes(loadStakes());
    return loadUserProfile(user);
}

bool AppState::signOut()
{
    // Sessions whose end has passed end as their end says, while the user's
    // account can still settle their stakes.
    sessionManager().endDueSessions();
    const RunningSessions running = RunningSessions::of(sessionManager());
    if (!running.isEmpty()) {
        const Alert alert = running.endingAlert(
            QStringLiteral("Signing out will end all active sessions and unblock all sites."),
            QStringLiteral("Signing out will forfeit your stake, end all sessions, and unblock all sites."),
            QStringLiteral("Sign Out Anyway"));
        if (m_services.alerts.run(alert) != QLatin1String("Sign Out Anyway"))
            return false;
        endAllRunningSessions();
        // The settings go back now; later sessions may still switch them.
        m_services.blocking.cleanupOnQuit(BlockingService::CleanupReason::SignOut);
    }
    // The stake resolutions just started still need the user's session: the
    // backend sign-out waits for them, a bounded time.
    m_pendingResolutions.whenDone(kSignOutWaitMs, this, [this](bool) { finishSignOut(); });
    return true;
}

void AppState::finishSignOut()
{
    backend()
        .client()
        .signOut(BackendClient::SignOutScope::Global)
        .then(this, [this](const Result<Nothing, BackendError> &result) {
            if (!result)
                Console::warning(QStringLiteral("AppState: Sign out error: ") + result.error().description());
            resetAfterSignOut();
        });
}

void AppState::resetAfterSignOut()
{
    clearLocalAuthState();
    setBlocklistsAndSave(defaultBlocklists());
}

Future<Nothing> AppState::signInWithGoogle()
{
    Promise<Nothing> done;
    backend().signInWithGoogle().then(this, [done](const Result<Nothing, SupabaseServiceError> &result) {
        if (!result)
            Console::warning(
                QStringLiteral("AppState: Google sign-in failed: ") + result.error().description());
        done.resolve(Nothing());
    });
    return done.future();
}

Future<Nothing> AppState::handleOpenUrl(const QUrl &url)
{
    Promise<Nothing> done;
    backend().client().sessionFromUrl(url).then(
        this, [this, done](const Result<AuthSession, BackendError> &session) {
            if (!session) {
                Console::warning(
                    QStringLiteral("Tessarwind: OAuth callback error: ") + session.error().description());
                done.resolve(Nothing());
                return;
            }
            const std::optional<AuthUser> user = backend().client().currentUser();
            if (!user) {
                done.resolve(Nothing());
                return;
            }
            handleSignedIn(*user).then([done](const Nothing &) { done.resolve(Nothing()); });
        });
    return done.future();
}
