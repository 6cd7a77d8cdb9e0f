/*
 * Presents the active pomodoros as rows by following AppState's pomodoro list, filtered to those
 * with isActive set, and answers each role from the session. The end button checks whether to ask
 * for confirmation against AppState's list at the time of the click, then stops the session by id
 * through AppState.
 */
#include "ui/main/PomodoroSessionsModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/SessionFormat.h"

namespace {

// Keeps list order and drops inactive sessions.
QList<PomodoroSession> activeOnly(const QList<PomodoroSession> &sessions)
{
    QList<PomodoroSession> active;
    for (const PomodoroSession &session : sessions) {
        if (session.isActive)
            active.append(session);
    }
    return active;
}

} // namespace

PomodoroSessionsModel::PomodoroSessionsModel(QObject *parent)
    : SessionRows<PomodoroSession>(parent)
    , m_state(UiContext::app().appState())
{
    // CountdownRole and ProgressRole are passed apart from the other roles; ownData works out the
    // countdown from Clock::now() on each read.
    follow(m_state, &AppState::pomodoroSessionsChanged,
        [this] { return activeOnly(m_state.pomodoroSessions()); }, {CountdownRole, ProgressRole});
}

bool PomodoroSessionsModel::isPenaltyFreeEnd(const PomodoroSession &session)
{
    // A break ends free of penalty after the last work phase or with penalty-free breaks set. For
    // example, the break of cycle 2 of 4 without the flag is not penalty-free.
    if (session.isWorkPhase)
        return false;
    return session.currentCycle == session.totalCycles || session.penaltyFreeBreaks;
}

bool PomodoroSessionsModel::needsEndConfirmation(const PomodoroSession &session)
{
    // Confirmation is asked only for an active, staked session whose end would not be
    // penalty-free.
    return !isPenaltyFreeEnd(session) && session.isStaked() && session.isActive;
}

QVariantList PomodoroSessionsModel::cycleDots(const PomodoroSession &session)
{
    QVariantList dots;
    // For currentCycle 2 of 4 this gives Done, Current, Ahead, Ahead; totalCycles of 0 gives no
    // dots.
    for (qint64 cycle = 1; cycle <= session.totalCycles; ++cycle) {
        if (cycle < session.currentCycle)
            dots.append(DotDone);
        else if (cycle == session.currentCycle)
            dots.append(DotCurrent);
        else
            dots.append(DotAhead);
    }
    return dots;
}

QVariant PomodoroSessionsModel::ownData(const PomodoroSession &session, int role) const
{
    switch (role) {
    case IsWorkPhaseRole:
        return session.isWorkPhase;
    case PhaseLabelRole:
        return session.isWorkPhase ? QStringLiteral("WORK") : QStringLiteral("BREAK");
    case CycleTextRole:
        return QString::asprintf("Cycle %lld of %lld", session.currentCycle, session.totalCycles);
    case CountdownRole:
        return SessionFormat::countdown(
            SessionFormat::secondsLeft(session.currentPhaseEndTime, Clock::now()));
    case ProgressRole:
        return session.phaseProgress();
    case CycleDotsRole:
        return cycleDots(session);
    case IsPenaltyFreeEndRole:
        return isPenaltyFreeEnd(session);
    case EndLabelRole:
        // The button's wording follows the same test as IsPenaltyFreeEndRole.
        return isPenaltyFreeEnd(session) ? QStringLiteral("End Early Without Penalty")
                                         : QStringLiteral("End Pomodoro");
    default:
        // Roles not owned here give an invalid QVariant.
        return {};
    }
}

QHash<int, QByteArray> PomodoroSessionsModel::ownRoleNames() const
{
    return {{IsWorkPhaseRole, "isWorkPhase"}, {PhaseLabelRole, "phaseLabel"}, {CycleTextRole, "cycleText"},
        {CountdownRole, "countdown"}, {ProgressRole, "progress"}, {CycleDotsRole, "cycleDots"},
        {IsPenaltyFreeEndRole, "isPenaltyFreeEnd"}, {EndLabelRole, "endLabel"}};
}

void PomodoroSessionsModel::endPomodoro(const QString &id)
{
    // Passes AppState's whole pomodoro list, not the filtered rows, and the lambda stops the
    // session by id through AppState.
    endAfterConfirmation(m_state.pomodoroSessions(), id, needsEndConfirmation,
        [this](const QString &sessionId) { m_state.stopPomodoroSession(sessionId); });
}
