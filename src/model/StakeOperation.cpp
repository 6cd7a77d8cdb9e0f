#include "model/StakeOperation.h"

#include "model/JsonCodec.h"

#include <algorithm>

using StepKind = StakeStep::Kind;
using State = StakeStep::State;

namespace {

QString kindName(StakeOperation::Kind kind)
{
    switch (kind) {
    case StakeOperation::Kind::Place:
        return QStringLiteral("place");
    case StakeOperation::Kind::Edit:
        return QStringLiteral("edit");
    case StakeOperation::Kind::Remove:
        return QStringLiteral("remove");
    case StakeOperation::Kind::Settle:
        break;
    }
    return QStringLiteral("settle");
}

std::optional<StakeOperation::Kind> kindFromName(const std::optional<QString> &name)
{
    // Entries from before there were other kinds are settlements.
    if (!name || *name == QLatin1String("settle"))
        return StakeOperation::Kind::Settle;
    if (*name == QLatin1String("place"))
        return StakeOperation::Kind::Place;
    if (*name == QLatin1String("edit"))
        return StakeOperation::Kind::Edit;
    if (*name == QLatin1String("remove"))
        return StakeOperation::Kind::Remove;
    return std::nullopt;
}

StakeStep statusStep(StakeStatus status)
{
    StakeStep step = StakeStep::of(StepKind::WriteStatus);
    step.status = status;
    return step;
}

StakeOperation about(StakeOperation::Kind kind, const QString &id, const Stake &stake)
{
    StakeOperation op;
    op.kind = kind;
    op.id = id;
    op.stakeId = stake.id;
    op.userId = stake.userId;
    op.isTrial = stake.isTrial;
    op.rowAmountCents = stake.amountCents;
    op.rowPaymentIntentId = stake.paymentIntentId;
    return op;
}

// The money a removal or settlement gives back or takes, after its row.
void appendSettlement(StakeOperation &op, HoldAction action, bool refund)
{
    if (op.isTrial) {
        if (refund)
            op.steps.append(StakeStep::of(StepKind::Credits, std::max<qint64>(op.rowAmountCents, 0)));
    } else if (op.rowPaymentIntentId) {
        op.steps.append(StakeStep::of(
            action == HoldAction::Charge ? StepKind::Charge : StepKind::Release, 0, op.rowPaymentIntentId));
    }
}

bool isRowChange(StepKind kind)
{
    return kind == StepKind::InsertRow || kind == StepKind::WriteAmount || kind == StepKind::WriteStatus;
}

} // namespace

StakeOperation StakeOperation::place(
    const QString &id, const QString &stakeId, const QString &userId, qint64 amountCents, bool isTrial)
{
    StakeOperation op;
    op.kind = Kind::Place;
    op.id = id;
    op.stakeId = stakeId;
    op.userId = userId;
    op.isTrial = isTrial;
    op.rowAmountCents = amountCents;
    // The credits or the hold, then the row they pay for.
    op.steps = {
        isTrial ? StakeStep::of(StepKind::Credits, -amountCents) : StakeStep::of(StepKind::Hold, amountCents),
        StakeStep::of(StepKind::InsertRow, amountCents), StakeStep::of(StepKind::Local)};
    return op;
}

StakeOperation StakeOperation::edit(
    const QString &id, const Stake &stake, qint64 newAmountCents, bool moveCredits)
{
    StakeOperation op = about(Kind::Edit, id, stake);
    if (!stake.isTrial && stake.paymentIntentId) {
        // A new hold, the row naming it; the local stake follows the row at
        // once, and the old hold is released last.
        op.steps = {StakeStep::of(StepKind::Hold, newAmountCents),
            StakeStep::of(StepKind::WriteAmount, newAmountCents),
            StakeStep::of(StepKind::Local, newAmountCents),
            StakeStep::of(StepKind::Release, 0, stake.paymentIntentId)};
        return op;
    }
    // A raise takes its credits before the row grants it; a cut gives them
    // back after the row revoked it. Without a hold the row's amount is all
    // there is to change.
    const qint64 delta = stake.amountCents - newAmountCents;
    const bool credits = stake.isTrial && moveCredits && delta != 0;
    if (credits && delta < 0)
        op.steps.append(StakeStep::of(StepKind::Credits, delta));
    op.steps.append(StakeStep::of(StepKind::WriteAmount, newAmountCents));
    if (credits && delta > 0)
        op.steps.append(StakeStep::of(StepKind::Credits, delta));
    op.steps.append(StakeStep::of(StepKind::Local, newAmountCents));
    return op;
}

