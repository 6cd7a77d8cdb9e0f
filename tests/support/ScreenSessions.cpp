#include "support/ScreenSessions.h"

#include "app/AccountProfile.h"
#include "platform/Clock.h"

#include <QLocale>

namespace ScreenSessions {

QDateTime now()
{
    return QDateTime(QDate(2026, 3, 2), QTime(10, 0));
}

void pinTimeAndLocale()
{
    qputenv("TZ", "Europe/London");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Clock::setNow(now());
}

FocusSession focus(const QString &id, int minutes, int elapsedSeconds, std::optional<qint64> stakeCents,
    const QStringList &blocklists)
{
    FocusSession s;
    s.id = id;
    s.blocklists = blocklists;
    s.durationMinutes = minutes;
    s.startedAt = now().addSecs(-elapsedSeconds);
    s.expiresAt = s.startedAt.addSecs(qint64(minutes) * 60);
    if (stakeCents) {
        s.stakeId = id + QStringLiteral("-stake");
        s.stakeAmountCents = stakeCents;
    }
    return s;
}

ScheduledSession scheduled(
    const QString &id, int startOffsetMinutes, int lengthMinutes, std::optional<qint64> stakeCents)
{
    ScheduledSession s;
    s.id = id;
    s.blocklists = {QStringLiteral("Social Media")};
    s.startTime = now().addSecs(qint64(startOffsetMinutes) * 60);
    s.endTime = s.startTime.addSecs(qint64(lengthMinutes) * 60);
    s.createdAt = now().addDays(-1);
    if (stakeCents) {
        s.stakeId = id + QStringLiteral("-stake");
        s.stakeAmountCents = stakeCents;
    }
    return s;
}

RepeatingSession repeating(const QString &id, const QString &name, const QString &start, const QString &end)
{
    RepeatingSession s;
    s.id = id;
    s.name = name;
    s.blocklists = {QStringLiteral("Games")};
    s.startTime = start;
    s.endTime = end;
    s.days = {Weekday::Sunday, Weekday::Monday};
    s.createdAt = now().addDays(-3);
    return s;
}

PomodoroSession pomodoro(const QString &id, int cycle, bool workPhase, bool active, int elapsedSeconds)
{
    PomodoroSession s;
    s.id = id;
    s.blocklists = {QStringLiteral("Entertainment")};
    s.workTimeMinutes = 25;
    s.breakTimeMinutes = 5;
    s.totalCycles = 4;
    s.currentCycle = cycle;
    s.isWorkPhase = workPhase;
    s.isActive = active;
    s.startTime = now().addSecs(-3600);
    s.currentPhaseStartTime = now().addSecs(-elapsedSeconds);
    s.currentPhaseEndTime = s.currentPhaseStartTime.addSecs((workPhase ? 25 : 5) * 60);
    return s;
}

Stake stake(const QString &id, qint64 cents, bool trial)
{
    Stake s;
    s.id = id;
    s.userId = AccountProfile::kLocalUser;
    s.amountCents = cents;
    s.isTrial = trial;
    s.createdAt = now().addSecs(-3600);
    return s;
}

} // namespace ScreenSessions
