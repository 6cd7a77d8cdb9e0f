#include "model/RepeatingSession.h"

#include "model/JsonCodec.h"
#include "model/SessionTime.h"
#include "platform/Clock.h"

#include <QJsonArray>

QJsonObject RepeatingSession::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("name", name);
    o.insert("blocklists", JsonCodec::stringListToJson(blocklists));
    o.insert("startTime", startTime);
    o.insert("endTime", endTime);
    QJsonArray dayArray;
    for (const Weekday day : days)
        dayArray.append(day.toJson());
    o.insert("days", dayArray);
    JsonCodec::insertIfPresent(o, "stakeId", stakeId);
    JsonCodec::insertIfPresent(o, "stakePaymentIntentId", stakePaymentIntentId);
    JsonCodec::insertIfPresent(o, "stakeAmountCents", stakeAmountCents);
    o.insert("stakeIsTrial", stakeIsTrial);
    o.insert("createdAt", JsonCodec::timeToJson(createdAt));
    JsonCodec::insertIfPresent(o, "suppressedUntil", suppressedUntil);
    return o;
}

std::optional<RepeatingSession> RepeatingSession::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    RepeatingSession s;
    s.id = r.string("id");
    s.name = r.string("name");
    s.blocklists = r.stringList("blocklists");
    s.startTime = r.string("startTime");
    s.endTime = r.string("endTime");
    s.days = r.list<Weekday>("days");
    s.stakeId = r.optionalString("stakeId");
    s.stakePaymentIntentId = r.optionalString("stakePaymentIntentId");
    s.stakeAmountCents = r.optionalInteger("stakeAmountCents");
    s.stakeIsTrial = r.boolean("stakeIsTrial");
    s.createdAt = r.time("createdAt");
    s.suppressedUntil = r.optionalTime("suppressedUntil");
    if (!r.ok())
        return std::nullopt;
    return s;
}

namespace {

// Reads a whole piece as a decimal integer: an optional sign, then ASCII
// digits only, within 64 bits.
std::optional<qint64> wholeInteger(QStringView piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) {
        negative = piece[i] == u'-';
        ++i;
    }
    if (i == piece.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Accumulate towards the sign so that the most negative value fits.
        if (__builtin_mul_overflow(value, 10, &value)
            || (negative ? __builtin_sub_overflow(value, digit, &value)
                         : __builtin_add_overflow(value, digit, &value)))
            return std::nullopt;
    }
    return value;
}

// hour * 60 + minute, or nothing when it overflows.
std::optional<qint64> minutesOfDay(const TimeOfDay &t)
{
    qint64 result = 0;
    if (__builtin_mul_overflow(t.hour, qint64(60), &result)
        || __builtin_add_overflow(result, t.minute, &result))
        return std::nullopt;
    return result;
}

struct Window
{
    qint64 now; // m: minutes of the day of now, seconds ignored
    qint64 start; // s
    qint64 end; // e
};

std::optional<Window> windowAt(
    const QTime &now, const std::optional<TimeOfDay> &start, const std::optional<TimeOfDay> &end)
{
    if (!start || !end)
        return std::nullopt;
    const std::optional<qint64> s = minutesOfDay(*start);
    const std::optional<qint64> e = minutesOfDay(*end);
    if (!s || !e)
        return std::nullopt;
    return Window {now.hour() * 60LL + now.minute(), *s, *e};
}

} // namespace

std::optional<TimeOfDay> parseTimeOfDay(const QString &text)
{
    qint64 numbers[2] = {0, 0};
    int count = 0;
    for (const QStringView piece : QStringView(text).split(u':', Qt::SkipEmptyParts)) {
        const std::optional<qint64> n = wholeInteger(piece);
        if (!n)
            continue;
        if (count == 2)
            return std::nullopt;
        numbers[count++] = *n;
    }
    if (count != 2)
        return std::nullopt;
    return TimeOfDay {numbers[0], numbers[1]};
}

bool RepeatingSession::isActiveNow() const
{
    return isActiveAt(Clock::now());
}

bool RepeatingSession::isActiveAt(const QDateTime &now) const
{
    if (suppressedUntil && now < *suppressedUntil)
        return false;
    const std::optional<TimeOfDay> start = parseTimeOfDay(startTime);
    const std::optional<TimeOfDay> end = parseTimeOfDay(endTime);
    const std::optional<Window> w = windowAt(now.time(), start, end);
    if (!w)
        return false;
    if (w->start < w->end)
        return days.contains(Weekday::dayOf(now)) && w->start <= w->now && w->now < w->end;
    // Over midnight (equal times make a 24-hour window): the evening belongs
    // to the day the window starts, the small hours to the day before.
    if (w->now >= w->start)
        return days.contains(Weekday::dayOf(now));
    if (w->now < w->end)
        return days.contains(Weekday::dayBefore(now));
    return false;
}

std::optional<QDateTime> RepeatingSession::currentWindowEnd() const
{
    return windowEndAt(Clock::now());
}

std::optional<QDateTime> RepeatingSession::windowEndAt(const QDateTime &now) const
{
    const std::optional<TimeOfDay> end = parseTimeOfDay(endTime);
    const std::optional<TimeOfDay> start = parseTimeOfDay(startTime);
    const std::optional<Window> w = windowAt(now.time(), start, end);
    if (!w)
        return std::nullopt;
    // Only a time the clock can show has a moment.
    if (end->hour < 0 || end->hour > 23 || end->minute < 0 || end->minute > 59)
        return std::nullopt;
    QDate day = now.date();
    // The evening part of a window over midnight ends tomorrow. The day is
    // chosen first and the time placed on it, so a change of the clock on
    // either day is met on the day the window really ends.
    if (w->start >= w->end && w->now >= w->start)
        day = day.addDays(1);
    return SessionTime::localMoment(day, QTime(int(end->hour), int(end->minute), 0));
}
