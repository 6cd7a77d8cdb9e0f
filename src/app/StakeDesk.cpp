#include "app/StakeDesk.h"

#include "app/AppState.h"
#include "app/StakeJournal.h"
#include "model/Id.h"
#include "platform/Console.h"

namespace {

const QString kAuthorizeFailure = QStringLiteral("Failed to authorize stake: ");
const QString kUpdateFailure = QStringLiteral("Failed to update stake: ");
constexpr qint64 kMinimumCents = 100;

// The screen's line for how an operation ended.
std::optional<QString> message(const StakeJournal::End &end, const QString &failure)
{
    if (end.refusal)
        return end.refusal;
    if (end.applied)
        return std::nullopt;
    return failure + (end.error ? end.error->description() : QString());
}

// A journal entry for an operation on the stake as it was at the click.
OwedStakeAction entryFor(OwedStakeAction::Operation operation, const Stake &stake)
{
    OwedStakeAction entry;
    entry.operation = operation;
    entry.entryId = newId();
    entry.stakeId = stake.id;
    entry.userId = stake.userId;
    entry.paymentIntentId = stake.paymentIntentId;
    entry.isTrial = stake.isTrial;
    entry.amountCents = stake.amountCents;
    return entry;
}

} // namespace

const QString StakeDesk::kRemoteRemovalFailure
    = QStringLiteral("Tessarwind: Failed to remove stake remotely: ");

StakeDesk::StakeDesk(AppState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{ }

StakeDesk::~StakeDesk() = default;

StakeJournal &StakeDesk::journal() const
{
    return m_state.stakeJournal();
}

bool StakeDesk::isBusy(const QString &stakeId) const
{
    return m_busy.contains(stakeId) || journal().holdsStake(stakeId);
}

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

// --- placing ---

std::optional<QString> StakeDesk::placementRefusal(
    const std::optional<UserProfile> &profile, qint64 amountCents, bool useTrialCredits)
{
    if (!profile)
        return QStringLiteral("Please sign in first.");
    if (amountCents < kMinimumCents)
        return QStringLiteral("Minimum stake is $1.");
    // Checked again on the balance the credits are taken from.
    if (useTrialCredits && (profile->trialCreditsCents <= 0 || profile->trialCreditsCents < amountCents))
        return QStringLiteral("Not enough trial credits. Switch to Real Money or lower the amount.");
    return std::nullopt;
}

StakeDesk::Outcome StakeDesk::placeStake(
    const std::optional<UserProfile> &profile, qint64 amountCents, bool useTrialCredits)
{
    if (const std::optional<QString> refusal = placementRefusal(profile, amountCents, useTrialCredits))
        return Outcome::ready(refusal);
    OwedStakeAction entry;
    entry.operation = OwedStakeAction::Operation::Place;
    entry.entryId = newId();
    entry.userId = profile->id;
    entry.amountCents = amountCents;
    entry.isTrial = useTrialCredits;
    entry.creditsWanted = useTrialCredits ? -amountCents : 0;
    Promise<std::optional<QString>> outcome;
    journal().start(entry).then(
        this, [outcome](const StakeJournal::End &end) { outcome.resolve(message(end, kAuthorizeFailure)); });
    return outcome.future();
}

// --- editing ---

std::optional<QString> StakeDesk::editRefusal(const Stake &stake, qint64 newAmountCents) const
{
    if (newAmountCents < kMinimumCents)
        return QStringLiteral("Minimum stake is $1.");
    // Checked again on the balance the credits are taken from.
    const std::optional<UserProfile> &user = m_state.currentUser();
    if (stake.isTrial && user && user->trialCreditsCents + stake.amountCents < newAmountCents)
        return QStringLiteral("Not enough trial credits for this amount.");
    return std::nullopt;
}

StakeDesk::Outcome StakeDesk::editStake(const Stake &stake, qint64 newAmountCents)
{
    if (isBusy(stake.id))
        return Outcome::ready(std::nullopt);
    if (const std::optional<QString> refusal = editRefusal(stake, newAmountCents))
        return Outcome::ready(refusal);
    setBusy(stake.id, true);

    OwedStakeAction entry = entryFor(OwedStakeAction::Operation::Edit, stake);
    entry.newAmountCents = newAmountCents;
    // A raise takes credits, a cut gives them back; without a profile none
    // move.
    entry.creditsWanted = stake.isTrial && m_state.currentUser() ? stake.amountCents - newAmountCents : 0;
    Promise<std::optional<QString>> outcome;
    journal().start(entry).then(this, [this, outcome, stakeId = stake.id](const StakeJournal::End &end) {
        setBusy(stakeId, false);
        outcome.resolve(message(end, kUpdateFailure));
    });
    return outcome.future();
}

// --- removing ---

Future<Nothing> StakeDesk::removeStake(const Stake &stake)
{
    if (isBusy(stake.id))
        return Future<Nothing>::ready(Nothing());
    setBusy(stake.id, true);

    OwedStakeAction entry = entryFor(OwedStakeAction::Operation::Remove, stake);
    entry.action = HoldAction::Release;
    entry.status = StakeStatus::Removed;
    // A trial stake is refunded to a signed-in profile; a real-money stake
    // moves money only through its hold.
    const bool refund = stake.isTrial && m_state.currentUser();
    entry.creditsWanted = refund ? stake.amountCents : 0;
    entry.paymentDone = stake.isTrial ? !refund : !stake.paymentIntentId.has_value();
    Promise<Nothing> done;
    journal().start(entry).then(this, [this, done, stakeId = stake.id](const StakeJournal::End &end) {
        // The next synchronisation finishes what failed: the money first,
        // then the row, never the row alone, never twice.
        if (end.error)
            Console::warning(kRemoteRemovalFailure + end.error->description());
        setBusy(stakeId, false);
        done.resolve(Nothing());
    });
    return done.future();
}
