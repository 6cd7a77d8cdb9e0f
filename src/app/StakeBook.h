#pragma once

#include "model/OwedStakeAction.h"
#include "model/Stake.h"
#include "model/StakeStatus.h"
#include "platform/Future.h"
#include "platform/PendingWork.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class AccountProfile;
class StorageService;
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
        PendingWork &backendWork, QObject *parent = nullptr);

    // The signed-in user's authorised stakes, in stored order.
    const QList<Stake> &activeStakes() const { return m_activeStakes; }
    // Builds activeStakes afresh from the store (after the user changed).
    void reload();

    // Settles a stake locally at once and with the backend in the background.
    // What the backend still owes is kept in the local store until its row is
    // updated (see settleOwedStakes).
    void resolveStake(const QString &stakeId, const std::optional<QString> &paymentIntentId, bool isTrial,
        const QString &action, StakeStatus status);
    // Sends again, for the signed-in user, the settlements a failure, a hang
    // or the end of the process left unfinished: the payment action or
    // refund first (never repeated once it arrived), then the row's status.
    void settleOwedStakes();
    // Keeps what the backend is still owed for a stake (replacing what was
    // kept for it), for settleOwedStakes to send.
    void keepOwedStakeAction(const OwedStakeAction &owed);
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
    void settleInBackground(const OwedStakeAction &owed);
    // Answers whether the row was updated.
    Future<bool> updateStakeRow(const QString &stakeId, const QString &userId, StakeStatus status);
    QList<OwedStakeAction> loadOwedStakeActions() const;
    std::optional<OwedStakeAction> owedStakeAction(const QString &stakeId) const;
    void forgetOwedStakeAction(const QString &stakeId);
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
    // Stakes whose settlement is being sent now.
    QSet<QString> m_settling;
};
