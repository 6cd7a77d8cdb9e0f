#pragma once

#include "model/HoldAction.h"
#include "model/StakeStatus.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// One entry of the stake journal: an operation on a stake's money (placing,
// editing, removing or settling it) whose steps have not all been answered.
// Each step is written here before it is sent and marked once its answer
// came, so a failure, a lost answer or the end of the process is finished or
// undone later, and no step is ever applied twice. The stored form of the
// older settlement-only entries still reads: an entry without "operation" is
// a settlement keyed by its stake.
struct OwedStakeAction
{
    enum class Operation
    {
        Settle, // "settle": the stake returned, cancelled or forfeited
        Place, // "place"
        Edit, // "edit": a new amount
        Remove, // "remove"
    };

    Operation operation = Operation::Settle;
    // Names the entry; a settlement's is its stake id.
    QString entryId;
    // Empty until a placement's row is known.
    QString stakeId;
    QString userId;
    // The stake's hold; a placement's own new hold once it is known.
    std::optional<QString> paymentIntentId;
    bool isTrial = false;
    // The stake's amount (an edit's amount before the change).
    qint64 amountCents = 0;
    // Settling and removing: what becomes of the hold, and the row's status.
    HoldAction action = HoldAction::Release;
    StakeStatus status = StakeStatus::Returned;
    // Settling and removing: the hold action succeeded or the credits moved
    // (or nothing was needed): only the row is still owed. Editing: the old
    // hold is released.
    bool paymentDone = false;

    // Trial credits: the net change the finished operation makes, and how
    // much of it the backend has taken so far.
    qint64 creditsWanted = 0;
    qint64 creditsMoved = 0;
    // A credit change sent whose answer has not come: it set creditsTarget
    // on the balance creditsFrom. Older entries carry the target alone.
    std::optional<qint64> creditsFrom;
    std::optional<qint64> creditsTarget;

    // Editing: the new amount and, for real money, the new hold.
    std::optional<qint64> newAmountCents;
    std::optional<QString> newPaymentIntentId;
    // A hold was asked for and its answer has not come; it came.
    bool holdAsked = false;
    bool holdDone = false;
    // The row's insert or update was sent and its answer has not come.
    bool rowAsked = false;
    // The row was inserted (placing) or names the new amount (editing).
    bool rowDone = false;
    // The operation is being taken back: a placement or an edit that failed
    // before its row said so, or that a later run found unfinished.
    bool undo = false;
    // Undoing: the stakes row withdrawn, the new hold released.
    bool rowWithdrawn = false;
    bool holdReleased = false;
    // The local stake follows (an edit's new amount).
    bool localDone = false;

    // The credit change the operation still has to make.
    qint64 creditsOwed() const { return (undo ? 0 : creditsWanted) - creditsMoved; }

    QJsonObject toJson() const;
    static std::optional<OwedStakeAction> fromJson(const QJsonValue &value);

    bool operator==(const OwedStakeAction &) const = default;
};
