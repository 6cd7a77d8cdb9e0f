#include "app/StakeJournal.h"

#include "app/StakeBook.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/SupabaseService.h"

#include <QRandomGenerator>

// StakeJournal: the steps that write the stakes table.

using Kind = StakeOperation::Kind;
using StepKind = StakeStep::Kind;
using StepState = StakeStep::State;
using StakeRow = Result<std::optional<Stake>, SupabaseServiceError>;

namespace {

// A lost answer is sent again at once this often before the run leaves the
// step to a later one.
constexpr int kImmediateResends = 1;

// The resolved_at a status write sends: now, to the second, with a
// millisecond part of its own, so that two devices settling one row in the
// same second still write it differently.
QString resolvedAtNow()
{
    const QDateTime second = Clock::now().toUTC();
    const QDateTime stamp
        = second.addMSecs(-second.time().msec() + 1 + QRandomGenerator::global()->bounded(999));
    return SupabaseService::backendTimeText(stamp);
}

bool sameMoment(const std::optional<QString> &sent, const std::optional<QDateTime> &row)
{
    if (!sent || !row)
        return false;
    const std::optional<QDateTime> written = SupabaseService::parseDate(*sent);
    return written && written->toMSecsSinceEpoch() == row->toMSecsSinceEpoch();
}

} // namespace

std::optional<QString> StakeJournal::seenHold(const StakeOperation &op)
{
    if (op.isTrial)
        return std::nullopt;
    // A placement's row names the hold it made.
    return op.rowPaymentIntentId ? op.rowPaymentIntentId : op.madeHold();
}

void StakeJournal::insertRow(const Run &r, const StakeOperation &op, qsizetype index)
{
    const StakeStep step = op.steps.at(index);
    Run sent = r;
    sent.resend = step.state == StepState::Sent;
    StakeOperation marked = op;
    if (marked.stakeId.isEmpty()) {
        if (sent.resend) {
            // Sent by an earlier version, without an id of its own: nothing
            // names the row it may have made.
            Console::warning(QStringLiteral("Tessarwind: A stake placement left by an earlier version cannot "
                                            "be found; a row it made stands as a stake of its own"));
            marked.payBack();
            if (!store(marked))
                return storeRefused(r);
            return advance(r);
        }
        marked.stakeId = SupabaseService::newStakeRowId();
        holdStake(marked.stakeId, true);
        m_runStakes.insert(r.id, marked.stakeId);
    }
    marked.steps[index].state = StepState::Sent;
    if (!store(marked))
        return storeRefused(r);
    m_backend.createStake(marked.stakeId, op.userId, op.madeHold(), step.amountCents, op.isTrial)
        .then(this, [this, sent, index](const Result<QString, SupabaseServiceError> &row) {
            // The same id met again: the first send made it.
            if (row || (sent.resend && row.error().isUniqueViolation()))
                return answered(sent, index, std::nullopt);
            rowWriteFailed(sent, index, row.error());
        });
}

void StakeJournal::writeAmount(const Run &r, const StakeOperation &op, qsizetype index)
{
    const StakeStep step = op.steps.at(index);
    Run sent = r;
    sent.resend = step.state == StepState::Sent;
    // A real-money edit's row names the hold it made.
    std::optional<QString> hold = step.paymentIntentId;
    if (!hold && !op.isTrial && op.kind == Kind::Edit)
        hold = op.madeHold();
    if (!storeStep(r.id, index, [&hold](StakeStep &kept) {
            kept.state = StepState::Sent;
            kept.paymentIntentId = hold;
        }))
        return storeRefused(r);
    m_backend
        .updateStakeAmountIf(op.stakeId, op.userId, op.rowAmountCents, seenHold(op), step.amountCents, hold)
        .then(this, [this, sent, index, stakeId = op.stakeId, userId = op.userId](const StakeRow &row) {
            rowAnswered(sent, index, row, stakeId, userId);
        });
}

void StakeJournal::writeStatus(const Run &r, const StakeOperation &op, qsizetype index)
{
    if (op.rowAmountCents < 0) {
        // A stake not known here: its row as it stands is settled.
        m_backend.fetchStake(op.stakeId, op.userId).then(this, [this, r](const StakeRow &now) {
            if (!now)
                return failed(r, now.error());
            std::optional<StakeOperation> kept = operation(r.id);
            if (!kept)
                return finish(r, false);
            if (!now.value() || now.value()->status != StakeStatus::Authorized)
                return movedOn(r, now.value());
            kept->settleRowAsItStands(*now.value());
            if (!store(*kept))
                return storeRefused(r);
            advance(r);
        });
        return;
    }
    const StakeStep step = op.steps.at(index);
    Run sent = r;
    sent.resend = step.state == StepState::Sent;
    // Chosen once: a resend writes the very same, and the row tells it.
    const QString resolvedAt = step.resolvedAt.value_or(resolvedAtNow());
    if (!storeStep(r.id, index, [&resolvedAt](StakeStep &kept) {
            kept.state = StepState::Sent;
            kept.resolvedAt = resolvedAt;
        }))
        return storeRefused(r);
    m_backend
        .updateStakeStatusIf(op.stakeId, op.userId, op.rowAmountCents, seenHold(op), step.status, resolvedAt)
        .then(this,
            [this, sent, index, stakeId = op.stakeId, userId = op.userId, settles = op.kind == Kind::Settle,
                status = step.status](const StakeRow &row) {
                if (row && row.value() && settles)
                    Console::info(QStringLiteral("Tessarwind: Stake %1 resolved as %2")
                                      .arg(stakeId, status.rawValue()));
                rowAnswered(sent, index, row, stakeId, userId);
            });
}

