#include "model/OwedStakeAction.h"

#include "model/JsonCodec.h"

using namespace JsonCodec;

QJsonObject OwedStakeAction::toJson() const
{
    QJsonObject o;
    o.insert("stakeId", stakeId);
    o.insert("userId", userId);
    insertIfPresent(o, "paymentIntentId", paymentIntentId);
    o.insert("isTrial", isTrial);
    o.insert("amountCents", amountCents);
    o.insert("action", action);
    o.insert("status", status.toJson());
    o.insert("paymentDone", paymentDone);
    insertIfPresent(o, "creditsTarget", creditsTarget);
    return o;
}

std::optional<OwedStakeAction> OwedStakeAction::fromJson(const QJsonValue &value)
{
    ObjectReader r(value);
    OwedStakeAction a;
    a.stakeId = r.string("stakeId");
    a.userId = r.string("userId");
    a.paymentIntentId = r.optionalString("paymentIntentId");
    a.isTrial = r.boolean("isTrial");
    a.amountCents = r.integer("amountCents");
    a.action = r.string("action");
    a.status = r.value<StakeStatus>("status");
    a.paymentDone = r.boolean("paymentDone");
    a.creditsTarget = r.optionalInteger("creditsTarget");
    if (!r.ok())
        return std::nullopt;
    return a;
}
