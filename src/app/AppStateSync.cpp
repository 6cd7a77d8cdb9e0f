// AppState: synchronisation with the backend, and the editing of blocklists
// and of the local stake list.

#include "app/AppState.h"

#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"

#include <memory>

Future<Nothing> AppState::syncWithBackend()
{
    const std::optional<QString> user = storage().defaults().string(StorageService::Keys::userId);
    if (!user)
        return Future<Nothing>::ready(Nothing());
    const QString userId = *user;
    Promise<Nothing> done;
    // What earlier runs left owed goes first, before the rows are read.
    settleOwedStakes();

    const auto syncStakes = [this, userId, done] {
        statistics().syncFromBackend().then(this, [this, userId, done](const Nothing &) {
            backend().fetchActiveStakes(userId).then(
                this, [this, done](const Result<QList<Stake>, SupabaseServiceError> &stakes) {
                    if (stakes)
                        mergeActiveStakes(stakes.value());
                    else
                        Console::warning(QStringLiteral("AppState: Failed to sync active stakes: ")
                            + stakes.error().description());
                    done.resolve(Nothing());
                });
        });
    };
    m_syncs.track(done.future());

    backend().fetchBlocklists(userId).then(
        this, [this, userId, syncStakes](const Result<Blocklists, SupabaseServiceError> &fetched) {
            if (!fetched) {
                Console::warning(
                    QStringLiteral("AppState: Failed to sync blocklists: ") + fetched.error().description());
                syncStakes();
                return;
            }
            if (fetched.value().isEmpty()) {
                const qsizetype count = m_blocklists.size();
                sendBlocklists(userId, m_blocklists.keys()).then(this, [count, syncStakes](const Nothing &) {
                    Console::info(QStringLiteral("AppState: Seeded %1 blocklists to Supabase").arg(count));
                    syncStakes();
                });
                return;
            }
            mergeBlocklists(fetched.value());
            const qsizetype fetchedCount = fetched.value().size();
            sendBlocklists(userId, m_blocklists.keys())
                .then(this, [fetchedCount, syncStakes](const Nothing &) {
                    Console::info(QStringLiteral("AppState: Synced %1 blocklists from Supabase (merge-both)")
                                      .arg(fetchedCount));
                    syncStakes();
                });
        });
    return done.future();
}

void AppState::mergeBlocklists(const Blocklists &fetched)
{
    Blocklists merged = m_blocklists;
    for (auto remote = fetched.cbegin(); remote != fetched.cend(); ++remote) {
        const auto local = merged.find(remote.key());
        if (local == merged.end()) {
            merged.insert(remote.key(), remote.value());
            continue;
        }
        QStringList both = local.value() + remote.value();
        both.removeDuplicates();
        both.sort();
        local.value() = both;
    }
    const Blocklists &builtIn = defaultBlocklists();
    for (auto list = builtIn.cbegin(); list != builtIn.cend(); ++list) {
        if (!merged.contains(list.key()))
            merged.insert(list.key(), list.value());
    }
    setBlocklistsAndSave(merged);
}

void AppState::mergeActiveStakes(const QList<Stake> &fetched)
{
    QList<Stake> stakes = loadStakes();
    for (const Stake &remote : fetched) {
        // The backend may write ids in another letter case.
        const auto local = std::find_if(stakes.begin(), stakes.end(),
            [&remote](const Stake &stake) { return stake.id.compare(remote.id, Qt::CaseInsensitive) == 0; });
        if (local == stakes.end()) {
            stakes.append(remote);
            continue;
        }
        // A stake settled here whose row still says "authorized" stays
        // settled. What is still owed for it (the payment action, the refund,
        // the row) is sent by settleOwedStakes, in that order; with nothing
        // owed only the row's update can be missing, and it is sent again.
        if (local->status != StakeStatus::Authorized && remote.status == StakeStatus::Authorized) {
            if (!owedStakeAction(local->id))
                m_pendingWork.track(settled(updateStakeRow(local->id, userId(), local->status)));
            continue;
        }
        *local = remote;
    }
    saveStakes(stakes);
}

void AppState::setBlocklistsAndSave(const Blocklists &blocklists)
{
    setBlocklists(blocklists);
    storage().saveBlocklists(m_blocklists);
}

void AppState::persistBlocklist(const QString &name)
{
    storage().saveBlocklists(m_blocklists);
    const std::optional<QString> user = storage().defaults().string(StorageService::Keys::userId);
    if (!user)
        return;
    // Its outcome is dropped (the next synchronisation sends every list again).
    queueBlocklistWrite(*user, name);
}

Future<Nothing> AppState::sendBlocklists(const QString &userId, const QStringList &names)
{
    for (const QString &name : names)
        queueBlocklistWrite(userId, name);
    Promise<Nothing> sent;
    m_blocklistWrites.enqueue([sent] {
        sent.resolve(Nothing());
        return Future<Nothing>::ready(Nothing());
    });
    return sent.future();
}

void AppState::queueBlocklistWrite(const QString &userId, const QString &name)
{
    // Writes go one after another, each with the list as it stands when it is
    // sent: an edit made while a synchronisation sends the lists is not
    // overwritten by an older copy, and a list deleted meanwhile is not sent
    // back.
    m_blocklistWrites.enqueue([this, userId, name] {
        const auto list = m_blocklists.constFind(name);
        if (list == m_blocklists.cend())
            return Future<Nothing>::ready(Nothing());
        return settled(backend().upsertBlocklist(userId, name, list.value()));
    });
}

void AppState::addSite(const QString &site, const QString &listName)
{
    const QString domain = site.toLower();
    Blocklists lists = m_blocklists;
    QStringList &list = lists[listName];
    if (list.contains(domain)) {
        setBlocklists(lists);
        return;
    }
    list.append(domain);
    setBlocklists(lists);
    persistBlocklist(listName);
}

bool AppState::createBlocklist(const QString &name, const QStringList &sites)
{
    if (m_blocklists.contains(name))
        return false;
    QStringList domains;
    for (const QString &site : sites)
        domains.append(site.toLower());
    Blocklists lists = m_blocklists;
    lists.insert(name, domains);
    setBlocklists(lists);
    persistBlocklist(name);
    return true;
}

bool AppState::deleteBlocklist(const QString &name)
{
    if (isBuiltInBlocklist(name))
        return false;
    Blocklists lists = m_blocklists;
    lists.remove(name);
    setBlocklistsAndSave(lists);
    if (const std::optional<QString> user = storage().defaults().string(StorageService::Keys::userId))
        m_blocklistWrites.enqueue(
            [this, userId = *user, name] { return settled(backend().deleteBlocklist(userId, name)); });
    return true;
}

void AppState::updateStakeAmount(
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

void AppState::addStake(const Stake &stake)
{
    QList<Stake> stakes = loadStakes();
    stakes.append(stake);
    saveStakes(stakes);
}

void AppState::markStakeRemoved(const QString &stakeId)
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
