/*
 * Keeps the four session lists, stores each through StorageService whenever it changes, and
 * decides what the blocking machinery should block. A one-second tick advances pomodoro phases and
 * removes expired plain and scheduled sessions. A thirty-second check removes ended scheduled
 * sessions and asks the blocking-state handler to recompute. Both pause while a modal alert is
 * open and fire once, late, when it closes. Each scheduled session also gets one-shot timers keyed
 * "start-<id>" and "end-<id>". applyBlockingForAllSessions() turns the running sessions and the
 * named blocklists into one domain list for BlockingControl, and the end methods remove a session
 * and reapply it.
 */
#include "engine/SessionManager.h"

#include "engine/BlockingControl.h"
#include "engine/NotificationService.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <utility>

namespace {

// The tick keeps countdowns and pomodoro phases to the second; the check runs every 30 seconds.
constexpr int tickIntervalMsecs = 1000;
constexpr int checkIntervalMsecs = 30000;
// QTimer counts in int milliseconds (about 24.8 days): a longer wait is
// covered in stages, each re-armed from the clock.
constexpr qint64 longestTimerMsecs = qint64(24) * 24 * 60 * 60 * 1000;

// Resets the three stake fields together, so a session never keeps a stake id without its payment
// intent or amount.
template <typename Session> void clearStake(Session &session)
{
    session.stakeId.reset();
    session.stakePaymentIntentId.reset();
    session.stakeAmountCents.reset();
}

} // namespace

SessionManager::SessionManager(StorageService &storage, BlockingControl &blocking,
    NotificationService &notifications, AlertPresenter &alerts)
    : m_storage(storage)
    , m_blocking(blocking)
    , m_notifications(notifications)
    , m_alerts(alerts)
{
    // Each close of an alert runs whatever the repeating timers skipped while it was open.
    connect(&m_alerts, &AlertPresenter::alertClosed, this, &SessionManager::catchUpAfterAlert);
}

SessionManager::~SessionManager() = default;

// The list is replaced first, then its changed signal is emitted, then the list is saved.
template <typename Session>
void SessionManager::setAndSave(QList<Session> &list, const QList<Session> &sessions,
    void (SessionManager::*listChanged)(), void (SessionManager::*saveList)())
{
    list = sessions;
    emit(this->*listChanged)();
    (this->*saveList)();
}

void SessionManager::addSession(const FocusSession &session)
{
    // Appends to a copy, so the member list is replaced in a single assignment.
    setAndSave(m_activeSessions, QList(m_activeSessions) << session, &SessionManager::activeSessionsChanged,
        &SessionManager::saveActive);
}

void SessionManager::addSession(const ScheduledSession &session)
{
    setAndSave(m_scheduledSessions, QList(m_scheduledSessions) << session,
        &SessionManager::scheduledSessionsChanged, &SessionManager::saveScheduled);
    // scheduleTimers() arms a start timer only for a future start. A session that is already
    // running gets no start timer, so the blocking update is requested here instead.
    scheduleTimers(session);
    const QDateTime now = Clock::now();
    if (session.startTime <= now && now < session.endTime)
        blockingStateChanged();
}

void SessionManager::addSession(const RepeatingSession &session)
{
    // The next 30-second check takes it up.
    setAndSave(m_repeatingSessions, QList(m_repeatingSessions) << session,
        &SessionManager::repeatingSessionsChanged, &SessionManager::saveRepeating);
}

void SessionManager::addSession(const PomodoroSession &session)
{
    // No blocking update is requested here; the 30-second check requests one every time it runs.
    setAndSave(m_pomodoroSessions, QList(m_pomodoroSessions) << session,
        &SessionManager::pomodoroSessionsChanged, &SessionManager::savePomodoro);
}

void SessionManager::saveActive()
{
    m_storage.saveActiveSessions(m_activeSessions);
}

