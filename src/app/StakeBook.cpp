#include "app/StakeBook.h"

#include "app/AccountProfile.h"
#include "app/StakeJournal.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/OrderedWork.h"
#include "services/SupabaseService.h"

namespace {

void printFailure(const QString &stakeId, const QString &error)
{
    Console::warning(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2").arg(stakeId, error));
}

} // namespace

StakeBook::StakeBook(StorageService &storage, SupabaseService &backend, AccountProfile &account,
    SessionManager &sessions, PendingWork &backendWork, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_backend(backend)
    , m_account(account)
    , m_backendWork(backendWork)
    , m_journal(std::make_unique<StakeJournal>(storage, backend, account, *this, sessions, backendWork))
{
    rebuildActiveStakes(loadStakes());
}

StakeBook::~StakeBook() = default;

void StakeBook::reload()
{
    rebuildActiveStakes(loadStakes());
}

QList<Stake> StakeBook::loadStakes() const
{
    return m_storage.loadStakes().value_or(QList<Stake>());
}

void StakeBook::saveStakes(const QList<Stake> &stakes)
{
    m_storage.saveStakes(stakes);
    rebuildActiveStakes(stakes);
}

void StakeBook::rebuildActiveStakes(const QList<Stake> &stakes)
{
    // Only the signed-in user's stakes are offered and shown: after a
    // sign-out, or with another account, the previous user's stakes (and
    // their payment holds) stay stored but out of reach.
    const QString user = m_account.userId();
    QList<Stake> active;
    for (const Stake &stake : stakes) {
        if (stake.status == StakeStatus::Authorized && stake.userId.compare(user, Qt::CaseInsensitive) == 0)
            active.append(stake);
    }
    if (active == m_activeStakes)
        return;
    m_activeStakes = active;
    emit activeStakesChanged();
}

bool StakeBook::stakeSettlesHere(const QString &stakeId) const
{
    const QString user = m_account.userId();
    const QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.cbegin(), stakes.cend(), [&stakeId](const Stake &stake) { return stake.id == stakeId; });
    if (found == stakes.cend())
        return user != AccountProfile::kLocalUser;
    return found->status == StakeStatus::Authorized && found->userId.compare(user, Qt::CaseInsensitive) == 0;
}

void StakeBook::resolveStake(const QString &stakeId, const std::optional<QString> &paymentIntentId,
    bool isTrial, HoldAction action, StakeStatus status)
{
    QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.begin(), stakes.end(), [&stakeId](const Stake &stake) { return stake.id == stakeId; });
    const QString user = m_account.userId();

    if (found != stakes.end()) {
        // A stake is settled once: a forfeited stake is never given back
        // later, a returned one never charged.
        if (found->status != StakeStatus::Authorized) {
            Console::info(QStringLiteral("Tessarwind: Stake %1 was already resolved as %2; left as it is")
                              .arg(stakeId, found->status.rawValue()));
            return;
        }
        // Another account's stake (its session outlived a sign-out) is left
        // for that account.
        if (found->userId.compare(user, Qt::CaseInsensitive) != 0) {
            Console::info(
                QStringLiteral("Tessarwind: Stake %1 belongs to another account; left for it to resolve")
                    .arg(stakeId));
            return;
        }
        found->status = status;
        found->resolvedAt = Clock::now();
    }
    saveStakes(stakes);

    const bool wasFound = found != stakes.end();
    if (user == AccountProfile::kLocalUser) {
        // Without an account nothing can be asked of the backend.
        printFailure(stakeId, QStringLiteral("not signed in"));
        return;
    }
    OwedStakeAction owed;
    owed.operation = OwedStakeAction::Operation::Settle;
    owed.entryId = stakeId;
    owed.stakeId = stakeId;
    owed.userId = user;
    owed.paymentIntentId = paymentIntentId;
    owed.isTrial = isTrial;
    owed.amountCents = wasFound ? found->amountCents : 0;
    owed.action = action;
    owed.status = status;
    // Only a trial stake given back, known here, with a profile to credit, is
    // refunded; a real-money stake moves money only through its hold.
    const bool refund = isTrial && status == StakeStatus::Returned && wasFound && m_account.currentUser();
    owed.creditsWanted = refund ? owed.amountCents : 0;
    owed.paymentDone = isTrial ? !refund : !paymentIntentId.has_value();
    // Written before anything is sent: whatever happens to the requests or
    // the process, a later run knows what is still owed.
    m_pendingResolutions.track(settled(m_journal->start(owed)));
}

