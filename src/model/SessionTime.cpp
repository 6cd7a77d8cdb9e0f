#include "model/SessionTime.h"

#include "platform/Clock.h"

#include <algorithm>
#include <optional>

namespace SessionTime {

double elapsedFraction(double totalSeconds, const QDateTime &end)
{
    if (totalSeconds < 1)
        return 1.0;
    const double remaining = double(end.toMSecsSinceEpoch() - Clock::nowMSecsSinceEpoch()) / 1000.0;
    if (remaining < 0)
        return 1.0;
    return std::min((totalSeconds - remaining) / totalSeconds, 1.0);
}

QDateTime addMinutes(const QDateTime &moment, qint64 minutes)
{
    // About 19,000 years either way.
    constexpr qint64 kLimit = 10'000'000'000LL;
    const qint64 clamped = std::clamp(minutes, -kLimit, kLimit);
    return QDateTime::fromMSecsSinceEpoch(moment.toMSecsSinceEpoch() + clamped * 60'000LL);
}

namespace {

constexpr qint64 kHourMs = 3'600'000LL;

// Offset of local time from UTC at an instant, in milliseconds. QDateTime
// asks the C library, which follows the current TZ.
qint64 offsetAt(qint64 instant)
{
    return qint64(QDateTime::fromMSecsSinceEpoch(instant).offsetFromUtc()) * 1000LL;
}

qint64 wallAt(qint64 instant)
{
    return instant + offsetAt(instant);
}

} // namespace

std::optional<QDateTime> localMoment(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The wall-clock reading we look for, counted as if it were UTC.
    const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();

    // QDateTime would move a skipped time forward by the whole gap (02:30 ->
    // 03:30) and pick either occurrence of a repeated one, so place it here.
    // The offsets a day and a half either side are those before and after
    // any change of the clock near this day.
    const qint64 offBefore = offsetAt(wall - 36 * kHourMs);
    const qint64 offAfter = offsetAt(wall + 36 * kHourMs);
    std::optional<qint64> best;
    for (const qint64 offset : {offBefore, offAfter, offsetAt(wall - offBefore), offsetAt(wall - offAfter)}) {
        const qint64 candidate = wall - offset;
        if (wallAt(candidate) == wall && (!best || candidate < *best))
            best = candidate; // the earliest: a repeated time's first occurrence
    }
    if (best)
        return QDateTime::fromMSecsSinceEpoch(*best);

    // Skipped: the next existing time is the moment the clock jumps. Before
    // it the clock shows less than wall, from it on more.
    qint64 lo = wall - std::max(offBefore, offAfter);
    qint64 hi = wall - std::min(offBefore, offAfter);
    if (!(wallAt(lo) < wall && wallAt(hi) > wall))
        return std::nullopt;
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (wallAt(mid) > wall)
            hi = mid;
        else
            lo = mid;
    }
    return QDateTime::fromMSecsSinceEpoch(hi);
}

} // namespace SessionTime
