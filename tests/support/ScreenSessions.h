#pragma once

#include "model/FocusSession.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"
#include "model/Stake.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Sessions as the screens' tests and screenshots see them, on one fixed
// moment: Monday 2 March 2026, 10:00, in Europe/London with an en_US locale.
namespace ScreenSessions {

QDateTime now();
// Pins the clock to now() and fixes the time zone and locale.
void pinTimeAndLocale();

// A plain session of the given minutes that started elapsedSeconds ago.
FocusSession focus(const QString &id, int minutes, int elapsedSeconds = 0,
    std::optional<qint64> stakeCents = std::nullopt, const QStringList &blocklists = {});
// A scheduled session starting startOffsetMinutes from now (negative: before).
ScheduledSession scheduled(const QString &id, int startOffsetMinutes, int lengthMinutes,
    std::optional<qint64> stakeCents = std::nullopt);
// A repeating session on Sundays and Mondays.
RepeatingSession repeating(const QString &id, const QString &name, const QString &start, const QString &end);
// A 25/5-minute, four-cycle pomodoro whose phase began elapsedSeconds ago.
PomodoroSession pomodoro(
    const QString &id, int cycle, bool workPhase, bool active = true, int elapsedSeconds = 60);

// A stake of this machine's user, placed an hour ago.
Stake stake(const QString &id, qint64 cents, bool trial);

} // namespace ScreenSessions