Future<Nothing> StakeBook::settleOwedStakes()
{
    const QString user = m_account.userId();
    if (user == AccountProfile::kLocalUser)
        return Future<Nothing>::ready(Nothing());
    return m_journal->recover(user);
}

Future<bool> StakeBook::updateStakeRow(const QString &stakeId, const QString &userId, StakeStatus status)
{
    Promise<bool> done;
    m_backend.updateStakeStatus(stakeId, userId, status.rawValue())
        .then(this, [stakeId, status, done](const Result<Nothing, SupabaseServiceError> &result) {
            if (result)
                Console::info(
                    QStringLiteral("Tessarwind: Stake %1 resolved as %2").arg(stakeId, status.rawValue()));
            else
                printFailure(stakeId, result.error().description());
            done.resolve(bool(result));
        });
    return done.future();
}

void StakeBook::mergeActiveStakes(const QList<Stake> &fetched)
{
    QList<Stake> stakes = loadStakes();
    const bool unknownRowsMayBePlacements = m_journal->mayOwnUnknownRows(m_account.userId());
    for (const Stake &remote : fetched) {
        // The backend may write ids in another letter case.
        const auto local = std::find_if(stakes.begin(), stakes.end(),
            [&remote](const Stake &stake) { return stake.id.compare(remote.id, Qt::CaseInsensitive) == 0; });
        if (local == stakes.end()) {
            // A row a placement under way (or not yet undone) made is its
            // own: it becomes a stake only when the placement succeeds.
            if (unknownRowsMayBePlacements || m_journal->namesRow(remote.id))
                continue;
            stakes.append(remote);
            continue;
        }
        // A stake settled here whose row still says "authorized" stays
        // settled. What is still owed for it (the payment action, the refund,
        // the row) is sent by settleOwedStakes, in that order; with nothing
        // owed only the row's update can be missing, and it is sent again.
        if (local->status != StakeStatus::Authorized && remote.status == StakeStatus::Authorized) {
            if (!m_journal->settlementOf(local->id))
                m_backendWork.track(settled(updateStakeRow(local->id, m_account.userId(), local->status)));
            continue;
        }
        *local = remote;
    }
    saveStakes(stakes);
}

void StakeBook::updateStakeAmount(
    const QString &stakeId, qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.begin(), stakes.end(), [&stakeId](const Stake &stake) { return stake.id == stakeId; });
    if (found != stakes.end()) {
        found->amountCents = amountCents;
        // A real-money edit replaces the hold: the new one is what a later
        // release or charge must name.
        if (paymentIntentId)
            found->paymentIntentId = paymentIntentId;
    }
    saveStakes(stakes);
}

void StakeBook::addStake(const Stake &stake)
{
    QList<Stake> stakes = loadStakes();
    // A synchronisation may have brought the row in already.
    if (std::any_of(stakes.cbegin(), stakes.cend(),
            [&stake](const Stake &kept) { return kept.id.compare(stake.id, Qt::CaseInsensitive) == 0; }))
        return;
    stakes.append(stake);
    saveStakes(stakes);
}

void StakeBook::markStakeRemoved(const QString &stakeId)
{
    QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.begin(), stakes.end(), [&stakeId](const Stake &stake) { return stake.id == stakeId; });
    if (found != stakes.end()) {
        found->status = StakeStatus::Removed;
        found->resolvedAt = Clock::now();
    }
    saveStakes(stakes);
}
