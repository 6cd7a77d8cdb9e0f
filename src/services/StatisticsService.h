#pragma once

#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// One day of the focus chart: the start of the day in the local calendar and
// the minutes of the completed sessions that started on it.
struct DailyFocusMinutes
{
    QDateTime date;
    qint64 minutes = 0;

    bool operator==(const DailyFocusMinutes &) const = default;
};

// How many finished sessions named a blocklist.
struct BlocklistUsage
{
    QString name;
    qint64 count = 0;

    bool operator==(const BlocklistUsage &) const = default;
};

// The session history: records written when sessions start and end, the
// backend's copy pulled into the local store, and the figures of the
// statistics screen. Every figure is computed afresh from the local store at
// each call. Main thread only.
class StatisticsService final : public QObject
{
    Q_OBJECT

public:
    static StatisticsService &shared();

    explicit StatisticsService(QObject *parent = nullptr);
    ~StatisticsService() override;
    Q_DISABLE_COPY_MOVE(StatisticsService)

    // Figures.
    QList<SessionHistoryRecord> completedRecords() const;
    QList<SessionHistoryRecord> finishedRecords() const;
    double completionRate() const;
    int currentStreak() const;
    qint64 stakesReturnedCents() const;
    qint64 stakesForfeitedCents() const;
    QList<DailyFocusMinutes> dailyFocusMinutes(int days) const;
    QMap<QString, qint64> sessionTypeCounts() const;
    QList<BlocklistUsage> blocklistUsage() const;

    // "%04d-%02d-%02d" of the date in the local calendar and time zone.
    static QString dayKey(const QDateTime &date);
    // The screens' texts: "$%.0f" of cents / 100 and "%.0f%%" of
    // fraction × 100, rounded as C's printf rounds (half to even).
    static QString formatDollars(qint64 cents);
    static QString formatPercent(double fraction);

private:
    QList<SessionHistoryRecord> loadHistory() const;
    QList<Stake> loadStakes() const;
};
