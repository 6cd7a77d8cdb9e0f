#include "platform/AuthSession.h"

#include <QJsonValue>
#include <QUuid>

#include <algorithm>

namespace {

std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > 1e15)
        return std::nullopt;
    return qint64(number);
}

} // namespace

std::optional<AuthUser> AuthUser::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    AuthUser user;
    const QUuid uuid(id.toString());
    user.id = uuid.isNull() ? id.toString() : uuid.toString(QUuid::WithoutBraces).toUpper();
    const QJsonValue email = object.value(QLatin1String("email"));
    if (email.isString() && !email.toString().isEmpty())
        user.email = email.toString();
    const QJsonValue metadata = object.value(QLatin1String("user_metadata"));
    if (metadata.isObject())
        user.userMetadata = metadata.toObject();
    user.json = object;
    return user;
}

namespace {

enum class Expiry
{
    FromLifetime, // a reply just received: its lifetime counted from now
    AsWritten, // a stored session: its expiry as it was written
};

std::optional<AuthSession> readSession(const QJsonObject &object, qint64 nowSecs, Expiry expiry)
{
    const QJsonValue access = object.value(QLatin1String("access_token"));
    const QJsonValue refresh = object.value(QLatin1String("refresh_token"));
    if (!access.isString() || access.toString().isEmpty() || !refresh.isString()
        || refresh.toString().isEmpty())
        return std::nullopt;
    const auto user = AuthUser::fromJson(object.value(QLatin1String("user")).toObject());
    if (!user)
        return std::nullopt;

    AuthSession session;
    session.accessToken = access.toString();
    session.refreshToken = refresh.toString();
    session.tokenType = object.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    const std::optional<qint64> lifetime = integerOf(object.value(QLatin1String("expires_in")));
    const std::optional<qint64> at = integerOf(object.value(QLatin1String("expires_at")));
    session.expiresIn = lifetime.value_or(0);
    if (at && (expiry == Expiry::AsWritten || !lifetime))
        session.expiresAt = *at;
    else
        session.expiresAt = nowSecs + session.expiresIn;
    session.user = *user;
    return session;
}

} // namespace

std::optional<AuthSession> AuthSession::fromTokenReply(const QJsonObject &object, qint64 receivedSecs)
{
    return readSession(object, receivedSecs, Expiry::FromLifetime);
}

std::optional<AuthSession> AuthSession::fromStored(const QJsonObject &object, qint64 nowSecs)
{
    return readSession(object, nowSecs, Expiry::AsWritten);
}

bool AuthSession::needsRefresh(qint64 marginSecs, qint64 nowSecs) const
{
    const qint64 left = expiresAt - nowSecs;
    if (expiresIn <= 0)
        return left <= marginSecs;
    return left <= std::min(marginSecs, expiresIn / 2) || left > expiresIn;
}

QJsonObject AuthSession::toJson() const
{
    return QJsonObject {
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), double(expiresIn)},
        {QStringLiteral("expires_at"), double(expiresAt)},
        {QStringLiteral("user"), user.json},
    };
}
