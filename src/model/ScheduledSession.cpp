#include "model/ScheduledSession.h"

#include "model/JsonCodec.h"

using namespace JsonCodec;

QJsonObject ScheduledSession::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("blocklists", stringListToJson(blocklists));
    o.insert("startTime", timeToJson(startTime));
    o.insert("endTime", timeToJson(endTime));
    insertIfPresent(o, "stakeId", stakeId);
    insertIfPresent(o, "stakePaymentIntentId", stakePaymentIntentId);
    insertIfPresent(o, "stakeAmountCents", stakeAmountCents);
    o.insert("stakeIsTrial", stakeIsTrial);
    o.insert("createdAt", timeToJson(createdAt));
    insertIfPresent(o, "historyId", historyId);
    return o;
}

std::optional<ScheduledSession> ScheduledSession::fromJson(const QJsonValue &value)
{
    ObjectReader r(value);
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
