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
    // Asked first: a write that comes between is read at the next call.
    const UserDefaults::Revision revision
        = m_storage->defaults().revision(StorageService::Keys::sessionHistory);
    if (revision != m_historyRead) {
        m_history = m_storage->loadSessionHistory(m_historyStored).value_or(QList<SessionHistoryRecord> {});
        m_historyRead = revision;
    }
    return m_history;
}

QList<Stake> StatisticsService::loadStakes() const
{
    // As the history: thousands of resolved stakes are read at each showing.
    const UserDefaults::Revision revision = m_storage->defaults().revision(StorageService::Keys::stakes);
    if (revision != m_stakesRead) {
        m_stakes = m_storage->loadStakes().value_or(QList<Stake> {});
        m_stakesRead = revision;
    }
    return m_stakes;
}

QList<Stake> StatisticsService::storedStakes() const
{
    return loadStakes();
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
    tallyAside();

    if (user != kLocalUser && m_backend) {
        m_remoteWrites.enqueue(
            [this, record, user] { return settled(m_backend->insertSessionHistory(record, user)); });
    }
    return record.id;
}

void StatisticsService::recordSessionEnd(const QString &historyId, const QString &status)
{
    const bool changed = m_storage->updateHistory(historyId, status, Clock::now());
    if (changed)
        tallyAside();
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

void StatisticsService::recordStakeAmount(const QString &historyId, qint64 amountCents)
{
    bool changed = false;
    const bool written = m_storage->mergeById<SessionHistoryRecord>(
        StorageService::Keys::sessionHistory, [&](const QList<SessionHistoryRecord> &stored) {
            for (SessionHistoryRecord record : stored) {
                if (record.id != historyId || record.stakeAmountCents == amountCents)
                    continue;
                record.stakeAmountCents = amountCents;
                changed = true;
                return QList<SessionHistoryRecord> {record};
            }
            return QList<SessionHistoryRecord> {};
        });
    const QString user = userId();
    if (!written || !changed || user == kLocalUser || !m_backend)
        return;
    // Queued behind the record's insert, which it must not overtake.
    m_remoteWrites.enqueue([this, historyId, amountCents, user] {
        return settled(m_backend->updateSessionHistoryStake(historyId, user, amountCents));
    });
}

void StatisticsService::followSettlement(const QString &historyId, const QString &stakeId)
{
    SettlingStake settling;
    settling.id = historyId;
    settling.stakeId = stakeId;
    m_storage->mergeById(StorageService::Keys::settlingStakes, QList<SettlingStake> {settling});
}

void StatisticsService::recordSettledStakeAmount(const QString &stakeId, qint64 amountCents)
{
    for (const SettlingStake &settling : m_storage->loadSettlingStakes().value_or(QList<SettlingStake>())) {
        if (sameId(settling.stakeId, stakeId))
            recordStakeAmount(settling.id, amountCents);
    }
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
    m_backend->fetchSessionHistoryReply(user).then(this, [this, user, done](const auto &reply) {
        if (!reply) {
            failSync(reply.error(), done);
            return;
        }
        // What the merge writes is counted aside once it is written, not by
        // whoever reads the figures meanwhile.
        ++m_tallying;
        mergeHistory(user, reply.value()).then(this, [this, user, done](const auto &merged) {
            --m_tallying;
            tallyAside();
            if (!merged) {
                failSync(merged.error(), done);
                return;
            }
            sendToTheBackend(user, merged.value().lacking);
            pullStakes(user, merged.value(), done);
        });
    });
    return done.future();
}

void StatisticsService::sendToTheBackend(const QString &user, const QList<SessionHistoryRecord> &lacking)
{
    // It goes out after the writes still queued; the insert leaves an
    // existing row alone and the end moves only a row still "active", so
    // sending it twice changes nothing.
    for (SessionHistoryRecord record : lacking) {
        // Once until its answer: a sync that starts before the repair of the
        // one before it is answered finds the record lacking still.
        const QString queued = user + QLatin1Char('/') + idKey(record.id);
        if (m_repairsQueued.contains(queued))
            continue;
        m_repairsQueued.insert(queued);
        // The row gets the record's own start and end, the end never before
        // the start.
        record.endedAt = std::max(record.startedAt, record.endedAt.value_or(Clock::now()));
        m_remoteWrites.enqueue(
            [this, record, user] { return settled(m_backend->insertSessionHistoryIfAbsent(record, user)); });
        m_remoteWrites.enqueue([this, record, user, queued] {
            const Future<Nothing> answered = settled(m_backend->finishActiveSessionHistory(
                record.id, user, record.status, record.startedAt, *record.endedAt));
            answered.then(this, [this, queued](const Nothing &) { m_repairsQueued.remove(queued); });
            return answered;
        });
    }
}

template <typename T> Future<T> StatisticsService::onMergeThread(std::function<T()> work)
{
    Promise<T> answer;
    m_merges.async([this, work = std::move(work), answer]() mutable {
        // The promise is only ever touched on this object's thread.
        QMetaObject::invokeMethod(
            this, [answer = std::move(answer), value = work()] { answer.resolve(value); },
            Qt::QueuedConnection);
    });
    return answer.future();
}

Future<Result<StatisticsService::Merged, SupabaseServiceError>> StatisticsService::mergeHistory(
    const QString &user, const BackendClient::HttpReply &reply)
{
    // A history of thousands takes longer than a frame to parse and decode,
    // twice over (the reply's and the stored one), so it all runs on a
    // thread of its own, without holding the store; only the records that
    // change are written, in a short transaction (see
    // StorageService::mergeById).
    return onMergeThread<Result<Merged, SupabaseServiceError>>(
        [storage = m_storage, user, reply]() -> Result<Merged, SupabaseServiceError> {
            const auto remote = SupabaseService::decodeSessionHistory(reply);
            if (!remote)
                return remote.error();
            Merged merged;
            merged.sessions = remote.value().size();
            for (const SessionHistoryRecord &record : remote.value())
                merged.rowStakeAmounts.insert(idKey(record.id), record.stakeAmountCents);
            storage->mergeById<SessionHistoryRecord>(
                StorageService::Keys::sessionHistory, [&](const QList<SessionHistoryRecord> &stored) {
                    merged.lacking = whatTheBackendLacks(user, stored, remote.value());
                    return asMerged(stored, remote.value());
                });
            return merged;
        });
}

void StatisticsService::pullStakes(const QString &user, const Merged &merged, const Promise<Nothing> &done)
{
    m_backend->fetchResolvedStakesReply(user).then(this, [this, user, merged, done](const auto &reply) {
        if (!reply) {
            failSync(reply.error(), done);
            return;
        }
        // Thousands of resolved stakes take most of a frame to read: that is
        // done on the merges' thread. The merge stays here: the stake book
        // reads and saves the stakes on this thread, and a merge written in
        // between would be lost.
        onMergeThread<Result<QList<Stake>, SupabaseServiceError>>([reply = reply.value()] {
            return SupabaseService::decodeStakes(reply);
        }).then(this, [this, user, merged, done](const auto &stakes) {
            if (!stakes) {
                failSync(stakes.error(), done);
                return;
            }
            mergeStakes(stakes.value());
            followSettledStakes(user, stakes.value(), merged.rowStakeAmounts);
            tallyAside();
            Console::info(
                QStringLiteral("StatisticsService: Synced %1 sessions, %2 resolved stakes from Supabase")
                    .arg(merged.sessions)
                    .arg(stakes.value().size()));
            done.resolve(Nothing());
        });
    });
}

void StatisticsService::followSettledStakes(
    const QString &user, const QList<Stake> &resolved, const QHash<QString, qint64> &rowStakeAmounts)
{
    const QList<SettlingStake> settling = m_storage->loadSettlingStakes().value_or(QList<SettlingStake>());
    if (settling.isEmpty())
        return;
    // A settled row's amount never changes again: it is what was taken or
    // given back.
    QHash<QString, qint64> settledAt;
    for (const Stake &stake : resolved) {
        if (stake.status != StakeStatus::Authorized)
            settledAt.insert(idKey(stake.id), stake.amountCents);
    }
    QHash<QString, qint64> wanted;
    for (const SettlingStake &each : settling) {
        const auto amount = settledAt.constFind(idKey(each.stakeId));
        if (amount != settledAt.cend())
            wanted.insert(idKey(each.id), *amount);
    }
    // None of their stakes is settled yet.
    if (wanted.isEmpty())
        return;
    QSet<QString> followed;
    for (const SettlingStake &each : settling)
        followed.insert(idKey(each.id));
    QSet<QString> stored;
    QList<std::pair<QString, qint64>> changed;
    const bool written = m_storage->mergeById<SessionHistoryRecord>(
        StorageService::Keys::sessionHistory, [&](const QList<SessionHistoryRecord> &records) {
            stored.clear();
            changed.clear();
            QList<SessionHistoryRecord> updates;
            for (SessionHistoryRecord record : records) {
                const QString key = idKey(record.id);
                if (!followed.contains(key))
                    continue;
                stored.insert(key);
                const auto amount = wanted.constFind(key);
                if (amount == wanted.cend() || record.stakeAmountCents == *amount)
                    continue;
                record.stakeAmountCents = *amount;
                changed.append({record.id, *amount});
                updates.append(record);
            }
            return updates;
        });
    if (!written)
        return;
    // Followed still: a record whose stake is not settled yet, or whose row
    // does not show the settled amount yet (its write is on its way, or was
    // lost and is sent again at the next synchronisation).
    QList<SettlingStake> kept;
    for (const SettlingStake &each : settling) {
        const QString key = idKey(each.id);
        if (!stored.contains(key))
            continue;
        const auto amount = wanted.constFind(key);
        const auto row = rowStakeAmounts.constFind(key);
        if (amount != wanted.cend() && row != rowStakeAmounts.cend() && *row == *amount)
            continue;
        kept.append(each);
    }
    if (kept != settling)
        m_storage->saveSettlingStakes(kept);
    if (user == kLocalUser)
        return;
    for (const auto &[historyId, amountCents] : changed) {
        m_remoteWrites.enqueue([this, historyId, amountCents, user] {
            return settled(m_backend->updateSessionHistoryStake(historyId, user, amountCents));
        });
    }
}

void StatisticsService::failSync(const SupabaseServiceError &error, const Promise<Nothing> &done)
{
    Console::warning(
        QStringLiteral("StatisticsService: Failed to sync from Supabase: ") + error.description());
    done.resolve(Nothing());
}

QList<SessionHistoryRecord> StatisticsService::whatTheBackendLacks(const QString &user,
    const QList<SessionHistoryRecord> &stored, const QList<SessionHistoryRecord> &finishedRemotely)
{
    // The fetch holds every finished row of the user's. A finished local
    // record of theirs that is not among them lost its insert or its end
    // update (a quit, a sign-out or a failure cut it short), and no write
    // would send it again.
    QSet<QString> known;
    for (const SessionHistoryRecord &record : finishedRemotely)
        known.insert(idKey(record.id));
    QList<SessionHistoryRecord> lacking;
    for (const SessionHistoryRecord &record : stored) {
        if (record.status != kActive && record.userId.compare(user, Qt::CaseInsensitive) == 0
            && !known.contains(idKey(record.id)))
            lacking.append(record);
    }
    return lacking;
}

QList<SessionHistoryRecord> StatisticsService::asMerged(
    const QList<SessionHistoryRecord> &stored, const QList<SessionHistoryRecord> &remote)
{
    // A record's trial flag never changes. A row without it (written before
    // the insert carried it, or null) reads as false: the local record's
    // flag stands, so a trial stake never turns into real money here.
    QSet<QString> trialIds;
    QHash<QString, SessionHistoryRecord> local;
    for (const SessionHistoryRecord &record : stored) {
        if (record.stakeIsTrial)
            trialIds.insert(idKey(record.id));
        local.insert(idKey(record.id), record);
    }
    // A record never ends before it starts. A row that does (its start the
    // moment of a delayed insert, its end from before, as repairs once wrote
    // it) keeps the local copy's times, or without one ends when it starts.
    const auto endsBeforeItStarts = [](const SessionHistoryRecord &record) {
        return record.endedAt && *record.endedAt < record.startedAt;
    };
    QList<SessionHistoryRecord> merged = remote;
    for (SessionHistoryRecord &record : merged) {
        if (trialIds.contains(idKey(record.id)))
            record.stakeIsTrial = true;
        if (!endsBeforeItStarts(record))
            continue;
        const auto own = local.constFind(idKey(record.id));
        if (own != local.constEnd() && own->endedAt && !endsBeforeItStarts(*own)) {
            record.startedAt = own->startedAt;
            record.endedAt = own->endedAt;
        } else {
            record.endedAt = record.startedAt;
        }
    }
    return merged;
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
    return finishedOf(loadHistory());
}

QList<SessionHistoryRecord> StatisticsService::finishedOf(const QList<SessionHistoryRecord> &history)
{
    QList<SessionHistoryRecord> records = history;
    records.removeIf([](const SessionHistoryRecord &r) { return r.status == kActive; });
    return records;
}

double StatisticsService::completionRate() const
{
    return HistoryTally(loadHistory(), {}).completionRate();
}

int StatisticsService::currentStreak() const
{
    return HistoryTally(completedRecords(), {}).currentStreak(Clock::now()).value;
}

qint64 StatisticsService::stakesReturnedCents() const
{
    return HistoryTally({}, loadStakes()).stakesReturnedCents();
}

qint64 StatisticsService::stakesForfeitedCents() const
{
    return HistoryTally({}, loadStakes()).stakesForfeitedCents();
}

QList<DailyFocusMinutes> StatisticsService::dailyFocusMinutes(int days) const
{
    return HistoryTally(completedRecords(), {}).dailyFocusMinutes(Clock::now(), days).value;
}

QMap<QString, qint64> StatisticsService::sessionTypeCounts() const
{
    return HistoryTally(loadHistory(), {}).sessionTypeCounts();
}

QList<BlocklistUsage> StatisticsService::blocklistUsage() const
{
    return HistoryTally(loadHistory(), {}).blocklistUsage();
}

const StatisticsService::Counted *StatisticsService::counted()
{
    // A history of tens of thousands takes most of a second to read and
    // count: that is never done here, also before the first count is back.
    if ((!m_counted || m_counted->revision != revision()) && !isTallying())
        tallyAside();
    return m_counted ? &*m_counted : nullptr;
}

void StatisticsService::tallyAside()
{
    if (m_counted && m_counted->revision == revision()) {
        // Those that waited for a count read this one.
        emit tallied();
        return;
    }
    // A history of thousands takes longer than a frame to count.
    ++m_tallying;
    onMergeThread<Counted>([this] { return countStore(); }).then(this, [this](const Counted &counted) {
        --m_tallying;
        // Counts come back in the order they were made: this one is the
        // newest, also when the store moved since (another follows then).
        m_counted = counted;
        // What was read there need not be read here again.
        const Revision stored = revision();
        if (counted.revision.first == stored.first) {
            m_history = counted.history;
            m_historyStored = counted.stored;
            m_historyRead = stored.first;
        }
        if (counted.revision.second == stored.second) {
            m_stakes = counted.stakes;
            m_stakesRead = stored.second;
        }
        emit tallied();
    });
}

StatisticsService::Counted StatisticsService::countStore()
{
    const Revision stored = revision();
    const QList<SessionHistoryRecord> history
        = m_storage->loadSessionHistory(m_historyAside).value_or(QList<SessionHistoryRecord> {});
    const QList<Stake> stakes = m_storage->loadStakes().value_or(QList<Stake> {});
    HistoryTally tally(history, stakes);
    // A streak of years steps back through thousands of days.
    tally.countStreak(Clock::now());
    return {stored, std::move(tally), history, stakes, m_historyAside};
}

StatisticsService::Revision StatisticsService::revision() const
{
    const UserDefaults &defaults = m_storage->defaults();
    return {defaults.revision(StorageService::Keys::sessionHistory),
        defaults.revision(StorageService::Keys::stakes)};
}

QString StatisticsService::dayKey(const QDateTime &date)
{
    return HistoryTally::dayKey(date);
}

QString StatisticsService::formatDollars(qint64 cents)
{
    return Money::wholeDollars(cents);
}

QString StatisticsService::formatPercent(double fraction)
{
    return Money::format("%.0f%%", fraction * 100.0);
}