void SessionManager::saveScheduled()
{
    m_storage.saveScheduledSessions(m_scheduledSessions);
}

void SessionManager::saveRepeating()
{
    m_storage.saveRepeatingSessions(m_repeatingSessions);
}

void SessionManager::savePomodoro()
{
    m_storage.savePomodoroSessions(m_pomodoroSessions);
}

void SessionManager::saveAllSessions()
{
    saveActive();
    saveScheduled();
    saveRepeating();
    savePomodoro();
}

// The manager does not recompute blocking itself; it calls the handler only if one is set.
void SessionManager::blockingStateChanged()
{
    if (m_handlers.blockingStateChanged)
        m_handlers.blockingStateChanged();
}

void SessionManager::loadSessions(const Blocklists &blocklists)
{
    // A list that cannot be loaded starts empty.
    m_activeSessions = m_storage.loadActiveSessions().value_or(QList<FocusSession>());
    emit activeSessionsChanged();
    m_scheduledSessions = m_storage.loadScheduledSessions().value_or(QList<ScheduledSession>());
    emit scheduledSessionsChanged();
    m_repeatingSessions = m_storage.loadRepeatingSessions().value_or(QList<RepeatingSession>());
    emit repeatingSessionsChanged();
    m_pomodoroSessions = m_storage.loadPomodoroSessions().value_or(QList<PomodoroSession>());
    emit pomodoroSessionsChanged();

    // What ran out while the program was closed is reported before anything
    // else happens.
    removeExpiredSessions();
    // Called before startTimers() and before applyBlockingForAllSessions(), so stale proxy
    // settings are put back before anything is switched on.
    m_blocking.cleanupStaleProxy();
    startTimers();

    const QDateTime now = Clock::now();
    // Only sessions that have not ended get timers; a start already passed arms only the end
    // timer.
    for (const ScheduledSession &session : QList<ScheduledSession>(m_scheduledSessions)) {
        if (now < session.endTime)
            scheduleTimers(session);
    }
    applyBlockingForAllSessions(blocklists);
}

void SessionManager::startTimers()
{
    // Deleting the old timers first leaves exactly one tick timer and one check timer running,
    // even if this is called again.
    delete m_tickTimer;
    m_tickTimer = new QTimer(this);
    m_tickTimer->setTimerType(Qt::PreciseTimer);
    m_tickTimer->setInterval(tickIntervalMsecs);
    connect(m_tickTimer, &QTimer::timeout, this, &SessionManager::tickTimerFired);
    m_tickTimer->start();

    delete m_minuteTimer;
    m_minuteTimer = new QTimer(this);
    m_minuteTimer->setTimerType(Qt::PreciseTimer);
    m_minuteTimer->setInterval(checkIntervalMsecs);
    connect(m_minuteTimer, &QTimer::timeout, this, &SessionManager::checkTimerFired);
    m_minuteTimer->start();
}

void SessionManager::tickTimerFired()
{
    // The repeating timers pause while a modal alert is open; the one-shot
    // timers of scheduled sessions do not.
    if (m_alerts.isAlertOpen()) {
        // Any number of ticks missed during one alert collapse into this single flag, so the
        // catch-up runs one tick.
        m_tickOverdue = true;
        return;
    }
    tick();
}

void SessionManager::checkTimerFired()
{
    if (m_alerts.isAlertOpen()) {
        m_checkOverdue = true;
        return;
    }
    periodicCheck();
}

void SessionManager::catchUpAfterAlert()
{
    // Like a timer that missed its time, each fires once, late, then keeps its beat.
    if (m_tickOverdue) {
        m_tickOverdue = false;
        tick();
    }
    if (m_checkOverdue) {
        m_checkOverdue = false;
        periodicCheck();
    }
}

void SessionManager::tick()
{
    // Sessions are ended before ticked is emitted, so listeners see the lists already pruned for
    // the current time.
    endDueSessions();
    emit ticked(Clock::now());
    emit changed();
}

