#pragma once

#include "app/TabSelection.h"
#include "model/Blocklists.h"
#include "model/FocusSession.h"
#include "model/OwedStakeAction.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"
#include "model/Stake.h"
#include "model/StakeStatus.h"
#include "model/UserProfile.h"
#include "platform/AuthSession.h"
#include "platform/BackendClient.h"
#include "platform/BackendError.h"
#include "platform/Future.h"
#include "platform/OrderedWork.h"
#include "platform/PendingWork.h"
#include "platform/Result.h"
#include "services/SupabaseServiceError.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class AlertPresenter;
class BlockingService;
class NotificationService;
class SessionManager;
class StatisticsService;
class StorageService;
class SupabaseService;

// The program's one state object: what the screens show (sessions, stakes,
// blocklists, the account) and the operations that end sessions, settle
// stakes, sign in and out and keep the local state in step with the backend.
//
// The four session lists are mirrors of SessionManager's, which stay the
// truth: each change there is copied here one turn of the event loop later.
// Everything here runs on the main thread; backend work runs asynchronously
// and applies its results on the main thread.
class AppState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppState)

public:
    struct Services
    {
        SessionManager &sessions;
        StorageService &storage;
        StatisticsService &statistics;
        SupabaseService &backend;
        BlockingService &blocking;
        NotificationService &notifications;
        AlertPresenter &alerts;
    };

    // How long sign-out waits for stake resolutions already started, and quit
    // for the backend work it started, before going on.
    static constexpr int kSignOutWaitMs = 5000;
    static constexpr int kQuitWaitMs = 5000;
    // The user id readers use when nobody is signed in.
    static const QString kLocalUser;

    // Runs the whole start-up: loads the stored state, installs the engine's
    // callbacks, recovers from a force quit, clears ghost history once, has
    // the engine load the sessions, starts the mirrors and the auth listener,
    // asks for notification permission and checks a stored sign-in.
    explicit AppState(const Services &services, QObject *parent = nullptr);
    ~AppState() override;

    // The live AppState, or null; never keeps it alive.
    static AppState *shared();

    // --- published state ---
    TabSelection selectedTab() const { return m_selectedTab; }
    void setSelectedTab(TabSelection tab);
    SessionSubTab selectedSessionSubTab() const { return m_selectedSessionSubTab; }
    void setSelectedSessionSubTab(SessionSubTab tab);

    const QList<FocusSession> &activeSessions() const { return m_activeSessions; }
    const QList<ScheduledSession> &scheduledSessions() const { return m_scheduledSessions; }
    const QList<RepeatingSession> &repeatingSessions() const { return m_repeatingSessions; }
    const QList<PomodoroSession> &pomodoroSessions() const { return m_pomodoroSessions; }

    const Blocklists &blocklists() const { return m_blocklists; }
    // The blocklist screen's change in place (saved by persistBlocklist).
    void setBlocklists(const Blocklists &blocklists);
    const QList<Stake> &activeStakes() const { return m_activeStakes; }
    const std::optional<UserProfile> &currentUser() const { return m_currentUser; }
    // The commitment screen's change in place (not saved).
    void setCurrentUser(const std::optional<UserProfile> &user);
    bool isAuthenticated() const { return m_isAuthenticated; }
    // The signed-in user's picture, only when it is a web address.
    QUrl avatarUrl() const;

    SessionManager &sessionManager() const { return m_services.sessions; }
    StorageService &storage() const { return m_services.storage; }
    StatisticsService &statistics() const { return m_services.statistics; }
    SupabaseService &backend() const { return m_services.backend; }

    // The stake ids the sessions in the four mirrored lists refer to.
    QSet<QString> stakeIdsInUse() const;
    // The authorised stakes that no session uses yet, in order.
    QList<Stake> availableStakes() const;
    static bool isBuiltInBlocklist(const QString &name);
    // The stored user id, or "local".
    QString userId() const;

    // --- session ends ---
    void handleFocusSessionExpired(const FocusSession &session);
    void handleScheduledSessionExpired(const ScheduledSession &session);
    void handlePomodoroSessionCompleted(const PomodoroSession &session);
    void handleBlockingStateChanged();
    std::optional<FocusSession> endFocusSession(const QString &id);
    std::optional<ScheduledSession> cancelScheduledSession(const QString &id);
    std::optional<RepeatingSession> deleteRepeatingSession(const QString &id);
    void stopPomodoroSession(const QString &id);
    // Whether stopping the pomodoro now gives its stake back.
    static bool isPenaltyFreeStop(const PomodoroSession &session);

    // Settles a stake locally at once and with the backend in the background.
    // What the backend still owes is kept in the local store until its row is
    // updated (see settleOwedStakes).
    void resolveStake(const QString &stakeId, const std::optional<QString> &paymentIntentId, bool isTrial,
        const QString &action, StakeStatus status);
    // Sends again, for the signed-in user, the settlements a failure, a hang
    // or the end of the process left unfinished: the payment action or
    // refund first (never repeated once it arrived), then the row's status.
    void settleOwedStakes();
    // Keeps what the backend is still owed for a stake (replacing what was
    // kept for it), for settleOwedStakes to send.
    void keepOwedStakeAction(const OwedStakeAction &owed);

    // Changes the user's trial credits in the backend by deltaCents, on the
    // balance the backend holds; the profile (memory and store) follows on
    // success. Changes run one after another. Answers the new balance.
    Future<Result<qint64, SupabaseServiceError>> adjustTrialCredits(qint64 deltaCents, const QString &userId);

    // The two confirmations the session screens ask before starting, or
    // ending early, a staked session.
    static bool confirmStake(qint64 amountCents);
    static bool confirmEndStakedSession(qint64 amountCents, bool isTrial);

    // --- quit, force-quit recovery, history clean-up ---
    void endAllRunningSessions();
    void recoverFromForceQuit();
    void cleanUpGhostHistory();
    // Whether something runs now, and what is at stake on what runs (the
    // quit and sign-out confirmations).
    bool hasRunningSessions() const;
    qint64 runningStakedTotalCents() const;
    // Backend work started by session ends (stake resolutions, history
    // updates): quit and sign-out wait for it, a bounded time.
    PendingWork &pendingBackendWork() { return m_pendingWork; }
    bool waitForBackendWork(int timeoutMs);

    // --- account ---
    void handleAuthStateChange(BackendClient::AuthEvent event, const std::optional<AuthSession> &session);
    Future<Nothing> loadUserProfile(const AuthUser &user);
    Future<Nothing> validateStoredSession();
    void clearLocalAuthState();
    // Fails with the auth API's error, before anything local changes.
    Future<Result<Nothing, BackendError>> signIn(const QString &email, const QString &password);
    // Creates an account; signs the user in only when the backend gave the
    // account a session at once. Answers whether it did.
    Future<Result<bool, SupabaseServiceError>> signUp(const QString &email, const QString &password);
    Future<Nothing> handleSignedIn(const AuthUser &user);
    // Asks first while sessions run. False when the user cancelled. The
    // backend sign-out and the local reset follow asynchronously.
    bool signOut();
    void resetAfterSignOut();
    Future<Nothing> signInWithGoogle();
    // The sign-in callback address opened in the program.
    Future<Nothing> handleOpenUrl(const QUrl &url);

    // --- synchronisation and editing ---
    Future<Nothing> syncWithBackend();
    // Whether a synchronisation is under way.
    bool isSynchronising() const { return m_syncs.count() > 0; }
    void mergeBlocklists(const Blocklists &fetched);
    void mergeActiveStakes(const QList<Stake> &fetched);
    void persistBlocklist(const QString &name);
    void addSite(const QString &site, const QString &listName);
    bool createBlocklist(const QString &name, const QStringList &sites);
    bool deleteBlocklist(const QString &name);
    // A new payment intent id (after a real-money edit) replaces the old one.
    void updateStakeAmount(const QString &stakeId, qint64 amountCents,
        const std::optional<QString> &paymentIntentId = std::nullopt);
    void addStake(const Stake &stake);
    void markStakeRemoved(const QString &stakeId);

