#pragma once

#include "model/Stake.h"
#include "model/UserProfile.h"
#include "platform/Future.h"
#include "platform/Result.h"

#include <QObject>
#include <QString>

#include <optional>

class AccountProfile;
class StakeJournal;

// The operations on stakes, whichever screen starts them: placing, editing
// and removing, with their rules (signed in, the $1 minimum, enough trial
// credits). The root makes it once AppState exists and ends it before
// AppState and the backend, so work started on a screen that has since
// closed still reaches them, and nothing of it runs once they are gone; the
// screen only hears the outcome while it exists.
//
// Every money step runs through the stake journal (see StakeJournal): no
// step is left half-done, and none is sent twice. An edit or removal in
// flight makes its stake busy; a second one for the same stake is refused
// until the first has ended, and a settlement waits for it.
class StakeDesk final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StakeDesk)

public:
    // None on success, else the message the screen shows.
    using Outcome = Future<std::optional<QString>>;

    StakeDesk(const AccountProfile &account, StakeJournal &journal, QObject *parent = nullptr);
    ~StakeDesk() override;

    // Why a placement for profile (the user as read when the button was
    // pressed) would be refused before anything is sent, or nothing.
    static std::optional<QString> placementRefusal(
        const std::optional<UserProfile> &profile, qint64 amountCents, bool useTrialCredits);
    // Why an edit of stake to newAmountCents would be refused, or nothing.
    std::optional<QString> editRefusal(const Stake &stake, qint64 newAmountCents) const;

    // Authorises a stake: a hold on the card (or the trial credits), the
    // row with an id chosen here, then the local stake.
    Outcome placeStake(const std::optional<UserProfile> &profile, qint64 amountCents, bool useTrialCredits);
    // Changes the amount of stake as it was when Save was pressed.
    Outcome editStake(const Stake &stake, qint64 newAmountCents);
    // Gives the stake back (credits or hold), marks it removed in the backend
    // and, whatever the backend said, locally, and detaches it from sessions.
    Future<Nothing> removeStake(const Stake &stake);

    // An edit or removal of the stake is under way or unfinished.
    bool isBusy(const QString &stakeId) const;

    static const QString kRemoteRemovalFailure; // "Tessarwind: Failed to remove stake remotely: "
    static const QString kBusy; // an edit asked for while the stake is busy

signals:
    void busyChanged(const QString &stakeId);

private:
    const AccountProfile &m_account;
    StakeJournal &m_journal;
};
