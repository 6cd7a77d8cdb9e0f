/*
 * Shared helpers for the session forms and lists: a bounded minute calculation, whole seconds
 * between two moments, and the optional stake badge.
 */
#include "ui/main/SessionTexts.h"

#include "ui/main/SessionFormat.h"

namespace SessionTexts {

std::optional<qint64> minutes(qint64 a, qint64 b, qint64 c)
{
    qint64 product = 0;
    qint64 total = 0;
    // The overflow builtins reject a product or sum that would pass qint64 before the range check
    // runs. For example, 25 × 60 + 5 gives 1505.
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &total))
        return std::nullopt;
    if (total < 1 || total > kMaxMinutes)
        return std::nullopt;
    return total;
}

qint64 wholeSecondsBetween(const QDateTime &a, const QDateTime &b)
{
    // Integer division truncates toward zero, so -1500 ms gives -1 and not -2.
    return a.msecsTo(b) / 1000;
}

QString stakeBadge(const std::optional<qint64> &cents)
{
    // A missing, zero or negative stake gives no badge.
    if (!cents || *cents < 1)
        return {};
    return SessionFormat::stakeBadge(*cents);
}

} // namespace SessionTexts
