#include "model/FocusSession.h"

#include "model/JsonCodec.h"
#include "model/SessionTime.h"

QJsonObject FocusSession::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("blocklists", JsonCodec::stringListToJson(blocklists));
    o.insert("durationMinutes", durationMinutes);
    o.insert("expiresAt", JsonCodec::timeToJson(expiresAt));
    o.insert("startedAt", JsonCodec::timeToJson(startedAt));
    JsonCodec::insertIfPresent(o, "stakeId", stakeId);
    JsonCodec::insertIfPresent(o, "stakePaymentIntentId", stakePaymentIntentId);
    JsonCodec::insertIfPresent(o, "stakeAmountCents", stakeAmountCents);
    o.insert("stakeIsTrial", stakeIsTrial);
    JsonCodec::insertIfPresent(o, "historyId", historyId);
    return o;
}

std::optional<FocusSession> FocusSession::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    FocusSession s;
    s.id = r.string("id");
    s.blocklists = r.stringList("blocklists");
    s.durationMinutes = r.integer("durationMinutes");
    s.expiresAt = r.time("expiresAt");
    s.startedAt = r.time("startedAt");
    s.stakeId = r.optionalString("stakeId");
    s.stakePaymentIntentId = r.optionalString("stakePaymentIntentId");
    s.stakeAmountCents = r.optionalInteger("stakeAmountCents");
    s.stakeIsTrial = r.boolean("stakeIsTrial");
    s.historyId = r.optionalString("historyId");
    if (!r.ok())
        return std::nullopt;
    return s;
}

double FocusSession::progress() const
{
    // In floating point, so that no duration can overflow.
    return SessionTime::elapsedFraction(double(durationMinutes) * 60.0, expiresAt);
}
