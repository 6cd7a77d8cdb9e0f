#pragma once

#include "model/FocusSession.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"

#include <QList>

class SessionManager;

// The sessions that run now, as quitting and signing out see them: a plain
// session before its expiry, a scheduled one inside its window, a repeating
// one active now, an active pomodoro. Each test reads the clock afresh.
struct RunningSessions
{
    QList<FocusSession> plain;
    QList<ScheduledSession> scheduled;
    QList<RepeatingSession> repeating;
    QList<PomodoroSession> pomodoro;

    static RunningSessions of(const SessionManager &manager);

    bool isEmpty() const;
    // The sum of the stakes of the staked ones.
    qint64 stakedTotalCents() const;
};
