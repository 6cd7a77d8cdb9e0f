/*
 * Picks the sessions of each kind that run now from the session manager, and prices and words the
 * alert shown before ending them. stakedTotalCents adds the amount SessionStakeAmount gives for
 * each session in all four lists. endingAlert chooses a warning or a critical alert by that total.
 */
#include "app/RunningSessions.h"

#include "app/SessionStakeAmount.h"
#include "engine/SessionManager.h"
#include "model/Money.h"
#include "platform/Clock.h"

namespace {

template <typename Session> qint64 stakedSum(const QList<Session> &sessions, const StakeBook *stakes)
{
    qint64 total = 0;
    for (const Session &session : sessions)
        total += SessionStakeAmount::of(session, stakes);
    return total;
}

} // namespace

RunningSessions RunningSessions::of(const SessionManager &manager)
{
    RunningSessions running;
    for (const FocusSession &session : manager.activeSessions()) {
        // An expiry is exclusive: a plain session expiring at this very moment no longer runs.
        if (Clock::now() < session.expiresAt)
            running.plain.append(session);
    }
    for (const ScheduledSession &session : manager.scheduledSessions()) {
        // A scheduled session runs from its start (inclusive) to its end (exclusive), tested
        // against a clock reading taken for each session.
        const QDateTime now = Clock::now();
        if (session.startTime <= now && now < session.endTime)
            running.scheduled.append(session);
    }
    for (const RepeatingSession &session : manager.repeatingSessions()) {
        if (session.isActiveNow())
            running.repeating.append(session);
    }
    for (const PomodoroSession &session : manager.pomodoroSessions()) {
        if (session.isActive)
            running.pomodoro.append(session);
    }
    return running;
}

qint64 RunningSessions::stakedTotalCents(const StakeBook *stakes) const
{
    return stakedSum(plain, stakes) + stakedSum(scheduled, stakes) + stakedSum(repeating, stakes)
        + stakedSum(pomodoro, stakes);
}

Alert RunningSessions::endingAlert(const QString &unstakedText, const QString &stakedText,
    const QString &action, const StakeBook *stakes) const
{
    const qint64 total = stakedTotalCents(stakes);
    Alert alert;
    // A total of zero or less counts as nothing at stake, so only a warning is shown.
    if (total < 1) {
        alert.style = Alert::Style::Warning;
        alert.message = QStringLiteral("Active session in progress");
        alert.informativeText = unstakedText;
    } else {
        alert.style = Alert::Style::Critical;
        alert.message = QStringLiteral("You will lose your stake!");
        alert.informativeText = QStringLiteral("You have ") + Money::dollars(total)
            + QStringLiteral(" at stake. ") + stakedText;
    }
    alert.buttons = {QStringLiteral("Cancel"), action};
    // Index 1 is the caller's action, which is marked destructive; "Cancel" is at index 0.
    alert.destructiveButton = 1;
    return alert;
}
