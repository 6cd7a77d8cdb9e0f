#include "app/StakeBook.h"

#include "app/AccountProfile.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/OrderedWork.h"
#include "services/SupabaseService.h"

#include <algorithm>

StakeBook::StakeBook(StorageService &storage, SupabaseService &backend, AccountProfile &account,
    PendingWork &backendWork, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_backend(backend)
    , m_account(account)
    , m_backendWork(backendWork)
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

std::optional<QList<Stake>> StakeBook::loadStakesToChange() const
{
    const StorageCodec::Elements<QList<Stake>> read
        = m_storage.loadElements<QList<Stake>>(StorageService::Keys::stakes);
    if (read.failed) {
        Console::warning(QStringLiteral("StakeBook: the stored stakes could not be read; changed none"));
        return std::nullopt;
    }
    return read.value.value_or(QList<Stake>());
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
        if (stake.status == StakeStatus::Authorized && sameId(stake.userId, user))
            active.append(stake);
    }
    if (active == m_activeStakes)
        return;
    m_activeStakes = active;
    emit activeStakesChanged();
}

std::optional<Stake> StakeBook::stake(const QString &stakeId) const
{
    const QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.cbegin(), stakes.cend(), [&stakeId](const Stake &stake) { return sameId(stake.id, stakeId); });
    if (found == stakes.cend())
        return std::nullopt;
    return *found;
}

void StakeBook::editStake(const QString &stakeId, const std::function<void(Stake &)> &change)
{
    std::optional<QList<Stake>> read = loadStakesToChange();
    if (!read)
        return;
    QList<Stake> &stakes = *read;
    const auto found = std::find_if(
        stakes.begin(), stakes.end(), [&stakeId](const Stake &stake) { return sameId(stake.id, stakeId); });
    std::optional<qint64> newAmount;
    if (found != stakes.end()) {
        const qint64 before = found->amountCents;
        change(*found);
        if (found->amountCents != before)
            newAmount = found->amountCents;
    }
    saveStakes(stakes);
    if (newAmount)
        emit stakeAmountChanged(stakeId, *newAmount);
}

bool StakeBook::stakeSettlesHere(const QString &stakeId) const
{
    const std::optional<Stake> found = stake(stakeId);
    if (!found)
        return m_account.userId() != AccountProfile::kLocalUser;
    // Another account's stake (its session outlived a sign-out) is settled
    // for that account when it signs in again.
    return found->status == StakeStatus::Authorized;
}

bool StakeBook::settlesHere(const QString &stakeId, std::optional<Stake> &stored) const
{
    stored = stake(stakeId);
    if (!stored)
        return true;
    // A stake is settled once: a forfeited stake is never given back later,
    // a returned one never charged.
    if (stored->status != StakeStatus::Authorized) {
        Console::info(QStringLiteral("Tessarwind: Stake %1 was already resolved as %2; left as it is")
                          .arg(stakeId, stored->status.rawValue()));
        return false;
    }
    return true;
}

void StakeBook::markSettled(const QString &stakeId, StakeStatus status)
{
    editStake(stakeId, [status](Stake &kept) {
        kept.status = status;
        kept.resolvedAt = Clock::now();
    });
}