void SessionManager::endDueSessions()
{
    updatePomodoroSessions();
    removeExpiredSessions();
}

void SessionManager::periodicCheck()
{
    // Blocking is recomputed on every check, whether or not any scheduled session ended.
    checkScheduledSessions();
    blockingStateChanged();
    emit changed();
}

void SessionManager::removeExpiredSessions()
{
    const QDateTime now = Clock::now();

    const qsizetype activeBefore = m_activeSessions.size();
    // Handlers run on a copy of the list. A session whose expiresAt equals now counts as expired,
    // matching the now < expiresAt test in domainsToBlock().
    for (const FocusSession &session : QList<FocusSession>(m_activeSessions)) {
        if (session.expiresAt <= now && m_handlers.focusSessionExpired)
            m_handlers.focusSessionExpired(session);
    }
    m_activeSessions.removeIf([&](const FocusSession &session) { return session.expiresAt <= now; });
    // The list is saved and signalled only when something was removed.
    if (m_activeSessions.size() != activeBefore) {
        saveActive();
        emit activeSessionsChanged();
    }

    for (const ScheduledSession &session : QList<ScheduledSession>(m_scheduledSessions)) {
        if (session.endTime <= now && m_handlers.scheduledSessionExpired)
            m_handlers.scheduledSessionExpired(session);
    }
    const qsizetype scheduledBefore = m_scheduledSessions.size();
    m_scheduledSessions.removeIf([&](const ScheduledSession &session) { return session.endTime <= now; });
    if (m_scheduledSessions.size() != scheduledBefore) {
        saveScheduled();
        emit scheduledSessionsChanged();
    }
}

void SessionManager::updatePomodoroSessions()
{
    const QDateTime now = Clock::now();
    bool changedPhase = false;
    const qsizetype count = m_pomodoroSessions.size();
    // Bounded by the starting count and by the current size, so the index never passes the end
    // even if the list shrinks. Each session advances at most one phase per call, even if several
    // phase ends have passed.
    for (qsizetype i = 0; i < count && i < m_pomodoroSessions.size(); ++i) {
        PomodoroSession &session = m_pomodoroSessions[i];
        if (!session.isActive || now < session.currentPhaseEndTime)
            continue;
        // A finished session gets the completion notification. Otherwise the notification carries
        // its new phase and cycle numbers.
        const bool finished = session.advancePhase();
        if (finished)
            m_notifications.sendSessionComplete();
        else
            m_notifications.sendPomodoroPhase(
                session.isWorkPhase, int(session.currentCycle), int(session.totalCycles));
        changedPhase = true;
    }

    QList<PomodoroSession> finished;
    // Collects every inactive session, not only those that finished in this pass.
    for (const PomodoroSession &session : m_pomodoroSessions) {
        if (!session.isActive)
            finished.append(session);
    }
    // With nothing finished, saving and signalling happen only if some session changed phase.
    if (finished.isEmpty()) {
        if (!changedPhase)
            return;
        savePomodoro();
        emit pomodoroSessionsChanged();
        blockingStateChanged();
        return;
    }
    // Handlers see the finished sessions before they are removed from the list.
    for (const PomodoroSession &session : finished) {
        if (m_handlers.pomodoroSessionCompleted)
            m_handlers.pomodoroSessionCompleted(session);
    }
    m_pomodoroSessions.removeIf([](const PomodoroSession &session) { return !session.isActive; });
    savePomodoro();
    emit pomodoroSessionsChanged();
    blockingStateChanged();
}

