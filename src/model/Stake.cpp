#include "model/Stake.h"

#include "model/JsonCodec.h"

QJsonObject Stake::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("userId", userId);
    JsonCodec::insertIfPresent(o, "paymentIntentId", paymentIntentId);
    o.insert("amountCents", amountCents);
    o.insert("status", status.toJson());
    o.insert("isTrial", isTrial);
    o.insert("createdAt", JsonCodec::timeToJson(createdAt));
    JsonCodec::insertIfPresent(o, "resolvedAt", resolvedAt);
    return o;
}

std::optional<Stake> Stake::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    Stake s;
    s.id = r.string("id");
    s.userId = r.string("userId");
    s.paymentIntentId = r.optionalString("paymentIntentId");
    s.amountCents = r.integer("amountCents");
    s.status = r.value<StakeStatus>("status");
    s.isTrial = r.boolean("isTrial");
    s.createdAt = r.time("createdAt");
    s.resolvedAt = r.optionalTime("resolvedAt");
    if (!r.ok())
        return std::nullopt;
    return s;
}

bool Stake::operator==(const Stake &other) const
{
    return id == other.id && userId == other.userId && paymentIntentId == other.paymentIntentId
        && amountCents == other.amountCents && status == other.status && isTrial == other.isTrial
        && createdAt == other.createdAt && resolvedAt == other.resolvedAt;
}
