#pragma once

#include "model/HistoryFigures.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The statistics of a session history and its stakes, counted once: the
// totals as they are, and per day what the figures that move with the clock
// (the streak, the chart) need, so asking those again costs a few look-ups,
// not a pass over the history.
class HistoryTally final
{
public:
    // Nothing recorded: zeros, and the four session types at 0.
    HistoryTally();
    HistoryTally(const QList<SessionHistoryRecord> &history, const QList<Stake> &stakes);

    // Over the records whose status is "completed".
    qint64 completedCount() const { return m_completedCount; }
    qint64 completedMinutes() const { return m_completedMinutes; }
    // Completed ones among those not "active"; 0 when there are none.
    double completionRate() const;
    // Real money only: trial stakes count in neither.
    qint64 stakesReturnedCents() const { return m_returnedCents; }
    qint64 stakesForfeitedCents() const { return m_forfeitedCents; }
    // Finished records per session type, the four types always there.
    const QMap<QString, qint64> &sessionTypeCounts() const { return m_typeCounts; }
    // Finished records per blocklist named, most first, ties by name.
    const QList<BlocklistUsage> &blocklistUsage() const { return m_usage; }

    // A figure that moves with the clock, and the span of times around the
    // one it was asked at in which it stays the same.
    template <typename T> struct AtTime
    {
        T value;
        QDateTime validFrom; // inclusive
        QDateTime validUntil; // exclusive
    };
    // Consecutive days with a completed session, ending today or yesterday,
    // stepping back by 86,400 seconds (not calendar days).
    AtTime<int> currentStreak(const QDateTime &now) const;
    // Counts the streak at now ahead, where a long one costs no one a wait:
    // currentStreak() answers from it while its day and the tally last.
    void countStreak(const QDateTime &now);
    // The days calendar days up to and including today, oldest first, each
    // with the minutes of the completed sessions started on it.
    AtTime<QList<DailyFocusMinutes>> dailyFocusMinutes(const QDateTime &now, int days) const;

    // "%04d-%02d-%02d" of the date in the local calendar and time zone.
    static QString dayKey(const QDateTime &date);

private:
    qint64 m_completedCount = 0;
    qint64 m_completedMinutes = 0;
    qint64 m_finishedCount = 0;
    qint64 m_returnedCents = 0;
    qint64 m_forfeitedCents = 0;
    QMap<QString, qint64> m_typeCounts;
    QList<BlocklistUsage> m_usage;
    // Completed minutes by the day key of their start; a key is there for
    // every day with a completed session, also of 0 minutes.
    QHash<QString, qint64> m_completedMinutesByDay;
    std::optional<AtTime<int>> m_streak;
};
