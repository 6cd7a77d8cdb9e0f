#include "app/SessionHistory.h"

#include "app/AppState.h"
#include "services/StatisticsService.h"

SessionHistory::SessionHistory(AppState &state)
    : m_statistics(state.statistics())
{ }

Future<Nothing> SessionHistory::synchronise()
{
    return m_statistics.syncFromBackend();
}

QList<SessionHistoryRecord> SessionHistory::completedRecords() const
{
    return m_statistics.completedRecords();
}

QList<SessionHistoryRecord> SessionHistory::finishedRecords() const
{
    return m_statistics.finishedRecords();
}

double SessionHistory::completionRate() const
{
    return m_statistics.completionRate();
}

int SessionHistory::currentStreak() const
{
    return m_statistics.currentStreak();
}

qint64 SessionHistory::stakesReturnedCents() const
{
    return m_statistics.stakesReturnedCents();
}

qint64 SessionHistory::stakesForfeitedCents() const
{
    return m_statistics.stakesForfeitedCents();
}

QList<DailyFocusMinutes> SessionHistory::dailyFocusMinutes(int days) const
{
    return m_statistics.dailyFocusMinutes(days);
}

QMap<QString, qint64> SessionHistory::sessionTypeCounts() const
{
    return m_statistics.sessionTypeCounts();
}

QList<BlocklistUsage> SessionHistory::blocklistUsage() const
{
    return m_statistics.blocklistUsage();
}

QString SessionHistory::formatDollars(qint64 cents)
{
    return StatisticsService::formatDollars(cents);
}

QString SessionHistory::formatPercent(double fraction)
{
    return StatisticsService::formatPercent(fraction);
}
