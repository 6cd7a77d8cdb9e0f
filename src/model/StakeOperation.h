#pragma once

#include "model/HoldAction.h"
#include "model/Stake.h"
#include "model/StakeStatus.h"
#include "model/StakeStep.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One operation on a stake's money (placing, editing, removing or settling
// it) as the journal keeps it: an ordered list of steps, and, once it is
// taken back, the list of steps that undo what was done. The next step is
// the first one not done. The stakes row decides a stake's fate: every
// write of the row is made only if the row still says what this device last
// saw (rowAmountCents, rowPaymentIntentId, authorised), and money moves only
// after this device's row write took effect.
//
// The stored form of older entries (flags in place of steps, and the
// settlement-only entries before them) still reads, as the steps they had
// left.
struct StakeOperation
{
    enum class Kind
    {
        Place,
        Edit,
        Remove,
        Settle, // the stake returned, cancelled or forfeited by its session's end
    };

    Kind kind = Kind::Settle;
    // Names the entry; a settlement's is its stake id.
    QString id;
    // Empty until a placement's row is known.
    QString stakeId;
    QString userId;
    bool isTrial = false;
    // The row as this device last saw it, before any write of the operation.
    qint64 rowAmountCents = 0;
    std::optional<QString> rowPaymentIntentId;
    QList<StakeStep> steps;
    // Filled when the operation is taken back.
    QList<StakeStep> undo;
    bool undoing = false;

    static StakeOperation place(const QString &id, const QString &userId, qint64 amountCents, bool isTrial);
    // refund: a trial raise or cut moves credits (a profile is there to take
    // them from or give them to).
    static StakeOperation edit(
        const QString &id, const Stake &stake, qint64 newAmountCents, bool moveCredits);
    static StakeOperation remove(const QString &id, const Stake &stake, bool refund);
    static StakeOperation settle(const Stake &stake, HoldAction action, StakeStatus status, bool refund);

    // The list being worked through, and the index of its next step.
    const QList<StakeStep> &current() const { return undoing ? undo : steps; }
    QList<StakeStep> &current() { return undoing ? undo : steps; }
    std::optional<qsizetype> nextStep() const;
    // Past the point where it is finished rather than taken back: an edit
    // whose row names the new amount, a placement whose money and row are
    // all done; removals and settlements always are.
    bool isCommitted() const;
    // A credit change of it was sent and its outcome is not known yet.
    bool hasUnknownCredits() const;
    // The hold the operation made (a placement's or an edit's new one).
    std::optional<QString> madeHold() const;
    // Starts taking it back: the steps that undo what was done or may have
    // been, last first. Credit changes of unknown outcome must be settled
    // first.
    void takeBack();

    QJsonObject toJson() const;
    static std::optional<StakeOperation> fromJson(const QJsonValue &value);

    bool operator==(const StakeOperation &) const = default;

private:
    static std::optional<StakeOperation> fromOlderJson(const QJsonObject &object);
};
