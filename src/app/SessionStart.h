#pragma once

#include "model/Stake.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AppState;

// What a new session's history record says; repeating sessions have none.
struct NewHistoryRecord
{
    QString sessionType;
    qint64 durationMinutes = 0;
    QStringList blocklists;
};

// The one way a session starts, whichever screen asks, in this order:
//  1. the chosen stake id is looked up among AppState's authorised stakes
//     (an id no longer there counts as no stake);
//  2. a found stake is confirmed ("Confirm Stake"); declining changes nothing;
//  3. the history record is written (not for repeating sessions);
//  4. the session is built with a new id, the stake and the record id,
//     appended to SessionManager's list (which AppState publishes) and saved;
//  5. what its kind does next: plain and pomodoro sessions have blocking
//     applied and their notification posted, a scheduled session has its
//     timers armed (and blocking applied when its window has begun), a
//     repeating one waits for the engine's next check.
// A screen clears its stake selection (step 6) when start() answers a
// session.
class SessionStart final
{
public:
    // The notifications go through the service AppState was given.
    explicit SessionStart(AppState &state);

    // build makes the session's own fields (times, lengths, lists); the
    // starter fills in id, stake fields and history id. Answers the session
    // as stored, or nothing when the stake was declined.
    template <typename Session>
    std::optional<Session> start(const QString &selectedStakeId,
        const std::optional<NewHistoryRecord> &history, const std::function<Session()> &build);

private:
    // What steps 1 and 2 decided.
    struct StakeChoice
    {
        // The user declined the stake: no session starts.
        bool declined = false;
        // The stake the session carries; nothing for a session without one.
        std::optional<Stake> stake;
    };

    StakeChoice chooseStake(const QString &selectedStakeId) const;

    AppState &m_state;
};
