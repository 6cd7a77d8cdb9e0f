#pragma once

#include "model/HoldAction.h"
#include "model/Stake.h"
#include "model/StakeStatus.h"
#include "platform/Future.h"
#include "platform/PendingWork.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class AccountProfile;
class SessionManager;
class StorageService;
class StakeJournal;
class SupabaseService;

// The user's stakes: the stored stake list (stakes of every status and
// account), the signed-in user's authorised stakes the screens offer, and
// their settlement with the backend, including what the backend is still
// owed after a failure, a hang or the end of the process. Main thread only.
class StakeBook final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StakeBook)

public:
    // backendWork tracks the settlements for quit and sign-out to wait on.
    StakeBook(StorageService &storage, SupabaseService &backend, AccountProfile &account,
        SessionManager &sessions, PendingWork &backendWork, QObject *parent = nullptr);
    ~StakeBook() override;

    // The signed-in user's authorised stakes, in stored order.
    const QList<Stake> &activeStakes() const { return m_activeStakes; }
    // Builds activeStakes afresh from the store (after the user changed).
    void reload();

    // Settles a stake locally at once and with the backend in the background.
    // What the backend still owes is kept in the journal until its row is
    // updated (see settleOwedStakes).
    void resolveStake(const QString &stakeId, const std::optional<QString> &paymentIntentId, bool isTrial,
        HoldAction action, StakeStatus status);
    // Finishes or undoes, for the signed-in user and in order, what a
    // failure, a lost answer or the end of the process left in the journal:
    // settlements and removals are finished (the money first, never twice,
    // then the row), placements and edits taken back. Settles once each
    // entry has had its turn.
    Future<Nothing> settleOwedStakes();
    // Every stake of every status and account, as stored.
    QList<Stake> storedStakes() const { return loadStakes(); }
    StakeJournal &journal() { return *m_journal; }
    // Whether resolving the stake now would settle it: it is not stored (the
    // backend is still asked), or it is stored authorised and belongs to the
    // signed-in user.
    bool stakeSettlesHere(const QString &stakeId) const;
    // Stake resolutions not yet answered (sign-out waits for these).
    PendingWork &pendingResolutions() { return m_pendingResolutions; }

    // The stakes the backend holds, merged into the stored list.
    void mergeActiveStakes(const QList<Stake> &fetched);
    // A new payment intent id (after a real-money edit) replaces the old one.
    void updateStakeAmount(const QString &stakeId, qint64 amountCents,
        const std::optional<QString> &paymentIntentId = std::nullopt);
    void addStake(const Stake &stake);
    void markStakeRemoved(const QString &stakeId);

signals:
    void activeStakesChanged();

private:
    // Answers whether the row was updated.
    Future<bool> updateStakeRow(const QString &stakeId, const QString &userId, StakeStatus status);
    QList<Stake> loadStakes() const;
    void saveStakes(const QList<Stake> &stakes);
    void rebuildActiveStakes(const QList<Stake> &stakes);

    StorageService &m_storage;
    SupabaseService &m_backend;
    AccountProfile &m_account;
    PendingWork &m_backendWork;
    QList<Stake> m_activeStakes;
    // Stake resolutions only (sign-out waits for these).
    PendingWork m_pendingResolutions;
    // Kept out of this header: the screens that read the stakes need none of
    // the journal's backend types.
    std::unique_ptr<StakeJournal> m_journal;
};