StakeOperation StakeOperation::remove(const QString &id, const Stake &stake, bool refund)
{
    StakeOperation op = about(Kind::Remove, id, stake);
    op.steps.append(statusStep(StakeStatus::Removed));
    appendSettlement(op, HoldAction::Release, refund);
    op.steps.append(StakeStep::of(StepKind::Local));
    return op;
}

StakeOperation StakeOperation::settle(const Stake &stake, HoldAction action, StakeStatus status, bool refund)
{
    StakeOperation op = about(Kind::Settle, stake.id, stake);
    op.steps.append(statusStep(status));
    appendSettlement(op, action, refund);
    return op;
}

std::optional<qsizetype> StakeOperation::nextStep() const
{
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (!steps.at(i).isDone())
            return i;
    }
    return std::nullopt;
}

bool StakeOperation::rowChangeSent() const
{
    return std::any_of(steps.cbegin(), steps.cend(),
        [](const StakeStep &step) { return isRowChange(step.kind) && step.state != State::Pending; });
}

bool StakeOperation::rowChanged() const
{
    if (payingBack)
        return false;
    return std::any_of(steps.cbegin(), steps.cend(),
        [](const StakeStep &step) { return isRowChange(step.kind) && step.isDone(); });
}

std::optional<QString> StakeOperation::madeHold() const
{
    for (const StakeStep &step : steps) {
        if (step.kind == StepKind::Hold && step.isDone())
            return step.paymentIntentId;
    }
    return std::nullopt;
}

void StakeOperation::payBack()
{
    QList<StakeStep> kept;
    QList<StakeStep> owed;
    for (const StakeStep &step : std::as_const(steps)) {
        if (isRowChange(step.kind) || step.kind == StepKind::Local)
            break;
        if (step.state == State::Pending)
            continue;
        kept.append(step);
        // A hold whose answer never came cannot be named; the provider lets
        // it lapse.
        if (step.kind == StepKind::Hold && step.isDone() && step.paymentIntentId)
            owed.append(StakeStep::of(StepKind::Release, 0, step.paymentIntentId));
        // A credit change sent is settled first (it stays before), then
        // given back.
        if (step.kind == StepKind::Credits && step.amountCents < 0)
            owed.append(StakeStep::of(StepKind::Credits, -step.amountCents));
    }
    steps = kept + owed;
    payingBack = true;
}

void StakeOperation::settleRowAsItStands(const Stake &row)
{
    const auto status = std::find_if(
        steps.begin(), steps.end(), [](const StakeStep &step) { return step.kind == StepKind::WriteStatus; });
    if (status == steps.end())
        return;
    const StakeStep write = *status;
    const bool refund = std::any_of(
        steps.cbegin(), steps.cend(), [](const StakeStep &step) { return step.kind == StepKind::Credits; });
    const bool charge = std::any_of(
        steps.cbegin(), steps.cend(), [](const StakeStep &step) { return step.kind == StepKind::Charge; });
    const bool forfeits
        = write.status == StakeStatus::Forfeited || write.status == StakeStatus::ForfeitedAbandoned;
    rowAmountCents = row.amountCents;
    rowPaymentIntentId = row.paymentIntentId;
    isTrial = row.isTrial;
    steps = {write};
    steps.first().state = State::Pending;
    appendSettlement(*this, charge || forfeits ? HoldAction::Charge : HoldAction::Release, refund);
}

QJsonObject StakeOperation::toJson() const
{
    QJsonObject o;
    o.insert("form", 3);
    o.insert("operation", kindName(kind));
    o.insert("entryId", id);
    o.insert("stakeId", stakeId);
    o.insert("userId", userId);
    o.insert("isTrial", isTrial);
    o.insert("rowAmountCents", rowAmountCents);
    JsonCodec::insertIfPresent(o, "rowPaymentIntentId", rowPaymentIntentId);
    o.insert("steps", JsonCodec::listToJson(steps));
    o.insert("payingBack", payingBack);
    o.insert("takingBack", takingBack);
    return o;
}

