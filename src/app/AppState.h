#pragma once

#include "app/AccountProfile.h"
#include "app/AppServices.h"
#include "app/Authentication.h"
#include "app/BlocklistSync.h"
#include "app/SessionEnds.h"
#include "app/StakeBook.h"
#include "app/TabSelection.h"
#include "model/Blocklists.h"
#include "model/FocusSession.h"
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
#include "platform/PendingWork.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class StakeJournal;

class SupabaseServiceError;

// The program's one state object: what the screens show (sessions, stakes,
// blocklists, the account) and the operations that end sessions, settle
// stakes, sign in and out and keep the local state in step with the backend.
// It is the face of pieces that each own their state: AccountProfile (who is
// signed in, the profile and its credits), StakeBook (the stakes and their
// settlement), BlocklistSync (the blocklists and the synchronisation),
// SessionEnds (every end of a session) and Authentication (signing in and
// out). The tab selection is its own.
//
// The four session lists are SessionManager's own, read where they live:
// a reader never sees an older copy, and each change is told here while
// SessionManager tells it.
// Everything here runs on the main thread; backend work runs asynchronously
// and applies its results on the main thread.
class AppState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppState)

public:
    using Services = AppServices;

    // How long sign-out waits for stake resolutions already started, and quit
    // for the backend work it started, before going on.
    static constexpr int kSignOutWaitMs = Authentication::kSignOutWaitMs;
    static constexpr int kQuitWaitMs = 5000;
    // The user id readers use when nobody is signed in.
    static inline const QString &kLocalUser = AccountProfile::kLocalUser;

    // Runs the whole start-up: loads the stored state, installs the engine's
    // callbacks, recovers from a force quit, clears ghost history once, has
    // the engine load the sessions, passes on its list changes, starts the auth listener,
    // asks for notification permission and checks a stored sign-in.
    explicit AppState(const Services &services, QObject *parent = nullptr);
    ~AppState() override;

    // --- published state ---
    TabSelection selectedTab() const { return m_selectedTab; }
    void setSelectedTab(TabSelection tab);
    SessionSubTab selectedSessionSubTab() const { return m_selectedSessionSubTab; }
    void setSelectedSessionSubTab(SessionSubTab tab);

    // SessionManager's lists themselves.
    const QList<FocusSession> &activeSessions() const;
    const QList<ScheduledSession> &scheduledSessions() const;
    const QList<RepeatingSession> &repeatingSessions() const;
    const QList<PomodoroSession> &pomodoroSessions() const;

    const Blocklists &blocklists() const { return m_blocklists.blocklists(); }
    // The blocklist screen's change in place (saved by persistBlocklist).
    void setBlocklists(const Blocklists &blocklists);
    const QList<Stake> &activeStakes() const { return m_stakes.activeStakes(); }
    const std::optional<UserProfile> &currentUser() const { return m_account.currentUser(); }
    bool isAuthenticated() const { return m_account.isAuthenticated(); }
    // The signed-in user's picture, only when it is a web address.
    QUrl avatarUrl() const;

    SessionManager &sessionManager() const { return m_services.sessions; }
    StatisticsService &statistics() const { return m_services.statistics; }
    NotificationService &notifications() const { return m_services.notifications; }

    // The parts, each with the rest of its operations (the composition
    // root's tests drive them; the screens use what is above and below).
    AccountProfile &account() { return m_account; }
    Authentication &authentication() { return m_auth; }
    BlocklistSync &blocklistSync() { return m_blocklists; }
    StakeBook &stakeBook() { return m_stakes; }
    SessionEnds &sessionEnds() { return m_ends; }

    // The stake ids the sessions in the four lists refer to.
    QSet<QString> stakeIdsInUse() const;
    // The authorised stakes that no session uses yet, in order.
    // The active stakes a new session may take: none a session holds, none
    // with an operation on its money under way.
    QList<Stake> availableStakes() const;
    static bool isBuiltInBlocklist(const QString &name);

    // The operations below are those of the pieces named with each group,
    // where they are described.

    // --- session ends, quit, force-quit recovery (SessionEnds) ---
    std::optional<FocusSession> endFocusSession(const QString &id);
    std::optional<ScheduledSession> cancelScheduledSession(const QString &id);
    std::optional<RepeatingSession> deleteRepeatingSession(const QString &id);
    void stopPomodoroSession(const QString &id);
    bool confirmStake(qint64 amountCents) const;
    bool confirmEndStakedSession(qint64 amountCents, bool isTrial);
    void endAllRunningSessions();
    // Backend work started by session ends (stake resolutions, history
    // updates), the history writes still queued and a token refresh on its
    // way: quit waits for it, a bounded time.
    bool waitForBackendWork(int timeoutMs);

    // --- stakes (StakeBook) ---
    // Where every money step of a stake is written before it is sent.
    StakeJournal &stakeJournal() { return *m_journal; }
    void updateStakeAmount(const QString &stakeId, qint64 amountCents,
        const std::optional<QString> &paymentIntentId = std::nullopt);
    void addStake(const Stake &stake);
    void markStakeRemoved(const QString &stakeId);

    // --- account (AccountProfile, Authentication) ---
    Future<Result<qint64, SupabaseServiceError>> adjustTrialCredits(qint64 deltaCents, const QString &userId);
    Future<Result<Nothing, BackendError>> signIn(const QString &email, const QString &password);
    Future<Result<bool, QString>> signUp(const QString &email, const QString &password);
    bool signOut();
    Future<Nothing> signInWithGoogle();
    Future<Nothing> handleOpenUrl(const QUrl &url);

    // --- synchronisation and blocklist editing (BlocklistSync) ---
    void persistBlocklist(const QString &name);
    void addSite(const QString &site, const QString &listName);
    bool createBlocklist(const QString &name, const QStringList &sites);
    bool deleteBlocklist(const QString &name);

signals:
    void selectedTabChanged();
    void selectedSessionSubTabChanged();
    void activeSessionsChanged();
    void scheduledSessionsChanged();
    void repeatingSessionsChanged();
    void pomodoroSessionsChanged();
    void blocklistsChanged();
    void activeStakesChanged();
    // An operation on the stake's money began or ended.
    void stakeBusyChanged(const QString &stakeId);
    void currentUserChanged();
    void isAuthenticatedChanged();
    // The engine's 1-second tick: countdowns and progress follow it.
    void nowChanged(const QDateTime &now);

private:
    void bindSessionLists();

    Services m_services;

    TabSelection m_selectedTab = TabSelection::Sessions;
    SessionSubTab m_selectedSessionSubTab = SessionSubTab::Focus;
    // Stake resolutions and history updates not yet answered.
    PendingWork m_backendWork;
    AccountProfile m_account;
    StakeBook m_stakes;
    // Kept out of this header: the screens that read the stakes need none of
    // the journal's backend types.
    std::unique_ptr<StakeJournal> m_journal;
    BlocklistSync m_blocklists;
    SessionEnds m_ends;
    Authentication m_auth;
};
