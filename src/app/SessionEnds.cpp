#include "app/SessionEnds.h"

#include "app/AccountProfile.h"
#include "app/BlocklistSync.h"
#include "app/RunningSessions.h"
#include "app/SessionStakeAmount.h"
#include "app/StakeBook.h"
#include "app/StakeJournal.h"
#include "blocking/BlockingService.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/Money.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"

#include <QFileInfo>
#include <QSet>

namespace {

// The break after a pomodoro's last cycle: quitting then gives its stake back.
bool inLastBreak(const PomodoroSession &session)
{
    return !session.isWorkPhase && session.currentCycle == session.totalCycles;
}

// What ending these sessions forfeits: the stake of every one but a pomodoro
// in its last break, each stake once and as it stands now, and only where the
// stake is actually settled now.
qint64 forfeitedCents(const SessionLists &sessions, const StakeBook &stakes)
{
    qint64 total = 0;
    QSet<QString> counted;
    const auto add = [&](const auto &session) {
        if (!session.isStaked() || counted.contains(*session.stakeId)
            || !stakes.stakeSettlesHere(*session.stakeId))
            return;
        counted.insert(*session.stakeId);
        total += SessionStakeAmount::of(session, &stakes);
    };
    for (const FocusSession &session : sessions.plain)
        add(session);
    for (const ScheduledSession &session : sessions.scheduled)
        add(session);
    for (const RepeatingSession &session : sessions.repeating)
        add(session);
    for (const PomodoroSession &session : sessions.pomodoro) {
        if (!inLastBreak(session))
            add(session);
    }
    return total;
}

} // namespace

