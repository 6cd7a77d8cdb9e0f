#include "app/StakeJournal.h"

#include "app/StakeBook.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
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

// The resolved_at a status write sends: now, to the second, with a
// microsecond part drawn at random, so that two devices settling one row in
// the same second write it differently (the database keeps microseconds).
QString resolvedAtNow()
{
    const QString second = Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    return QStringLiteral("%1.%2Z").arg(second).arg(
        QRandomGenerator::global()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
}

bool sameMark(const std::optional<QString> &sent, const Stake &row)
{
    if (!sent || !row.resolvedAtMicros)
        return false;
    const std::optional<qint64> written = SupabaseService::parseMicros(*sent);
    return written && *written == *row.resolvedAtMicros;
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
        lockStake(marked.stakeId, true);
        m_runStakes.insert(r.id, marked.stakeId);
    }
    marked.steps[index].state = StepState::Sent;
    if (!store(marked))
        return storeRefused(r);
    m_backend.createStake(marked.stakeId, op.userId, op.madeHold(), step.amountCents, op.isTrial)
        .then(this,
            [this, sent, index, asked = marked.stakeId](const Result<QString, SupabaseServiceError> &row) {
                // The same id met again: the row its own id names.
                if (!row && row.error().isUniqueViolation()
                    && SentStep::decide(SentStep::Answer::NoMatch, sent.resend, SentStep::Sign::Shows).outcome
                        == SentStep::Outcome::Made)
                    return answered(sent, index, std::nullopt);
                if (!row)
                    return answered(sent, index, row.error());
                if (!sameId(row.value(), asked))
                    return takeRowId(sent, index, row.value());
                answered(sent, index, std::nullopt);
            });
}

void StakeJournal::writeAmount(const Run &r, const StakeOperation &op, qsizetype index)
{
    const StakeStep step = op.steps.at(index);
    if (step.noMatchAfterLostSend)
        return readRowAgain(r, op, index);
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
                return storeRefused(r);
            if (!now.value() || now.value()->status != StakeStatus::Authorized)
                return movedOn(r, now.value());
            kept->settleRowAsItStands(*now.value());
            if (!store(*kept))
                return storeRefused(r);
            m_book.takeSettledRow(kept->stakeId, *now.value());
            advance(r);
        });
        return;
    }
    const StakeStep step = op.steps.at(index);
    if (step.noMatchAfterLostSend)
        return readRowAgain(r, op, index);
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
    // A resend refused for good did nothing; the row shows whether the
    // send before it, its answer lost, did.
    const bool refusedResend
        = !row && sent.resend && SentStep::retryOf(row.error()) == SentStep::Retry::Final;
    if (!row && !refusedResend)
        return answered(sent, index, row.error());
    if (row && row.value())
        return answered(sent, index, std::nullopt);
    // It matched no row: the row as it is now decides.
    m_backend.fetchStake(stakeId, userId).then(this, [this, sent, index](const StakeRow &now) {
        if (!now) {
            // The write matched nothing, whatever the row says once read:
            // the next run reads it again and sends nothing.
            if (!storeStep(sent.id, index,
                    [resend = sent.resend](StakeStep &kept) { kept.noMatchAfterLostSend = resend; }))
                return storeRefused(sent);
            return failed(sent, now.error());
        }
        rowNotAsSeen(sent, index, now.value());
    });
}

void StakeJournal::readRowAgain(const Run &r, const StakeOperation &op, qsizetype index)
{
    Run sent = r;
    sent.resend = *op.steps.at(index).noMatchAfterLostSend;
    m_backend.fetchStake(op.stakeId, op.userId).then(this, [this, sent, index](const StakeRow &now) {
        if (!now)
            return failed(sent, now.error());
        if (!storeStep(sent.id, index, [](StakeStep &kept) { kept.noMatchAfterLostSend.reset(); }))
            return storeRefused(sent);
        rowNotAsSeen(sent, index, now.value());
    });
}

SentStep::Sign StakeJournal::rowSign(
    const StakeOperation &op, const StakeStep &step, const std::optional<Stake> &row)
{
    using Sign = SentStep::Sign;
    if (!row)
        return Sign::Contradicts;
    // A status write is known by the resolved_at it sent.
    if (step.kind == StepKind::WriteStatus)
        return row->status == step.status && sameMark(step.resolvedAt, *row) ? Sign::Shows
                                                                             : Sign::Contradicts;
    // A real-money amount write by the hold it names, which no other write
    // sets, whatever became of the row since.
    if (step.paymentIntentId)
        return row->paymentIntentId == step.paymentIntentId ? Sign::Shows : Sign::Contradicts;
    // A trial amount carries no mark of its sender: the row's amount says
    // what it can.
    if (row->amountCents == step.amountCents)
        return Sign::LikelyMade;
    if (row->amountCents == op.rowAmountCents)
        return Sign::LikelyNotMade;
    return Sign::CannotTell;
}

