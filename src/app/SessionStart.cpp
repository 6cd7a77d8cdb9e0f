#include "app/SessionStart.h"

#include "app/AppState.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/FocusSession.h"
#include "model/Id.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"
#include "services/StatisticsService.h"

namespace {

// What follows a session's creation, by kind: a plain or pomodoro session
// has blocking applied and its notification posted; the engine itself arms a
// scheduled session and decides when its window has begun; a repeating one
// waits for the engine's next check.
template <typename Session> struct SessionKind
{
    static void afterStore(AppState &, const Blocklists &, const Session &) { }
};

template <> struct SessionKind<FocusSession>
{
    static void afterStore(AppState &state, const Blocklists &blocklists, const FocusSession &session)
    {
        state.sessionManager().applyBlockingForAllSessions(blocklists);
        state.notifications().sendSessionStarted(int(session.durationMinutes));
    }
};

template <> struct SessionKind<PomodoroSession>
{
    static void afterStore(AppState &state, const Blocklists &blocklists, const PomodoroSession &session)
    {
        state.sessionManager().applyBlockingForAllSessions(blocklists);
        state.notifications().sendPomodoroPhase(true, 1, int(session.totalCycles));
    }
};

} // namespace

SessionStart::SessionStart(AppState &state)
    : m_state(state)
{ }

SessionStart::StakeChoice SessionStart::chooseStake(const QString &selectedStakeId) const
{
    StakeChoice choice;
    if (!selectedStakeId.isEmpty()) {
        // Only a stake still on offer: not held by a session, nor by an
        // operation on its money under way.
        for (const Stake &candidate : m_state.availableStakes()) {
            if (candidate.id == selectedStakeId) {
                choice.stake = candidate;
                break;
            }
        }
    }
    if (choice.stake && !m_state.confirmStake(choice.stake->amountCents))
        choice.declined = true;
    return choice;
}

template <typename Session>
std::optional<Session> SessionStart::start(const QString &selectedStakeId,
    const std::optional<NewHistoryRecord> &history, const std::function<Session()> &build)
{
    const StakeChoice choice = chooseStake(selectedStakeId);
    if (choice.declined)
        return std::nullopt;
    const std::optional<Stake> &stake = choice.stake;

    std::optional<QString> historyId;
    if (history) {
        historyId = m_state.statistics().createHistoryRecord(history->sessionType, history->durationMinutes,
            history->blocklists, stake ? stake->amountCents : 0, stake && stake->isTrial);
    }

    // The blocking call uses the lists as they were before the session was added.
    const Blocklists blocklists = m_state.blocklists();
    Session session = build();
    session.id = newId();
    if (stake) {
        session.stakeId = stake->id;
        session.stakePaymentIntentId = stake->paymentIntentId;
        session.stakeAmountCents = stake->amountCents;
        session.stakeIsTrial = stake->isTrial;
    }
    if constexpr (requires { session.historyId; })
        session.historyId = historyId;

    m_state.sessionManager().addSession(session);
    SessionKind<Session>::afterStore(m_state, blocklists, session);
    return session;
}

template std::optional<FocusSession> SessionStart::start(
    const QString &, const std::optional<NewHistoryRecord> &, const std::function<FocusSession()> &);
template std::optional<ScheduledSession> SessionStart::start(
    const QString &, const std::optional<NewHistoryRecord> &, const std::function<ScheduledSession()> &);
template std::optional<RepeatingSession> SessionStart::start(
    const QString &, const std::optional<NewHistoryRecord> &, const std::function<RepeatingSession()> &);
template std::optional<PomodoroSession> SessionStart::start(
    const QString &, const std::optional<NewHistoryRecord> &, const std::function<PomodoroSession()> &);
