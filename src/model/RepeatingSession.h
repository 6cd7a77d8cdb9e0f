#pragma once

#include "model/Weekday.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A session on chosen weekdays between two times of day ("%02d:%02d",
// 24-hour clock). An end at or before the start runs over midnight; the
// part after midnight belongs to the day on which the window started.
// It has no timers and no history record: the clock alone switches it.
struct RepeatingSession
{
    QString id;
    QString name;
    QStringList blocklists;
    QString startTime;
    QString endTime;
    QList<Weekday> days;
    std::optional<QString> stakeId;
    std::optional<QString> stakePaymentIntentId;
    std::optional<qint64> stakeAmountCents;
    bool stakeIsTrial = false;
    QDateTime createdAt;
    // Set to the running window's end when the window is ended early; the
    // session is inactive until then. Never cleared; a past value does nothing.
    std::optional<QDateTime> suppressedUntil;

    // A stake is put on it: a stake id and an amount of at least one cent.
    bool isStaked() const { return stakeId.has_value() && stakeAmountCents.value_or(0) >= 1; }

    QJsonObject toJson() const;
    static std::optional<RepeatingSession> fromJson(const QJsonValue &value);

    bool operator==(const RepeatingSession &) const = default;
};