std::optional<StakeOperation> StakeOperation::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (!object.contains("form"))
        return fromOlderJson(object);
    JsonCodec::ObjectReader r(value);
    StakeOperation op;
    const qint64 form = r.integer("form");
    const std::optional<QString> kind = r.optionalString("operation");
    op.id = r.string("entryId");
    op.stakeId = r.string("stakeId");
    op.userId = r.string("userId");
    op.isTrial = r.boolean("isTrial");
    op.rowAmountCents = r.integer("rowAmountCents");
    op.rowPaymentIntentId = r.optionalString("rowPaymentIntentId");
    op.steps = r.list<StakeStep>("steps");
    op.payingBack = r.optionalBoolean("payingBack").value_or(false);
    op.takingBack = r.optionalBoolean("takingBack").value_or(false);
    // The first form of steps took an operation back by a list of its own.
    const QList<StakeStep> undo = form == 2 ? r.list<StakeStep>("undo") : QList<StakeStep>();
    const bool undoing = form == 2 && r.boolean("undoing");
    const std::optional<Kind> k = kind ? kindFromName(kind) : std::nullopt;
    if (!r.ok() || !k || op.id.isEmpty() || form < 2 || form > 3)
        return std::nullopt;
    op.kind = *k;
    if (undoing)
        op.finishTakingBack(undo);
    return op;
}

void StakeOperation::finishTakingBack(const QList<StakeStep> &undo)
{
    // What it had sent and not heard back about is settled first; the rest
    // of the taking back follows as it was planned: the row withdrawn, then
    // the money given back. A placement whose row was never named has no row
    // to withdraw.
    for (const StakeStep &step : std::as_const(steps)) {
        // The row as the operation left it: what the withdrawal expects.
        if (step.kind == StepKind::WriteAmount && step.state != State::Pending) {
            rowAmountCents = step.amountCents;
            if (step.paymentIntentId)
                rowPaymentIntentId = step.paymentIntentId;
        }
    }
    if (kind == Kind::Place && madeHold())
        rowPaymentIntentId = madeHold();
    QList<StakeStep> left;
    for (const StakeStep &step : std::as_const(steps)) {
        if (step.kind == StepKind::Credits && step.state == State::Sent)
            left.append(step);
    }
    for (const StakeStep &step : undo) {
        if (step.kind == StepKind::WriteStatus && stakeId.isEmpty())
            continue;
        left.append(step);
    }
    steps = left;
    takingBack = true;
}

namespace {

State stateOf(bool done, bool sent)
{
    return done ? State::Done : sent ? State::Sent : State::Pending;
}

StakeStep stepIn(StepKind kind, State state, qint64 amountCents = 0,
    const std::optional<QString> &paymentIntentId = std::nullopt)
{
    StakeStep step = StakeStep::of(kind, amountCents, paymentIntentId);
    step.state = state;
    return step;
}

} // namespace

