#include "services/StatisticsService.h"

#include "model/Id.h"
#include "model/Money.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseService.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

const QString kLocalUser = QStringLiteral("local");
const QString kCompleted = QStringLiteral("completed");
const QString kActive = QStringLiteral("active");
constexpr qint64 kDaySeconds = 86400;

// Names are ordered by Unicode code point after canonical normalisation
// (QString compares UTF-16 units, which puts characters beyond U+FFFF before
// U+E000…U+FFFF).
bool codePointLess(const QList<uint> &a, const QList<uint> &b)
{
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

} // namespace

StatisticsService::StatisticsService(SupabaseService &backend, StorageService &storage, QObject *parent)
    : QObject(parent)
    , m_storage(&storage)
    , m_backend(&backend)
{ }

StatisticsService::StatisticsService(StorageService &storage, QObject *parent)
    : QObject(parent)
    , m_storage(&storage)
    , m_backend(nullptr)
{ }

StatisticsService::~StatisticsService() = default;

QString StatisticsService::userId() const
{
    return m_storage->defaults().string(StorageService::Keys::userId).value_or(kLocalUser);
}

QList<SessionHistoryRecord> StatisticsService::loadHistory() const
{
    return m_storage->loadSessionHistory().value_or(QList<SessionHistoryRecord> {});
}

QList<Stake> StatisticsService::loadStakes() const
{
    return m_storage->loadStakes().value_or(QList<Stake> {});
}

std::optional<QString> StatisticsService::createHistoryRecord(const QString &sessionType,
    qint64 durationMinutes, const QStringList &blocklists, qint64 stakeAmountCents, bool stakeIsTrial)
{
    const QString user = userId();
    SessionHistoryRecord record;
    record.id = newId();
    record.userId = user;
    record.sessionType = sessionType;
    record.startedAt = Clock::now();
    record.durationMinutes = durationMinutes;
    record.status = kActive;
    record.blocklists = blocklists;
    record.stakeAmountCents = stakeAmountCents;
    record.stakeIsTrial = stakeIsTrial;

    if (!m_storage->appendHistory(record)) {
        Console::warning(
            QStringLiteral("StatisticsService: Failed to store the history record of a %1 session")
                .arg(sessionType));
        return std::nullopt;
    }

    if (user != kLocalUser && m_backend) {
        m_remoteWrites.enqueue(
            [this, record, user] { return settled(m_backend->insertSessionHistory(record, user)); });
    }
    return record.id;
}

void StatisticsService::recordSessionEnd(const QString &historyId, const QString &status)
{
    const bool changed = m_storage->updateHistory(historyId, status, Clock::now());
    const QString user = userId();
    if (user == kLocalUser || !m_backend)
        return;
    // A record the local store refused to change (it already ended with
    // another status, or is unknown) keeps its backend row as it is: sending
    // this status would overwrite the row, and the next synchronisation would
    // bring that status back into the local history.
    if (!changed) {
        Console::debug(
            QStringLiteral("StatisticsService: history record %1 unchanged; backend row left as it is")
                .arg(historyId));
        return;
    }
    m_remoteWrites.enqueue([this, historyId, status, user] {
        return settled(m_backend->updateSessionHistory(historyId, user, status));
    });
}

Future<Nothing> StatisticsService::syncFromBackend()
{
    Promise<Nothing> done;
    const auto stored = m_storage->defaults().string(StorageService::Keys::userId);
    if (!stored || *stored == kLocalUser || !m_backend) {
        done.resolve(Nothing());
        return done.future();
    }
    const QString user = *stored;
    const auto fail = [done](const SupabaseServiceError &error) {
        Console::warning(
            QStringLiteral("StatisticsService: Failed to sync from Supabase: ") + error.description());
        done.resolve(Nothing());
    };
    m_backend->fetchSessionHistory(user).then(this, [this, user, done, fail](const auto &history) {
        if (!history) {
            fail(history.error());
            return;
        }
        sendWhatTheBackendLacks(user, history.value());
        mergeHistory(history.value());
        const qsizetype sessions = history.value().size();
        m_backend->fetchResolvedStakes(user).then(this, [this, sessions, done, fail](const auto &stakes) {
            if (!stakes) {
                fail(stakes.error());
                return;
            }
            mergeStakes(stakes.value());
            Console::info(
                QStringLiteral("StatisticsService: Synced %1 sessions, %2 resolved stakes from Supabase")
                    .arg(sessions)
                    .arg(stakes.value().size()));
            done.resolve(Nothing());
        });
    });
    return done.future();
}

