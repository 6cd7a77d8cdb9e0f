#pragma once

#include <QString>

// How a session's history record ends (a record starts "active"). Stored
// and sent as its raw text.
enum class HistoryStatus
{
    Active, // "active"
    Completed, // "completed"
    QuitEarly, // "quit_early"
    Cancelled, // "cancelled"
    PomodoroQuitEarly, // "pomodoro_quit_early"
    PomodoroPenaltyFree, // "pomodoro_penalty_free"
};

QString historyStatusName(HistoryStatus status);