void StakeBook::mergeActiveStakes(const QList<Stake> &fetched,
    const std::function<bool(const QString &stakeId)> &placing,
    const std::function<bool(const QString &stakeId)> &covered,
    const std::function<void(const Stake &stake)> &endLocally)
{
    // The next synchronisation merges them again.
    std::optional<QList<Stake>> read = loadStakesToChange();
    if (!read)
        return;
    QList<Stake> &stakes = *read;
    const QString user = m_account.userId();
    QList<Stake> endedHere;
    QList<std::pair<QString, qint64>> newAmounts;
    for (const Stake &remote : fetched) {
        // The backend may write ids in another letter case.
        const auto local = std::find_if(stakes.begin(), stakes.end(),
            [&remote](const Stake &stake) { return sameId(stake.id, remote.id); });
        if (local == stakes.end()) {
            // A placement under way makes its row a stake itself.
            if (!placing(remote.id))
                stakes.append(remote);
            continue;
        }
        // A stake that ended here whose row still says "authorized" stays
        // ended: the journal finishes it, the row first, then the money.
        if (local->status != StakeStatus::Authorized && remote.status == StakeStatus::Authorized) {
            if (!covered(local->id) && sameId(local->userId, user))
                endedHere.append(*local);
            continue;
        }
        if (local->amountCents != remote.amountCents)
            newAmounts.append({local->id, remote.amountCents});
        *local = remote;
    }
    // The user's authorised stakes the backend no longer lists were settled,
    // changed or taken back elsewhere: each takes what its row says.
    QStringList gone;
    for (const Stake &local : stakes) {
        const bool listed = std::any_of(fetched.cbegin(), fetched.cend(),
            [&local](const Stake &remote) { return sameId(remote.id, local.id); });
        if (!listed && local.status == StakeStatus::Authorized && sameId(local.userId, user)
            && !covered(local.id))
            gone.append(local.id);
    }
    saveStakes(stakes);
    for (const auto &[stakeId, amountCents] : newAmounts)
        emit stakeAmountChanged(stakeId, amountCents);
    for (const Stake &stake : endedHere)
        endLocally(stake);
    for (const QString &stakeId : gone) {
        Promise<Nothing> read;
        m_backendWork.track(read.future());
        m_backend.fetchStake(stakeId, user)
            .then(this, [this, stakeId, read](const Result<std::optional<Stake>, SupabaseServiceError> &row) {
                if (row)
                    takeRowState(stakeId, row.value());
                read.resolve(Nothing());
            });
    }
}

void StakeBook::takeRowState(const QString &stakeId, const std::optional<Stake> &row)
{
    editStake(stakeId, [&row](Stake &kept) {
        if (!row) {
            kept.status = StakeStatus::Removed;
            kept.resolvedAt = kept.resolvedAt.value_or(Clock::now());
            return;
        }
        kept.status = row->status;
        kept.amountCents = row->amountCents;
        kept.paymentIntentId = row->paymentIntentId;
        if (row->status != StakeStatus::Authorized)
            kept.resolvedAt = row->resolvedAt.value_or(kept.resolvedAt.value_or(Clock::now()));
    });
}

void StakeBook::takeSettledRow(const QString &stakeId, const Stake &row)
{
    if (!stake(stakeId)) {
        emit stakeAmountChanged(stakeId, row.amountCents);
        return;
    }
    editStake(stakeId, [&row](Stake &kept) {
        kept.amountCents = row.amountCents;
        kept.paymentIntentId = row.paymentIntentId;
    });
}

void StakeBook::updateStakeAmount(
    const QString &stakeId, qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    editStake(stakeId, [amountCents, &paymentIntentId](Stake &kept) {
        kept.amountCents = amountCents;
        // A real-money edit replaces the hold: the new one is what a later
        // release or charge must name.
        if (paymentIntentId)
            kept.paymentIntentId = paymentIntentId;
    });
}

void StakeBook::addStake(const Stake &stake)
{
    // Its row brings it at the next synchronisation.
    std::optional<QList<Stake>> read = loadStakesToChange();
    if (!read)
        return;
    QList<Stake> &stakes = *read;
    // A synchronisation may have brought the row in already.
    if (std::any_of(stakes.cbegin(), stakes.cend(),
            [&stake](const Stake &kept) { return sameId(kept.id, stake.id); }))
        return;
    stakes.append(stake);
    saveStakes(stakes);
}

void StakeBook::markStakeRemoved(const QString &stakeId)
{
    editStake(stakeId, [](Stake &kept) {
        kept.status = StakeStatus::Removed;
        kept.resolvedAt = Clock::now();
    });
}
