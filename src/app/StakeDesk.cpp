#include "app/StakeDesk.h"

#include "app/AppState.h"
#include "engine/SessionManager.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/SupabaseService.h"

namespace {

const QString kAuthorizeFailure = QStringLiteral("Failed to authorize stake: ");
const QString kUpdateFailure = QStringLiteral("Failed to update stake: ");
const QString kCreatePaymentIntent = QStringLiteral("create-payment-intent");
const QString kCompleteStake = QStringLiteral("complete-stake");

template <typename T> using Reply = SupabaseService::Reply<T>;
using StringMap = SupabaseService::StringMap;

std::optional<QString> paymentIntentOf(const StringMap &reply)
{
    const auto found = reply.constFind(QStringLiteral("paymentIntentId"));
    if (found == reply.constEnd())
        return std::nullopt;
    return *found;
}

StringMap paymentIntentRequest(qint64 amountCents, const QString &paymentMethodId)
{
    return {{QStringLiteral("amount_cents"), QString::number(amountCents)},
        {QStringLiteral("payment_method_id"), paymentMethodId}};
}

} // namespace

const QString StakeDesk::kRemoteRemovalFailure
    = QStringLiteral("Tessarwind: Failed to remove stake remotely: ");

StakeDesk::StakeDesk(AppState &state, SupabaseService &backend, SessionManager &sessions, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_backend(backend)
    , m_sessions(sessions)
{ }

StakeDesk::~StakeDesk() = default;

void StakeDesk::setBusy(const QString &stakeId, bool busy)
{
    const bool changed = busy ? !m_busy.contains(stakeId) : m_busy.contains(stakeId);
    if (busy)
        m_busy.insert(stakeId);
    else
        m_busy.remove(stakeId);
    if (changed)
        emit busyChanged(stakeId);
}

Future<Nothing> StakeDesk::releaseHold(const QString &paymentIntentId)
{
    Promise<Nothing> done;
    m_backend.callEdgeFunction(kCompleteStake, {{QStringLiteral("payment_intent_id"), paymentIntentId}})
        .then(this, [paymentIntentId, done](const Result<StringMap, SupabaseServiceError> &reply) {
            if (!reply) {
                Console::warning(QStringLiteral("Tessarwind: Failed to release payment intent %1: %2")
                                     .arg(paymentIntentId, reply.error().description()));
            }
            done.resolve(Nothing());
        });
    return done.future();
}

void StakeDesk::holdOnCardOnFile(qint64 amountCents,
    const std::function<void(const SupabaseServiceError &)> &fail, const std::function<void()> &noCard,
    const std::function<void(const std::optional<QString> &)> &held)
{
    m_backend.getPaymentMethod().then(this,
        [this, amountCents, fail, noCard, held](
            const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &card) {
            if (!card) {
                fail(card.error());
                return;
            }
            if (!card.value()) {
                noCard();
                return;
            }
            m_backend
                .callEdgeFunction(kCreatePaymentIntent,
                    paymentIntentRequest(amountCents, card.value()->stripePaymentMethodId))
                .then(this, [fail, held](const Result<StringMap, SupabaseServiceError> &intent) {
                    if (!intent)
                        fail(intent.error());
                    else
                        held(paymentIntentOf(intent.value()));
                });
        });
}

// --- placing ---

StakeDesk::Outcome StakeDesk::placeStake(const UserProfile &profile, qint64 amountCents, bool useTrialCredits)
{
    Placement placement;
    placement.profile = profile;
    placement.amountCents = amountCents;
    placement.trial
        = useTrialCredits && profile.trialCreditsCents > 0 && profile.trialCreditsCents >= amountCents;
    if (useTrialCredits && !placement.trial) {
        placement.outcome.resolve(
            QStringLiteral("Not enough trial credits. Switch to Real Money or lower the amount."));
        return placement.outcome.future();
    }
    if (placement.trial)
        insertStakeRow(placement, std::nullopt);
    else
        holdOnCard(placement);
    return placement.outcome.future();
}

void StakeDesk::holdOnCard(const Placement &placement)
{
    holdOnCardOnFile(
        placement.amountCents,
        [placement](const SupabaseServiceError &error) { failPlacement(placement, error); },
        [placement] {
            placement.outcome.resolve(QStringLiteral("No payment method on file. Add a card first."));
        },
        [this, placement](
            const std::optional<QString> &paymentIntentId) { insertStakeRow(placement, paymentIntentId); });
}

void StakeDesk::insertStakeRow(const Placement &placement, const std::optional<QString> &paymentIntentId)
{
    m_backend.createStake(placement.profile.id, paymentIntentId, placement.amountCents, placement.trial)
        .then(this, [this, placement, paymentIntentId](const Result<QString, SupabaseServiceError> &row) {
            if (!row)
                abandonHold(placement, paymentIntentId, row.error());
            else if (!placement.trial)
                finishPlacement(placement, row.value(), paymentIntentId);
            else
                takeTrialCredits(placement, row.value());
        });
}

void StakeDesk::abandonHold(const Placement &placement, const std::optional<QString> &paymentIntentId,
    const SupabaseServiceError &error)
{
    if (!paymentIntentId) {
        failPlacement(placement, error);
        return;
    }
    releaseHold(*paymentIntentId).then(this, [placement, error](const Nothing &) {
        failPlacement(placement, error);
    });
}

void StakeDesk::takeTrialCredits(const Placement &placement, const QString &rowId)
{
    // One credit change after another, each on the latest balance, so a
    // refund landing meanwhile is not overwritten.
    m_state.adjustTrialCredits(-placement.amountCents, placement.profile.id)
        .then(this, [this, placement, rowId](const Result<qint64, SupabaseServiceError> &balance) {
            if (balance)
                finishPlacement(placement, rowId, std::nullopt);
            else
                withdrawRow(placement, rowId, balance.error());
        });
}

void StakeDesk::withdrawRow(
    const Placement &placement, const QString &rowId, const SupabaseServiceError &error)
{
    m_backend.updateStakeStatus(rowId, placement.profile.id, StakeStatus(StakeStatus::Removed).rawValue())
        .then(this, [placement, rowId, error](const Result<Nothing, SupabaseServiceError> &marked) {
            if (!marked) {
                Console::warning(QStringLiteral("Tessarwind: Failed to withdraw stake %1: %2")
                                     .arg(rowId, marked.error().description()));
            }
            failPlacement(placement, error);
        });
}

void StakeDesk::finishPlacement(
    const Placement &placement, const QString &rowId, const std::optional<QString> &paymentIntentId)
{
    Stake stake;
    stake.id = rowId;
    stake.userId = placement.profile.id;
    stake.paymentIntentId = paymentIntentId;
    stake.amountCents = placement.amountCents;
    stake.status = StakeStatus::Authorized;
    stake.isTrial = placement.trial;
    stake.createdAt = Clock::now();
    m_state.addStake(stake);
    placement.outcome.resolve(std::nullopt);
}

void StakeDesk::failPlacement(const Placement &placement, const SupabaseServiceError &error)
{
    placement.outcome.resolve(kAuthorizeFailure + error.description());
}

// --- editing ---

StakeDesk::Outcome StakeDesk::editStake(const Stake &stake, qint64 newAmountCents)
{
    Edit edit;
    edit.stake = stake;
    edit.newAmountCents = newAmountCents;
    if (isBusy(stake.id)) {
        edit.outcome.resolve(std::nullopt);
        return edit.outcome.future();
    }
    setBusy(stake.id, true);

    if (stake.isTrial)
        editTrialStake(edit);
    else if (!stake.paymentIntentId)
        succeedEdit(edit, std::nullopt);
    else
        releaseOldHold(edit);
    return edit.outcome.future();
}

void StakeDesk::editTrialStake(const Edit &edit)
{
    const std::optional<UserProfile> &user = m_state.currentUser();
    if (!user) {
        writeTrialAmount(edit);
        return;
    }
    // A raise takes credits, a cut gives them back.
    m_state.adjustTrialCredits(edit.stake.amountCents - edit.newAmountCents, user->id)
        .then(this, [this, edit](const Result<qint64, SupabaseServiceError> &balance) {
            if (!balance)
                failEdit(edit, balance.error());
            else
                writeTrialAmount(edit);
        });
}

void StakeDesk::writeTrialAmount(const Edit &edit)
{
    updateRowAmount(edit, std::nullopt)
        .then(this, [this, edit](const Result<Nothing, SupabaseServiceError> &row) {
            if (!row)
                failEdit(edit, row.error());
            else
                succeedEdit(edit, std::nullopt);
        });
}

void StakeDesk::releaseOldHold(const Edit &edit)
{
    // Release the old hold, then hold the new amount on the card on file.
    m_backend
        .callEdgeFunction(
            kCompleteStake, {{QStringLiteral("payment_intent_id"), *edit.stake.paymentIntentId}})
        .then(this, [this, edit](const Result<StringMap, SupabaseServiceError> &released) {
            if (!released)
                failEdit(edit, released.error());
            else
                holdNewAmount(edit);
        });
}

void StakeDesk::holdNewAmount(const Edit &edit)
{
    holdOnCardOnFile(
        edit.newAmountCents, [this, edit](const SupabaseServiceError &error) { failEdit(edit, error); },
        [this, edit] { succeedEdit(edit, std::nullopt); },
        [this, edit](
            const std::optional<QString> &newPaymentIntentId) { writeNewHold(edit, newPaymentIntentId); });
}

void StakeDesk::writeNewHold(const Edit &edit, const std::optional<QString> &newPaymentIntentId)
{
    updateRowAmount(edit, newPaymentIntentId)
        .then(this, [this, edit, newPaymentIntentId](const Result<Nothing, SupabaseServiceError> &row) {
            if (row) {
                succeedEdit(edit, newPaymentIntentId);
                return;
            }
            // The stake does not name the new hold: let it go.
            if (!newPaymentIntentId) {
                failEdit(edit, row.error());
                return;
            }
            const SupabaseServiceError error = row.error();
            releaseHold(*newPaymentIntentId).then(this, [this, edit, error](const Nothing &) {
                failEdit(edit, error);
            });
        });
}

Future<Result<Nothing, SupabaseServiceError>> StakeDesk::updateRowAmount(
    const Edit &edit, const std::optional<QString> &paymentIntentId)
{
    return m_backend.updateStakeAmount(
        edit.stake.id, edit.stake.userId, edit.newAmountCents, paymentIntentId);
}

void StakeDesk::succeedEdit(const Edit &edit, const std::optional<QString> &newPaymentIntentId)
{
    m_state.updateStakeAmount(edit.stake.id, edit.newAmountCents, newPaymentIntentId);
    endEdit(edit, std::nullopt);
}

void StakeDesk::failEdit(const Edit &edit, const SupabaseServiceError &error)
{
    endEdit(edit, kUpdateFailure + error.description());
}

void StakeDesk::endEdit(const Edit &edit, const std::optional<QString> &message)
{
    setBusy(edit.stake.id, false);
    edit.outcome.resolve(message);
}

// --- removing ---

Future<Nothing> StakeDesk::removeStake(const Stake &stake)
{
    Removal removal;
    removal.stake = stake;
    if (isBusy(stake.id)) {
        removal.done.resolve(Nothing());
        return removal.done.future();
    }
    setBusy(stake.id, true);
    giveMoneyBack(removal);
    return removal.done.future();
}

void StakeDesk::giveMoneyBack(const Removal &removal)
{
    const Stake &stake = removal.stake;
    const std::optional<UserProfile> &user = m_state.currentUser();
    if (stake.isTrial && user) {
        m_state.adjustTrialCredits(stake.amountCents, user->id)
            .then(this, [this, removal](const Result<qint64, SupabaseServiceError> &balance) {
                if (!balance)
                    keepOwed(removal, balance.error(), false);
                else
                    markRowRemoved(removal);
            });
    } else if (!stake.isTrial && stake.paymentIntentId) {
        m_backend
            .callEdgeFunction(kCompleteStake, {{QStringLiteral("payment_intent_id"), *stake.paymentIntentId}})
            .then(this, [this, removal](const Result<StringMap, SupabaseServiceError> &released) {
                if (!released)
                    keepOwed(removal, released.error(), false);
                else
                    markRowRemoved(removal);
            });
    } else {
        markRowRemoved(removal);
    }
}

void StakeDesk::markRowRemoved(const Removal &removal)
{
    m_backend
        .updateStakeStatus(
            removal.stake.id, removal.stake.userId, StakeStatus(StakeStatus::Removed).rawValue())
        .then(this, [this, removal](const Result<Nothing, SupabaseServiceError> &row) {
            if (!row)
                keepOwed(removal, row.error(), true);
            else
                finishRemoval(removal);
        });
}

void StakeDesk::keepOwed(const Removal &removal, const SupabaseServiceError &error, bool moneyBack)
{
    // The next synchronisation gives the money back (when that failed) and
    // only then marks the row removed, so the row never says "removed" while
    // the hold or the credits are still out.
    Console::warning(kRemoteRemovalFailure + error.description());
    const Stake &stake = removal.stake;
    OwedStakeAction owed;
    owed.stakeId = stake.id;
    owed.userId = stake.userId;
    owed.paymentIntentId = stake.paymentIntentId;
    owed.isTrial = stake.isTrial;
    owed.amountCents = stake.amountCents;
    owed.action = kCompleteStake;
    owed.status = StakeStatus::Removed;
    owed.paymentDone = moneyBack;
    m_state.keepOwedStakeAction(owed);
    finishRemoval(removal);
}

void StakeDesk::finishRemoval(const Removal &removal)
{
    // Whatever the backend said, the stake leaves locally.
    m_state.markStakeRemoved(removal.stake.id);
    m_sessions.clearStakeReferences(removal.stake.id);
    setBusy(removal.stake.id, false);
    removal.done.resolve(Nothing());
}
