#include "model/JsonCodec.h"

#include <cmath>

namespace JsonCodec {

namespace {
// About 31 million years either side of the reference date: far beyond any
// real time, and small enough that milliseconds never overflow 64 bits.
constexpr double kMaxAbsSeconds = 1e15;
} // namespace

QJsonValue timeToJson(const QDateTime &time)
{
    // Subtract in integer milliseconds first, so the double carries the
    // full precision of the distance from the reference date.
    const qint64 msecs = time.toMSecsSinceEpoch() - kReferenceDateMSecsSinceEpoch;
    return QJsonValue(double(msecs) / 1000.0);
}

std::optional<QDateTime> timeFromJson(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxAbsSeconds)
        return std::nullopt;
    const qint64 msecs = qint64(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs + kReferenceDateMSecsSinceEpoch, Qt::UTC);
}

std::optional<qint64> integerFromJson(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() returns its default unless the value is integral and fits
    // in 64 bits; two different defaults tell the cases apart.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

QJsonArray stringListToJson(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

std::optional<QStringList> stringListFromJson(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(key, *value);
}

void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QDateTime> &value)
{
    if (value)
        object.insert(key, timeToJson(*value));
}

ObjectReader::ObjectReader(const QJsonValue &value)
    : m_object(value.toObject())
    , m_ok(value.isObject())
{ }

std::optional<QJsonValue> ObjectReader::present(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return v;
}

void ObjectReader::fail(const QString &key, const QJsonValue &found)
{
    m_ok = false;
    if (!m_firstFailure)
        m_firstFailure = Failure {key, found};
}

QString ObjectReader::string(const QString &key)
{
    const QJsonValue v = m_object.value(key);
    if (!v.isString()) {
        fail(key, v);
        return {};
    }
    return v.toString();
}

std::optional<QString> ObjectReader::optionalString(const QString &key)
{
    const std::optional<QJsonValue> v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isString()) {
        fail(key, *v);
        return std::nullopt;
    }
    return v->toString();
}

qint64 ObjectReader::integer(const QString &key)
{
    const QJsonValue v = m_object.value(key);
    if (const std::optional<qint64> i = integerFromJson(v))
        return *i;
    fail(key, v);
    return 0;
}

std::optional<qint64> ObjectReader::optionalInteger(const QString &key)
{
    const std::optional<QJsonValue> v = present(key);
    if (!v)
        return std::nullopt;
    const std::optional<qint64> i = integerFromJson(*v);
    if (!i)
        fail(key, *v);
    return i;
}

bool ObjectReader::boolean(const QString &key)
{
    const QJsonValue v = m_object.value(key);
    if (!v.isBool()) {
        fail(key, v);
        return false;
    }
    return v.toBool();
}

bool ObjectReader::booleanOrFalse(const QString &key)
{
    return optionalBoolean(key).value_or(false);
}

std::optional<bool> ObjectReader::optionalBoolean(const QString &key)
{
    const std::optional<QJsonValue> v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isBool()) {
        fail(key, *v);
        return std::nullopt;
    }
    return v->toBool();
}

QDateTime ObjectReader::time(const QString &key)
{
    const QJsonValue v = m_object.value(key);
    if (const std::optional<QDateTime> t = timeFromJson(v))
        return *t;
    fail(key, v);
    return {};
}

std::optional<QDateTime> ObjectReader::optionalTime(const QString &key)
{
    const std::optional<QJsonValue> v = present(key);
    if (!v)
        return std::nullopt;
    const std::optional<QDateTime> t = timeFromJson(*v);
    if (!t)
        fail(key, *v);
    return t;
}

QStringList ObjectReader::stringList(const QString &key)
{
    const QJsonValue v = m_object.value(key);
    if (std::optional<QStringList> list = stringListFromJson(v))
        return *list;
    fail(key, v);
    return {};
}

std::optional<QStringList> ObjectReader::optionalStringList(const QString &key)
{
    const std::optional<QJsonValue> v = present(key);
    if (!v)
        return std::nullopt;
    std::optional<QStringList> list = stringListFromJson(*v);
    if (!list)
        fail(key, *v);
    return list;
}

} // namespace JsonCodec
