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

QList<SessionHistoryRecord> SessionHistory::finishedRecords() const
{
    return m_statistics.finishedRecords();
}

SessionHistory::Figures SessionHistory::figures(int chartDays) const
{
    Figures figures;
    figures.completed = m_statistics.completedRecords();
    figures.completionRate = m_statistics.completionRate();
    figures.currentStreak = m_statistics.currentStreak();
    figures.stakesReturnedCents = m_statistics.stakesReturnedCents();
    figures.stakesForfeitedCents = m_statistics.stakesForfeitedCents();
    figures.days = m_statistics.dailyFocusMinutes(chartDays);
    figures.sessionTypeCounts = m_statistics.sessionTypeCounts();
    figures.blocklistUsage = m_statistics.blocklistUsage();
    return figures;
}

QString SessionHistory::formatDollars(qint64 cents)
{
    return StatisticsService::formatDollars(cents);
}

QString SessionHistory::formatPercent(double fraction)
{
    return StatisticsService::formatPercent(fraction);
}
