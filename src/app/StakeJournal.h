#pragma once

#include "app/SentStep.h"
#include "model/HoldAction.h"
#include "model/StakeOperation.h"
#include "model/StakeStatus.h"
#include "platform/Future.h"
#include "platform/PendingWork.h"
#include "platform/Result.h"
#include "services/SupabaseServiceError.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class AccountProfile;
class SessionManager;
class StakeBook;
class StorageService;
class SupabaseService;
struct Stake;

// Moves a stake's money as a protocol. Every operation (placing, editing,
// removing, settling) is an entry of the journal in the local store: an
// ordered list of steps (see StakeOperation), each stored as sent before its
// request goes out and as done once answered; a step is never sent when its
// record could not be stored. SentStep decides what each answer means: a
// refusal of a first send means the step was not carried out; no answer or a
// server error means it is unknown, and the very same request is sent again
// until its outcome is known. A journal that cannot be read decides nothing
// and takes no record.
//
// The stakes row decides a stake's fate: the user pays before the row
// change that grants and is paid after the row change that revokes; a row is
// never written back. A row change is made only while the row still says
// what this device last saw, and is recognisable as this device's when sent
// again (a placement's own row id, a status write's resolved_at). When the
// row has moved on elsewhere the stake takes the row's state, and a debit
// taken for the change is paid back. A session's end is a fact: its
// settlement settles the row as it stands while it is authorised.
//
// What a run leaves unfinished is run forward later: on a timer, at the next
// launch or synchronisation, per user. One stake's operations run one at a
// time, in the order they were asked for. No step is ever sent but for its
// own user, signed in. Main thread only.
//
// The running lives in StakeJournal.cpp, the steps of the stakes table in
// StakeJournalRows.cpp, those of the credits and the payment function in
// StakeJournalMoney.cpp, and what finishes earlier work in
// StakeJournalRecovery.cpp.
class StakeJournal final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StakeJournal)

public:
    // How a run ended.
    struct End
    {
        // The operation took effect: the stake was placed, the row names the
        // new amount, the removal or settlement is finished.
        bool applied = false;
        // The first failure met, when there was one.
        std::optional<SupabaseServiceError> error;
        // A rule refused the operation: the message for the screen.
        std::optional<QString> refusal;
    };

    StakeJournal(StorageService &storage, SupabaseService &backend, AccountProfile &account, StakeBook &book,
        SessionManager &sessions, PendingWork &backendWork, QObject *parent = nullptr);
    ~StakeJournal() override;

    // Writes the operation and runs it (after the stake's earlier operations).
    Future<End> start(const StakeOperation &operation);
    // Settles the stake of an ended session: its entry first, then the local
    // stake at once, then the backend in the background, with the stake's
    // current amount and hold. fallback is the session's own copy, for a
    // stake not stored here.
    void settle(const QString &stakeId, const Stake &fallback, HoldAction action, StakeStatus status);
    // A stake that ended here (settled or removed) whose row still says
    // authorised and that no entry covers: the row, then the money.
    void finishLocalEnd(const Stake &stake);
    // Runs forward, one after another, the user's operations that no run
    // carries out now.
    Future<Nothing> recover(const QString &userId);

    std::optional<StakeOperation> operation(const QString &id) const;
    // The stake is locked: an operation on it is running, waiting its turn
    // or unfinished (the screens show it busy).
    bool locksStake(const QString &stakeId) const;
    // An entry concerns the stake (it finishes what becomes of it).
    bool covers(const QString &stakeId) const;
    // The row is a placement's that has not yet made it a stake here.
    bool placing(const QString &stakeId) const;
    // Every run under way (sign-out and quit wait for these).
    PendingWork &runs() { return m_runs; }
    // Entries of the stored journal that could not be read at launch (kept
    // aside in the store).
    int unreadableEntries() const { return m_unreadable; }

signals:
    void stakeBusyChanged(const QString &stakeId);

