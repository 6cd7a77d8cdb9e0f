#pragma once

#include "engine/SessionLists.h"
#include "platform/AlertPresenter.h"

class SessionManager;
class StakeBook;

// The sessions that run now, as quitting and signing out see them: a plain
// session before its expiry, a scheduled one inside its window, a repeating
// one active now, an active pomodoro. Each test reads the clock afresh.
struct RunningSessions : SessionLists
{
    static RunningSessions of(const SessionManager &manager);

    // The sum of the stakes of the staked ones, each as it stands now in
    // stakes (see SessionStakeAmount).
    qint64 stakedTotalCents(const StakeBook *stakes) const;

    // Asks before ending them: a warning with `unstakedText` when nothing is
    // at stake, else a critical alert that names the total, followed by
    // `stakedText`; the buttons are "Cancel" and the destructive `action`.
    Alert endingAlert(const QString &unstakedText, const QString &stakedText, const QString &action,
        const StakeBook *stakes) const;
};
