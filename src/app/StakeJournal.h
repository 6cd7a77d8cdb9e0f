#pragma once

#include "model/HoldAction.h"
#include "model/StakeOperation.h"
#include "model/StakeStatus.h"
#include "platform/Future.h"
#include "platform/PendingWork.h"
#include "platform/Result.h"
#include "services/SupabaseServiceError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class AccountProfile;
class SessionManager;
class StakeBook;
class StorageService;
class SupabaseService;

// Moves a stake's money as a protocol. Every operation (placing, editing,
// removing, settling) is an entry of the journal in the local store: an
// ordered list of steps (see StakeOperation), each written there as sent
// before its request goes out and as done once answered. An error answer
// means the step was not carried out; no answer means it is unknown, and the
// very same request is sent again until its outcome is known.
//
// The stakes row decides a stake's fate: a row is written only while it
// still says what this device last saw, and money moves only after this
// device's row write took effect. When the row has moved on elsewhere, the
// stake takes the row's state and no money moves.
//
// A placement or an edit that fails before it is finished is taken back at
// once; the next launch or synchronisation finishes or takes back whatever is
// left, in order, per user. One stake's operations run one at a time, in the
// order they were asked for. No step is ever sent but for its own user,
// signed in. Main thread only.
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
    // Settles the stake of an ended session: locally at once, with the
    // backend in the background, with the stake's current amount and hold.
    // fallback is the session's own copy, for a stake not stored here.
    void settle(const QString &stakeId, const Stake &fallback, HoldAction action, StakeStatus status);
    // Finishes or takes back, one after another, the user's operations that
    // no run holds now.
    Future<Nothing> recover(const QString &userId);

    std::optional<StakeOperation> operation(const QString &id) const;
    // An operation on the stake is running or waiting its turn, an edit is
    // unfinished, or a removal has not yet taken the stake away here.
    bool holdsStake(const QString &stakeId) const;
    // A settlement or removal of the stake is still to finish.
    bool settles(const QString &stakeId) const;
    // Whether the row may be one a placement made and has not yet named: the
    // user's, of its amount, kind and hold, named by no stake here and no
    // other operation, created while its insert was on its way.
    bool mayOwnRow(const Stake &row) const;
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
    };
    using Change = std::function<void(StakeOperation &)>;
    using StepChange = std::function<void(StakeStep &)>;

    Future<End> begin(const StakeOperation &operation, Mode mode);
    void run(const Run &run);
    // Takes the operation's next step, and the one after, until it is done
    // or a step fails.
    void advance(const Run &run);
    void failed(Run run, const std::optional<SupabaseServiceError> &error,
        const std::optional<QString> &refusal = std::nullopt);
    void finish(const Run &run, bool applied);
    // The row had moved on elsewhere: the stake takes its state, and what
    // the operation did is taken back or left.
    void movedOn(const Run &run, const std::optional<Stake> &row);
    bool signedInAs(const QString &userId) const;

    // The steps.
    void hold(const Run &run, const StakeOperation &op, qsizetype index);
    void insertRow(const Run &run, const StakeOperation &op, qsizetype index);
    void claimRow(const Run &run, const StakeOperation &op, qsizetype index);
    // Whether row can be the one op's insert made: the user's, of its
    // amount, kind and hold, created while the insert was on its way, named
    // by no stake here and no other operation.
    bool placementMayOwn(const StakeOperation &op, const StakeStep &insert, const Stake &row) const;
    void writeRow(const Run &run, const StakeOperation &op, qsizetype index);
    // The row says what the step asked.
    void rowWritten(const Run &run, qsizetype index);
    void deleteRow(const Run &run, const StakeOperation &op, qsizetype index);
    void moveCredits(const Run &run, const StakeOperation &op, qsizetype index);
    void settleHold(const Run &run, const StakeOperation &op, qsizetype index);
    void followLocally(const Run &run, const StakeOperation &op, qsizetype index);
    // A request's answer: done (and what it brought), not carried out (an
    // error answer), or unknown (no answer).
    void answered(const Run &run, qsizetype index, const std::optional<SupabaseServiceError> &error,
        const StepChange &done = {});

    // Credits: a change computed on the balance read now, and a write whose
    // answer never came, sent again as it was.
    Future<Nothing> writeCredits(const Run &run, qsizetype index, int tries);
    Future<bool> settleUnknownCredits(const QString &userId);
    Future<bool> repeatCreditWrite(const QString &operationId, bool inUndo, qsizetype index);

    // The row as this device expects it before the step at index.
    struct RowSeen
    {
        qint64 amountCents = 0;
        std::optional<QString> paymentIntentId;
    };
    RowSeen expectedBefore(const StakeOperation &op, qsizetype index) const;
    // Starts taking the operation back.
    void takeBack(StakeOperation &op) const;

    QList<StakeOperation> load() const;
    void save(const StakeOperation &op);
    void update(const QString &id, const Change &change);
    void updateStep(const QString &id, qsizetype index, const StepChange &change);
    void forget(const QString &id);
    // The stake's operations run one at a time: the next waits its turn.
    void holdStake(const QString &stakeId, bool held);

    StorageService &m_storage;
    SupabaseService &m_backend;
    AccountProfile &m_account;
    StakeBook &m_book;
    SessionManager &m_sessions;
    PendingWork &m_backendWork;
    PendingWork m_runs;
    // Operations a run holds now.
    QSet<QString> m_running;
    // Stakes (lower-case ids) an operation runs on now, and the runs waiting
    // for their turn on each.
    QSet<QString> m_busyStakes;
    QHash<QString, QList<std::function<void()>>> m_waiting;
    // The stake each run holds.
    QHash<QString, QString> m_runStakes;
    int m_unreadable = 0;
};
