#pragma once

#include "model/HistoryFigures.h"
#include "model/HistoryTally.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/StorageService.h"
#include "platform/BackendClient.h"
#include "platform/Future.h"
#include "platform/OrderedWork.h"
#include "platform/Result.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseServiceError.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class SupabaseService;

// The session history: records written when sessions start and end, the
// backend's copy pulled into the local store, and the figures of the
// statistics screen. The screens' figures are counted off the main thread
// after each change of the store (and at launch) and kept with the revision
// they counted; the single figures below are computed afresh at each call
// from the local store, which is read and decoded again only once its
// revision moved. Main thread only.
class StatisticsService final : public QObject
{
    Q_OBJECT

public:
    // The backend is only reached while a user is signed in; both must
    // outlive the service.
    StatisticsService(SupabaseService &backend, StorageService &storage, QObject *parent = nullptr);
    // Figures of the local store only: nothing is sent or pulled.
    explicit StatisticsService(StorageService &storage, QObject *parent = nullptr);
    ~StatisticsService() override;
    Q_DISABLE_COPY_MOVE(StatisticsService)

    // History recording. The local store is written first and at once; the
    // backend copy follows in the background, only while signed in. Remote
    // history writes go out one at a time in the order they were started, so
    // a record's end update never overtakes its insert. A record the local
    // store could not take is not recorded at all: no id, nothing sent.
    std::optional<QString> createHistoryRecord(const QString &sessionType, qint64 durationMinutes,
        const QStringList &blocklists, qint64 stakeAmountCents, bool stakeIsTrial);
    void recordSessionEnd(const QString &historyId, const QString &status);
    // The record's stake amount becomes amountCents (its session's stake was
    // edited), here and in its backend row.
    void recordStakeAmount(const QString &historyId, qint64 amountCents);
    // The record's session ended and settles the stake. The amount the stake
    // is settled at may not be the one the session knew (another device may
    // have edited it meanwhile): what its settlement finds on the stakes row
    // (recordSettledStakeAmount), or a synchronisation brings, reaches the
    // record, here and in its backend row, until a synchronisation finds
    // that row at the settled amount.
    void followSettlement(const QString &historyId, const QString &stakeId);
    // The stake stands at amountCents now: the records of the ended sessions
    // that settle it take that amount.
    void recordSettledStakeAmount(const QString &stakeId, qint64 amountCents);
    // Pulls the user's finished history and resolved stakes into the local
    // store (replace by id or append; nothing is deleted), and sends the
    // backend the user's finished records it lacks or holds as "active".
    // Never fails to the caller: a failure is printed. Resolves when the
    // pull is over; the repairs go out with the other remote writes.
    Future<Nothing> syncFromBackend();
    // Remote history writes started and not yet answered (tests).
    bool hasPendingRemoteWrites() const { return m_remoteWrites.isBusy(); }
    // Settles once the remote history writes started so far are answered.
    OrderedWork &remoteWrites() { return m_remoteWrites; }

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
    // Every stored stake, whatever its status.
    QList<Stake> storedStakes() const;
    // Changes whenever the stored history or stakes may have changed, so a
    // screen reads them again only then.
    // (The history's, the stakes'.)
    using Revision = std::pair<UserDefaults::Revision, UserDefaults::Revision>;
    Revision revision() const;
    // Every figure of the stored history and stakes, counted aside (off the
    // main thread), with what was counted.
    struct Counted
    {
        Revision revision;
        HistoryTally tally;
        // Every record and every stake, as read for the count.
        QList<SessionHistoryRecord> history;
        QList<Stake> stakes;
        StorageService::HistoryRead stored;
    };
    // The last count made aside; none before the first is back. When the
    // store moved since, a count of it as it is now is started aside unless
    // one is under way (tallied() follows): nothing is counted here, however
    // long the history.
    const Counted *counted();
    // Counts the stored history and stakes aside (off the main thread),
    // unless the last count is of the store as it is; tallied() follows.
    // After a write or a merge of the history or stakes, and at launch, so
    // that a screen's first showing finds them counted.
    void tallyAside();
    bool isTallying() const { return m_tallying > 0; }
    // The records of history that are not "active", in order.
    static QList<SessionHistoryRecord> finishedOf(const QList<SessionHistoryRecord> &history);

