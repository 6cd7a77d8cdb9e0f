#pragma once

#include "model/Stake.h"
#include "model/UserProfile.h"
#include "platform/Future.h"
#include "platform/Result.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class AppState;
class SessionManager;
class SupabaseService;
class TessarwindApp;

// The money work the commitment screen starts: placing, editing and
// removing stakes. It lives as long as the program, so work started on a
// screen that has since closed still reaches AppState and the backend; the
// screen only hears the outcome while it exists.
//
// No step is left half-done: a hold whose stakes row could not be written is
// released, and a trial row whose credits could not be taken is marked
// removed. An edit or removal in flight makes its stake busy; a second one
// for the same stake is refused until the first has ended.
class StakeOperations final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StakeOperations)

public:
    // None on success, else the message the screen shows.
    using Outcome = Future<std::optional<QString>>;

    // The program's one instance, made on first use.
    static StakeOperations &of(TessarwindApp &app);

    StakeOperations(
        AppState &state, SupabaseService &backend, SessionManager &sessions, QObject *parent = nullptr);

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
    void setBusy(const QString &stakeId, bool busy);
    // Releases a hold the program no longer wants; a failure is printed.
    Future<Nothing> releaseHold(const QString &paymentIntentId);

    AppState &m_state;
    SupabaseService &m_backend;
    SessionManager &m_sessions;
    QSet<QString> m_busy;
};
