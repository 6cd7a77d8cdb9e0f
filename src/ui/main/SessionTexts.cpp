#include "ui/main/SessionTexts.h"

#include "model/Money.h"

namespace SessionTexts {

std::optional<qint64> minutes(qint64 a, qint64 b, qint64 c)
{
    qint64 product = 0;
    qint64 total = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &total))
        return std::nullopt;
    if (total < 1 || total > kMaxMinutes)
        return std::nullopt;
    return total;
}

qint64 wholeSecondsBetween(const QDateTime &a, const QDateTime &b)
{
    return a.msecsTo(b) / 1000;
}

QString countdown(const QDateTime &end, const QDateTime &now)
{
    const qint64 seconds = qMax<qint64>(0, wholeSecondsBetween(now, end));
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

QString stakeBadge(const std::optional<qint64> &cents)
{
    if (!cents || *cents < 1)
        return {};
    return Money::dollars(*cents);
}

} // namespace SessionTexts
