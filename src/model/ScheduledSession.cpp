#include "model/ScheduledSession.h"

#include "model/JsonCodec.h"

QJsonObject ScheduledSession::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("blocklists", JsonCodec::stringListToJson(blocklists));
    o.insert("startTime", JsonCodec::timeToJson(startTime));
    o.insert("endTime", JsonCodec::timeToJson(endTime));
    JsonCodec::insertIfPresent(o, "stakeId", stakeId);
    JsonCodec::insertIfPresent(o, "stakePaymentIntentId", stakePaymentIntentId);
    JsonCodec::insertIfPresent(o, "stakeAmountCents", stakeAmountCents);
    o.insert("stakeIsTrial", stakeIsTrial);
    o.insert("createdAt", JsonCodec::timeToJson(createdAt));
    JsonCodec::insertIfPresent(o, "historyId", historyId);
    return o;
}

std::optional<ScheduledSession> ScheduledSession::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    ScheduledSession s;
    s.id = r.string("id");
    s.blocklists = r.stringList("blocklists");
    s.startTime = r.time("startTime");
    s.endTime = r.time("endTime");
    s.stakeId = r.optionalString("stakeId");
    s.stakePaymentIntentId = r.optionalString("stakePaymentIntentId");
    s.stakeAmountCents = r.optionalInteger("stakeAmountCents");
    s.stakeIsTrial = r.boolean("stakeIsTrial");
    s.createdAt = r.time("createdAt");
    s.historyId = r.optionalString("historyId");
    if (!r.ok())
        return std::nullopt;
    return s;
}
