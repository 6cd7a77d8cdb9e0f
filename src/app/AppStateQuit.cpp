// AppState at the edges of the program's life: ending what runs at quit and
// sign-out, the recovery after a force quit, and the ghost-history clean-up.

#include "app/AppState.h"

#include "app/RunningSessions.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "model/Money.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseService.h"

#include <QFileInfo>
#include <QSet>

namespace {

// Same action names as the session-end code; "quit_early" is used both as a history status and as
// a history match in cleanUpGhostHistory.
const QString kCompleteStake = QStringLiteral("complete-stake");
const QString kForfeitStake = QStringLiteral("forfeit-stake");
const QString kQuitEarly = QStringLiteral("quit_early");

// The break after a pomodoro's last cycle: quitting then gives its stake back.
bool inLastBreak(const PomodoroSession &session)
{
    // Example: totalCycles 4. Currently in the break of cycle 4 gives true; the work phase of
    // cycle 4 or the break of cycle 3 gives false.
    return !session.isWorkPhase && session.currentCycle == session.totalCycles;
}

// What ending these sessions forfeits: the stake of every one but a pomodoro
// in its last break, each stake once, and only where settles(stakeId) says
// the stake is actually settled now.
template <typename Settles> qint64 forfeitedCents(const RunningSessions &sessions, const Settles &settles)
{
    // Each stake is counted once even when several sessions carry it. Example: two sessions
    // sharing stake s1 of 500 cents add 500, not 1000. A stake for which settles returns false
    // adds nothing.
    qint64 total = 0;
    QSet<QString> counted;
    const auto add = [&](const auto &session) {
        if (!session.isStaked() || counted.contains(*session.stakeId) || !settles(*session.stakeId))
            return;
        counted.insert(*session.stakeId);
        total += *session.stakeAmountCents;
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

bool AppState::hasRunningSessions() const
{
    return !RunningSessions::of(sessionManager()).isEmpty();
}

qint64 AppState::runningStakedTotalCents() const
{
    return RunningSessions::of(sessionManager()).stakedTotalCents();
}

// History is "quit_early" even when the last break returns the stake. penaltyFreeBreaks is not
// considered here.
void AppState::resolvePomodoroQuit(const PomodoroSession &session)
{
    endHistory(session.historyId, kQuitEarly);
    if (inLastBreak(session))
        resolveSessionStake(session, kCompleteStake, StakeStatus::Returned);
    else
        resolveSessionStake(session, kForfeitStake, StakeStatus::Forfeited);
}

// Order matters: sessions already due end as completed first, every remaining one is forfeited,
// and then the manager ends them all.
void AppState::endAllRunningSessions()
{
    // A session whose end has passed ends as its end says (completed, its
    // stake returned), even when the tick has not yet come to it.
    sessionManager().endDueSessions();
    const RunningSessions running = RunningSessions::of(sessionManager());
    for (const FocusSession &session : running.plain) {
        endHistory(session.historyId, kQuitEarly);
        resolveSessionStake(session, kForfeitStake, StakeStatus::Forfeited);
    }
    for (const ScheduledSession &session : running.scheduled) {
        endHistory(session.historyId, kQuitEarly);
        resolveSessionStake(session, kForfeitStake, StakeStatus::Forfeited);
    }
    // Repeating sessions end no history, as in deleteRepeatingSession.
    for (const RepeatingSession &session : running.repeating)
        resolveSessionStake(session, kForfeitStake, StakeStatus::Forfeited);
    for (const PomodoroSession &session : running.pomodoro)
        resolvePomodoroQuit(session);
    sessionManager().endAllRunningSessions();
}

void AppState::recoverFromForceQuit()
{
    // Runs only when the blocking service's dirty-flag file exists; this method does not remove
    // it.
    if (!QFileInfo::exists(m_services.blocking.dirtyFlagPath()))
        return;

    // What was under way when the previous run ended: every stored plain
    // session, every scheduled one whose start has passed.
    RunningSessions underWay;
    const QList<FocusSession> plain = storage().loadActiveSessions().value_or(QList<FocusSession>());
    const QList<ScheduledSession> scheduled
        = storage().loadScheduledSessions().value_or(QList<ScheduledSession>());
    QList<RepeatingSession> repeating = storage().loadRepeatingSessions().value_or(QList<RepeatingSession>());
    const QList<PomodoroSession> pomodoro
        = storage().loadPomodoroSessions().value_or(QList<PomodoroSession>());
    underWay.plain = plain;
    for (const ScheduledSession &session : scheduled) {
        if (session.startTime <= Clock::now())
            underWay.scheduled.append(session);
    }
    for (const RepeatingSession &session : repeating) {
        if (session.isActiveNow())
            underWay.repeating.append(session);
    }
    for (const PomodoroSession &session : pomodoro) {
        if (session.isActive)
            underWay.pomodoro.append(session);
    }
    // With nothing under way, there is no alert and stored sessions are not rewritten.
    if (underWay.isEmpty())
        return;

    // The amount told is what is actually forfeited: a pomodoro in its last
    // break gets its stake back, and a stake already settled or of another
    // account is left as it is.
    const qint64 total
        = forfeitedCents(underWay, [this](const QString &stakeId) { return stakeSettlesHere(stakeId); });
    Alert alert;
    // A total of zero cents gives a plain Warning that names no amount.
    alert.style = total < 1 ? Alert::Style::Warning : Alert::Style::Critical;
    alert.message = QStringLiteral("App was force-quit with active sessions");
    alert.informativeText = total < 1
        ? QStringLiteral(
            "The app was closed unexpectedly while sessions were running. Those sessions have been ended.")
        : QStringLiteral("The app was closed unexpectedly while sessions were running. Your stake of ")
            + Money::dollars(total) + QStringLiteral(" has been forfeited.");
    alert.buttons = {QStringLiteral("OK")};
    m_services.alerts.run(alert);

    for (const FocusSession &session : underWay.plain) {
        endHistory(session.historyId, kQuitEarly);
        resolveSessionStake(session, kForfeitStake, StakeStatus::Forfeited);
    }
    for (const ScheduledSession &session : underWay.scheduled) {
        endHistory(session.historyId, kQuitEarly);
        resolveSessionStake(session, kForfeitStake, StakeStatus::Forfeited);
    }
    for (const RepeatingSession &session : underWay.repeating)
        resolveSessionStake(session, kForfeitStake, StakeStatus::Forfeited);
    for (const PomodoroSession &session : underWay.pomodoro)
        resolvePomodoroQuit(session);

    // Stored state is rewritten after settling. No plain session is kept, only scheduled sessions
    // not yet started remain, and only inactive pomodoros remain.
    storage().saveActiveSessions({});
    QList<ScheduledSession> notStarted;
    for (const ScheduledSession &session : scheduled) {
        if (session.startTime > Clock::now())
            notStarted.append(session);
    }
    storage().saveScheduledSessions(notStarted);
    for (RepeatingSession &session : repeating) {
        if (!session.isActiveNow())
            continue;
        // An active repeating session stays stored but is suppressed to the end of its current
        // window, and its stake fields are cleared so the stored session no longer carries the
        // stake just resolved.
        session.suppressedUntil = session.currentWindowEnd();
        session.stakeId.reset();
        session.stakePaymentIntentId.reset();
        session.stakeAmountCents.reset();
    }
    storage().saveRepeatingSessions(repeating);
    QList<PomodoroSession> inactive;
    for (const PomodoroSession &session : pomodoro) {
        if (!session.isActive)
            inactive.append(session);
    }
    storage().savePomodoroSessions(inactive);
}

void AppState::cleanUpGhostHistory()
{
    UserDefaults &defaults = storage().defaults();
    // Runs once per defaults store; the flag is set at the end even when nothing was removed.
    if (defaults.boolValue(StorageService::Keys::didCleanupGhostHistory).value_or(false))
        return;

    QList<SessionHistoryRecord> history
        = storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>());
    QSet<QString> referenced;
    // Only plain, scheduled and pomodoro sessions are collected; repeating sessions are not.
    const auto collect = [&referenced](const auto &sessions) {
        for (const auto &session : sessions) {
            if (session.historyId)
                referenced.insert(*session.historyId);
        }
    };
    collect(storage().loadActiveSessions().value_or(QList<FocusSession>()));
    collect(storage().loadScheduledSessions().value_or(QList<ScheduledSession>()));
    collect(storage().loadPomodoroSessions().value_or(QList<PomodoroSession>()));

    QStringList ghostIds;
    const qsizetype before = history.size();
    history.removeIf([&](const SessionHistoryRecord &record) {
        // A ghost is an "active" record no stored session references, or any "quit_early" record
        // at all.
        const bool ghost = (record.status == QLatin1String("active") && !referenced.contains(record.id))
            || record.status == kQuitEarly;
        if (ghost)
            ghostIds.append(record.id);
        return ghost;
    });
    if (history.size() != before) {
        storage().saveSessionHistory(history);
        Console::info(
            QStringLiteral("Tessarwind: Cleaned up %1 ghost history entries").arg(before - history.size()));
        const QString user = userId();
        // The backend copy is deleted only when signed in, and that request is tracked as pending
        // work.
        if (user != kLocalUser)
            m_pendingWork.track(settled(backend().deleteSessionHistory(ghostIds, user)));
    }
    defaults.setBool(StorageService::Keys::didCleanupGhostHistory, true);
}
