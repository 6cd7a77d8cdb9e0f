#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// A session between two fixed moments: in its window while
// startTime <= now < endTime.
struct ScheduledSession
{
    QString id;
    QStringList blocklists;
    QDateTime startTime;
    QDateTime endTime;
    std::optional<QString> stakeId;
    std::optional<QString> stakePaymentIntentId;
    std::optional<qint64> stakeAmountCents;
    bool stakeIsTrial = false;
    QDateTime createdAt;
    std::optional<QString> historyId;

    // A stake is put on it: a stake id and an amount of at least one cent.
    bool isStaked() const { return stakeId.has_value() && stakeAmountCents.value_or(0) >= 1; }

    QJsonObject toJson() const;
    static std::optional<ScheduledSession> fromJson(const QJsonValue &value);

    bool operator==(const ScheduledSession &) const = default;
};
