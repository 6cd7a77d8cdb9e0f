/*
 * Holds the user's blocklists in memory and storage and keeps them in step with the backend. Edits
 * replace the whole map, store it and queue a backend write for the list they touched.
 * syncWithBackend fetches the remote lists, merges them (or seeds the backend when it has none)
 * and sends every list back. It then syncs statistics, waits for the stake journal's recovery and
 * merges the active stakes. All backend writes pass through one ordered queue, and nothing is
 * written to the backend while no user id is stored.
 */
#include "app/BlocklistSync.h"

#include "app/StakeBook.h"
#include "app/StakeJournal.h"
#include "model/StorageService.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"

BlocklistSync::BlocklistSync(StorageService &storage, SupabaseService &backend, StatisticsService &statistics,
    StakeBook &stakes, StakeJournal &journal, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_backend(backend)
    , m_statistics(statistics)
    , m_stakes(stakes)
    , m_journal(journal)
    , m_blocklists(defaultBlocklists())
{
    // A first launch stores the built-in lists at once, so storage matches memory from the start.
    if (const std::optional<Blocklists> stored = m_storage.loadBlocklists())
        m_blocklists = *stored;
    else
        m_storage.saveBlocklists(m_blocklists);
}

void BlocklistSync::setBlocklists(const Blocklists &blocklists)
{
    // Equal maps emit nothing, so listeners hear only real changes.
    if (m_blocklists == blocklists)
        return;
    m_blocklists = blocklists;
    emit blocklistsChanged();
}

bool BlocklistSync::isBuiltInBlocklist(const QString &name)
{
    // deleteBlocklist refuses these names.
    return defaultBlocklistNames().contains(name);
}

Future<Nothing> BlocklistSync::syncWithBackend()
{
    const std::optional<QString> user = m_storage.defaults().string(StorageService::Keys::userId);
    // Without a stored user id nothing is fetched or tracked, and a ready future is returned.
    if (!user)
        return Future<Nothing>::ready(Nothing());
    const QString userId = *user;
    Promise<Nothing> done;
    // What earlier runs left in the stake journal goes first: the stakes
    // rows are read only once it has had its turn, so a row a placement left
    // behind is never taken for a stake.
    const Future<Nothing> journal = m_journal.recover(userId);

    // Runs in order: statistics from the backend, then the journal recovery started above, then
    // the active stakes. done resolves even when the stakes fetch fails.
    const auto syncStakes = [this, userId, done, journal] {
        m_statistics.syncFromBackend().then(this, [this, userId, done, journal](const Nothing &) {
            journal.then(this, [this, userId, done](const Nothing &) {
                m_backend.fetchActiveStakes(userId).then(
                    this, [this, done](const Result<QList<Stake>, SupabaseServiceError> &stakes) {
                        if (stakes)
                            m_stakes.mergeActiveStakes(
                                stakes.value(), [this](const QString &id) { return m_journal.placing(id); },
                                [this](const QString &id) { return m_journal.covers(id); },
                                [this](const Stake &stake) { m_journal.finishLocalEnd(stake); });
                        else
                            Console::warning(QStringLiteral("AppState: Failed to sync active stakes: ")
                                + stakes.error().description());
                        done.resolve(Nothing());
                    });
            });
        });
    };
    // isSynchronising stays true until done resolves, which is after the whole chain, stakes
    // included.
    m_syncs.track(done.future());

    m_backend.fetchBlocklists(userId).then(
        this, [this, userId, syncStakes](const Result<Blocklists, SupabaseServiceError> &fetched) {
            // A failed fetch leaves the local lists unsent but still goes on to the stakes.
            if (!fetched) {
                Console::warning(
                    QStringLiteral("AppState: Failed to sync blocklists: ") + fetched.error().description());
                syncStakes();
                return;
            }
            // An empty remote set is seeded from the local lists; count is taken before the sends,
            // so the log reports the number at seeding time.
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
            // After the merge every local list is sent, so remote lists gain sites only the local
            // copy had.
            sendBlocklists(userId, m_blocklists.keys())
                .then(this, [fetchedCount, syncStakes](const Nothing &) {
                    Console::info(QStringLiteral("AppState: Synced %1 blocklists from Supabase (merge-both)")
                                      .arg(fetchedCount));
                    syncStakes();
                });
        });
    return done.future();
}

void BlocklistSync::mergeBlocklists(const Blocklists &fetched)
{
    Blocklists merged = m_blocklists;
    // Remote-only lists are added, lists on both sides become their sorted union without
    // duplicates, and local-only lists stay. Example: local a=[x,y] and remote a=[y,z] give
    // a=[x,y,z].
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
    // Any built-in list missing from the merged map is restored.
    const Blocklists &builtIn = defaultBlocklists();
    for (auto list = builtIn.cbegin(); list != builtIn.cend(); ++list) {
        if (!merged.contains(list.key()))
            merged.insert(list.key(), list.value());
    }
    setBlocklistsAndSave(merged);
}

void BlocklistSync::setBlocklistsAndSave(const Blocklists &blocklists)
{
    setBlocklists(blocklists);
    // Stores m_blocklists, which equals the argument after setBlocklists.
    m_storage.saveBlocklists(m_blocklists);
}

void BlocklistSync::persistBlocklist(const QString &name)
{
    m_storage.saveBlocklists(m_blocklists);
    const std::optional<QString> user = m_storage.defaults().string(StorageService::Keys::userId);
    // Without a user only local storage is written.
    if (!user)
        return;
    // Its outcome is dropped (the next synchronisation sends every list again).
    queueBlocklistWrite(*user, name);
}

Future<Nothing> BlocklistSync::sendBlocklists(const QString &userId, const QStringList &names)
{
    for (const QString &name : names)
        queueBlocklistWrite(userId, name);
    Promise<Nothing> sent;
    // This marker queues behind the writes above, so sent resolves only after each of them has had
    // its turn.
    m_blocklistWrites.enqueue([sent] {
        sent.resolve(Nothing());
        return Future<Nothing>::ready(Nothing());
    });
    return sent.future();
}

void BlocklistSync::queueBlocklistWrite(const QString &userId, const QString &name)
{
    // Writes go one after another, each with the list as it stands when it is
    // sent: an edit made while a synchronisation sends the lists is not
    // overwritten by an older copy, and a list deleted meanwhile is not sent
    // back.
    m_blocklistWrites.enqueue([this, userId, name] {
        const auto list = m_blocklists.constFind(name);
        // A list deleted before its turn is skipped with a ready future, so the queue keeps
        // moving.
        if (list == m_blocklists.cend())
            return Future<Nothing>::ready(Nothing());
        // The entry's future comes from settled(...), so the next write starts once this upsert is
        // answered.
        return settled(m_backend.upsertBlocklist(userId, name, list.value()));
    });
}

void BlocklistSync::addSite(const QString &site, const QString &listName)
{
    const QString domain = site.toLower();
    Blocklists lists = m_blocklists;
    // operator[] creates an empty list for an unknown name.
    QStringList &list = lists[listName];
    if (list.contains(domain)) {
        setBlocklists(lists);
        return;
    }
    list.append(domain);
    setBlocklists(lists);
    persistBlocklist(listName);
}

bool BlocklistSync::createBlocklist(const QString &name, const QStringList &sites)
{
    // An existing name is refused without change; sites are lowercased, and duplicates among them
    // are kept.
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

bool BlocklistSync::deleteBlocklist(const QString &name)
{
    // Built-in lists refuse deletion. The backend delete joins the same queue behind any waiting
    // write of this list, and that write finds the list gone and skips.
    if (isBuiltInBlocklist(name))
        return false;
    Blocklists lists = m_blocklists;
    lists.remove(name);
    setBlocklistsAndSave(lists);
    if (const std::optional<QString> user = m_storage.defaults().string(StorageService::Keys::userId))
        m_blocklistWrites.enqueue(
            [this, userId = *user, name] { return settled(m_backend.deleteBlocklist(userId, name)); });
    return true;
}
