#include "model/Weekday.h"

#include "platform/Clock.h"

QString Weekday::rawValue() const
{
    switch (m_value) {
    case Sunday:
        return QStringLiteral("sunday");
    case Monday:
        return QStringLiteral("monday");
    case Tuesday:
        return QStringLiteral("tuesday");
    case Wednesday:
        return QStringLiteral("wednesday");
    case Thursday:
        return QStringLiteral("thursday");
    case Friday:
        return QStringLiteral("friday");
    case Saturday:
        return QStringLiteral("saturday");
    }
    return QStringLiteral("sunday");
}

std::optional<Weekday> Weekday::fromRawValue(const QString &text)
{
    for (const Weekday day : allCases()) {
        if (day.rawValue() == text)
            return day;
    }
    return std::nullopt;
}

Weekday Weekday::fromCalendarWeekdayNumber(int number)
{
    if (number < 1 || number > 7)
        return Sunday;
    return Weekday(Value(number));
}

namespace {
// QDate counts Monday = 1 ... Sunday = 7; the calendar number counts Sunday first.
Weekday weekdayOf(const QDate &date)
{
    if (!date.isValid())
        return Weekday::Sunday;
    return Weekday::fromCalendarWeekdayNumber(date.dayOfWeek() % 7 + 1);
}
} // namespace

Weekday Weekday::today()
{
    return dayOf(Clock::now());
}

Weekday Weekday::yesterday()
{
    return dayBefore(Clock::now());
}

Weekday Weekday::dayOf(const QDateTime &moment)
{
    return weekdayOf(moment.date());
}

Weekday Weekday::dayBefore(const QDateTime &moment)
{
    const QDate day = moment.date();
    const QDate before = day.addDays(-1);
    return weekdayOf(before.isValid() ? before : day);
}

std::optional<Weekday> Weekday::fromJson(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return fromRawValue(value.toString());
}
