/*
 * Formats times and stake amounts for cards and pickers. Money texts come from Money, clock times
 * from QLocale, and countdowns from fixed printf patterns.
 */
#include "SessionFormat.h"

#include "model/Money.h"

#include <QLocale>

namespace SessionFormat {

qint64 secondsLeft(const QDateTime &end, const QDateTime &now)
{
    const qint64 msecs = now.msecsTo(end);
    // Truncates to whole seconds: 1999 ms left gives 1, and any end at or before now gives 0.
    return msecs <= 0 ? 0 : msecs / 1000;
}

QString countdown(qint64 seconds)
{
    // Qt's own printf: whole numbers, the same under every locale.
    return QString::asprintf(
        "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString remaining(qint64 seconds)
{
    return countdown(seconds) + QStringLiteral(" remaining");
}

QString stakeBadge(qint64 cents)
{
    return Money::dollars(cents);
}

QString stakeChip(qint64 cents)
{
    return Money::wholeDollars(cents);
}

QString shortTime(const QDateTime &moment)
{
    // Converted to local time first, so a UTC moment shows the user's wall-clock time.
    return QLocale().toString(moment.toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace SessionFormat
