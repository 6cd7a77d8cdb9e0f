#pragma once

#include <QDateTime>

#include <optional>

// Small time helpers shared by the session records' rules.
namespace SessionTime {

// The elapsed fraction of a span of totalSeconds that ends at end, as of
// Clock::now(): 1.0 for a span shorter than a second or already past, never
// above 1.0; no floor.
double elapsedFraction(double totalSeconds, const QDateTime &end);

// moment + minutes, with absurd minute counts clamped so that no arithmetic
// overflows (the screens never write such values).
QDateTime addMinutes(const QDateTime &moment, qint64 minutes);

// The first moment at which the local clock shows date and time; when the
// clock skips that time (a change to summer time) the next time that exists.
// Reads the local time zone at each call. Nothing if it cannot be placed.
std::optional<QDateTime> localMoment(const QDate &date, const QTime &time);

} // namespace SessionTime
