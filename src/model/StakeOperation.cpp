#include "model/StakeOperation.h"

#include "model/JsonCodec.h"

#include <algorithm>

using namespace JsonCodec;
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
            op.steps.append(StakeStep::of(StepKind::Credits, op.rowAmountCents));
    } else if (op.rowPaymentIntentId) {
        op.steps.append(StakeStep::of(
            action == HoldAction::Charge ? StepKind::Charge : StepKind::Release, 0, op.rowPaymentIntentId));
    }
}

} // namespace

StakeOperation StakeOperation::place(
    const QString &id, const QString &userId, qint64 amountCents, bool isTrial)
{
    StakeOperation op;
    op.kind = Kind::Place;
    op.id = id;
    op.userId = userId;
    op.isTrial = isTrial;
    op.rowAmountCents = amountCents;
    if (isTrial) {
        // The row, then the credits it takes.
        op.steps = {StakeStep::of(StakeStep::Kind::InsertRow, amountCents),
            StakeStep::of(StakeStep::Kind::Credits, -amountCents)};
    } else {
        // The hold, then the row that names it.
        op.steps = {StakeStep::of(StakeStep::Kind::Hold, amountCents),
            StakeStep::of(StakeStep::Kind::InsertRow, amountCents)};
    }
    op.steps.append(StakeStep::of(StakeStep::Kind::Local));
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
    // A trial stake's row, then the credits a raise takes or a cut gives
    // back; without a hold the row's amount is all there is to change.
    op.steps.append(StakeStep::of(StepKind::WriteAmount, newAmountCents));
    if (stake.isTrial && moveCredits && newAmountCents != stake.amountCents)
        op.steps.append(StakeStep::of(StepKind::Credits, stake.amountCents - newAmountCents));
    op.steps.append(StakeStep::of(StepKind::Local, newAmountCents));
    return op;
}

StakeOperation StakeOperation::remove(const QString &id, const Stake &stake, bool refund)
{
    StakeOperation op = about(Kind::Remove, id, stake);
    op.steps.append(statusStep(StakeStatus::Removed));
    appendSettlement(op, HoldAction::Release, refund);
    op.steps.append(StakeStep::of(StakeStep::Kind::Local));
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
    const QList<StakeStep> &list = current();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!list.at(i).isDone())
            return i;
    }
    return std::nullopt;
}

bool StakeOperation::isCommitted() const
{
    if (kind == Kind::Remove || kind == Kind::Settle)
        return true;
    // Every step before the local stake follows is done.
    for (const StakeStep &step : steps) {
        if (step.kind == StakeStep::Kind::Local)
            break;
        if (!step.isDone())
            return false;
    }
    return true;
}

bool StakeOperation::hasUnknownCredits() const
{
    const auto unknown = [](const StakeStep &step) {
        return step.kind == StakeStep::Kind::Credits && step.state == StakeStep::State::Sent;
    };
    return std::any_of(steps.cbegin(), steps.cend(), unknown)
        || std::any_of(undo.cbegin(), undo.cend(), unknown);
}

std::optional<QString> StakeOperation::madeHold() const
{
    for (const StakeStep &step : steps) {
        if (step.kind == StakeStep::Kind::Hold && step.isDone())
            return step.paymentIntentId;
    }
    return std::nullopt;
}

void StakeOperation::takeBack()
{
    undo.clear();
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        const StakeStep &done = *it;
        if (done.state == StakeStep::State::Pending)
            continue;
        switch (done.kind) {
        case StakeStep::Kind::Hold:
            // A hold whose answer never came cannot be named; the provider
            // lets it lapse.
            if (done.isDone() && done.paymentIntentId)
                undo.append(StakeStep::of(StakeStep::Kind::Release, 0, done.paymentIntentId));
            break;
        case StakeStep::Kind::InsertRow:
            // A row it may have made is found first, when its id is not known.
            undo.append(StakeStep::of(StakeStep::Kind::DeleteRow, done.amountCents));
            undo.last().sentAtMs = done.sentAtMs;
            undo.last().deadlineMs = done.deadlineMs;
            break;
        case StakeStep::Kind::WriteAmount:
            undo.append(StakeStep::of(StakeStep::Kind::WriteAmount, rowAmountCents, rowPaymentIntentId));
            break;
        case StakeStep::Kind::Credits:
            if (done.isDone())
                undo.append(StakeStep::of(StakeStep::Kind::Credits, -done.amountCents));
            break;
        case StakeStep::Kind::WriteStatus:
        case StakeStep::Kind::DeleteRow:
        case StakeStep::Kind::Release:
        case StakeStep::Kind::Charge:
        case StakeStep::Kind::Local:
            // Only finished operations get this far; none is taken back.
            break;
        }
    }
    undoing = true;
}

QJsonObject StakeOperation::toJson() const
{
    QJsonObject o;
    o.insert("form", 2);
    o.insert("operation", kindName(kind));
    o.insert("entryId", id);
    o.insert("stakeId", stakeId);
    o.insert("userId", userId);
    o.insert("isTrial", isTrial);
    o.insert("rowAmountCents", rowAmountCents);
    insertIfPresent(o, "rowPaymentIntentId", rowPaymentIntentId);
    o.insert("steps", listToJson(steps));
    o.insert("undo", listToJson(undo));
    o.insert("undoing", undoing);
    return o;
}

std::optional<StakeOperation> StakeOperation::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (!object.contains("form"))
        return fromOlderJson(object);
    ObjectReader r(value);
    StakeOperation op;
    const std::optional<QString> kind = r.optionalString("operation");
    op.id = r.string("entryId");
    op.stakeId = r.string("stakeId");
    op.userId = r.string("userId");
    op.isTrial = r.boolean("isTrial");
    op.rowAmountCents = r.integer("rowAmountCents");
    op.rowPaymentIntentId = r.optionalString("rowPaymentIntentId");
    op.steps = r.list<StakeStep>("steps");
    op.undo = r.list<StakeStep>("undo");
    op.undoing = r.boolean("undoing");
    const std::optional<Kind> k = kind ? kindFromName(kind) : std::nullopt;
    if (!r.ok() || !k || op.id.isEmpty())
        return std::nullopt;
    op.kind = *k;
    return op;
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
    ObjectReader r(object);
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
    return op;
}