    // "%04d-%02d-%02d" of the date in the local calendar and time zone.
    static QString dayKey(const QDateTime &date);
    // The screens' texts: "$%.0f" of cents / 100 and "%.0f%%" of
    // fraction × 100, rounded as C's printf rounds (half to even).
    static QString formatDollars(qint64 cents);
    static QString formatPercent(double fraction);

signals:
    // A count made aside is done: counted() has it.
    void tallied();

private:
    // The signed-in user's id, or "local".
    QString userId() const;
    // Queues the repair of the user's finished local records that the
    // backend lacks or still holds as "active".
    void sendToTheBackend(const QString &user, const QList<SessionHistoryRecord> &lacking);
    // What a merge of the backend's history did.
    struct Merged
    {
        // The records the backend sent.
        qsizetype sessions = 0;
        // The user's finished records the backend lacks.
        QList<SessionHistoryRecord> lacking;
        // The stake amounts of the finished rows, by idKey of their ids.
        QHash<QString, qint64> rowStakeAmounts;
    };
    // Reads the backend's history reply and merges it into the stored
    // history, both off the main thread; answers here. A reply that cannot
    // be read leaves the store as it is.
    Future<Result<Merged, SupabaseServiceError>> mergeHistory(
        const QString &user, const BackendClient::HttpReply &reply);
    // Pulls the resolved stakes into the store, the sync's last step.
    void pullStakes(const QString &user, const Merged &merged, const Promise<Nothing> &done);
    // The records of ended sessions whose stakes the backend lists settled
    // take the amounts they were settled at; each is followed no longer
    // once its row (rowStakeAmounts, by idKey of the record's id) shows it.
    void followSettledStakes(
        const QString &user, const QList<Stake> &resolved, const QHash<QString, qint64> &rowStakeAmounts);
    // Says why the sync failed and ends it.
    static void failSync(const SupabaseServiceError &error, const Promise<Nothing> &done);
    // Runs work on the merges' thread and answers here with its value.
    template <typename T> Future<T> onMergeThread(std::function<T()> work);
    static QList<SessionHistoryRecord> whatTheBackendLacks(const QString &user,
        const QList<SessionHistoryRecord> &stored, const QList<SessionHistoryRecord> &finishedRemotely);
    // The remote records as they go into the stored history.
    static QList<SessionHistoryRecord> asMerged(
        const QList<SessionHistoryRecord> &stored, const QList<SessionHistoryRecord> &remote);
    void mergeStakes(const QList<Stake> &remote);

    // Counts the store as it is. On the merges' thread only.
    Counted countStore();

    // The stored history, read again only when its revision moved.
    QList<SessionHistoryRecord> loadHistory() const;
    QList<Stake> loadStakes() const;

    StorageService *const m_storage;
    SupabaseService *m_backend;
    OrderedWork m_remoteWrites;
    // The repairs queued and not yet answered ("<user>/<idKey>").
    QSet<QString> m_repairsQueued;
    // The history as last read, and the revision it was read at.
    mutable std::optional<UserDefaults::Revision> m_historyRead;
    mutable QList<SessionHistoryRecord> m_history;
    // As stored: what changed since is all that is decoded again.
    mutable StorageService::HistoryRead m_historyStored;
    // The same of the stakes.
    mutable std::optional<UserDefaults::Revision> m_stakesRead;
    mutable QList<Stake> m_stakes;
    // The last count made aside, and those started and not yet back.
    std::optional<Counted> m_counted;
    int m_tallying = 0;
    // The history as the merges' thread last read it; touched there only.
    StorageService::HistoryRead m_historyAside;
    // The history merges' thread. Declared last, so it ends (after what is
    // queued) before anything it reaches goes.
    SerialQueue m_merges {"tw-history"};
};
