#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Shared pieces of the records' JSON forms.
//
// - A time is a JSON number: seconds since 2001-01-01 00:00:00 UTC, with its
//   fraction (millisecond precision here).
// - Reading is strict: a required key that is missing, or any value of the
//   wrong type, makes the record unreadable. An optional key that is missing
//   or null reads as nothing. Keys not known to a record are ignored.
// - QJsonValue::toInt()/toString() quietly return defaults for the wrong type,
//   so every read goes through the type checks below.
namespace JsonCodec {

// Unix time of 2001-01-01 00:00:00 UTC, in milliseconds.
inline constexpr qint64 kReferenceDateMSecsSinceEpoch = 978307200000LL;

QJsonValue timeToJson(const QDateTime &time);
// A finite JSON number within a sane range; the result is in UTC.
std::optional<QDateTime> timeFromJson(const QJsonValue &value);

// A JSON number with an integral value that fits in 64 bits.
std::optional<qint64> integerFromJson(const QJsonValue &value);

QJsonArray stringListToJson(const QStringList &list);
std::optional<QStringList> stringListFromJson(const QJsonValue &value);

// Lists of records: T has toJson() and static fromJson(const QJsonValue &).
// A list reads all or nothing: one unreadable element makes it unreadable.
template <typename T> QJsonArray listToJson(const QList<T> &list)
{
    QJsonArray array;
    for (const T &item : list)
        array.append(item.toJson());
    return array;
}

template <typename T> std::optional<QList<T>> listFromJson(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<T> list;
    list.reserve(array.size());
    for (const QJsonValue &element : array) {
        std::optional<T> item = T::fromJson(element);
        if (!item)
            return std::nullopt;
        list.append(std::move(*item));
    }
    return list;
}

// Writing optional fields: nothing is left out of the object.
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QString> &value);
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<qint64> &value);
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QDateTime> &value);

// Reads the fields of one JSON object and remembers whether any of them
// failed, so a record's fromJson reads every field and asks ok() once.
// After a failure the returned values are defaults and must not be used.
class ObjectReader final
{
public:
    // The first key whose value could not be read, with what was found
    // there: undefined when the key is missing, null, or a value of the
    // wrong type.
    struct Failure
    {
        QString key;
        QJsonValue found;
    };

    explicit ObjectReader(const QJsonValue &value);

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    // Nothing while every key read so far could be read (ok() can still be
    // false: the value was no object, or fail() was called).
    const std::optional<Failure> &firstFailure() const { return m_firstFailure; }

    QString string(const QString &key);
    std::optional<QString> optionalString(const QString &key);
    qint64 integer(const QString &key);
    std::optional<qint64> optionalInteger(const QString &key);
    bool boolean(const QString &key);
    // A missing or null key reads as false; any other non-boolean fails.
    bool booleanOrFalse(const QString &key);
    std::optional<bool> optionalBoolean(const QString &key);
    QDateTime time(const QString &key);
    std::optional<QDateTime> optionalTime(const QString &key);
    QStringList stringList(const QString &key);
    std::optional<QStringList> optionalStringList(const QString &key);

    // A required value of a type with static fromJson(const QJsonValue &).
    template <typename T> T value(const QString &key)
    {
        const QJsonValue found = m_object.value(key);
        if (std::optional<T> v = T::fromJson(found))
            return *v;
        fail(key, found);
        return T {};
    }

    // A required list of values of a type with static fromJson.
    template <typename T> QList<T> list(const QString &key)
    {
        const QJsonValue found = m_object.value(key);
        if (std::optional<QList<T>> v = listFromJson<T>(found))
            return *v;
        fail(key, found);
        return {};
    }

private:
    // The value under key when it is present and not null.
    std::optional<QJsonValue> present(const QString &key) const;
    void fail(const QString &key, const QJsonValue &found);

    QJsonObject m_object;
    bool m_ok;
    std::optional<Failure> m_firstFailure;
};

} // namespace JsonCodec
