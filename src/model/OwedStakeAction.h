#pragma once

#include "model/StakeStatus.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// A stake settled locally whose settlement has not yet fully reached the
// backend: the payment action (releasing or charging the hold) or the trial
// refund still to succeed, and then the stakes row's new status. Kept in the
// local store until the row is updated, so that a failure, a hang or the end
// of the process never leaves a hold authorised for good, and a row never
// says "returned" or "forfeited" before the money moved.
struct OwedStakeAction
{
    QString stakeId;
    QString userId;
    std::optional<QString> paymentIntentId;
    bool isTrial = false;
    qint64 amountCents = 0;
    QString action; // "complete-stake" or "forfeit-stake"
    StakeStatus status = StakeStatus::Returned;
    // The payment action or refund succeeded (or none was needed): only the
    // row update is still owed.
    bool paymentDone = false;
    // The balance a trial refund set (or was about to set): when the backend
    // already holds it, the refund arrived and is not sent again.
    std::optional<qint64> creditsTarget;

    QJsonObject toJson() const;
    static std::optional<OwedStakeAction> fromJson(const QJsonValue &value);

    bool operator==(const OwedStakeAction &) const = default;
};
