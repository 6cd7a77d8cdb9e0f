#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The texts the session cards, the menu-bar overview and the pickers show
// for times and money, in one place.
namespace SessionFormat {

// Whole seconds from now until end: truncated toward zero, 0 once passed.
qint64 secondsLeft(const QDateTime &end, const QDateTime &now);
// "%d:%02d" of the minutes (not capped, no hour field) and seconds: 61 → "1:01".
QString countdown(qint64 seconds);
// The running-session card's "%d:%02d remaining".
QString remaining(qint64 seconds);
// The stake badge's "$%.2f" and the stake chip's "$%.0f" of cents / 100.
QString stakeBadge(qint64 cents);
QString stakeChip(qint64 cents);
// A time of day in the short time style of the current locale.
QString shortTime(const QDateTime &moment);

} // namespace SessionFormat
