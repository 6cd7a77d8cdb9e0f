#pragma once

#include "model/Blocklists.h"
#include "platform/Future.h"
#include "platform/OrderedWork.h"
#include "platform/PendingWork.h"

#include <QObject>
#include <QString>
#include <QStringList>

class StakeBook;
class StakeJournal;
class StatisticsService;
class StorageService;
class SupabaseService;

// The user's blocklists, their editing, and the synchronisation of the local
// state with the backend: the blocklists both ways, the statistics and the
// stakes from it. Writes to the backend go one after another. Main thread only.
class BlocklistSync final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BlocklistSync)

public:
    // Starts from the stored blocklists, or stores the built-in ones.
    BlocklistSync(StorageService &storage, SupabaseService &backend, StatisticsService &statistics,
        StakeBook &stakes, StakeJournal &journal, QObject *parent = nullptr);

    const Blocklists &blocklists() const { return m_blocklists; }
    // The blocklist screen's change in place (saved by persistBlocklist).
    void setBlocklists(const Blocklists &blocklists);
    // Replaces the lists and stores them (not sent to the backend).
    void setBlocklistsAndSave(const Blocklists &blocklists);
    static bool isBuiltInBlocklist(const QString &name);

    Future<Nothing> syncWithBackend();
    // Whether a synchronisation is under way.
    bool isSynchronising() const { return m_syncs.count() > 0; }
    void mergeBlocklists(const Blocklists &fetched);
    void persistBlocklist(const QString &name);
    void addSite(const QString &site, const QString &listName);
    bool createBlocklist(const QString &name, const QStringList &sites);
    bool deleteBlocklist(const QString &name);

signals:
    void blocklistsChanged();

private:
    // The lists named, each written to the backend in turn; settles once all
    // were answered.
    Future<Nothing> sendBlocklists(const QString &userId, const QStringList &names);
    // Writes the list as it stands when its turn comes (none when it no
    // longer exists).
    void queueBlocklistWrite(const QString &userId, const QString &name);

    StorageService &m_storage;
    SupabaseService &m_backend;
    StatisticsService &m_statistics;
    StakeBook &m_stakes;
    StakeJournal &m_journal;
    Blocklists m_blocklists;
    // Blocklist writes to the backend, one after another.
    OrderedWork m_blocklistWrites;
    PendingWork m_syncs;
};
