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
// it) as the journal keeps it: an ordered list of steps; the next step is the
// first one not done.
//
// The stakes row decides a stake's fate, and money follows its direction:
// the user pays before the row change that grants (a placement's credits or
// hold, a raise's extra credits or new hold) and is paid only after the row
// change that revokes (a cut's, a removal's or a return's credits, an old
// hold's release). A row is never written back: when the row change is
// refused after its debit was taken, the steps left become the debit paid
// back (payBack). Every row write is made only while the row still says what
// this device last saw (rowAmountCents, rowPaymentIntentId, authorised).
//
// The stored forms of older entries (the settlement-only list, the entries of
// flags, and the first form of steps, which could be taken back by writing
// the row back) still read, as the steps they had left.
struct StakeOperation
{
    enum class Kind
    {
        Place,
        Edit,
        Remove,
        // The stake's end here: its session returned, cancelled or forfeited
        // it, or it was marked removed here and its row never said so.
        Settle,
    };

    Kind kind = Kind::Settle;
    // Names the entry; a settlement's is its stake id.
    QString id;
    // A placement's is chosen before its insert is sent: a lost insert is
    // found by it alone.
    QString stakeId;
    QString userId;
    bool isTrial = false;
    // The row as this device last saw it, before any write of the operation;
    // -1: not known (a stake not stored here), read from the row first.
    qint64 rowAmountCents = 0;
    std::optional<QString> rowPaymentIntentId;
    QList<StakeStep> steps;
    // The row change was refused (or never sent): what is left pays back the
    // debits taken before it.
    bool payingBack = false;
    // An older entry that was being taken back: a withdrawal of its row that
    // finds the row no longer as it left it has nothing left to do.
    bool takingBack = false;

    static StakeOperation place(
        const QString &id, const QString &stakeId, const QString &userId, qint64 amountCents, bool isTrial);
    // moveCredits: a trial raise takes credits, a cut gives them back (a
    // profile is there to take them from or give them to).
    static StakeOperation edit(
        const QString &id, const Stake &stake, qint64 newAmountCents, bool moveCredits);
    static StakeOperation remove(const QString &id, const Stake &stake, bool refund);
    static StakeOperation settle(const Stake &stake, HoldAction action, StakeStatus status, bool refund);

    std::optional<qsizetype> nextStep() const;
    // The row change of a placement or an edit has been sent: from then on
    // it is finished forward.
    bool rowChangeSent() const;
    // A placement or an edit (each takes its debit before its row change).
    bool grants() const { return kind == Kind::Place || kind == Kind::Edit; }
    // The row change was made: the stake is placed, the row names the new
    // amount, the stake removed or settled.
    bool rowChanged() const;
    // The hold the operation made (a placement's or an edit's new one).
    std::optional<QString> madeHold() const;
    // The row change is refused or will not be sent: the steps not yet sent
    // are dropped, and each debit taken (or sent) is paid back after it.
    void payBack();
    // A settlement meets its row changed elsewhere but still authorised: it
    // settles the row as it stands now (its amount and hold).
    void settleRowAsItStands(const Stake &row);

    QJsonObject toJson() const;
    static std::optional<StakeOperation> fromJson(const QJsonValue &value);

    bool operator==(const StakeOperation &) const = default;

private:
    static std::optional<StakeOperation> fromOlderJson(const QJsonObject &object);
    // An entry of the first form of steps that was being taken back.
    void finishTakingBack(const QList<StakeStep> &undo);
};
