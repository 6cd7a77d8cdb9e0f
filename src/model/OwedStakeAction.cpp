#include "model/OwedStakeAction.h"

#include "model/JsonCodec.h"

using namespace JsonCodec;

namespace {

QString operationName(OwedStakeAction::Operation operation)
{
    switch (operation) {
    case OwedStakeAction::Operation::Place:
        return QStringLiteral("place");
    case OwedStakeAction::Operation::Edit:
        return QStringLiteral("edit");
    case OwedStakeAction::Operation::Remove:
        return QStringLiteral("remove");
    case OwedStakeAction::Operation::Settle:
        break;
    }
    return QStringLiteral("settle");
}

} // namespace

QJsonObject OwedStakeAction::toJson() const
{
    QJsonObject o;
    o.insert("operation", operationName(operation));
    o.insert("entryId", entryId);
    o.insert("stakeId", stakeId);
    o.insert("userId", userId);
    insertIfPresent(o, "paymentIntentId", paymentIntentId);
    o.insert("isTrial", isTrial);
    o.insert("amountCents", amountCents);
    o.insert("action", holdActionName(action));
    o.insert("status", status.toJson());
    o.insert("paymentDone", paymentDone);
    o.insert("creditsWanted", creditsWanted);
    o.insert("creditsMoved", creditsMoved);
    insertIfPresent(o, "creditsFrom", creditsFrom);
    insertIfPresent(o, "creditsTarget", creditsTarget);
    insertIfPresent(o, "newAmountCents", newAmountCents);
    insertIfPresent(o, "newPaymentIntentId", newPaymentIntentId);
    o.insert("holdAsked", holdAsked);
    o.insert("holdDone", holdDone);
    o.insert("rowAsked", rowAsked);
    o.insert("rowDone", rowDone);
    o.insert("undo", undo);
    o.insert("rowWithdrawn", rowWithdrawn);
    o.insert("holdReleased", holdReleased);
    o.insert("localDone", localDone);
    return o;
}

std::optional<OwedStakeAction> OwedStakeAction::fromJson(const QJsonValue &value)
{
    ObjectReader r(value);
    OwedStakeAction a;
    const std::optional<QString> operation = r.optionalString("operation");
    a.stakeId = r.string("stakeId");
    a.entryId = r.optionalString("entryId").value_or(a.stakeId);
    a.userId = r.string("userId");
    a.paymentIntentId = r.optionalString("paymentIntentId");
    a.isTrial = r.boolean("isTrial");
    a.amountCents = r.integer("amountCents");
    const QString action = r.string("action");
    a.status = r.value<StakeStatus>("status");
    a.paymentDone = r.boolean("paymentDone");
    const std::optional<qint64> wanted = r.optionalInteger("creditsWanted");
    a.creditsMoved = r.optionalInteger("creditsMoved").value_or(0);
    a.creditsFrom = r.optionalInteger("creditsFrom");
    a.creditsTarget = r.optionalInteger("creditsTarget");
    a.newAmountCents = r.optionalInteger("newAmountCents");
    a.newPaymentIntentId = r.optionalString("newPaymentIntentId");
    a.holdAsked = r.optionalBoolean("holdAsked").value_or(false);
    a.holdDone = r.optionalBoolean("holdDone").value_or(false);
    a.rowAsked = r.optionalBoolean("rowAsked").value_or(false);
    a.rowDone = r.optionalBoolean("rowDone").value_or(false);
    a.undo = r.optionalBoolean("undo").value_or(false);
    a.rowWithdrawn = r.optionalBoolean("rowWithdrawn").value_or(false);
    a.holdReleased = r.optionalBoolean("holdReleased").value_or(false);
    a.localDone = r.optionalBoolean("localDone").value_or(false);
    if (!r.ok())
        return std::nullopt;
    const std::optional<HoldAction> hold = holdActionFromName(action);
    if (!hold)
        return std::nullopt;
    a.action = *hold;
    if (!operation || *operation == QLatin1String("settle"))
        a.operation = Operation::Settle;
    else if (*operation == QLatin1String("place"))
        a.operation = Operation::Place;
    else if (*operation == QLatin1String("edit"))
        a.operation = Operation::Edit;
    else if (*operation == QLatin1String("remove"))
        a.operation = Operation::Remove;
    else
        return std::nullopt;
    // An older settlement: a trial stake whose refund is not done wants its
    // amount back.
    a.creditsWanted = wanted.value_or(a.isTrial && !a.paymentDone ? a.amountCents : 0);
    return a;
}
