#include "model/HistoryTally.h"

#include "model/StakeStatus.h"
#include "platform/LocalZone.h"

#include <algorithm>

namespace {

const QString kCompletedStatus = QStringLiteral("completed");
const QString kActiveStatus = QStringLiteral("active");
constexpr qint64 kDaySeconds = 86400;

// Names are ordered by Unicode code point after canonical normalisation
// (QString compares UTF-16 units, which puts characters beyond U+FFFF before
// U+E000…U+FFFF).
bool codePointLess(const QList<uint> &a, const QList<uint> &b)
{
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

// The local day that holds time, as the span of times in it.
std::pair<QDateTime, QDateTime> localDay(const QDateTime &time)
{
    const QDate date = LocalZone::date(time);
    return {LocalZone::startOfDay(date), LocalZone::startOfDay(date.addDays(1))};
}

} // namespace

HistoryTally::HistoryTally()
    : HistoryTally({}, {})
{ }

HistoryTally::HistoryTally(const QList<SessionHistoryRecord> &history, const QList<Stake> &stakes)
    : m_typeCounts {
        {QStringLiteral("focus"), 0},
        {QStringLiteral("scheduled"), 0},
        {QStringLiteral("repeating"), 0},
        {QStringLiteral("pomodoro"), 0},
    }
{
    // Names that are canonically equivalent count as one name, shown as it
    // was first met.
    struct Entry
    {
        QString name;
        QList<uint> codePoints;
        qint64 count = 0;
    };
    QList<Entry> entries;
    QHash<QString, qsizetype> indexByNormalised;
    // A name is spelt the same in most records: normalised once per spelling.
    QHash<QString, qsizetype> indexByName;
    // The day key of each start, reused: a few sessions a day share one.
    QHash<QDate, QString> keys;
    for (const SessionHistoryRecord &record : history) {
        if (record.status == kActiveStatus)
            continue;
        ++m_finishedCount;
        ++m_typeCounts[record.sessionType];
        for (const QString &name : record.blocklists) {
            auto spelt = indexByName.constFind(name);
            if (spelt == indexByName.cend()) {
                const QString normalised = name.normalized(QString::NormalizationForm_C);
                auto found = indexByNormalised.find(normalised);
                if (found == indexByNormalised.end()) {
                    found = indexByNormalised.insert(normalised, entries.size());
                    entries.append({name, normalised.toUcs4(), 0});
                }
                spelt = indexByName.insert(name, *found);
            }
            ++entries[*spelt].count;
        }
        if (record.status != kCompletedStatus)
            continue;
        ++m_completedCount;
        m_completedMinutes += record.durationMinutes;
        const QDate day = LocalZone::date(record.startedAt);
        auto key = keys.find(day);
        if (key == keys.end())
            key = keys.insert(day, dayKey(record.startedAt));
        m_completedMinutesByDay[*key] += record.durationMinutes;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.count != b.count)
            return a.count > b.count;
        return codePointLess(a.codePoints, b.codePoints);
    });
    m_usage.reserve(entries.size());
    for (const Entry &entry : std::as_const(entries))
        m_usage.append({entry.name, entry.count});

    for (const Stake &stake : stakes) {
        if (stake.isTrial)
            continue;
        switch (stake.status.value()) {
        case StakeStatus::Returned:
        case StakeStatus::Removed:
        case StakeStatus::Cancelled:
            m_returnedCents += stake.amountCents;
            break;
        case StakeStatus::Forfeited:
        case StakeStatus::ForfeitedAbandoned:
            m_forfeitedCents += stake.amountCents;
            break;
        default:
            break;
        }
    }
}

double HistoryTally::completionRate() const
{
    if (m_finishedCount == 0)
        return 0.0;
    return double(m_completedCount) / double(m_finishedCount);
}

void HistoryTally::countStreak(const QDateTime &now)
{
    m_streak.reset(); // counted afresh, not answered from the last count
    m_streak = currentStreak(now);
}

HistoryTally::AtTime<int> HistoryTally::currentStreak(const QDateTime &asked) const
{
    if (m_streak && m_streak->validFrom <= asked && asked < m_streak->validUntil)
        return *m_streak;
    // Stepped in UTC: each step of a local time has the C library read the
    // zone again, thousands of times over for a streak of years.
    const QDateTime now = asked.toUTC();
    // Every day key looked at stays the same while its moment stays within
    // its local day: the streak holds for as long as all of them do.
    AtTime<int> streak {0, {}, {}};
    const auto completedOn = [this, &now, &streak](qint64 daysBack) {
        const QDateTime moment = now.addSecs(-daysBack * kDaySeconds);
        const auto [start, end] = localDay(moment);
        const QDateTime from = now.addMSecs(-start.msecsTo(moment));
        const QDateTime until = now.addMSecs(moment.msecsTo(end));
        const bool first = !streak.validFrom.isValid();
        streak.validFrom = first ? from : std::max(streak.validFrom, from);
        streak.validUntil = first ? until : std::min(streak.validUntil, until);
        return m_completedMinutesByDay.contains(dayKey(moment));
    };
    // Steps of exactly one day of elapsed time, not calendar days, also
    // across a change of daylight-saving time. A streak that reached
    // yesterday still counts today.
    qint64 back = completedOn(0) ? 0 : 1;
    while (completedOn(back)) {
        ++streak.value;
        ++back;
    }
    return streak;
}

HistoryTally::AtTime<QList<DailyFocusMinutes>> HistoryTally::dailyFocusMinutes(
    const QDateTime &now, int days) const
{
    const auto [today, tomorrow] = localDay(now);
    AtTime<QList<DailyFocusMinutes>> chart {{}, today, tomorrow};
    if (days < 1)
        return chart;
    // Calendar days of the local zone, unlike the streak: the day before a
    // day is the one its first moment follows, so a date the zone skipped
    // (Samoa left out 30 December 2011) is no day of the chart.
    QList<QDateTime> starts {today};
    while (starts.size() < days)
        starts.prepend(LocalZone::startOfDay(LocalZone::date(starts.first().addMSecs(-1))));
    chart.value.reserve(starts.size());
    for (const QDateTime &start : std::as_const(starts))
        chart.value.append({start, m_completedMinutesByDay.value(dayKey(start))});
    return chart;
}

QString HistoryTally::dayKey(const QDateTime &date)
{
    const QDate local = LocalZone::date(date);
    return QString::asprintf("%04d-%02d-%02d", local.year(), local.month(), local.day());
}
