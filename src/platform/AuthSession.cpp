#include "platform/AuthSession.h"

#include <QJsonValue>
#include <QUuid>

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

std::optional<AuthSession> AuthSession::fromJson(const QJsonObject &object, qint64 nowSecs)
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
    session.expiresIn = integerOf(object.value(QLatin1String("expires_in"))).value_or(0);
    if (const auto at = integerOf(object.value(QLatin1String("expires_at"))))
        session.expiresAt = *at;
    else
        session.expiresAt = nowSecs + session.expiresIn;
    session.user = *user;
    return session;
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