void SessionManager::checkScheduledSessions()
{
    const QDateTime now = Clock::now();
    for (const ScheduledSession &session : QList<ScheduledSession>(m_scheduledSessions)) {
        if (session.endTime > now)
            continue;
        if (m_handlers.scheduledSessionExpired)
            m_handlers.scheduledSessionExpired(session);
        // The ended session's timers are cancelled, so its end timer cannot report it a second
        // time.
        cancelTimers(session.id);
    }
    const qsizetype before = m_scheduledSessions.size();
    m_scheduledSessions.removeIf([&](const ScheduledSession &session) { return session.endTime <= now; });
    // Saving, signalling and the blocking update are skipped when nothing was removed.
    if (m_scheduledSessions.size() == before)
        return;
    saveScheduled();
    emit scheduledSessionsChanged();
    blockingStateChanged();
}

void SessionManager::scheduleTimers(const ScheduledSession &session)
{
    const QDateTime now = Clock::now();
    // Each lambda holds its own copy of the session, so it still has the session after it leaves
    // the list.
    if (session.startTime > now) {
        armOneShot(QStringLiteral("start-") + session.id, session.startTime,
            [this, session] { scheduledSessionStarted(session); });
    }
    if (session.endTime > now) {
        armOneShot(QStringLiteral("end-") + session.id, session.endTime,
            [this, session] { scheduledSessionEnded(session); });
    }
}

void SessionManager::armOneShot(const QString &key, const QDateTime &fireAt, std::function<void()> action)
{
    // Arming a key again replaces its timer, so no session fires twice.
    stopOneShot(key);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const auto arm = [timer, fireAt] {
        const qint64 remaining = Clock::now().msecsTo(fireAt);
        // longestTimerMsecs is 24 days = 2,073,600,000 ms, below the int limit of 2,147,483,647. A
        // fire time 60 days away fires after 24 days, re-arms for 24 more, then for the last 12. A
        // time already passed gives a negative remaining value, which is bounded to 0, so the
        // timer fires at once.
        timer->start(int(qBound<qint64>(0, remaining, longestTimerMsecs)));
    };
    connect(timer, &QTimer::timeout, this, [timer, fireAt, arm, action = std::move(action)] {
        // Early (a long wait in stages, or the clock moved): wait for the rest.
        if (Clock::now() < fireAt) {
            arm();
            return;
        }
        action();
    });
    m_scheduledSessionTimers.insert(key, {timer, fireAt});
    arm();
}

void SessionManager::stopOneShot(const QString &key)
{
    // An unknown key does nothing.
    const auto found = m_scheduledSessionTimers.constFind(key);
    if (found == m_scheduledSessionTimers.constEnd())
        return;
    found->timer->stop();
    // Possibly the timer whose handler is running now.
    found->timer->deleteLater();
}

void SessionManager::cancelTimers(const QString &id)
{
    for (const QString &key : {QStringLiteral("start-") + id, QStringLiteral("end-") + id}) {
        stopOneShot(key);
        m_scheduledSessionTimers.remove(key);
    }
}

QStringList SessionManager::scheduledTimerKeys() const
{
    // The keys are sorted, so callers get a stable order.
    QStringList keys = m_scheduledSessionTimers.keys();
    keys.sort();
    return keys;
}

std::optional<QDateTime> SessionManager::scheduledTimerFireTime(const QString &key) const
{
    const auto found = m_scheduledSessionTimers.constFind(key);
    // Gives nullopt for an unknown key or a stopped timer, such as one that has already fired. It
    // returns the target time, not the end of the current 24-day stage.
    if (found == m_scheduledSessionTimers.constEnd() || !found->timer->isActive())
        return std::nullopt;
    return found->fireAt;
}

void SessionManager::scheduledSessionStarted(const ScheduledSession &session)
{
    m_blocking.log(QStringLiteral("Scheduled session ") + session.id
        + QStringLiteral(" start time reached — activating blocking"));
    // No list changes: blocking is recomputed so that the now-running session's domains are
    // included.
    blockingStateChanged();
    emit changed();
}

