// AppState: the start-up sequence, the tab selection, the session lists and
// the published face of the pieces it is made of.

#include "app/AppState.h"

#include "app/StakeJournal.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "platform/AlertPresenter.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"
#include "services/SupabaseServiceError.h"

#include <QTimer>

// Members are built in the header's declaration order (m_backendWork, m_account, m_stakes,
// m_journal, m_blocklists, m_ends, m_auth), and each later one is handed references to earlier
// ones, so reordering those members would pass references to objects not yet constructed.
AppState::AppState(const Services &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_account(services.storage, services.backend)
    , m_stakes(services.storage, services.backend, m_account, m_backendWork)
    , m_journal(std::make_unique<StakeJournal>(
          services.storage, services.backend, m_account, m_stakes, services.sessions, m_backendWork))
    , m_blocklists(services.storage, services.backend, services.statistics, m_stakes, *m_journal)
    , m_ends(services, m_account, m_stakes, *m_journal, m_blocklists, m_backendWork)
    , m_auth(services, m_account, m_stakes, *m_journal, m_blocklists, m_ends)
{
    // The parts' signals are forwarded signal to signal, so anything connected to AppState hears a
    // change in the same emission that the part makes.
    connect(&m_account, &AccountProfile::currentUserChanged, this, &AppState::currentUserChanged);
    connect(&m_account, &AccountProfile::isAuthenticatedChanged, this, &AppState::isAuthenticatedChanged);
    connect(&m_stakes, &StakeBook::activeStakesChanged, this, &AppState::activeStakesChanged);
    // What a session shows and records of its stake follows the amount the
    // money follows.
    connect(
        &m_stakes, &StakeBook::stakeAmountChanged, this, [this](const QString &stakeId, qint64 amountCents) {
            // Each history id that followStakeAmount hands back gets the new amount recorded. The
            // settled record for the stake itself is updated afterwards, whether or not any
            // session followed it.
            for (const QString &historyId : sessionManager().followStakeAmount(stakeId, amountCents))
                statistics().recordStakeAmount(historyId, amountCents);
            statistics().recordSettledStakeAmount(stakeId, amountCents);
        });
    connect(m_journal.get(), &StakeJournal::stakeBusyChanged, this, &AppState::stakeBusyChanged);
    connect(&m_blocklists, &BlocklistSync::blocklistsChanged, this, &AppState::blocklistsChanged);

    // The engine reports ends to this object for as long as it lives.
    const QPointer<AppState> self(this);
    SessionManager &engine = sessionManager();
    SessionManager::Handlers handlers;
    // Each handler captures a QPointer instead of this, so a callback the engine makes after
    // AppState is gone does nothing instead of touching a destroyed SessionEnds.
    handlers.focusSessionExpired = [self](const FocusSession &session) {
        if (self)
            self->m_ends.handleFocusSessionExpired(session);
    };
    handlers.scheduledSessionExpired = [self](const ScheduledSession &session) {
        if (self)
            self->m_ends.handleScheduledSessionExpired(session);
    };
    handlers.pomodoroSessionCompleted = [self](const PomodoroSession &session) {
        if (self)
            self->m_ends.handlePomodoroSessionCompleted(session);
    };
    handlers.blockingStateChanged = [self] {
        if (self)
            self->m_ends.handleBlockingStateChanged();
    };
    // The handlers are moved into the engine in one call and are in place before the engine loads
    // its sessions below.
    engine.setHandlers(std::move(handlers));

    // The warning appears only when the journal counted at least one entry it could not read. With
    // zero such entries, start-up goes on without an alert.
    if (m_journal->unreadableEntries() > 0) {
        // What they still owed is brought up to date from the stakes rows
        // at the next synchronisation, as far as the rows tell.
        Alert alert;
        alert.style = Alert::Style::Warning;
        alert.message = QStringLiteral("Some unfinished stake changes could not be read");
        alert.informativeText = QStringLiteral(
            "They were set aside in the settings store. Your stakes are brought up to date from your account "
            "when it next synchronises.");
        alert.buttons = {QStringLiteral("OK")};
        m_services.alerts.run(alert);
    }
    // Recovery and ghost-history cleanup come before the engine loads its sessions. The list
    // signals are bound only after that load.
    m_ends.recoverFromForceQuit();
    m_ends.cleanUpGhostHistory();
    engine.loadSessions(blocklists());
    bindSessionLists();
    m_auth.observeAuthState();
    m_services.notifications.requestPermission();
    // The stored sign-in is checked on a zero-delay single shot, so it runs from the event loop
    // after construction has returned. Because this is the context object, the call is dropped if
    // AppState is destroyed first.
    if (isAuthenticated())
        QTimer::singleShot(0, this, [this] { m_auth.validateStoredSession(); });
}

AppState::~AppState()
{
    // Empty handlers are set so that the engine stops calling into this object once it is torn
    // down.
    sessionManager().setHandlers({});
}

void AppState::bindSessionLists()
{
    // The lists are read from the engine itself; its change signals are
    // passed on as it emits them, so a reader woken by one sees the new list.
    SessionManager *engine = &sessionManager();
    connect(engine, &SessionManager::activeSessionsChanged, this, &AppState::activeSessionsChanged);
    connect(engine, &SessionManager::scheduledSessionsChanged, this, &AppState::scheduledSessionsChanged);
    connect(engine, &SessionManager::repeatingSessionsChanged, this, &AppState::repeatingSessionsChanged);
    connect(engine, &SessionManager::pomodoroSessionsChanged, this, &AppState::pomodoroSessionsChanged);
    // The engine's tick carries its QDateTime straight through to nowChanged.
    connect(engine, &SessionManager::ticked, this, &AppState::nowChanged);
}

const QList<FocusSession> &AppState::activeSessions() const
{
    // A reference to the engine's own list is returned, not a copy, so a caller that keeps it sees
    // later changes instead of a snapshot.
    return sessionManager().activeSessions();
}

const QList<ScheduledSession> &AppState::scheduledSessions() const
{
    return sessionManager().scheduledSessions();
}

const QList<RepeatingSession> &AppState::repeatingSessions() const
{
    return sessionManager().repeatingSessions();
}

const QList<PomodoroSession> &AppState::pomodoroSessions() const
{
    return sessionManager().pomodoroSessions();
}

void AppState::setSelectedTab(TabSelection tab)
{
    // Setting the value it already has returns early, so no change signal is emitted.
    if (m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    emit selectedTabChanged();
}

void AppState::setSelectedSessionSubTab(SessionSubTab tab)
{
    if (m_selectedSessionSubTab == tab)
        return;
    m_selectedSessionSubTab = tab;
    emit selectedSessionSubTabChanged();
}

void AppState::setBlocklists(const Blocklists &blocklists)
{
    m_blocklists.setBlocklists(blocklists);
}

QUrl AppState::avatarUrl() const
{
    return m_account.avatarUrl();
}

QSet<QString> AppState::stakeIdsInUse() const
{
    QSet<QString> ids;
    // The generic lambda serves all four session types, each read through its optional stakeId. A
    // session without a stake adds nothing, and ids shared by several sessions collapse into one
    // entry in the set.
    const auto collect = [&ids](const auto &sessions) {
        for (const auto &session : sessions) {
            if (session.stakeId)
                ids.insert(*session.stakeId);
        }
    };
    // Example: two active sessions on stake "a" and one scheduled session on "b", plus a pomodoro
    // with no stake, give {"a", "b"}.
    collect(activeSessions());
    collect(scheduledSessions());
    collect(repeatingSessions());
    collect(pomodoroSessions());
    return ids;
}

QList<Stake> AppState::availableStakes() const
{
    const QSet<QString> inUse = stakeIdsInUse();
    QList<Stake> available;
    for (const Stake &stake : activeStakes()) {
        // A stake is left out if any session refers to it or the journal locks it. The ones kept
        // stay in activeStakes order.
        if (!inUse.contains(stake.id) && !m_journal->locksStake(stake.id))
            available.append(stake);
    }
    return available;
}

bool AppState::isBuiltInBlocklist(const QString &name)
{
    return BlocklistSync::isBuiltInBlocklist(name);
}

// --- session ends, quit and recovery ---

std::optional<FocusSession> AppState::endFocusSession(const QString &id)
{
    return m_ends.endFocusSession(id);
}

std::optional<ScheduledSession> AppState::cancelScheduledSession(const QString &id)
{
    return m_ends.cancelScheduledSession(id);
}

std::optional<RepeatingSession> AppState::deleteRepeatingSession(const QString &id)
{
    return m_ends.deleteRepeatingSession(id);
}

void AppState::stopPomodoroSession(const QString &id)
{
    m_ends.stopPomodoroSession(id);
}

bool AppState::confirmStake(qint64 amountCents) const
{
    return m_ends.confirmStake(amountCents);
}

bool AppState::confirmEndStakedSession(qint64 amountCents, bool isTrial)
{
    return m_ends.confirmEndStakedSession(amountCents, isTrial);
}

void AppState::endAllRunningSessions()
{
    m_ends.endAllRunningSessions();
}

// The work that session ends already tracked is joined by two more waits. One is the statistics
// service's remote writes becoming idle; the other is a token refresh on its way.
bool AppState::waitForBackendWork(int timeoutMs)
{
    // History writes started outside a session end (a new record's insert).
    m_backendWork.track(statistics().remoteWrites().whenIdle());
    // A token refresh on its way: the backend has taken the stored refresh
    // token as used, so ending before its answer is stored signs the next
    // launch out.
    if (const auto refresh = m_services.backend.client().refreshUnderWay()) {
        // The promise resolves on either answer of the refresh, success or error, so a failed
        // refresh ends the wait instead of holding quit until the timeout.
        Promise<Nothing> settled;
        refresh->then(
            this, [settled](const Result<AuthSession, BackendError> &) { settled.resolve(Nothing()); });
        m_backendWork.track(settled.future());
    }
    // A single wait covers everything m_backendWork tracks, including the two additions above,
    // bounded by timeoutMs.
    return m_backendWork.waitUntilDone(timeoutMs);
}

// --- stakes and credits ---

Future<Result<qint64, SupabaseServiceError>> AppState::adjustTrialCredits(
    qint64 deltaCents, const QString &userId)
{
    // The credit change runs through AccountProfile's ordered credit turns, so it is applied on
    // the latest balance and not beside a profile load.
    return m_account.adjustTrialCredits(deltaCents, userId);
}

void AppState::updateStakeAmount(
    const QString &stakeId, qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    m_stakes.updateStakeAmount(stakeId, amountCents, paymentIntentId);
}

void AppState::addStake(const Stake &stake)
{
    m_stakes.addStake(stake);
}

void AppState::markStakeRemoved(const QString &stakeId)
{
    m_stakes.markStakeRemoved(stakeId);
}

// --- account ---

Future<Result<Nothing, BackendError>> AppState::signIn(const QString &email, const QString &password)
{
    return m_auth.signIn(email, password);
}

Future<Result<bool, QString>> AppState::signUp(const QString &email, const QString &password)
{
    return m_auth.signUp(email, password);
}

// The decision whether signing out goes ahead, including any confirmation, is Authentication's;
// its answer is passed back unchanged.
bool AppState::signOut()
{
    return m_auth.signOut();
}

Future<Nothing> AppState::signInWithGoogle()
{
    return m_auth.signInWithGoogle();
}

Future<Nothing> AppState::handleOpenUrl(const QUrl &url)
{
    return m_auth.handleOpenUrl(url);
}

// --- synchronisation and blocklist editing ---

void AppState::persistBlocklist(const QString &name)
{
    // Saving is a separate step from setBlocklists, which only changes the lists in place; this
    // call stores the named list.
    m_blocklists.persistBlocklist(name);
}

void AppState::addSite(const QString &site, const QString &listName)
{
    m_blocklists.addSite(site, listName);
}

bool AppState::createBlocklist(const QString &name, const QStringList &sites)
{
    return m_blocklists.createBlocklist(name, sites);
}

bool AppState::deleteBlocklist(const QString &name)
{
    // The bool returned here is BlocklistSync's answer, unchanged.
    return m_blocklists.deleteBlocklist(name);
}
