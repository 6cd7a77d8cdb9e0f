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
// stakes are counted off the main thread (StatisticsService), and what moves
// with the clock (the streak, the chart) is worked out again only when the
// day it depends on is over. Until the first count is back there are no
// figures: isCounted() says so.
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

    // Brings the figures up to the last count of the store and the clock;
    // returns whether they may have changed since the last call. A store
    // that moved since its last count is counted aside: whenCounted() then
    // brings the figures of the new count.
    bool update(int chartDays);
    // Figures are there: a count of the store came back.
    bool isCounted() const { return m_read.has_value(); }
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
    // The revisions of the stored history and stakes last counted.
    std::optional<std::pair<UserDefaults::Revision, UserDefaults::Revision>> m_read;
    HistoryTally m_tally;
    int m_chartDays = -1;
    // The span of times in which the figures that move with the clock hold.
    QDateTime m_validFrom;
    QDateTime m_validUntil;
    Figures m_figures;
};
