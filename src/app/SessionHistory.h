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

    QList<SessionHistoryRecord> completedRecords() const;
    QList<SessionHistoryRecord> finishedRecords() const;
    double completionRate() const;
    int currentStreak() const;
    qint64 stakesReturnedCents() const;
    qint64 stakesForfeitedCents() const;
    QList<DailyFocusMinutes> dailyFocusMinutes(int days) const;
    QMap<QString, qint64> sessionTypeCounts() const;
    QList<BlocklistUsage> blocklistUsage() const;

    // The screens' texts of amounts ("$12") and rates ("75%").
    static QString formatDollars(qint64 cents);
    static QString formatPercent(double fraction);

private:
    StatisticsService &m_statistics;
};
