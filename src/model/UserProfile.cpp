#include "model/UserProfile.h"

#include "model/JsonCodec.h"

namespace {
QString firstPiece(const QString &text, QChar separator)
{
    const QStringList pieces = text.split(separator, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? text : pieces.first();
}
} // namespace

QString UserProfile::firstName() const
{
    // An empty display name still wins over the e-mail address.
    if (displayName)
        return firstPiece(*displayName, QLatin1Char(' '));
    return firstPiece(email, QLatin1Char('@'));
}

QJsonObject UserProfile::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("email", email);
    JsonCodec::insertIfPresent(o, "displayName", displayName);
    JsonCodec::insertIfPresent(o, "avatarURL", avatarURL);
    o.insert("trialCreditsCents", trialCreditsCents);
    o.insert("createdAt", JsonCodec::timeToJson(createdAt));
    return o;
}

std::optional<UserProfile> UserProfile::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    UserProfile p;
    p.id = r.string("id");
    p.email = r.string("email");
    p.displayName = r.optionalString("displayName");
    p.avatarURL = r.optionalString("avatarURL");
    p.trialCreditsCents = r.integer("trialCreditsCents");
    p.createdAt = r.time("createdAt");
    if (!r.ok())
        return std::nullopt;
    return p;
}
