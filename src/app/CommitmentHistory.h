#pragma once

#include "app/HistoryEntry.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"

#include <QList>
#include <QObject>

#include <optional>
#include <utility>

class StatisticsService;

// The commitment screen's history list, kept between its showings: built
// aside (off the main thread) from the history and stakes as the last count
// of the store read them, and built again only once the store moved. A
// showing asks with update(): the list is there at once when nothing changed
// since, or follows with built().
class CommitmentHistory final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommitmentHistory)

public:
    // The revisions of the stored history and stakes.
    using Revision = std::pair<UserDefaults::Revision, UserDefaults::Revision>;

    explicit CommitmentHistory(StatisticsService &statistics, QObject *parent = nullptr);
    ~CommitmentHistory() override;

    // Brings the list up to the store: nothing when it is built of the store
    // as it is; otherwise it is built aside once the store is counted, and
    // built() follows.
    void update();
    // A list is there, of the store as it was at some time.
    bool isBuilt() const { return m_builtAt.has_value(); }
    // The list is of the store as it is now.
    bool isCurrent() const;
    // The merged history, newest first (buildHistoryEntries).
    const QList<HistoryEntry> &entries() const { return m_entries; }
    // Lists built so far.
    int builds() const { return m_builds; }

signals:
    // A list built aside is in entries().
    void built();

private:
    StatisticsService &m_statistics;
    QList<HistoryEntry> m_entries;
    std::optional<Revision> m_builtAt;
    // The revision of the list being built aside.
    std::optional<Revision> m_building;
    // A showing asked for the list of the store as it is, not built yet.
    bool m_wanted = false;
    int m_builds = 0;
    // Declared last: it ends (after what is queued) before what it reaches.
    SerialQueue m_worker {"tw-entries"};
};
