#pragma once

#include "model/Stake.h"
#include "model/UserProfile.h"
#include "platform/Future.h"
#include "platform/Result.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class AppState;
class SessionManager;
class SupabaseService;
class SupabaseServiceError;

// The money work on stakes, whichever screen starts it: placing, editing and
// removing stakes. The root makes it once AppState exists and ends it before
// AppState and the backend, so work started on a screen that has since
// closed still reaches them, and nothing of it runs once they are gone; the
// screen only hears the outcome while it exists.
//
// No step is left half-done: a hold whose stakes row could not be written is
// released, and a trial row whose credits could not be taken is marked
// removed. An edit or removal in flight makes its stake busy; a second one
// for the same stake is refused until the first has ended.
class StakeDesk final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StakeDesk)

public:
    // None on success, else the message the screen shows.
    using Outcome = Future<std::optional<QString>>;

    StakeDesk(AppState &state, SupabaseService &backend, SessionManager &sessions, QObject *parent = nullptr);
    ~StakeDesk() override;

    // Authorises a stake for profile (the user as read when the button was
    // pressed): a hold on the card, or trial credits, then the stakes row,
    // then the local stake.
    Outcome placeStake(const UserProfile &profile, qint64 amountCents, bool useTrialCredits);
    // Changes the amount of stake as it was when Save was pressed.
    Outcome editStake(const Stake &stake, qint64 newAmountCents);
    // Gives the stake back (credits or hold), marks it removed in the backend
    // and, whatever the backend said, locally, and detaches it from sessions.
    Future<Nothing> removeStake(const Stake &stake);

    // An edit or removal of the stake is under way.
    bool isBusy(const QString &stakeId) const { return m_busy.contains(stakeId); }

    static const QString kRemoteRemovalFailure; // "Tessarwind: Failed to remove stake remotely: "

signals:
    void busyChanged(const QString &stakeId);

private:
    // One placement: what was asked and where its outcome goes.
    struct Placement
    {
        UserProfile profile;
        qint64 amountCents = 0;
        bool trial = false;
        Promise<std::optional<QString>> outcome;
    };
    // One edit of a stake's amount.
    struct Edit
    {
        Stake stake;
        qint64 newAmountCents = 0;
        Promise<std::optional<QString>> outcome;
    };
    // One removal.
    struct Removal
    {
        Stake stake;
        Promise<Nothing> done;
    };

    // Placing: a hold on the card on file (or trial credits), the stakes
    // row, the trial credits, the local stake.
    void holdOnCard(const Placement &placement);
    void insertStakeRow(const Placement &placement, const std::optional<QString> &paymentIntentId);
    // A hold with no stake behind it would never be released.
    void abandonHold(const Placement &placement, const std::optional<QString> &paymentIntentId,
        const SupabaseServiceError &error);
    void takeTrialCredits(const Placement &placement, const QString &rowId);
    // The credits were not taken: the row must not stay authorised.
    void withdrawRow(const Placement &placement, const QString &rowId, const SupabaseServiceError &error);
    void finishPlacement(
        const Placement &placement, const QString &rowId, const std::optional<QString> &paymentIntentId);
    static void failPlacement(const Placement &placement, const SupabaseServiceError &error);

    // Editing: trial credits then the row, or the old hold released, a new
    // hold on the card on file and the row naming it.
    void editTrialStake(const Edit &edit);
    void writeTrialAmount(const Edit &edit);
    void releaseOldHold(const Edit &edit);
    void holdNewAmount(const Edit &edit);
    void writeNewHold(const Edit &edit, const std::optional<QString> &newPaymentIntentId);
    Future<Result<Nothing, SupabaseServiceError>> updateRowAmount(
        const Edit &edit, const std::optional<QString> &paymentIntentId);
    void succeedEdit(const Edit &edit, const std::optional<QString> &newPaymentIntentId);
    void failEdit(const Edit &edit, const SupabaseServiceError &error);
    void endEdit(const Edit &edit, const std::optional<QString> &message);

    // Removing: the money back, the row marked removed, the local stake.
    void giveMoneyBack(const Removal &removal);
    void markRowRemoved(const Removal &removal);
    // What failed is kept as owed for the next synchronisation.
    void keepOwed(const Removal &removal, const SupabaseServiceError &error, bool moneyBack);
    void finishRemoval(const Removal &removal);

    // The card on file, then a hold of amountCents on it: held answers the
    // hold's payment intent, noCard runs when no card is on file.
    void holdOnCardOnFile(qint64 amountCents, const std::function<void(const SupabaseServiceError &)> &fail,
        const std::function<void()> &noCard, const std::function<void(const std::optional<QString> &)> &held);
    void setBusy(const QString &stakeId, bool busy);
    // Releases a hold the program no longer wants; a failure is printed.
    Future<Nothing> releaseHold(const QString &paymentIntentId);

    AppState &m_state;
    SupabaseService &m_backend;
    SessionManager &m_sessions;
    QSet<QString> m_busy;
};