void StakeJournal::rowAnswered(
    const Run &sent, qsizetype index, const StakeRow &row, const QString &stakeId, const QString &userId)
{
    if (!row)
        return rowWriteFailed(sent, index, row.error());
    if (row.value())
        return answered(sent, index, std::nullopt);
    // It matched no row: the row as it is now decides.
    m_backend.fetchStake(stakeId, userId).then(this, [this, sent, index](const StakeRow &now) {
        if (!now)
            return failed(sent, now.error());
        rowNotAsSeen(sent, index, now.value());
    });
}

void StakeJournal::rowNotAsSeen(const Run &r, qsizetype index, const std::optional<Stake> &row)
{
    std::optional<StakeOperation> op = operation(r.id);
    if (!op || index >= op->steps.size())
        return finish(r, false);
    const StakeStep &step = op->steps.at(index);
    // An earlier send of this write, whose answer never came, may have made
    // the row say what was asked: a status write by the resolved_at it sent;
    // a real-money amount write by the hold it names, which no other write
    // sets, whatever became of the row since; a trial amount write by its
    // amount alone, while the row still grants it (it carries no mark of
    // its sender).
    const bool made = row
        && (step.kind == StepKind::WriteStatus
                ? row->status == step.status && sameMoment(step.resolvedAt, row->resolvedAt)
                : step.paymentIntentId
                ? row->paymentIntentId == step.paymentIntentId
                : r.resend && row->status == StakeStatus::Authorized && row->amountCents == step.amountCents);
    if (made || op->takingBack) {
        // An amount write made, and its row resolved elsewhere since: the
        // stake stands as the row says; the rest of the operation (the hold
        // it replaced released) goes on.
        if (made && step.kind == StepKind::WriteAmount && row->status != StakeStatus::Authorized)
            takeRow(op->stakeId, row);
        // (An older entry's withdrawal finds nothing left to withdraw.)
        return answered(r, index, std::nullopt);
    }
    if (r.resend && step.kind == StepKind::WriteAmount && op->isTrial) {
        // A trial amount carries no mark of its sender: whether the first
        // send made it before the row moved on cannot be told. Taken as made,
        // as a write that reached the backend almost always is: paying the
        // debit back for a change the row granted would make money.
        Console::warning(
            QStringLiteral("Tessarwind: A change of stake %1 by %2 trial credit cents whose answer "
                           "was lost is taken as made")
                .arg(op->stakeId)
                .arg(step.amountCents - op->rowAmountCents));
        takeRow(op->stakeId, row);
        return answered(r, index, std::nullopt);
    }
    if (op->kind == Kind::Settle && row && row->status == StakeStatus::Authorized) {
        // A session's end is a fact: the row is settled as it stands now.
        op->settleRowAsItStands(*row);
        if (!store(*op))
            return storeRefused(r);
        Run again = r;
        again.resend = false;
        return advance(again);
    }
    movedOn(r, row);
}

void StakeJournal::rowWriteFailed(const Run &r, qsizetype index, const SupabaseServiceError &error)
{
    if (error.isLostAnswer() && r.resends < kImmediateResends) {
        Run again = r;
        ++again.resends;
        return advance(again);
    }
    answered(r, index, error);
}

void StakeJournal::movedOn(const Run &r, const std::optional<Stake> &row)
{
    std::optional<StakeOperation> op = operation(r.id);
    if (!op)
        return finish(r, false);
    Run kept = r;
    if (!kept.error && !kept.refusal)
        kept.error = SupabaseServiceError::stakeChanged();
    Console::info(QStringLiteral("Tessarwind: Stake %1 was changed elsewhere; it now stands as its row says")
                      .arg(op->stakeId));
    takeRow(op->stakeId, row);
    // Another device moved the balance too, most likely.
    refreshBalance(op->userId);
    if (op->kind == Kind::Settle)
        Console::warning(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2")
                             .arg(op->stakeId, SupabaseServiceError::stakeChanged().description()));
    if (op->grants()) {
        // A real-money edit's earlier send, its answer lost, may have put
        // its hold on the row before another device wrote one over it: the
        // hold the edit replaced is named by the row no longer and is
        // released too (whoever replaced it released it, or nobody did).
        const bool replacedElsewhere = r.resend && op->kind == Kind::Edit && !op->isTrial && row
            && op->rowPaymentIntentId && row->paymentIntentId != op->rowPaymentIntentId;
        // The change was refused: what was taken for it goes back.
        op->payBack();
        if (replacedElsewhere)
            op->steps.append(StakeStep::of(StepKind::Release, 0, op->rowPaymentIntentId));
        if (!store(*op))
            return storeRefused(kept);
        return advance(kept);
    }
    if (!forget(r.id))
        return storeRefused(kept);
    finish(kept, false);
}

void StakeJournal::takeRow(const QString &stakeId, const std::optional<Stake> &row)
{
    m_book.takeRowState(stakeId, row);
    if (!row || row->status != StakeStatus::Authorized)
        m_sessions.clearStakeReferences(stakeId);
}
