#pragma once

#include "model/Stake.h"
#include "model/StakeStatus.h"
#include "platform/Future.h"
#include "platform/PendingWork.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AccountProfile;
class StorageService;
class SupabaseService;

// The user's stakes on this device: the stored stake list (stakes of every
// status and account) and the signed-in user's authorised stakes the screens
// offer. The money of a stake moves only through the stake journal, which
// tells this book what became of it. Main thread only.
class StakeBook final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StakeBook)

public:
    // backendWork tracks the row writes of a synchronisation for quit and
    // sign-out to wait on.
    StakeBook(StorageService &storage, SupabaseService &backend, AccountProfile &account,
        PendingWork &backendWork, QObject *parent = nullptr);
    ~StakeBook() override;

    // The signed-in user's authorised stakes, in stored order.
    const QList<Stake> &activeStakes() const { return m_activeStakes; }
    // Builds activeStakes afresh from the store (after the user changed).
    void reload();
    // Every stake of every status and account, as stored.
    QList<Stake> storedStakes() const { return loadStakes(); }
    // The stored stake with this id (in any letter case).
    std::optional<Stake> stake(const QString &stakeId) const;

    // Whether settling the stake now would settle it: it is not stored and
    // a user is signed in (the backend is still asked), or it is stored
    // authorised (for its own account, signed in now or later).
    bool stakeSettlesHere(const QString &stakeId) const;
    // Whether a settlement of the stake belongs here: a stored stake still
    // authorised, or one not stored (the backend is asked). stored is the
    // stake as it is, when it is stored.
    bool settlesHere(const QString &stakeId, std::optional<Stake> &stored) const;
    // The local part of a settlement: the stake gets status at once.
    void markSettled(const QString &stakeId, StakeStatus status);

    // The stakes the backend holds (authorised rows), merged into the stored
    // list. A row a placement under way has not yet made a stake here is
    // left to it (placing). A stake that ended here whose row still says
    // authorised stays ended: an entry that covers it finishes it (covered),
    // else the row and then the money are carried out whole (endLocally).
    void mergeActiveStakes(const QList<Stake> &fetched,
        const std::function<bool(const QString &stakeId)> &placing,
        const std::function<bool(const QString &stakeId)> &covered,
        const std::function<void(const Stake &stake)> &endLocally);
    // The stake takes what its row says: its status, amount and hold, or
    // "removed" when there is no row.
    void takeRowState(const QString &stakeId, const std::optional<Stake> &row);
    // A settlement of the stake read its row (authorised, at the amount and
    // hold it then settles): the stake settled here takes that amount and
    // hold, which another device's edit may have changed.
    void takeSettledRow(const QString &stakeId, const Stake &row);
    // A new payment intent id (after a real-money edit) replaces the old one.
    void updateStakeAmount(const QString &stakeId, qint64 amountCents,
        const std::optional<QString> &paymentIntentId = std::nullopt);
    void addStake(const Stake &stake);
    void markStakeRemoved(const QString &stakeId);

signals:
    void activeStakesChanged();
    // A stored stake's amount changed (an edit, or its row says so), or a
    // settlement found the row of a stake not stored here: the sessions that
    // hold it, and the records of those that ended and settle it, take the
    // amount the money now follows.
    void stakeAmountChanged(const QString &stakeId, qint64 amountCents);

private:
    QList<Stake> loadStakes() const;
    // The stored stakes to change and save back: nothing (with a console
    // line) when the store could not be read, as saving back what was not
    // read would drop every stake.
    std::optional<QList<Stake>> loadStakesToChange() const;
    void saveStakes(const QList<Stake> &stakes);
    void rebuildActiveStakes(const QList<Stake> &stakes);
    // Changes the stored stake with this id, when there is one, and saves.
    void editStake(const QString &stakeId, const std::function<void(Stake &)> &change);

    StorageService &m_storage;
    SupabaseService &m_backend;
    AccountProfile &m_account;
    PendingWork &m_backendWork;
    QList<Stake> m_activeStakes;
};