SessionEnds::SessionEnds(const AppServices &services, AccountProfile &account, StakeBook &stakes,
    StakeJournal &journal, const BlocklistSync &blocklists, PendingWork &backendWork, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_account(account)
    , m_stakes(stakes)
    , m_journal(journal)
    , m_blocklists(blocklists)
    , m_backendWork(backendWork)
{ }

template <typename Session>
void SessionEnds::resolveSessionStake(const Session &session, HoldAction action, StakeStatus status)
{
    if (!session.isStaked())
        return;
    if constexpr (requires { session.historyId; }) {
        // The amount the settlement finds on the stake's row reaches the
        // session's record (another device may have edited the stake while
        // the session ran).
        if (session.historyId && m_stakes.stakeSettlesHere(*session.stakeId))
            m_services.statistics.followSettlement(*session.historyId, *session.stakeId);
    }
    // The stake settles as it is now (an edit may have changed its amount
    // and hold since the session took it); the session's own copy serves
    // only for a stake not stored here.
    Stake copy;
    copy.id = *session.stakeId;
    copy.paymentIntentId = session.stakePaymentIntentId;
    copy.amountCents = *session.stakeAmountCents;
    copy.isTrial = session.stakeIsTrial;
    m_journal.settle(*session.stakeId, copy, action, status);
}

void SessionEnds::handleFocusSessionExpired(const FocusSession &session)
{
    resolveSessionStake(session, HoldAction::Release, StakeStatus::Returned);
    endHistory(session.historyId, HistoryStatus::Completed);
}

void SessionEnds::handleScheduledSessionExpired(const ScheduledSession &session)
{
    resolveSessionStake(session, HoldAction::Release, StakeStatus::Returned);
    endHistory(session.historyId, HistoryStatus::Completed);
}

void SessionEnds::handlePomodoroSessionCompleted(const PomodoroSession &session)
{
    resolveSessionStake(session, HoldAction::Release, StakeStatus::Returned);
    endHistory(session.historyId, HistoryStatus::Completed);
}

void SessionEnds::handleBlockingStateChanged()
{
    m_services.sessions.applyBlockingForAllSessions(m_blocklists.blocklists());
}

std::optional<FocusSession> SessionEnds::endFocusSession(const QString &id)
{
    const std::optional<FocusSession> removed
        = m_services.sessions.endFocusSession(id, m_blocklists.blocklists());
    if (!removed)
        return std::nullopt;
    endHistory(removed->historyId, HistoryStatus::QuitEarly);
    resolveSessionStake(*removed, HoldAction::Charge, StakeStatus::Forfeited);
    return removed;
}

std::optional<ScheduledSession> SessionEnds::cancelScheduledSession(const QString &id)
{
    const std::optional<ScheduledSession> removed
        = m_services.sessions.endScheduledSession(id, m_blocklists.blocklists());
    if (!removed)
        return std::nullopt;
    const QDateTime now = Clock::now();
    if (removed->startTime <= now && now < removed->endTime) {
        endHistory(removed->historyId, HistoryStatus::QuitEarly);
        resolveSessionStake(*removed, HoldAction::Charge, StakeStatus::Forfeited);
    } else {
        endHistory(removed->historyId, HistoryStatus::Cancelled);
        resolveSessionStake(*removed, HoldAction::Release, StakeStatus::Cancelled);
    }
    return removed;
}

std::optional<RepeatingSession> SessionEnds::deleteRepeatingSession(const QString &id)
{
    const std::optional<RepeatingSession> removed
        = m_services.sessions.endRepeatingSession(id, m_blocklists.blocklists());
    if (!removed)
        return std::nullopt;
    if (removed->isActiveNow())
        resolveSessionStake(*removed, HoldAction::Charge, StakeStatus::Forfeited);
    else
        resolveSessionStake(*removed, HoldAction::Release, StakeStatus::Returned);
    return removed;
}

bool SessionEnds::isPenaltyFreeStop(const PomodoroSession &session)
{
    if (!session.isActive || session.isWorkPhase)
        return false;
    return session.currentCycle == session.totalCycles || session.penaltyFreeBreaks;
}

void SessionEnds::stopPomodoroSession(const QString &id)
{
    const std::optional<PomodoroSession> removed
        = m_services.sessions.endPomodoroSession(id, m_blocklists.blocklists());
    if (!removed)
        return;
    const bool penaltyFree = isPenaltyFreeStop(*removed);
    if (!removed->isActive)
        endHistory(removed->historyId, HistoryStatus::Completed);
    else if (penaltyFree)
        endHistory(removed->historyId, HistoryStatus::PomodoroPenaltyFree);
    else
        endHistory(removed->historyId, HistoryStatus::PomodoroQuitEarly);

    if (removed->isActive && (removed->isWorkPhase || !penaltyFree))
        resolveSessionStake(*removed, HoldAction::Charge, StakeStatus::Forfeited);
    else
        resolveSessionStake(*removed, HoldAction::Release, StakeStatus::Returned);
}

void SessionEnds::endHistory(const std::optional<QString> &historyId, HistoryStatus status)
{
    if (!historyId)
        return;
    m_services.statistics.recordSessionEnd(*historyId, historyStatusName(status));
    // Quitting waits for the backend copy as it waits for stake resolutions.
    m_backendWork.track(m_services.statistics.remoteWrites().whenIdle());
}

void SessionEnds::resolvePomodoroQuit(const PomodoroSession &session)
{
    endHistory(session.historyId, HistoryStatus::QuitEarly);
    if (inLastBreak(session))
        resolveSessionStake(session, HoldAction::Release, StakeStatus::Returned);
    else
        resolveSessionStake(session, HoldAction::Charge, StakeStatus::Forfeited);
}

void SessionEnds::quitEarly(const SessionLists &sessions)
{
    for (const FocusSession &session : sessions.plain) {
        endHistory(session.historyId, HistoryStatus::QuitEarly);
        resolveSessionStake(session, HoldAction::Charge, StakeStatus::Forfeited);
    }
    for (const ScheduledSession &session : sessions.scheduled) {
        endHistory(session.historyId, HistoryStatus::QuitEarly);
        resolveSessionStake(session, HoldAction::Charge, StakeStatus::Forfeited);
    }
    for (const RepeatingSession &session : sessions.repeating)
        resolveSessionStake(session, HoldAction::Charge, StakeStatus::Forfeited);
    for (const PomodoroSession &session : sessions.pomodoro)
        resolvePomodoroQuit(session);
}

void SessionEnds::endAllRunningSessions()
{
    // A session whose end has passed ends as its end says (completed, its
    // stake returned), even when the tick has not yet come to it.
    m_services.sessions.endDueSessions();
    // What the engine removes is what ends as quitting ends it: one reading
    // of the clock decides both. The ends (history, stakes) are written
    // before the sessions leave the store: a quit cut short after that
    // leaves nothing unsettled, one cut short before leaves the sessions for
    // the next launch to end.
    m_services.sessions.endAllRunningSessions([this](const SessionLists &ending) { quitEarly(ending); });
}

void SessionEnds::recoverFromForceQuit()
{
    if (!QFileInfo::exists(m_services.blocking.dirtyFlagPath()))
        return;

    // What was under way when the previous run ended is what quitting would
    // have ended: every stored plain session, every scheduled one whose start
    // has passed. One reading of the clock decides what is ended and what is
    // kept: a session whose start falls while the notice is open is neither
    // ended nor dropped, and runs once the engine loads it.
    SessionLists stored;
    stored.plain = m_services.storage.loadActiveSessions().value_or(QList<FocusSession>());
    stored.scheduled = m_services.storage.loadScheduledSessions().value_or(QList<ScheduledSession>());
    stored.repeating = m_services.storage.loadRepeatingSessions().value_or(QList<RepeatingSession>());
    stored.pomodoro = m_services.storage.loadPomodoroSessions().value_or(QList<PomodoroSession>());
    const SessionLists underWay = SessionManager::endRunning(stored, Clock::now());
    if (underWay.isEmpty())
        return;

    // The amount told is what is actually forfeited: a pomodoro in its last
    // break gets its stake back, and a stake already settled or of another
    // account is left as it is.
    const qint64 total = forfeitedCents(underWay, m_stakes);
    Alert alert;
    alert.style = total < 1 ? Alert::Style::Warning : Alert::Style::Critical;
    alert.message = QStringLiteral("App was force-quit with active sessions");
    alert.informativeText = total < 1
        ? QStringLiteral(
            "The app was closed unexpectedly while sessions were running. Those sessions have been ended.")
        : QStringLiteral("The app was closed unexpectedly while sessions were running. Your stake of ")
            + Money::dollars(total) + QStringLiteral(" has been forfeited.");
    alert.buttons = {QStringLiteral("OK")};
    m_services.alerts.run(alert);

    quitEarly(underWay);
    m_services.storage.saveActiveSessions(stored.plain);
    m_services.storage.saveScheduledSessions(stored.scheduled);
    m_services.storage.saveRepeatingSessions(stored.repeating);
    m_services.storage.savePomodoroSessions(stored.pomodoro);
}

void SessionEnds::cleanUpGhostHistory()
{
    UserDefaults &defaults = m_services.storage.defaults();
    // The clean-up is one-time and a store too old to hold the flag cannot
    // hold a damaged one: a damaged flag reads as done, never as a reason to
    // delete history again.
    if (m_services.storage.loadFlag(StorageService::Keys::didCleanupGhostHistory, true).value_or(false))
        return;

    QList<SessionHistoryRecord> history
        = m_services.storage.loadSessionHistory().value_or(QList<SessionHistoryRecord>());
    QSet<QString> referenced;
    const auto collect = [&referenced](const auto &sessions) {
        for (const auto &session : sessions) {
            if (session.historyId)
                referenced.insert(*session.historyId);
        }
    };
    collect(m_services.storage.loadActiveSessions().value_or(QList<FocusSession>()));
    collect(m_services.storage.loadScheduledSessions().value_or(QList<ScheduledSession>()));
    collect(m_services.storage.loadPomodoroSessions().value_or(QList<PomodoroSession>()));

    QStringList ghostIds;
    const qsizetype before = history.size();
    history.removeIf([&](const SessionHistoryRecord &record) {
        const bool ghost
            = (record.status == historyStatusName(HistoryStatus::Active) && !referenced.contains(record.id))
            || record.status == historyStatusName(HistoryStatus::QuitEarly);
        if (ghost)
            ghostIds.append(record.id);
        return ghost;
    });
    if (history.size() != before) {
        m_services.storage.saveSessionHistory(history);
        Console::info(
            QStringLiteral("Tessarwind: Cleaned up %1 ghost history entries").arg(before - history.size()));
        const QString user = m_account.userId();
        if (user != AccountProfile::kLocalUser)
            m_backendWork.track(settled(m_services.backend.deleteSessionHistory(ghostIds, user)));
    }
    defaults.setBool(StorageService::Keys::didCleanupGhostHistory, true);
}

bool SessionEnds::confirmStake(qint64 amountCents) const
{
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.message = QStringLiteral("Confirm Stake");
    alert.informativeText = QStringLiteral("You have ") + Money::dollars(amountCents)
        + QStringLiteral(
            " at stake. If you end this session early, quit the app, or shut down your computer, "
            "your stake will be forfeited. Complete the session to get it back!");
    alert.buttons = {QStringLiteral("Confirm"), QStringLiteral("Cancel")};
    return m_services.alerts.run(alert) == QLatin1String("Confirm");
}

bool SessionEnds::confirmEndStakedSession(qint64 amountCents, bool isTrial)
{
    // The alert runs a nested event loop: a second end asked for meanwhile
    // is refused rather than stacking a second alert.
    if (m_confirmingEnd)
        return false;
    m_confirmingEnd = true;

    const QString amount = Money::dollars(amountCents);
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.message = QStringLiteral("You will lose your stake!");
    alert.informativeText = QStringLiteral("You have ") + amount
        + (isTrial ? QStringLiteral(" (trial)") : QString())
        + QStringLiteral(
            " at stake. Ending this session will forfeit your stake and unblock its blocked sites.");
    alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("End Anyway")};
    alert.destructiveButton = 1;
    const bool endAnyway = m_services.alerts.run(alert) == QLatin1String("End Anyway");
    if (!endAnyway) {
        m_services.notifications.sendSessionContinues(
            (isTrial ? QStringLiteral("trial stake of ") : QStringLiteral("stake of ")) + amount);
    }
    m_confirmingEnd = false;
    return endAnyway;
}
