#include "model/SessionHistoryRecord.h"

#include "model/JsonCodec.h"

QJsonObject SessionHistoryRecord::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("userId", userId);
    o.insert("sessionType", sessionType);
    o.insert("startedAt", JsonCodec::timeToJson(startedAt));
    JsonCodec::insertIfPresent(o, "endedAt", endedAt);
    o.insert("durationMinutes", durationMinutes);
    o.insert("status", status);
    o.insert("blocklists", JsonCodec::stringListToJson(blocklists));
    o.insert("stakeAmountCents", stakeAmountCents);
    o.insert("stakeIsTrial", stakeIsTrial);
    return o;
}

std::optional<SessionHistoryRecord> SessionHistoryRecord::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    SessionHistoryRecord h;
    h.id = r.string("id");
    h.userId = r.string("userId");
    h.sessionType = r.string("sessionType");
    h.startedAt = r.time("startedAt");
    h.endedAt = r.optionalTime("endedAt");
    h.durationMinutes = r.integer("durationMinutes");
    h.status = r.string("status");
    h.blocklists = r.stringList("blocklists");
    h.stakeAmountCents = r.integer("stakeAmountCents");
    h.stakeIsTrial = r.booleanOrFalse("stakeIsTrial");
    if (!r.ok())
        return std::nullopt;
    return h;
}