void StatisticsService::sendWhatTheBackendLacks(
    const QString &user, const QList<SessionHistoryRecord> &finishedRemotely)
{
    // The fetch holds every finished row of the user's. A finished local
    // record of theirs that is not among them lost its insert or its end
    // update (a quit, a sign-out or a failure cut it short), and no write
    // would send it again. It goes out after the writes still queued; the
    // insert leaves an existing row alone and the end moves only a row still
    // "active", so sending it twice changes nothing.
    QSet<QString> known;
    for (const SessionHistoryRecord &record : finishedRemotely)
        known.insert(record.id.toUpper());
    for (SessionHistoryRecord record : loadHistory()) {
        if (record.status == kActive || record.userId.compare(user, Qt::CaseInsensitive) != 0
            || known.contains(record.id.toUpper()))
            continue;
        // The row gets the record's own start and end, the end never before
        // the start.
        record.endedAt = std::max(record.startedAt, record.endedAt.value_or(Clock::now()));
        m_remoteWrites.enqueue(
            [this, record, user] { return settled(m_backend->insertSessionHistoryIfAbsent(record, user)); });
        m_remoteWrites.enqueue([this, record, user] {
            return settled(m_backend->finishActiveSessionHistory(
                record.id, user, record.status, record.startedAt, *record.endedAt));
        });
    }
}

void StatisticsService::mergeHistory(const QList<SessionHistoryRecord> &remote)
{
    // A record's trial flag never changes. A row without it (written before
    // the insert carried it, or null) reads as false: the local record's
    // flag stands, so a trial stake never turns into real money here.
    QSet<QString> trialIds;
    QHash<QString, SessionHistoryRecord> local;
    for (const SessionHistoryRecord &record : loadHistory()) {
        if (record.stakeIsTrial)
            trialIds.insert(record.id.toUpper());
        local.insert(record.id.toUpper(), record);
    }
    // A record never ends before it starts. A row that does (its start the
    // moment of a delayed insert, its end from before, as repairs once wrote
    // it) keeps the local copy's times, or without one ends when it starts.
    const auto endsBeforeItStarts = [](const SessionHistoryRecord &record) {
        return record.endedAt && *record.endedAt < record.startedAt;
    };
    QList<SessionHistoryRecord> merged = remote;
    for (SessionHistoryRecord &record : merged) {
        if (trialIds.contains(record.id.toUpper()))
            record.stakeIsTrial = true;
        if (!endsBeforeItStarts(record))
            continue;
        const auto own = local.constFind(record.id.toUpper());
        if (own != local.constEnd() && own->endedAt && !endsBeforeItStarts(*own)) {
            record.startedAt = own->startedAt;
            record.endedAt = own->endedAt;
        } else {
            record.endedAt = record.startedAt;
        }
    }
    m_storage->mergeById(StorageService::Keys::sessionHistory, merged);
}

void StatisticsService::mergeStakes(const QList<Stake> &remote)
{
    m_storage->mergeById(StorageService::Keys::stakes, remote);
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
    // Calendar days of the local zone, unlike the streak: the day before a
    // day is the one its first moment follows, so a date the zone skipped
    // (Samoa left out 30 December 2011) is no day of the chart.
    QList<QDateTime> starts {Clock::now().toLocalTime().date().startOfDay()};
    while (starts.size() < days)
        starts.prepend(starts.first().addMSecs(-1).toLocalTime().date().startOfDay());
    QHash<QString, qint64> minutes;
    for (const QDateTime &start : std::as_const(starts))
        minutes.insert(dayKey(start), 0);
    for (const SessionHistoryRecord &record : completedRecords()) {
        const auto found = minutes.find(dayKey(record.startedAt));
        if (found != minutes.end())
            *found += record.durationMinutes;
    }
    QList<DailyFocusMinutes> result;
    result.reserve(starts.size());
    for (const QDateTime &start : std::as_const(starts))
        result.append({start, minutes.value(dayKey(start))});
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
    return Money::wholeDollars(cents);
}

QString StatisticsService::formatPercent(double fraction)
{
    return Money::format("%.0f%%", fraction * 100.0);
}