signals:
    void selectedTabChanged();
    void selectedSessionSubTabChanged();
    void activeSessionsChanged();
    void scheduledSessionsChanged();
    void repeatingSessionsChanged();
    void pomodoroSessionsChanged();
    void blocklistsChanged();
    void activeStakesChanged();
    void currentUserChanged();
    void isAuthenticatedChanged();
    // The engine's 1-second tick: countdowns and progress follow it.
    void nowChanged(const QDateTime &now);

private:
    void bindSessionLists();
    void observeAuthState();
    void setAuthenticated(bool authenticated);
    void setBlocklistsAndSave(const Blocklists &blocklists);
    // The lists named, each written to the backend in turn; settles once all
    // were answered.
    Future<Nothing> sendBlocklists(const QString &userId, const QStringList &names);
    // Writes the list as it stands when its turn comes (none when it no
    // longer exists).
    void queueBlocklistWrite(const QString &userId, const QString &name);
    void endHistory(const std::optional<QString> &historyId, const QString &status);
    // Only a staked session has a stake to settle.
    template <typename Session>
    void resolveSessionStake(const Session &session, const QString &action, StakeStatus status)
    {
        if (session.isStaked())
            resolveStake(
                *session.stakeId, session.stakePaymentIntentId, session.stakeIsTrial, action, status);
    }
    void resolvePomodoroQuit(const PomodoroSession &session);
    // Whether resolving the stake now would settle it: it is not stored (the
    // backend is still asked), or it is stored authorised and belongs to the
    // signed-in user.
    bool stakeSettlesHere(const QString &stakeId) const;
    void settleInBackground(const OwedStakeAction &owed);
    // Answers whether the row was updated.
    Future<bool> updateStakeRow(const QString &stakeId, const QString &userId, StakeStatus status);
    // One credit change in turn: newBalance sees the balance the backend
    // holds and answers the balance to write, or nothing to write none.
    Future<Result<qint64, SupabaseServiceError>> changeTrialCredits(
        const QString &userId, const std::function<std::optional<qint64>(qint64)> &newBalance);
    QList<OwedStakeAction> loadOwedStakeActions() const;
    std::optional<OwedStakeAction> owedStakeAction(const QString &stakeId) const;
    void forgetOwedStakeAction(const QString &stakeId);
    QList<Stake> loadStakes() const;
    void saveStakes(const QList<Stake> &stakes);
    void rebuildActiveStakes(const QList<Stake> &stakes);
    void finishSignOut();

    Services m_services;

    TabSelection m_selectedTab = TabSelection::Sessions;
    SessionSubTab m_selectedSessionSubTab = SessionSubTab::Focus;
    QList<FocusSession> m_activeSessions;
    QList<ScheduledSession> m_scheduledSessions;
    QList<RepeatingSession> m_repeatingSessions;
    QList<PomodoroSession> m_pomodoroSessions;
    Blocklists m_blocklists;
    QList<Stake> m_activeStakes;
    std::optional<UserProfile> m_currentUser;
    bool m_isAuthenticated = false;

    // Trial-credit changes and profile loads (which read the balance), one
    // after another, each on the latest balance.
    OrderedWork m_creditChanges;
    // Blocklist writes to the backend, one after another.
    OrderedWork m_blocklistWrites;
    // Stake resolutions and history updates not yet answered.
    PendingWork m_pendingWork;
    // Stake resolutions only (sign-out waits for these).
    PendingWork m_pendingResolutions;
    // Stakes whose settlement is being sent now.
    QSet<QString> m_settling;
    PendingWork m_syncs;
};
