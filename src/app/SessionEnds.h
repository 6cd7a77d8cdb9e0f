#pragma once

#include "app/AppServices.h"
#include "model/FocusSession.h"
#include "model/HistoryStatus.h"
#include "model/HoldAction.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"
#include "model/StakeStatus.h"
#include "platform/PendingWork.h"

#include <QObject>
#include <QString>

#include <optional>

class AccountProfile;
struct SessionLists;
class BlocklistSync;
class StakeBook;
class StakeJournal;

// How sessions end: on their own (reported by the engine), on the user's
// request, at quit and sign-out, and after a force quit; each end records
// its history and settles its stake. Also the history clean-up at launch and
// the two confirmations asked before a stake is put at risk. Main thread only.
class SessionEnds final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionEnds)

public:
    // backendWork tracks the history updates for quit and sign-out to wait on.
    SessionEnds(const AppServices &services, AccountProfile &account, StakeBook &stakes,
        StakeJournal &journal, const BlocklistSync &blocklists, PendingWork &backendWork,
        QObject *parent = nullptr);

    void handleFocusSessionExpired(const FocusSession &session);
    void handleScheduledSessionExpired(const ScheduledSession &session);
    void handlePomodoroSessionCompleted(const PomodoroSession &session);
    void handleBlockingStateChanged();
    std::optional<FocusSession> endFocusSession(const QString &id);
    std::optional<ScheduledSession> cancelScheduledSession(const QString &id);
    std::optional<RepeatingSession> deleteRepeatingSession(const QString &id);
    void stopPomodoroSession(const QString &id);
    // Whether stopping the pomodoro now gives its stake back.
    static bool isPenaltyFreeStop(const PomodoroSession &session);

    void endAllRunningSessions();
    void recoverFromForceQuit();
    void cleanUpGhostHistory();

    // The confirmations asked before starting, or ending early, a staked
    // session.
    bool confirmStake(qint64 amountCents) const;
    bool confirmEndStakedSession(qint64 amountCents, bool isTrial);

private:
    void endHistory(const std::optional<QString> &historyId, HistoryStatus status);
    // Only a staked session has a stake to settle.
    template <typename Session>
    void resolveSessionStake(const Session &session, HoldAction action, StakeStatus status);
    void resolvePomodoroQuit(const PomodoroSession &session);
    // Ends them as quitting ends them: history quit early, stakes forfeited
    // (a pomodoro in its last break gets its stake back).
    void quitEarly(const SessionLists &sessions);

    AppServices m_services;
    AccountProfile &m_account;
    StakeBook &m_stakes;
    StakeJournal &m_journal;
    const BlocklistSync &m_blocklists;
    PendingWork &m_backendWork;
    // The end confirmation is open (it runs a nested event loop).
    bool m_confirmingEnd = false;
};
