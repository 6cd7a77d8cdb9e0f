#include "model/RepeatingSession.h"

#include "model/JsonCodec.h"

#include <QJsonArray>

using namespace JsonCodec;

QJsonObject RepeatingSession::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("name", name);
    o.insert("blocklists", stringListToJson(blocklists));
    o.insert("startTime", startTime);
    o.insert("endTime", endTime);
    QJsonArray dayArray;
    for (const Weekday day : days)
        dayArray.append(day.toJson());
    o.insert("days", dayArray);
    insertIfPresent(o, "stakeId", stakeId);
    insertIfPresent(o, "stakePaymentIntentId", stakePaymentIntentId);
    insertIfPresent(o, "stakeAmountCents", stakeAmountCents);
    o.insert("stakeIsTrial", stakeIsTrial);
    o.insert("createdAt", timeToJson(createdAt));
    insertIfPresent(o, "suppressedUntil", suppressedUntil);
    return o;
}

std::optional<RepeatingSession> RepeatingSession::fromJson(const QJsonValue &value)
{
    ObjectReader r(value);
    RepeatingSession s;
    s.id = r.string("id");
    s.name = r.string("name");
    s.blocklists = r.stringList("blocklists");
    s.startTime = r.string("startTime");
    s.endTime = r.string("endTime");
    s.days = r.list<Weekday>("days");
    s.stakeId = r.optionalString("stakeId");
    s.stakePaymentIntentId = r.optionalString("stakePaymentIntentId");
    s.stakeAmountCents = r.optionalInteger("stakeAmountCents");
    s.stakeIsTrial = r.boolean("stakeIsTrial");
    s.createdAt = r.time("createdAt");
    s.suppressedUntil = r.optionalTime("suppressedUntil");
    if (!r.ok())
        return std::nullopt;
    return s;
}
