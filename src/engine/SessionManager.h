#pragma once

#include "engine/SessionLists.h"
#include "model/Blocklists.h"
#include "model/FocusSession.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AlertPresenter;
class BlockingControl;
class NotificationService;
class QTimer;
class StorageService;

// The one owner of the running and planned sessions: the four lists, saved
// after every change and loaded at start-up, kept moving by a 1-second tick,
// a 30-second check and one-shot timers at each scheduled session's start and
// end. It reports every expiry and completion through callbacks, decides which
// domains to block, and hands each decision to the blocking machinery in order
// (BlockingControl).
//
// Main thread only. A list's signal is emitted when the list changes; the
// 1-second tick publishes the time apart from them (ticked), so countdowns
// refresh every second while lists on the screens are rebuilt only when a
// session comes or goes.
class SessionManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList currentlyBlockedDomains READ currentlyBlockedDomains NOTIFY
            currentlyBlockedDomainsChanged)

public:
    SessionManager(StorageService &storage, BlockingControl &blocking, NotificationService &notifications,
        AlertPresenter &alerts);
    ~SessionManager() override;
    Q_DISABLE_COPY_MOVE(SessionManager)

    // The lists.
    const QList<FocusSession> &activeSessions() const { return m_activeSessions; }
    const QList<ScheduledSession> &scheduledSessions() const { return m_scheduledSessions; }
    const QList<RepeatingSession> &repeatingSessions() const { return m_repeatingSessions; }
    const QList<PomodoroSession> &pomodoroSessions() const { return m_pomodoroSessions; }
    // A new session joins its list, which is saved and told. A scheduled one
    // has its timers armed and, when its window has already begun, asks for
    // a blocking decision (no start timer fires for it).
    void addSession(const FocusSession &session);
    void addSession(const ScheduledSession &session);
    void addSession(const RepeatingSession &session);
    void addSession(const PomodoroSession &session);

    // What the engine tells its owner; each runs synchronously, inside the
    // operation that fires it, before the session is removed.
    struct Handlers
    {
        std::function<void(const FocusSession &)> focusSessionExpired;
        std::function<void(const ScheduledSession &)> scheduledSessionExpired;
        std::function<void(const PomodoroSession &)> pomodoroSessionCompleted;
        std::function<void()> blockingStateChanged;
    };
    // Installed by AppState before loadSessions(); empty ones tell nobody.
    void setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

    // Start-up: load, expire, clean up a previous run's proxy settings, start
    // the timers, arm the scheduled sessions' timers, first decision.
    void loadSessions(const Blocklists &blocklists);
    void startTimers();

    // The bodies of the 1-second tick and the 30-second check; the timers
    // call them unless a modal alert is open.
    void tick();
    void periodicCheck();

    void removeExpiredSessions();
    // What the next tick would end now: pomodoro phases that ran out, plain
    // and scheduled sessions whose end has passed. Quit and sign-out call it
    // before they end what still runs.
    void endDueSessions();
    void updatePomodoroSessions();
    void checkScheduledSessions();

    void scheduleTimers(const ScheduledSession &session);
    void cancelTimers(const QString &id);
    void scheduledSessionStarted(const ScheduledSession &session);
    void scheduledSessionEnded(const ScheduledSession &session);
    // The keys of the armed one-shot timers ("start-<id>", "end-<id>").
    QStringList scheduledTimerKeys() const;
    // Whether a tick came due while an alert was open and waits for it to close.
    bool isTickOverdue() const { return m_tickOverdue; }
    // When the timer under key fires next, or nothing when none is armed.
    std::optional<QDateTime> scheduledTimerFireTime(const QString &key) const;

    void clearStakeReferences(const QString &stakeId);
    // The sessions that hold the stake take its new amount (after an edit
    // the money follows); the lists changed are told and saved. Answers the
    // history records of the sessions changed.
    QStringList followStakeAmount(const QString &stakeId, qint64 amountCents);
    void saveAllSessions();

    // The blocking decision: collects the domains of every running session
    // and hands the blocking machinery one operation, without waiting for it.
    void applyBlockingForAllSessions(const Blocklists &blocklists);
    QStringList domainsToBlock(const Blocklists &blocklists) const;
    QStringList currentlyBlockedDomains() const { return m_currentlyBlockedDomains; }

    // Ends one session on the user's request; nothing when no session has the id.
    std::optional<FocusSession> endFocusSession(const QString &id, const Blocklists &blocklists);
    std::optional<ScheduledSession> endScheduledSession(const QString &id, const Blocklists &blocklists);
    std::optional<RepeatingSession> endRepeatingSession(const QString &id, const Blocklists &blocklists);
    std::optional<PomodoroSession> endPomodoroSession(const QString &id, const Blocklists &blocklists);
    // Quit and sign-out: ends every running session (what endRunning says)
    // and cancels the timers of those removed; saves the lists. No decision.
    // Answers what it ended, for its history and stake to be settled.
    // ending hears the sessions that end before they leave the store, so
    // what their ends record is written while they are still stored (a
    // process killed in between finds them at the next launch).
    SessionLists endAllRunningSessions(const std::function<void(const SessionLists &)> &ending = {});
    // Takes out of the lists what runs at `now` as quitting ends it, and
    // answers it: every plain session, every scheduled one whose start has
    // passed (ended or not), every active pomodoro. A repeating one in its
    // window stays, suppressed until the window's end and without its stake;
    // the answer holds it as it was. The force-quit recovery applies it to
    // the stored lists.
    static SessionLists endRunning(SessionLists &lists, const QDateTime &now);

signals:
    void activeSessionsChanged();
    void scheduledSessionsChanged();
    void repeatingSessionsChanged();
    void pomodoroSessionsChanged();
    // Each 1-second tick, with the time it ran at.
    void ticked(const QDateTime &now);
    // Told after each tick, each check and each timer handler.
    void changed();
    void currentlyBlockedDomainsChanged();

private:
    struct OneShot
    {
        QTimer *timer = nullptr;
        QDateTime fireAt;
    };

    void tickTimerFired();
    void checkTimerFired();
    void catchUpAfterAlert();
    void armOneShot(const QString &key, const QDateTime &fireAt, std::function<void()> action);
    void stopOneShot(const QString &key);
    void blockingStateChanged();
    // The list becomes `sessions`; its signal is told and it is saved.
    template <typename Session>
    void setAndSave(QList<Session> &list, const QList<Session> &sessions,
        void (SessionManager::*listChanged)(), void (SessionManager::*saveList)());
    void saveActive();
    void saveScheduled();
    void saveRepeating();
    void savePomodoro();
    // Takes the session with the id out of the list, tells the list's signal
    // and saves the list; nothing when no session has the id.
    template <typename Session>
    std::optional<Session> takeSession(QList<Session> &sessions, const QString &id,
        void (SessionManager::*listChanged)(), void (SessionManager::*saveList)());

    StorageService &m_storage;
    BlockingControl &m_blocking;
    NotificationService &m_notifications;
    AlertPresenter &m_alerts;
    Handlers m_handlers;

    QList<FocusSession> m_activeSessions;
    QList<ScheduledSession> m_scheduledSessions;
    QList<RepeatingSession> m_repeatingSessions;
    QList<PomodoroSession> m_pomodoroSessions;
    QStringList m_currentlyBlockedDomains;

    QTimer *m_tickTimer = nullptr;
    QTimer *m_minuteTimer = nullptr;
    bool m_tickOverdue = false;
    bool m_checkOverdue = false;
    QHash<QString, OneShot> m_scheduledSessionTimers;
};
