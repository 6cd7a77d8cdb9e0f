#pragma once

#include "model/StakeStatus.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// One step of an operation on a stake's money: a hold, a write of the
// stakes row, a credit change, a release or charge of a hold, or the local
// stake following. It is written to the journal as Sent before its request
// goes out and as Done once its answer came, so a step whose answer never
// came is known to be unknown, and is settled by sending it again unchanged.
struct StakeStep
{
    enum class Kind
    {
        Hold, // a hold of amountCents on the card; its id lands in paymentIntentId
        InsertRow, // the authorised row, with the operation's stake id
        WriteAmount, // the row, as last seen, to amountCents and paymentIntentId
        WriteStatus, // the row, authorised as last seen, to status and resolvedAt
        Credits, // the trial credits change by amountCents (signed)
        Release, // paymentIntentId's hold is cancelled
        Charge, // paymentIntentId's hold is captured
        Local, // the local stake follows what the operation did
    };
    enum class State
    {
        Pending,
        Sent, // its answer has not come: it may have been carried out
        Done,
    };

    Kind kind = Kind::Local;
    State state = State::Pending;
    qint64 amountCents = 0;
    std::optional<QString> paymentIntentId;
    StakeStatus status = StakeStatus::Authorized;
    // A credit change sent: the compare-and-set it is, sent again unchanged
    // until its outcome is known.
    std::optional<qint64> creditsFrom;
    std::optional<qint64> creditsTo;
    // A status write: the resolved_at it writes, chosen before it is first
    // sent, so that the row, found settled, tells whether this write did it.
    std::optional<QString> resolvedAt;
    // A row write whose last send matched no row, and whose row could not
    // be read after it: the next run reads the row, sending nothing. True
    // when that send followed one whose answer never came.
    std::optional<bool> noMatchAfterLostSend;

    bool isDone() const { return state == State::Done; }
    // Whether the step moves money or writes the backend (not the local stake).
    bool isRemote() const { return kind != Kind::Local; }

    static StakeStep of(
        Kind kind, qint64 amountCents = 0, const std::optional<QString> &paymentIntentId = std::nullopt);

    QJsonObject toJson() const;
    static std::optional<StakeStep> fromJson(const QJsonValue &value);

    bool operator==(const StakeStep &) const = default;
};

QString stakeStepKindName(StakeStep::Kind kind);
