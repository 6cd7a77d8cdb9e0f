#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// Where a stake stands. Stored and sent as its raw text; equality and
// hashing go by that text.
class StakeStatus final
{
public:
    enum Value
    {
        Authorized, // "authorized": placed, not yet resolved
        Returned, // "returned": session completed, money released
        Forfeited, // "forfeited": session ended early, amount charged
        ForfeitedAbandoned, // "forfeited_abandoned": charged; only read from the backend
        Removed, // "removed": taken back by the user
        Cancelled, // "cancelled": its scheduled session was removed before it began
    };

    constexpr StakeStatus(Value value = Authorized)
        : m_value(value)
    { }

    constexpr Value value() const { return m_value; }
    QString rawValue() const;

    // Only the six raw texts, exactly as written (case-sensitive).
    static std::optional<StakeStatus> fromRawValue(const QString &text);
    static constexpr std::array<StakeStatus, 6> allCases()
    {
        return {Authorized, Returned, Forfeited, ForfeitedAbandoned, Removed, Cancelled};
    }

    QJsonValue toJson() const { return rawValue(); }
    static std::optional<StakeStatus> fromJson(const QJsonValue &value);

    friend constexpr bool operator==(StakeStatus a, StakeStatus b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

// Hashes exactly as the raw text does, with or without a seed.
inline size_t qHash(StakeStatus status, size_t seed = 0) noexcept
{
    return qHash(status.rawValue(), seed);
}

template <> struct std::hash<StakeStatus>
{
    size_t operator()(StakeStatus status) const noexcept { return qHash(status.rawValue()); }
};
