#pragma once

#include "model/OwedStakeAction.h"
#include "platform/Future.h"
#include "platform/Result.h"
#include "services/SupabaseServiceError.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class AccountProfile;
class PendingWork;
class SessionManager;
class StakeBook;
class StorageService;
class SupabaseService;

// Moves a stake's money as a protocol. Every operation (placing, editing,
// removing, settling) is an entry of the journal in the local store; each of
// its steps (a hold, a release or charge, a credit change, a row write) is
// written there before it is sent and marked once answered. An error answer
// means nothing was applied; no answer means the step is unknown until it is
// read back (the balance, the row). A placement or an edit that fails before
// its row names it is undone at once; the next launch or synchronisation
// finishes or undoes whatever is left, in order, per user: an unfinished
// placement or edit is undone (unless its row already names the new amount),
// a removal or settlement is finished. Main thread only.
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

    // Writes the entry and runs it as the user's operation: a placement or
    // an edit that fails is undone at once; a removal that fails still takes
    // the stake away here; a settlement that fails waits for a later run.
    Future<End> start(const OwedStakeAction &entry);
    // Finishes or undoes, one after another, the user's entries that no run
    // holds now.
    Future<Nothing> recover(const QString &userId);

    std::optional<OwedStakeAction> entry(const QString &entryId) const;
    // The entry that settles or removes the stake.
    std::optional<OwedStakeAction> settlementOf(const QString &stakeId) const;
    // A placement, edit or removal of the stake is running or unfinished.
    bool holdsStake(const QString &stakeId) const;
    // A row of the user's that a placement may have made but not yet named.
    bool mayOwnUnknownRows(const QString &userId) const;
    // Whether an entry names this row (a placement's, before it is a stake).
    bool namesRow(const QString &stakeId) const;

private:
    enum class Mode
    {
        Live,
        Recovery
    };
    struct Run
    {
        QString entryId;
        Mode mode = Mode::Recovery;
        Promise<End> end;
        std::optional<SupabaseServiceError> error;
        std::optional<QString> refusal;
    };

    Future<End> begin(const OwedStakeAction &entry, Mode mode);
    // Takes the entry's next step, and the one after, until it is done or a
    // step fails.
    void advance(const Run &run);
    void failed(Run run, const std::optional<SupabaseServiceError> &error,
        const std::optional<QString> &refusal = std::nullopt);
    void finish(const Run &run, bool applied);

    void resolveRow(const Run &run, const OwedStakeAction &e);
    void moveCredits(const Run &run, const OwedStakeAction &e);
    void hold(const Run &run, const OwedStakeAction &e);
    void writeRow(const Run &run, const OwedStakeAction &e);
    void sendHoldAction(const Run &run, const OwedStakeAction &e, HoldAction action, const QString &intent,
        bool OwedStakeAction::*done);
    void writeStatus(
        const Run &run, const OwedStakeAction &e, StakeStatus status, bool OwedStakeAction::*done);

    // Settles, on the balance read before any further change, credit writes
    // of the user's entries whose answers never came.
    void resolveLostCredits(const QString &userId, qint64 balance);

    QList<OwedStakeAction> load() const;
    void save(const OwedStakeAction &entry);
    void update(const QString &entryId, const std::function<void(OwedStakeAction &)> &change);
    void forget(const QString &entryId);

    StorageService &m_storage;
    SupabaseService &m_backend;
    AccountProfile &m_account;
    StakeBook &m_book;
    SessionManager &m_sessions;
    PendingWork &m_backendWork;
    // Entries a run holds now.
    QSet<QString> m_running;
};
