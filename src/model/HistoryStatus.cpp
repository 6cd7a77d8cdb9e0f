#include "model/HistoryStatus.h"

QString historyStatusName(HistoryStatus status)
{
    switch (status) {
    case HistoryStatus::Active:
        return QStringLiteral("active");
    case HistoryStatus::Completed:
        return QStringLiteral("completed");
    case HistoryStatus::QuitEarly:
        return QStringLiteral("quit_early");
    case HistoryStatus::Cancelled:
        return QStringLiteral("cancelled");
    case HistoryStatus::PomodoroQuitEarly:
        return QStringLiteral("pomodoro_quit_early");
    case HistoryStatus::PomodoroPenaltyFree:
        return QStringLiteral("pomodoro_penalty_free");
    }
    return QStringLiteral("active");
}
