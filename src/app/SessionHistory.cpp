/*
 * Turns the statistics service's off-thread counts into the figures the statistics screen reads.
 * update() copies the count-based figures only when a new store revision has come back, and works
 * out the streak and chart again whenever the revision or the chart length changes, or the clock
 * leaves their span; whenCounted() tells a screen when to call update() again.
 */
#include "app/SessionHistory.h"

#include "app/AppState.h"
#include "platform/Clock.h"
#include "services/StatisticsService.h"

#include <algorithm>

SessionHistory::SessionHistory(AppState &state)
    : m_statistics(state.statistics())
{ }

Future<Nothing> SessionHistory::synchronise()
{
    return m_statistics.syncFromBackend();
}

void SessionHistory::whenCounted(QObject *context, const std::function<void()> &changed) const
{
    QObject::connect(&m_statistics, &StatisticsService::tallied, context, changed);
}

bool SessionHistory::update(int chartDays)
{
    // Until the count of the store as it is now is back, the figures of the
    // one before stay (StatisticsService::tallied).
    const StatisticsService::Counted *counted = m_statistics.counted();
    if (!counted)
        return false;
    const QDateTime now = Clock::now();
    // On the first count m_read is still empty, so stored is true and every figure is copied.
    const bool stored = counted->revision != m_read;
    // Nothing is redone only when the revision, the chart length and the span of the clock-bound
    // figures all still hold.
    if (!stored && chartDays == m_chartDays && m_validFrom <= now && now < m_validUntil)
        return false;
    if (stored) {
        m_read = counted->revision;
        m_tally = counted->tally;
        m_figures.completedCount = m_tally.completedCount();
        m_figures.completedMinutes = m_tally.completedMinutes();
        m_figures.completionRate = m_tally.completionRate();
        m_figures.stakesReturnedCents = m_tally.stakesReturnedCents();
        m_figures.stakesForfeitedCents = m_tally.stakesForfeitedCents();
        m_figures.sessionTypeCounts = m_tally.sessionTypeCounts();
        m_figures.blocklistUsage = m_tally.blocklistUsage();
    }
    const auto streak = m_tally.currentStreak(now);
    const auto days = m_tally.dailyFocusMinutes(now, chartDays);
    m_figures.currentStreak = streak.value;
    m_figures.days = days.value;
    m_chartDays = chartDays;
    // Both values hold only where their spans overlap: the later start and the earlier end.
    m_validFrom = std::max(streak.validFrom, days.validFrom);
    m_validUntil = std::min(streak.validUntil, days.validUntil);
    return true;
}

QString SessionHistory::formatDollars(qint64 cents)
{
    return StatisticsService::formatDollars(cents);
}

QString SessionHistory::formatPercent(double fraction)
{
    return StatisticsService::formatPercent(fraction);
}
