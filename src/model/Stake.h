#pragma once

#include "model/StakeStatus.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// Money put at stake on finishing sessions: real money held on a card
// through a payment intent, or trial credits (isTrial, no payment intent).
struct Stake
{
    QString id;
    QString userId;
    std::optional<QString> paymentIntentId;
    qint64 amountCents = 0;
    StakeStatus status = StakeStatus::Authorized;
    bool isTrial = false;
    QDateTime createdAt;
    std::optional<QDateTime> resolvedAt; // when it left "authorized"
    // resolved_at to the microsecond, as a row read from the backend holds
    // it: the mark a status write is known by. Not kept here.
    std::optional<qint64> resolvedAtMicros;

    QJsonObject toJson() const;
    static std::optional<Stake> fromJson(const QJsonValue &value);

    // The stake itself, whatever row it was read from.
    bool operator==(const Stake &other) const;
};
