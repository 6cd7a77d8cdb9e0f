#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// A session that ended and settles its stake: the amount the stake's row
// shows when its settlement reads it, or when a synchronisation brings the
// settled row, is the amount its history record carries (another device may
// have edited the stake while the session ran). Kept until a
// synchronisation finds the record's backend row at that amount.
struct SettlingStake
{
    QString id; // the session's history record's
    QString stakeId;

    QJsonObject toJson() const;
    static std::optional<SettlingStake> fromJson(const QJsonValue &value);

    bool operator==(const SettlingStake &) const = default;
};
