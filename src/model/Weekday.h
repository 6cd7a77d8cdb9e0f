#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonValue>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// A day of a repeating session. The cases run Sunday first, and each one's
// number is the calendar's weekday number (1 = Sunday ... 7 = Saturday),
// whatever the first day of the week in the user's settings; note that
// QDate::dayOfWeek() counts Monday = 1 ... Sunday = 7.
// Equality and hashing go by the raw text ("sunday" ... "saturday").
class Weekday final
{
public:
    enum Value
    {
        Sunday = 1,
        Monday,
        Tuesday,
        Wednesday,
        Thursday,
        Friday,
        Saturday
    };

    constexpr Weekday(Value value = Sunday)
        : m_value(value)
    { }

    constexpr Value value() const { return m_value; }
    constexpr int calendarWeekdayNumber() const { return int(m_value); }

    QString rawValue() const;
    QString id() const { return rawValue(); }

    // Only the seven raw texts, exactly as written (case-sensitive).
    static std::optional<Weekday> fromRawValue(const QString &text);
    // A number outside 1 to 7 gives sunday.
    static Weekday fromCalendarWeekdayNumber(int number);
    static constexpr std::array<Weekday, 7> allCases()
    {
        return {Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday};
    }

    // The weekday of Clock::now() in the local time zone, and of one
    // calendar day before it.
    static Weekday today();
    static Weekday yesterday();
    // The same for the date of a given moment.
    static Weekday dayOf(const QDateTime &moment);
    static Weekday dayBefore(const QDateTime &moment);

    QJsonValue toJson() const { return rawValue(); }
    static std::optional<Weekday> fromJson(const QJsonValue &value);

    friend constexpr bool operator==(Weekday a, Weekday b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

// Hashes exactly as the raw text does, with or without a seed.
inline size_t qHash(Weekday day, size_t seed = 0) noexcept
{
    return qHash(day.rawValue(), seed);
}

template <> struct std::hash<Weekday>
{
    size_t operator()(Weekday day) const noexcept { return qHash(day.rawValue()); }
};
