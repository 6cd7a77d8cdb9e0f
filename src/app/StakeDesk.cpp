#include "app/StakeDesk.h"

#include "app/AccountProfile.h"
#include "app/StakeJournal.h"
#include "model/Id.h"
#include "platform/Console.h"
#include "services/SupabaseService.h"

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

} // namespace

const QString StakeDesk::kRemoteRemovalFailure
    = QStringLiteral("Tessarwind: Failed to remove stake remotely: ");

const QString StakeDesk::kBusy = QStringLiteral("This stake is still being updated. Try again in a moment.");

StakeDesk::StakeDesk(const AccountProfile &account, StakeJournal &journal, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_journal(journal)
{
    connect(&m_journal, &StakeJournal::stakeBusyChanged, this, &StakeDesk::busyChanged);
}

StakeDesk::~StakeDesk() = default;

bool StakeDesk::isBusy(const QString &stakeId) const
{
    return m_journal.locksStake(stakeId);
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
    Promise<std::optional<QString>> outcome;
    m_journal
        .start(StakeOperation::place(
            newId(), SupabaseService::newStakeRowId(), profile->id, amountCents, useTrialCredits))
        .then(this,
            [outcome](const StakeJournal::End &end) { outcome.resolve(message(end, kAuthorizeFailure)); });
    return outcome.future();
}

// --- editing ---

std::optional<QString> StakeDesk::editRefusal(const Stake &stake, qint64 newAmountCents) const
{
    if (newAmountCents < kMinimumCents)
        return QStringLiteral("Minimum stake is $1.");
    // Checked again on the balance the credits are taken from.
    const std::optional<UserProfile> &user = m_account.currentUser();
    if (stake.isTrial && user && user->trialCreditsCents + stake.amountCents < newAmountCents)
        return QStringLiteral("Not enough trial credits for this amount.");
    return std::nullopt;
}

StakeDesk::Outcome StakeDesk::editStake(const Stake &stake, qint64 newAmountCents)
{
    if (isBusy(stake.id))
        return Outcome::ready(kBusy);
    if (const std::optional<QString> refusal = editRefusal(stake, newAmountCents))
        return Outcome::ready(refusal);
    // A raise takes credits, a cut gives them back, on the balance the
    // backend holds (a profile loaded here or not).
    const bool moveCredits = stake.isTrial;
    Promise<std::optional<QString>> outcome;
    m_journal.start(StakeOperation::edit(newId(), stake, newAmountCents, moveCredits))
        .then(
            this, [outcome](const StakeJournal::End &end) { outcome.resolve(message(end, kUpdateFailure)); });
    return outcome.future();
}

// --- removing ---

Future<Nothing> StakeDesk::removeStake(const Stake &stake)
{
    if (isBusy(stake.id))
        return Future<Nothing>::ready(Nothing());
    // A trial stake is refunded on the balance the backend holds; a
    // real-money stake moves money only through its hold.
    const bool refund = stake.isTrial;
    Promise<Nothing> done;
    m_journal.start(StakeOperation::remove(newId(), stake, refund))
        .then(this, [done](const StakeJournal::End &end) {
            // A later run finishes what failed: the row first, then the
            // money, never the money alone, never twice.
            if (end.error)
                Console::warning(kRemoteRemovalFailure + end.error->description());
            done.resolve(Nothing());
        });
    return done.future();
}