// The form with one flag per step, and the settlement list before it.
std::optional<StakeOperation> StakeOperation::fromOlderJson(const QJsonObject &object)
{
    JsonCodec::ObjectReader r(object);
    const std::optional<Kind> kind = kindFromName(r.optionalString("operation"));
    StakeOperation op;
    op.stakeId = r.string("stakeId");
    op.id = r.optionalString("entryId").value_or(op.stakeId);
    op.userId = r.string("userId");
    const std::optional<QString> intent = r.optionalString("paymentIntentId");
    op.isTrial = r.boolean("isTrial");
    op.rowAmountCents = r.integer("amountCents");
    const std::optional<HoldAction> action = holdActionFromName(r.string("action"));
    const StakeStatus status = r.value<StakeStatus>("status");
    const bool paymentDone = r.boolean("paymentDone");
    const std::optional<qint64> wanted = r.optionalInteger("creditsWanted");
    const qint64 moved = r.optionalInteger("creditsMoved").value_or(0);
    const std::optional<qint64> from = r.optionalInteger("creditsFrom");
    const std::optional<qint64> target = r.optionalInteger("creditsTarget");
    const std::optional<qint64> newAmount = r.optionalInteger("newAmountCents");
    const std::optional<QString> newIntent = r.optionalString("newPaymentIntentId");
    const auto flag
        = [&r](const char *key) { return r.optionalBoolean(QString::fromLatin1(key)).value_or(false); };
    const bool holdAsked = flag("holdAsked");
    const bool holdDone = flag("holdDone");
    const bool rowAsked = flag("rowAsked");
    const bool rowDone = flag("rowDone");
    const bool localDone = flag("localDone");
    const bool undo = flag("undo");
    const bool rowWithdrawn = flag("rowWithdrawn");
    const bool holdReleased = flag("holdReleased");
    if (!r.ok() || !kind || !action)
        return std::nullopt;
    op.kind = *kind;

    // The credit change still owed, and the one sent whose answer never came.
    const qint64 creditsWanted = wanted.value_or(op.isTrial && !paymentDone ? op.rowAmountCents : 0);
    const auto credits = [&]() -> std::optional<StakeStep> {
        const qint64 owed = creditsWanted - moved;
        if (target) {
            StakeStep step = stepIn(StepKind::Credits, State::Sent, owed);
            step.creditsTo = target;
            step.creditsFrom = from.value_or(*target - owed);
            step.amountCents = *target - *step.creditsFrom;
            return step;
        }
        if (creditsWanted == 0)
            return std::nullopt;
        return stepIn(StepKind::Credits, owed == 0 ? State::Done : State::Pending, owed);
    }();

    switch (op.kind) {
    case Kind::Settle:
    case Kind::Remove: {
        op.rowPaymentIntentId = intent;
        StakeStep row = stepIn(StepKind::WriteStatus, State::Pending);
        row.status = status;
        op.steps.append(row);
        if (op.isTrial && credits)
            op.steps.append(*credits);
        else if (!op.isTrial && intent)
            op.steps.append(stepIn(*action == HoldAction::Charge ? StepKind::Charge : StepKind::Release,
                paymentDone ? State::Done : State::Pending, 0, intent));
        if (op.kind == Kind::Remove)
            op.steps.append(stepIn(StepKind::Local, State::Pending));
        break;
    }
    case Kind::Place: {
        op.stakeId = rowDone ? op.stakeId : QString();
        if (!op.isTrial)
            op.steps.append(stepIn(StepKind::Hold, stateOf(holdDone, holdAsked), op.rowAmountCents, intent));
        op.steps.append(stepIn(StepKind::InsertRow, stateOf(rowDone, rowAsked), op.rowAmountCents));
        if (op.isTrial && credits)
            op.steps.append(*credits);
        op.steps.append(stepIn(StepKind::Local, State::Pending));
        break;
    }
    case Kind::Edit: {
        op.rowPaymentIntentId = intent;
        const qint64 amount = newAmount.value_or(op.rowAmountCents);
        if (!op.isTrial && intent)
            op.steps.append(stepIn(StepKind::Hold, stateOf(holdDone, holdAsked), amount, newIntent));
        op.steps.append(stepIn(StepKind::WriteAmount, stateOf(rowDone, rowAsked), amount,
            op.isTrial ? std::nullopt : newIntent));
        if (op.isTrial && credits)
            op.steps.append(*credits);
        op.steps.append(stepIn(StepKind::Local, localDone ? State::Done : State::Pending, amount));
        if (!op.isTrial && intent)
            op.steps.append(stepIn(StepKind::Release, paymentDone ? State::Done : State::Pending, 0, intent));
        break;
    }
    }
    if (undo && op.grants()) {
        // Being taken back: the row withdrawn (unless it already was, or was
        // never asked for), the credits moved given back, the new hold
        // released.
        QList<StakeStep> back;
        if ((rowDone || rowAsked) && !rowWithdrawn) {
            if (op.kind == Kind::Place) {
                StakeStep withdraw = statusStep(StakeStatus::Removed);
                back.append(withdraw);
            } else {
                back.append(StakeStep::of(StepKind::WriteAmount, op.rowAmountCents, intent));
            }
        }
        const qint64 sent = target ? *target - from.value_or(*target) : 0;
        if (moved + sent != 0)
            back.append(StakeStep::of(StepKind::Credits, -(moved + sent)));
        const std::optional<QString> madeHold = op.kind == Kind::Place ? intent : newIntent;
        if (holdDone && !holdReleased && madeHold)
            back.append(StakeStep::of(StepKind::Release, 0, madeHold));
        op.finishTakingBack(back);
    }
    return op;
}
