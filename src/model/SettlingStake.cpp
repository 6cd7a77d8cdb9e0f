#include "model/SettlingStake.h"

#include "model/JsonCodec.h"

QJsonObject SettlingStake::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("stakeId", stakeId);
    return o;
}

std::optional<SettlingStake> SettlingStake::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    SettlingStake settling;
    settling.id = r.string("id");
    settling.stakeId = r.string("stakeId");
    if (!r.ok())
        return std::nullopt;
    return settling;
}
