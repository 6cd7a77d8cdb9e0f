#pragma once

#include "model/HistoryFigures.h"
#include "model/HistoryTally.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "platform/Future.h"
#include "platform/Result.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class AppState;
class QObject;
class StatisticsService;

// The session history as the screens read it: the finished records, the
// statistics screen's figures and the pull of the backend's copy into the
// local store. The figures are kept between calls: the stored history and
// stakes are read again only when they changed, and what moves with the
// clock (the streak, the chart) is worked out again only when the day it
// depends on is over.
class SessionHistory final
{
public:
    explicit SessionHistory(AppState &state);

    // Pulls the user's finished history and resolved stakes into the local
    // store; never fails to the caller.
    Future<Nothing> synchronise();

    // What the statistics screen draws from, read at one time.
    struct Figures
    {
        qint64 completedCount = 0;
        qint64 completedMinutes = 0;
        double completionRate = 0;
        int currentStreak = 0;
        qint64 stakesReturnedCents = 0;
        qint64 stakesForfeitedCents = 0;
        // The last chartDays days, oldest first.
        QList<DailyFocusMinutes> days;
        QMap<QString, qint64> sessionTypeCounts;
        QList<BlocklistUsage> blocklistUsage;
    };

    QList<SessionHistoryRecord> finishedRecords() const;
    // Every stored stake, whatever its status.
    QList<Stake> storedStakes() const;
    // Moves whenever the stored history or stakes may have changed.
    using Revision = std::pair<UserDefaults::Revision, UserDefaults::Revision>;
    Revision revision() const;
    // Brings the figures up to the store and the clock; returns whether
    // they may have changed since the last call (true at the first).
    bool update(int chartDays);
    // Calls changed, in context, each time the store was counted aside (off
    // the main thread): update() then has the new figures.
    void whenCounted(QObject *context, const std::function<void()> &changed) const;
    // As of the last update().
    const Figures &figures() const { return m_figures; }

    // The screens' texts of amounts ("$12") and rates ("75%").
    static QString formatDollars(qint64 cents);
    static QString formatPercent(double fraction);

private:
    StatisticsService &m_statistics;
    // The revisions of the stored history and stakes last read.
    std::optional<Revision> m_read;
    HistoryTally m_tally;
    int m_chartDays = -1;
    // The span of times in which the figures that move with the clock hold.
    QDateTime m_validFrom;
    QDateTime m_validUntil;
    Figures m_figures;
};