void SessionManager::scheduledSessionEnded(const ScheduledSession &session)
{
    m_blocking.log(QStringLiteral("Scheduled session ") + session.id
        + QStringLiteral(" end time reached — deactivating"));
    // Reported once: the tick or the check may have seen the end first.
    const auto listed = std::find_if(m_scheduledSessions.cbegin(), m_scheduledSessions.cend(),
        [&](const ScheduledSession &s) { return s.id == session.id; });
    // Only a session still listed is reported and removed. The save, signal and timer cancel below
    // still run either way.
    if (listed != m_scheduledSessions.cend()) {
        const ScheduledSession current = *listed;
        if (m_handlers.scheduledSessionExpired)
            m_handlers.scheduledSessionExpired(current);
        m_scheduledSessions.removeIf([&](const ScheduledSession &s) { return s.id == session.id; });
    }
    saveScheduled();
    emit scheduledSessionsChanged();
    cancelTimers(session.id);
    blockingStateChanged();
    emit changed();
}

void SessionManager::clearStakeReferences(const QString &stakeId)
{
    // Every session with a matching stake id loses all three stake fields.
    for (FocusSession &session : m_activeSessions) {
        if (session.stakeId == stakeId)
            clearStake(session);
    }
    for (RepeatingSession &session : m_repeatingSessions) {
        if (session.stakeId == stakeId)
            clearStake(session);
    }
    for (ScheduledSession &session : m_scheduledSessions) {
        if (session.stakeId == stakeId)
            clearStake(session);
    }
    for (PomodoroSession &session : m_pomodoroSessions) {
        if (session.stakeId == stakeId)
            clearStake(session);
    }
    // All four lists are signalled and saved, even if no session referenced the stake.
    emit activeSessionsChanged();
    emit repeatingSessionsChanged();
    emit scheduledSessionsChanged();
    emit pomodoroSessionsChanged();
    saveAllSessions();
}

QStringList SessionManager::followStakeAmount(const QString &stakeId, qint64 amountCents)
{
    QStringList historyIds;
    const auto follow
        = [&](auto &sessions, void (SessionManager::*listChanged)(), void (SessionManager::*saveList)()) {
              bool changed = false;
              for (auto &session : sessions) {
                  // Skips sessions without a stake, those tied to another stake, and those already
                  // at this amount, so a repeated call changes nothing.
                  if (!session.stakeId || !sameId(*session.stakeId, stakeId)
                      || session.stakeAmountCents == amountCents)
                      continue;
                  session.stakeAmountCents = amountCents;
                  changed = true;
                  // Checked at compile time: only session kinds that have a historyId field add to
                  // the returned ids.
                  if constexpr (requires { session.historyId; }) {
                      if (session.historyId)
                          historyIds.append(*session.historyId);
                  }
              }
              // Each list is signalled and saved only when one of its sessions changed.
              if (!changed)
                  return;
              emit(this->*listChanged)();
              (this->*saveList)();
          };
    follow(m_activeSessions, &SessionManager::activeSessionsChanged, &SessionManager::saveActive);
    follow(m_scheduledSessions, &SessionManager::scheduledSessionsChanged, &SessionManager::saveScheduled);
    follow(m_repeatingSessions, &SessionManager::repeatingSessionsChanged, &SessionManager::saveRepeating);
    follow(m_pomodoroSessions, &SessionManager::pomodoroSessionsChanged, &SessionManager::savePomodoro);
    return historyIds;
}

