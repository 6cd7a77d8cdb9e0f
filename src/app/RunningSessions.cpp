#include "app/RunningSessions.h"

#include "engine/SessionManager.h"
#include "platform/Clock.h"

namespace {

template <typename Session> qint64 stakedSum(const QList<Session> &sessions)
{
    qint64 total = 0;
    for (const Session &session : sessions) {
        if (session.isStaked())
            total += *session.stakeAmountCents;
    }
    return total;
}

} // namespace

RunningSessions RunningSessions::of(const SessionManager &manager)
{
    RunningSessions running;
    for (const FocusSession &session : manager.activeSessions()) {
        if (Clock::now() < session.expiresAt)
            running.plain.append(session);
    }
    for (const ScheduledSession &session : manager.scheduledSessions()) {
        const QDateTime now = Clock::now();
        if (session.startTime <= now && now < session.endTime)
            running.scheduled.append(session);
    }
    for (const RepeatingSession &session : manager.repeatingSessions()) {
        if (session.isActiveNow())
            running.repeating.append(session);
    }
    for (const PomodoroSession &session : manager.pomodoroSessions()) {
        if (session.isActive)
            running.pomodoro.append(session);
    }
    return running;
}

bool RunningSessions::isEmpty() const
{
    return plain.isEmpty() && scheduled.isEmpty() && repeating.isEmpty() && pomodoro.isEmpty();
}

qint64 RunningSessions::stakedTotalCents() const
{
    return stakedSum(plain) + stakedSum(scheduled) + stakedSum(repeating) + stakedSum(pomodoro);
}
