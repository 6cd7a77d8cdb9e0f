#include "app/CommitmentHistory.h"

#include "services/StatisticsService.h"

#include <QMetaObject>

CommitmentHistory::CommitmentHistory(StatisticsService &statistics, QObject *parent)
    : QObject(parent)
    , m_statistics(statistics)
{
    // A count of the store that a showing waited for.
    connect(&m_statistics, &StatisticsService::tallied, this, [this] {
        if (m_wanted)
            update();
    });
}

CommitmentHistory::~CommitmentHistory() = default;

bool CommitmentHistory::isCurrent() const
{
    return m_builtAt && *m_builtAt == m_statistics.revision();
}

void CommitmentHistory::update()
{
    if (isCurrent()) {
        m_wanted = false;
        return;
    }
    m_wanted = true;
    // One build at a time: once it is back, the store is looked at again.
    if (m_building)
        return;
    // The history and stakes as a count read them off the main thread; a
    // count of the store as it is now follows when this one is older.
    const StatisticsService::Counted *counted = m_statistics.counted();
    if (!counted || counted->revision == m_builtAt)
        return;
    const Revision revision = counted->revision;
    m_building = revision;
    // Thousands of records take longer than a frame to merge and sort.
    m_worker.async([this, history = counted->history, stakes = counted->stakes, revision] {
        QList<HistoryEntry> entries = buildHistoryEntries(StatisticsService::finishedOf(history), stakes);
        QMetaObject::invokeMethod(
            this,
            [this, entries = std::move(entries), revision] {
                m_building.reset();
                m_entries = entries;
                m_builtAt = revision;
                ++m_builds;
                const bool wanted = m_wanted;
                m_wanted = false;
                emit built();
                // The store moved while this list was built.
                if (wanted && !isCurrent())
                    update();
            },
            Qt::QueuedConnection);
    });
}