bool StakeJournal::rowAsSeen(const StakeOperation &op, const std::optional<Stake> &row)
{
    return row && row->status == StakeStatus::Authorized && row->amountCents == op.rowAmountCents
        && row->paymentIntentId == seenHold(op);
}

void StakeJournal::rowNotAsSeen(const Run &r, qsizetype index, const std::optional<Stake> &row)
{
    std::optional<StakeOperation> op = operation(r.id);
    if (!op || index >= op->steps.size())
        return storeRefused(r);
    // An older entry's withdrawal finds nothing left to withdraw.
    if (op->takingBack)
        return answered(r, index, std::nullopt);
    const StakeStep step = op->steps.at(index);
    const SentStep::Decision decision
        = SentStep::decide(SentStep::Answer::NoMatch, r.resend, rowSign(*op, step, row));
    if (decision.inferred)
        sayAmountInferred(*op, step, decision.outcome == SentStep::Outcome::Made);
    if (decision.outcome == SentStep::Outcome::Made) {
        // An amount write made, and its row changed elsewhere since: the
        // stake stands as the row says (the local step has nothing left to
        // add where the row holds another amount); the rest of the operation
        // (the hold it replaced released) goes on.
        if (step.kind == StepKind::WriteAmount
            && (row->status != StakeStatus::Authorized || row->amountCents != step.amountCents)) {
            takeRow(op->stakeId, row);
            if (row->amountCents != step.amountCents) {
                for (StakeStep &later : op->steps) {
                    if (later.kind == StepKind::Local)
                        later.state = StepState::Done;
                }
                if (!store(*op))
                    return storeRefused(r);
            }
        }
        return answered(r, index, std::nullopt);
    }
    if (rowAsSeen(*op, row)) {
        // The row is just as this device saw it, and the write changed
        // nothing: refused without a reason (row policies that let a row be
        // read but not written answer so). Tried again on the timer.
        if (!m_silentRefusals.contains(op->id))
            Console::warning(QStringLiteral("Tessarwind: The backend did not change stake %1 and gave no "
                                            "reason; it is tried again later")
                                 .arg(op->stakeId));
        m_silentRefusals.insert(op->id);
        if (!storeStep(r.id, index, [](StakeStep &kept) { kept.state = StepState::Pending; }))
            return storeRefused(r);
        return failed(r, SupabaseServiceError::stakeNotWritten());
    }
    if (op->kind == Kind::Settle && row && row->status == StakeStatus::Authorized) {
        // A session's end is a fact: the row is settled as it stands now.
        op->settleRowAsItStands(*row);
        if (!store(*op))
            return storeRefused(r);
        m_book.takeSettledRow(op->stakeId, *row);
        Run again = r;
        again.resend = false;
        return advance(again);
    }
    movedOn(r, row);
}

void StakeJournal::sayAmountInferred(const StakeOperation &op, const StakeStep &step, bool made)
{
    // Taken as made when it was not, the change's credits moved for nothing:
    // a cut's refund too many, a raise's debit kept; taken as not made when
    // it was, the other way round.
    const qint64 change = step.amountCents - op.rowAmountCents;
    // A change to the same amount puts nothing wrong either way.
    if (change == 0)
        return;
    const qint64 error = made ? -change : change;
    Console::warning(QStringLiteral("Tessarwind: A change of stake %1 by %2 trial credit cents whose answer "
                                    "was lost is taken as %3; if it was %4, %5")
                         .arg(op.stakeId)
                         .arg(change)
                         .arg(made ? QStringLiteral("made") : QStringLiteral("not made"),
                             made ? QStringLiteral("not") : QStringLiteral("made"), creditsOffBy(error)));
}

void StakeJournal::movedOn(const Run &r, const std::optional<Stake> &row)
{
    std::optional<StakeOperation> op = operation(r.id);
    if (!op)
        return storeRefused(r);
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

void StakeJournal::takeRowId(const Run &r, qsizetype index, const QString &rowId)
{
    std::optional<StakeOperation> op = operation(r.id);
    if (!op || index >= op->steps.size())
        return storeRefused(r);
    Console::info(QStringLiteral("Tessarwind: The backend gave stake %1 the id %2").arg(op->stakeId, rowId));
    op->stakeId = rowId;
    op->steps[index].state = StepState::Done;
    if (!store(*op))
        return storeRefused(r);
    Run next = r;
    next.resend = false;
    advance(next);
}

void StakeJournal::takeRow(const QString &stakeId, const std::optional<Stake> &row)
{
    m_book.takeRowState(stakeId, row);
    if (!row || row->status != StakeStatus::Authorized)
        m_sessions.clearStakeReferences(stakeId);
}