QStringList SessionManager::domainsToBlock(const Blocklists &blocklists) const
{
    const QDateTime now = Clock::now();
    QStringList domains;
    QSet<QString> seen;
    // Blocklist names not found are skipped. Domains keep the order in which they are first seen:
    // lists {x, y} and {y, z} give x, y, z.
    const auto addLists = [&](const QStringList &names) {
        for (const QString &name : names) {
            const auto list = blocklists.constFind(name);
            if (list == blocklists.constEnd())
                continue;
            for (const QString &domain : *list) {
                if (!seen.contains(domain)) {
                    seen.insert(domain);
                    domains.append(domain);
                }
            }
        }
    };
    for (const FocusSession &session : m_activeSessions) {
        if (now < session.expiresAt)
            addLists(session.blocklists);
    }
    for (const ScheduledSession &session : m_scheduledSessions) {
        if (session.startTime <= now && now < session.endTime)
            addLists(session.blocklists);
    }
    for (const RepeatingSession &session : m_repeatingSessions) {
        if (session.isActiveNow())
            addLists(session.blocklists);
    }
    for (const PomodoroSession &session : m_pomodoroSessions) {
        // A pomodoro on a break adds no domains.
        if (session.isActive && session.isWorkPhase)
            addLists(session.blocklists);
    }
    return domains;
}

