#pragma once

#include <QDateTime>
#include <QString>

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