private:
    enum class Mode
    {
        Live,
        Recovery
    };
    struct Run
    {
        QString id;
        Mode mode = Mode::Recovery;
        Promise<End> end;
        std::optional<SupabaseServiceError> error;
        std::optional<QString> refusal;
        // The step on its way was sent before, and that send's answer never
        // came: an error answer to this one does not say it was not made.
        bool resend = false;
    };
    using StepChange = std::function<void(StakeStep &)>;

    // --- running (StakeJournal.cpp) ---
    Future<End> begin(const StakeOperation &operation, Mode mode, bool stored = false);
    void run(const Run &run);
    // Takes the operation's next step, and the one after, until it is done
    // or a step fails.
    void advance(const Run &run);
    // A request's answer: done (and what it brought), not carried out (a
    // first send that never left or was refused), or unknown (no answer, a
    // server error, or any failure of a send after one whose answer never
    // came); SentStep decides, and whether and when it goes again.
    void answered(Run run, qsizetype index, const std::optional<SupabaseServiceError> &error,
        const StepChange &done = {});
    // The run stops; a placement or edit whose row change was never sent
    // pays its debits back now, anything else is left for a later run.
    void failed(Run run, const std::optional<SupabaseServiceError> &error,
        const std::optional<QString> &refusal = std::nullopt);
    // The step was refused for good (a 4xx that lasts): said once, what was
    // taken for the operation paid back, the entry ended and the stake free.
    void refusedForGood(Run run, const SupabaseServiceError &error);
    // The store refused a record, or the journal could not be read: nothing
    // more is sent until it takes them.
    void storeRefused(const Run &run);
    void finish(const Run &run, bool applied);
    void followLocally(const Run &run, const StakeOperation &op, qsizetype index);
    bool signedInAs(const QString &userId) const;
    // The stake's operations run one at a time: the next waits its turn.
    void lockStake(const QString &stakeId, bool locked);

    // --- the stored entries (StakeJournal.cpp); each answers whether the
    // store took it ---
    // Nothing when the journal could not be read.
    std::optional<QList<StakeOperation>> load() const;
    struct Found
    {
        std::optional<StakeOperation> operation;
        // The journal could not be read: gone or not, nothing tells.
        bool unread = false;
    };
    Found find(const QString &id) const;
    [[nodiscard]] bool store(const StakeOperation &op);
    [[nodiscard]] bool storeStep(const QString &id, qsizetype index, const StepChange &change);
    [[nodiscard]] bool forget(const QString &id);

    // --- the stakes table (StakeJournalRows.cpp) ---
    void insertRow(const Run &run, const StakeOperation &op, qsizetype index);
    void writeAmount(const Run &run, const StakeOperation &op, qsizetype index);
    void writeStatus(const Run &run, const StakeOperation &op, qsizetype index);
    // The answer to a conditional row write: the row as written, an error,
    // or nothing when it matched no row.
    void rowAnswered(const Run &sent, qsizetype index,
        const Result<std::optional<Stake>, SupabaseServiceError> &row, const QString &stakeId,
        const QString &userId);
    // A row write whose last send matched no row and whose row could not be
    // read then: the row is read again, nothing sent.
    void readRowAgain(const Run &run, const StakeOperation &op, qsizetype index);
    // A row write matched no row: the row as it is now decides.
    void rowNotAsSeen(const Run &run, qsizetype index, const std::optional<Stake> &row);
    // What the row, read again, shows of the step's write.
    static SentStep::Sign rowSign(
        const StakeOperation &op, const StakeStep &step, const std::optional<Stake> &row);
    // The row says just what this device last saw.
    static bool rowAsSeen(const StakeOperation &op, const std::optional<Stake> &row);
    // A trial amount write judged by the row's amount alone is said, with
    // the credits it would put wrong.
    static void sayAmountInferred(const StakeOperation &op, const StakeStep &step, bool made);
    // The insert made its row under another id than the one asked: the
    // stake takes that id.
    void takeRowId(const Run &run, qsizetype index, const QString &rowId);
    // The row moved on elsewhere: the stake takes its state, a debit taken
    // for the change is paid back.
    void movedOn(const Run &run, const std::optional<Stake> &row);
    // The stake stands as its row says (a row gone or resolved frees the
    // sessions that held it).
    void takeRow(const QString &stakeId, const std::optional<Stake> &row);
    // The hold this device last saw on the row (none for trial stakes).
    static std::optional<QString> seenHold(const StakeOperation &op);

    // --- credits and the payment function (StakeJournalMoney.cpp) ---
    void hold(const Run &run, const StakeOperation &op, qsizetype index);
    void moveCredits(const Run &run, const StakeOperation &op, qsizetype index);
    Future<Nothing> writeCredits(const Run &run, qsizetype index, int tries);
    Future<Nothing> creditsRead(
        const Run &run, qsizetype index, int tries, const Result<qint64, SupabaseServiceError> &balance);
    Future<Nothing> creditsWritten(const Run &run, qsizetype index, int tries, qint64 to,
        const Result<bool, SupabaseServiceError> &written);
    Future<bool> settleUnknownCredits(const QString &userId);
    Future<bool> repeatCreditWrite(const QString &operationId, qsizetype index);
    void settleHold(const Run &run, const StakeOperation &op, qsizetype index);
    // The balance another device may have changed, read again.
    void refreshBalance(const QString &userId);
    // "the trial credits are N cents too high" (or low): what an inference
    // puts wrong if it is wrong, as actual less due.
    static QString creditsOffBy(qint64 cents);

    // --- finishing earlier work (StakeJournalRecovery.cpp) ---
    // Whether a stake's end gives trial credits back.
    static bool refunds(const Stake &stake, StakeStatus status);
    // Runs the entry again later, waiting longer each time it is left
    // unfinished; each entry (and the profile, under an empty id) waits on
    // its own.
    void scheduleRetry(const QString &id = QString());
    void armRetry();
    void retryNow();
    Future<Nothing> recoverEntries(const QStringList &ids);

    StorageService &m_storage;
    SupabaseService &m_backend;
    AccountProfile &m_account;
    StakeBook &m_book;
    SessionManager &m_sessions;
    PendingWork &m_backendWork;
    PendingWork m_runs;
    // Operations a run carries out now.
    QSet<QString> m_running;
    // Stakes (lower-case ids) an operation runs on now, and the runs waiting
    // for their turn on each.
    QSet<QString> m_busyStakes;
    QHash<QString, QList<std::function<void()>>> m_waiting;
    // The stake each run locks.
    QHash<QString, QString> m_runStakes;
    int m_unreadable = 0;
    QTimer m_retry;
    struct RetryWait
    {
        int delayMs = 0;
        QDeadlineTimer due;
    };
    QHash<QString, RetryWait> m_retryWaits;
    // Said once until the store takes a record again.
    bool m_storeRefusalSaid = false;
    // Operations whose row write the backend refused without a reason,
    // said once each.
    QSet<QString> m_silentRefusals;
};
