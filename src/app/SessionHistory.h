#pragma once

#include "model/HistoryFigures.h"
#include "model/SessionHistoryRecord.h"
#include "platform/Future.h"
#include "platform/Result.h"

#include <QList>
#include <QMap>
#include <QString>

class AppState;
class StatisticsService;

// The session history as the screens read it: the finished records and the
// statistics screen's figures, each computed afresh from the local store at
// every call, and the pull of the backend's copy into that store.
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
        QList<SessionHistoryRecord> completed;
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
    Figures figures(int chartDays) const;

    // The screens' texts of amounts ("$12") and rates ("75%").
    static QString formatDollars(qint64 cents);
    static QString formatPercent(double fraction);

private:
    StatisticsService &m_statistics;
};
