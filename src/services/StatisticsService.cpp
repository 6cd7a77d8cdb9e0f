#include "services/StatisticsService.h"

#include "model/JsonCodec.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

namespace {

const QString kCompleted = QStringLiteral("completed");
const QString kActive = QStringLiteral("active");
constexpr qint64 kDaySeconds = 86400;

template <typename T>
QList<T> loadList(const QString &key)
{
    const auto data = UserDefaults::standard().data(key);
    if (!data)
        return {};
    const auto list = JsonCodec::listFromJson<T>(QJsonDocument::fromJson(*data).array());
    return list.value_or(QList<T> {});
}

// Names are ordered by Unicode code point after canonical normalisation
// (QString compares UTF-16 units, which puts characters beyond U+FFFF before
// U+E000…U+FFFF).
bool codePointLess(const QList<uint> &a, const QList<uint> &b)
{
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

QString formatted(const char *format, double value)
{
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromUtf8(buffer, std::clamp(length, 0, int(sizeof buffer) - 1));
}

} // namespace

StatisticsService &StatisticsService::shared()
{
    static StatisticsService service;
    return service;
}

StatisticsService::StatisticsService(QObject *parent)
    : QObject(parent)
{
}

StatisticsService::~StatisticsService() = default;

QList<SessionHistoryRecord> StatisticsService::loadHistory() const
{
    return loadList<SessionHistoryRecord>(QStringLiteral("tessarwind.sessionHistory"));
}

QList<Stake> StatisticsService::loadStakes() const
{
    return loadList<Stake>(QStringLiteral("tessarwind.stakes"));
}

QList<SessionHistoryRecord> StatisticsService::completedRecords() const
{
    QList<SessionHistoryRecord> records = loadHistory();
    records.removeIf([](const SessionHistoryRecord &r) { return r.status != kCompleted; });
    return records;
}

QList<SessionHistoryRecord> StatisticsService::finishedRecords() const
{
    QList<SessionHistoryRecord> records = loadHistory();
    records.removeIf([](const SessionHistoryRecord &r) { return r.status == kActive; });
    return records;
}

double StatisticsService::completionRate() const
{
    const QList<SessionHistoryRecord> finished = finishedRecords();
    if (finished.isEmpty())
        return 0.0;
    const auto completed = std::count_if(finished.cbegin(), finished.cend(),
                                         [](const SessionHistoryRecord &r) { return r.status == kCompleted; });
    return double(completed) / double(finished.size());
}

int StatisticsService::currentStreak() const
{
    const QList<SessionHistoryRecord> completed = completedRecords();
    if (completed.isEmpty())
        return 0;
    QSet<QString> keys;
    for (const SessionHistoryRecord &record : completed)
        keys.insert(dayKey(record.startedAt));

    // Steps of exactly one day of elapsed time, not calendar days, also
    // across a change of daylight-saving time.
    const QDateTime now = Clock::now();
    const bool today = keys.contains(dayKey(now));
    if (!today && !keys.contains(dayKey(now.addSecs(-kDaySeconds))))
        return 0;
    QDateTime cursor = today ? now : now.addSecs(-kDaySeconds);
    int streak = 0;
    while (keys.contains(dayKey(cursor))) {
        ++streak;
        cursor = cursor.addSecs(-kDaySeconds);
    }
    return streak;
}

qint64 StatisticsService::stakesReturnedCents() const
{
    qint64 sum = 0;
    for (const Stake &stake : loadStakes()) {
        const auto status = stake.status.value();
        if (!stake.isTrial
            && (status == StakeStatus::Returned || status == StakeStatus::Removed
                || status == StakeStatus::Cancelled))
            sum += stake.amountCents;
    }
    return sum;
}

qint64 StatisticsService::stakesForfeitedCents() const
{
    qint64 sum = 0;
    for (const Stake &stake : loadStakes()) {
        const auto status = stake.status.value();
        if (!stake.isTrial && (status == StakeStatus::Forfeited || status == StakeStatus::ForfeitedAbandoned))
            sum += stake.amountCents;
    }
    return sum;
}

QList<DailyFocusMinutes> StatisticsService::dailyFocusMinutes(int days) const
{
    if (days < 1)
        return {};
    // Calendar days, unlike the streak: each day of the chart is one date.
    const QDate today = Clock::now().toLocalTime().date();
    QList<QDate> dates;
    QHash<QString, qint64> minutes;
    for (int i = days - 1; i >= 0; --i) {
        const QDate date = today.addDays(-i);
        dates.append(date);
        minutes.insert(dayKey(date.startOfDay()), 0);
    }
    for (const SessionHistoryRecord &record : completedRecords()) {
        const auto found = minutes.find(dayKey(record.startedAt));
        if (found != minutes.end())
            *found += record.durationMinutes;
    }
    QList<DailyFocusMinutes> result;
    result.reserve(dates.size());
    for (const QDate &date : dates) {
        const QDateTime start = date.startOfDay();
        result.append({start, minutes.value(dayKey(start))});
    }
    return result;
}

QMap<QString, qint64> StatisticsService::sessionTypeCounts() const
{
    QMap<QString, qint64> counts {
        {QStringLiteral("focus"), 0},
        {QStringLiteral("scheduled"), 0},
        {QStringLiteral("repeating"), 0},
        {QStringLiteral("pomodoro"), 0},
    };
    for (const SessionHistoryRecord &record : finishedRecords())
        ++counts[record.sessionType];
    return counts;
}

QList<BlocklistUsage> StatisticsService::blocklistUsage() const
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
    for (const SessionHistoryRecord &record : finishedRecords()) {
        for (const QString &name : record.blocklists) {
            const QString normalised = name.normalized(QString::NormalizationForm_C);
            auto found = indexByNormalised.find(normalised);
            if (found == indexByNormalised.end()) {
                found = indexByNormalised.insert(normalised, entries.size());
                entries.append({name, normalised.toUcs4(), 0});
            }
            ++entries[*found].count;
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.count != b.count)
            return a.count > b.count;
        return codePointLess(a.codePoints, b.codePoints);
    });
    QList<BlocklistUsage> usage;
    usage.reserve(entries.size());
    for (const Entry &entry : entries)
        usage.append({entry.name, entry.count});
    return usage;
}

QString StatisticsService::dayKey(const QDateTime &date)
{
    const QDate local = date.toLocalTime().date();
    return QString::asprintf("%04d-%02d-%02d", local.year(), local.month(), local.day());
}

QString StatisticsService::formatDollars(qint64 cents)
{
    return formatted("$%.0f", double(cents) / 100.0);
}

QString StatisticsService::formatPercent(double fraction)
{
    return formatted("%.0f%%", fraction * 100.0);
}