void SessionManager::applyBlockingForAllSessions(const Blocklists &blocklists)
{
    const QStringList domains = domainsToBlock(blocklists);
    for (const PomodoroSession &session : m_pomodoroSessions) {
        if (!session.isActive)
            continue;
        // Only the first 8 characters of each pomodoro id are logged.
        m_blocking.log(QStringLiteral("Pomodoro ") + session.id.left(8) + QStringLiteral(": isWorkPhase=")
            + (session.isWorkPhase ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(", cycle=") + QString::number(session.currentCycle) + u'/'
            + QString::number(session.totalCycles));
    }
    m_blocking.log(QStringLiteral("applyBlockingForAllSessions: %1 domains to block").arg(domains.size()));
    m_currentlyBlockedDomains = domains;
    emit currentlyBlockedDomainsChanged();

    const QDateTime now = Clock::now();
    // Uses the same running tests as domainsToBlock(), except that any active pomodoro counts as
    // running, a break included.
    const bool somethingRuns = std::any_of(m_activeSessions.cbegin(), m_activeSessions.cend(),
                                   [&](const FocusSession &s) { return now < s.expiresAt; })
        || std::any_of(m_scheduledSessions.cbegin(), m_scheduledSessions.cend(),
            [&](const ScheduledSession &s) { return s.startTime <= now && now < s.endTime; })
        || std::any_of(m_repeatingSessions.cbegin(), m_repeatingSessions.cend(),
            [](const RepeatingSession &s) { return s.isActiveNow(); })
        || std::any_of(m_pomodoroSessions.cbegin(), m_pomodoroSessions.cend(),
            [](const PomodoroSession &s) { return s.isActive; });

    // The blocking machinery takes the operations in call order,
    // so the last decision is the state the system ends in.
    if (!domains.isEmpty())
        m_blocking.applyBlocking(domains);
    else if (somethingRuns)
        m_blocking.applyBlocking({});
    else
        m_blocking.removeBlocking();
}

template <typename Session>
std::optional<Session> SessionManager::takeSession(QList<Session> &sessions, const QString &id,
    void (SessionManager::*listChanged)(), void (SessionManager::*saveList)())
{
    const auto found
        = std::find_if(sessions.cbegin(), sessions.cend(), [&](const Session &s) { return s.id == id; });
    // Returns nullopt when no session has the id; then nothing is signalled or saved.
    if (found == sessions.cend())
        return std::nullopt;
    // The session is copied before removeAt(), which invalidates the iterator.
    const Session removed = *found;
    sessions.removeAt(found - sessions.cbegin());
    emit(this->*listChanged)();
    (this->*saveList)();
    return removed;
}

std::optional<FocusSession> SessionManager::endFocusSession(const QString &id, const Blocklists &blocklists)
{
    // Blocking is recomputed only when a session was actually removed.
    auto removed = takeSession(
        m_activeSessions, id, &SessionManager::activeSessionsChanged, &SessionManager::saveActive);
    if (removed)
        applyBlockingForAllSessions(blocklists);
    return removed;
}

std::optional<ScheduledSession> SessionManager::endScheduledSession(
    const QString &id, const Blocklists &blocklists)
{
    auto removed = takeSession(
        m_scheduledSessions, id, &SessionManager::scheduledSessionsChanged, &SessionManager::saveScheduled);
    if (!removed)
        return removed;
    // Both of the session's timers are cancelled whether it had started or not.
    cancelTimers(removed->id);
    // A session that had not started was never blocked.
    const QDateTime now = Clock::now();
    if (removed->startTime <= now && now < removed->endTime)
        applyBlockingForAllSessions(blocklists);
    return removed;
}

std::optional<RepeatingSession> SessionManager::endRepeatingSession(
    const QString &id, const Blocklists &blocklists)
{
    auto removed = takeSession(
        m_repeatingSessions, id, &SessionManager::repeatingSessionsChanged, &SessionManager::saveRepeating);
    if (removed)
        applyBlockingForAllSessions(blocklists);
    return removed;
}

std::optional<PomodoroSession> SessionManager::endPomodoroSession(
    const QString &id, const Blocklists &blocklists)
{
    auto removed = takeSession(
        m_pomodoroSessions, id, &SessionManager::pomodoroSessionsChanged, &SessionManager::savePomodoro);
    if (removed)
        applyBlockingForAllSessions(blocklists);
    return removed;
}

SessionLists SessionManager::endRunning(SessionLists &lists, const QDateTime &now)
{
    SessionLists ended;
    // Every plain session ends, whatever its expiry.
    ended.plain = std::exchange(lists.plain, {});

    // Sessions whose start has passed go, ended or not; those still to come stay.
    for (const ScheduledSession &session : std::as_const(lists.scheduled)) {
        if (session.startTime <= now)
            ended.scheduled.append(session);
    }
    // A scheduled session whose start has passed is removed even if its end has also passed.
    lists.scheduled.removeIf([&](const ScheduledSession &s) { return s.startTime <= now; });

    for (RepeatingSession &session : lists.repeating) {
        if (!session.isActiveAt(now))
            continue;
        // A running repeating session stays in the list. Its copy in ended is taken before the
        // stake is cleared, so that copy keeps its stake fields.
        ended.repeating.append(session);
        // Suppressed until the current window ends, so the session does not restart at once within
        // the same window.
        session.suppressedUntil = session.windowEndAt(now);
        clearStake(session);
    }

    for (const PomodoroSession &session : std::as_const(lists.pomodoro)) {
        if (session.isActive)
            ended.pomodoro.append(session);
    }
    // Inactive pomodoros stay in the list; only the active ones end.
    lists.pomodoro.removeIf([](const PomodoroSession &s) { return s.isActive; });
    return ended;
}

SessionLists SessionManager::endAllRunningSessions(const std::function<void(const SessionLists &)> &ending)
{
    // Works on copies, so the callback sees what ended while the member lists still hold the old
    // state.
    SessionLists lists {m_activeSessions, m_scheduledSessions, m_repeatingSessions, m_pomodoroSessions};
    const SessionLists ended = endRunning(lists, Clock::now());
    if (ending)
        ending(ended);
    // Nothing stays armed for a session that is gone.
    for (const ScheduledSession &session : ended.scheduled)
        cancelTimers(session.id);

    // Each list is replaced, signalled and saved in turn. Blocking is not reapplied here.
    setAndSave(
        m_activeSessions, lists.plain, &SessionManager::activeSessionsChanged, &SessionManager::saveActive);
    setAndSave(m_scheduledSessions, lists.scheduled, &SessionManager::scheduledSessionsChanged,
        &SessionManager::saveScheduled);
    setAndSave(m_repeatingSessions, lists.repeating, &SessionManager::repeatingSessionsChanged,
        &SessionManager::saveRepeating);
    setAndSave(m_pomodoroSessions, lists.pomodoro, &SessionManager::pomodoroSessionsChanged,
        &SessionManager::savePomodoro);
    return ended;
}
