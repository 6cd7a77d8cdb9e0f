#pragma once

#include "model/FocusSession.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"

#include <QList>

// The four kinds of sessions side by side: the engine's lists, the stored
// ones, or a selection of them.
struct SessionLists
{
    QList<FocusSession> plain;
    QList<ScheduledSession> scheduled;
    QList<RepeatingSession> repeating;
    QList<PomodoroSession> pomodoro;

    bool isEmpty() const
    {
        return plain.isEmpty() && scheduled.isEmpty() && repeating.isEmpty() && pomodoro.isEmpty();
    }
};
