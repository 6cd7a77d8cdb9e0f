#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <limits>
#include <optional>

// Limits and texts the session forms and lists share (the cards' time and
// money texts are SessionFormat's).
namespace SessionTexts {

// The most minutes one session (or one pomodoro phase) may last: its
// notification and its backend row count minutes in 32-bit integers.
constexpr qint64 kMaxMinutes = std::numeric_limits<qint32>::max();

// a × b + c when it lies within 1 to kMaxMinutes; nothing for a total below
// one minute or one that would not fit.
std::optional<qint64> minutes(qint64 a, qint64 b, qint64 c = 0);

// Whole seconds from a to b, the fraction dropped toward zero.
qint64 wholeSecondsBetween(const QDateTime &a, const QDateTime &b);

// The stake badge's amount: "$%.2f" of cents / 100, for a stake of at least
// one cent; empty otherwise (no badge).
QString stakeBadge(const std::optional<qint64> &cents);

} // namespace SessionTexts
