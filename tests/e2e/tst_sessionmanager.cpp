// The session engine on a pinned clock: start-up, the tick, the check, the
// one-shot timers of scheduled sessions, the blocking decision and its
// hand-off to the system proxy settings (the proxy tools' machine in memory).

#include "app/BlockingNotice.h"
#include "app/BlockingServiceControl.h"
#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/RecordingNotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/DesktopIdentity.h"
#include "support/LogMessages.h"
#include "support/StandinTools.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A Wednesday morning, local time.
const QDateTime kStart(QDate(2025, 3, 5), QTime(10, 0));

// Social carries two domains, which is where the tests' "2 domains to block" and two-entry blocked
// sets come from; News carries one; Empty carries none, so a session naming only it turns the
// proxy on with nothing to block.
const Blocklists kBlocklists {
    {"Social", {"facebook.com", "x.com"}}, {"News", {"news.example"}}, {"Empty", {}}};

// Builds a focus session that began startedSecsAgo seconds before the clock and expires minutes
// later: plain(25, {"Social"}, 3600) expired 35 minutes ago, while plain(25, {"Social"}, 60) has
// 24 minutes left.
FocusSession plain(qint64 minutes, const QStringList &lists = {"Social"}, qint64 startedSecsAgo = 0)
{
    FocusSession s;
    s.id = newId();
    s.blocklists = lists;
    s.durationMinutes = minutes;
    // Reads the clock, so the session lines up with kStart only once an Engine has pinned it; each
    // test makes its Engine before calling these helpers.
    s.startedAt = Clock::now().addSecs(-startedSecsAgo);
    s.expiresAt = s.startedAt.addSecs(minutes * 60);
    return s;
}

// Start and end are taken as given, so a window may lie wholly in the past, straddle now or lie
// ahead; only createdAt reads the clock.
ScheduledSession scheduled(const QDateTime &start, const QDateTime &end, const QStringList &lists = {"News"})
{
    ScheduledSession s;
    s.id = newId();
    s.blocklists = lists;
    s.startTime = start;
    s.endTime = end;
    s.createdAt = Clock::now();
    return s;
}

// The session opens in its work phase: pomodoro(25, 5, 2) has its first phase end 1500 s after its
// start.
PomodoroSession pomodoro(qint64 work, qint64 pause, qint64 cycles, const QStringList &lists = {"Social"})
{
    PomodoroSession s;
    s.id = newId();
    s.blocklists = lists;
    s.workTimeMinutes = work;
    s.breakTimeMinutes = pause;
    s.totalCycles = cycles;
    s.startTime = Clock::now();
    s.currentPhaseStartTime = s.startTime;
    s.currentPhaseEndTime = s.startTime.addSecs(work * 60);
    return s;
}

// The window's bounds are "HH:MM" texts and the days a list of weekdays; name and blocklist are
// fixed, so the expected domains are Social's two.
RepeatingSession repeating(const QString &from, const QString &to, const QList<Weekday> &days)
{
    RepeatingSession s;
    s.id = newId();
    s.name = QStringLiteral("Evenings");
    s.blocklists = {"Social"};
    s.startTime = from;
    s.endTime = to;
    s.days = days;
    s.createdAt = Clock::now();
    return s;
}

} // namespace

// Everything the engine needs, in a temporary home, with the clock pinned.
struct Engine
{
    // Declared first, so it is made before and destroyed after every member that takes its path.
    TempHome home;
    // The proxy tools' machine kept in memory; its systemTools() is what BlockingService drives,
    // and tests read and set the Wi-Fi proxy through it.
    StandinTools tools {home.path(), StandinTools::Mode::InMemory};
    DesktopIdentity identity {home.path(), true};
    UserDefaults defaults {UserDefaults::standardFilePath()};
    StorageService storage {defaults};
    ProxyLogger logger {home.filePath("proxy-test.log")};
    // Port 0 lets the system pick a free port; tests that need it read it back with port().
    BlockedPageServer server {0, logger};
    // Held by pointer so they are made in the constructor body, after the server has started and
    // the logger's file has been emptied.
    std::unique_ptr<BlockingService> blocking;
    std::unique_ptr<BlockingServiceControl> blockingControl;
    RecordingNotificationCenter center;
    NotificationService notifications {center};
    BlockingNotice notice {notifications};
    AlertPresenter alerts;
    // Made last in the constructor, since it needs the blocking control, notifications and alerts
    // above.
    std::unique_ptr<SessionManager> manager;
    // Each handler call in order, "decide" standing for a blocking decision asked for; tests
    // compare this list to see which reports and decisions happened.
    QStringList events;

    Engine()
    {
        // The clock is pinned before anything reads it, so every session and timer in a test is
        // measured from kStart.
        Clock::setNow(kStart);
        server.start();
        // Waiting for the server's start-up lines to be written before removing the file keeps
        // them out of the messages a test reads later.
        logger.waitUntilWritten();
        QFile::remove(logger.logPath());
        blocking = std::make_unique<BlockingService>(home.path(), server, logger, tools.systemTools());
        {
            StdoutCapture quiet;
            // Asked before the manager exists; whatever it prints is swallowed by the capture in
            // this block.
            notifications.requestPermission();
        }
        blockingControl = std::make_unique<BlockingServiceControl>(*blocking, logger, server, notice);
        manager = std::make_unique<SessionManager>(storage, *blockingControl, notifications, alerts);
        // As AppState installs them.
        SessionManager::Handlers handlers;
        handlers.focusSessionExpired = [this](const FocusSession &s) { events << "focus expired " + s.id; };
        handlers.scheduledSessionExpired
            = [this](const ScheduledSession &s) { events << "scheduled expired " + s.id; };
        handlers.pomodoroSessionCompleted
            = [this](const PomodoroSession &s) { events << "pomodoro completed " + s.id; };
        // Each decision request is turned straight into a decision with kBlocklists, so a request
        // reaches the proxy without a test asking for it.
        handlers.blockingStateChanged = [this] {
            events << "decide";
            manager->applyBlockingForAllSessions(kBlocklists);
        };
        manager->setHandlers(std::move(handlers));
    }
    ~Engine()
    {
        // The manager goes first, as it refers to the blocking control and through it to the
        // service; the clock is then unpinned so no later test inherits it.
        manager.reset();
        blocking.reset();
        Clock::reset();
    }

    // Waits for the handed-on proxy work and its published state.
    void settle()
    {
        // The proxy work is handed off and finishes later; waiting for it and then running queued
        // events lets its published state and signals arrive before a test checks them.
        blocking->waitUntilIdle();
        QCoreApplication::processEvents();
    }

    QStringList logMessages()
    {
        // Settles first so messages of work still queued are included; the messages are taken, so
        // a second call returns only newer ones.
        settle();
        return takeLogMessages(logger);
    }

    QStringList notificationTitles() const
    {
        // Titles in the order the recording centre received them.
        QStringList titles;
        for (const NotificationRequest &n : center.delivered)
            titles << n.title;
        return titles;
    }
};

// Each test makes its own Engine, so sessions, storage and the temporary home are never shared
// between tests.
class TestSessionManager : public QObject
{
    Q_OBJECT

private slots:
    void startUpReportsWhatRanOutAndCleansUp();
    void aRunningStakedSessionOutlivesADamagedOne();
    void plainSessionExpiresOnTickAndUnblocksAtTheCheck();
    void aSiteWrittenAsAWebAddressIsBlocked();
    void scheduledSessionStartAndEndTimersDriveBlocking();
    void scheduledEndIsReportedOnce_data();
    void scheduledEndIsReportedOnce();
    void scheduledSessionCreatedInItsWindow();
    void farAwayTimerIsArmedInStages();
    void tickAndCheckPauseWhileAnAlertIsOpen();
    void twoCyclePomodoro();
    void overnightRepeatingWindow_data();
    void overnightRepeatingWindow();
    void decisionTable_data();
    void decisionTable();
    void sessionStartedAndEndedWithinASecondEndsRestored();
    void endOperations();
    void endAllRunningSessions();
    void clearStakeReferences();
};

void TestSessionManager::startUpReportsWhatRanOutAndCleansUp()
{
    Engine e;
    // A previous run crashed while blocking.
    QDir().mkpath(e.blocking->tessarwindDir());
    QFile(e.blocking->dirtyFlagPath()).open(QIODevice::WriteOnly);
    e.tools.setWebProxy("Wi-Fi", {true, "127.0.0.1", int(e.server.port())});

    // With the clock at kStart, ranOut expired 35 minutes ago and running has 24 minutes left;
    // ended's window closed an hour ago and later's opens in an hour.
    const FocusSession ranOut = plain(25, {"Social"}, 3600);
    const FocusSession running = plain(25, {"Social"}, 60);
    const ScheduledSession ended = scheduled(kStart.addSecs(-7200), kStart.addSecs(-3600));
    const ScheduledSession later = scheduled(kStart.addSecs(3600), kStart.addSecs(7200));
    e.storage.saveActiveSessions({ranOut, running});
    e.storage.saveScheduledSessions({ended, later});
    QSignalSpy activeWrites(e.manager.get(), &SessionManager::activeSessionsChanged);

    e.manager->loadSessions(kBlocklists);
    // Both run-out sessions are reported at load, focus before scheduled, and running and later
    // stay.
    QCOMPARE(e.events, QStringList({"focus expired " + ranOut.id, "scheduled expired " + ended.id}));
    QCOMPARE(e.manager->activeSessions(), QList<FocusSession>({running}));
    QCOMPARE(e.storage.loadActiveSessions().value(), QList<FocusSession>({running}));
    QCOMPARE(e.storage.loadScheduledSessions().value(), QList<ScheduledSession>({later}));
    QVERIFY(activeWrites.size() >= 2);
    // Only the future scheduled session gets timers; the start timer fires at the session's own
    // start time.
    QCOMPARE(e.manager->scheduledTimerKeys(), QStringList({"end-" + later.id, "start-" + later.id}));
    QCOMPARE(
        e.manager->scheduledTimerFireTime("start-" + later.id), std::optional<QDateTime>(later.startTime));

    const QStringList messages = e.logMessages();
    // The previous run's proxy is dealt with before the decision, and the decision is logged as an
    // update of a proxy already on.
    QCOMPARE(messages.first(), QStringLiteral("Dirty flag detected — disabling proxy from previous session"));
    QVERIFY(messages.contains("applyBlockingForAllSessions: 2 domains to block"));
    QCOMPARE(messages.last(), QStringLiteral("Soft-updated to 2 blocked domains (proxy stays active)"));
    QVERIFY(e.blocking->isBlocking());
    QCOMPARE(e.server.blockedDomains(), QSet<QString>({"facebook.com", "x.com"}));
}

void TestSessionManager::aRunningStakedSessionOutlivesADamagedOne()
{
    Engine e;
    FocusSession running = plain(25, {"Social"}, 60);
    running.stakeId = newId();
    running.stakeAmountCents = 500;
    e.storage.saveActiveSessions({running});
    // Another session beside it, damaged: its duration is text.
    QJsonArray stored
        = QJsonDocument::fromJson(*e.defaults.data(StorageService::Keys::activeSessions)).array();
    QJsonObject damaged = stored.first().toObject();
    damaged.insert("id", newId());
    damaged.insert("durationMinutes", "25");
    stored.append(damaged);
    e.defaults.setData(StorageService::Keys::activeSessions, QJsonDocument(stored).toJson());

    // Keeps whatever the load prints about the stored list off the test output.
    StdoutCapture out;
    e.manager->loadSessions(kBlocklists);
    QCOMPARE(e.manager->activeSessions(), QList<FocusSession>({running}));
    e.settle();
    QVERIFY(e.blocking->isBlocking());
    QCOMPARE(e.server.blockedDomains(), QSet<QString>({"facebook.com", "x.com"}));
    // The rewritten list holds only the good session, and blocking for it carries on with Social's
    // domains.
    QCOMPARE(e.storage.loadActiveSessions().value(), QList<FocusSession>({running}));
}

void TestSessionManager::plainSessionExpiresOnTickAndUnblocksAtTheCheck()
{
    Engine e;
    e.manager->loadSessions(kBlocklists);
    const FocusSession session = plain(25);
    e.manager->addSession(session);
    e.storage.saveActiveSessions(e.manager->activeSessions());
    e.manager->applyBlockingForAllSessions(kBlocklists);
    e.settle();
    QVERIFY(e.blocking->isBlocking());
    e.events.clear();

    QSignalSpy scheduledWrites(e.manager.get(), &SessionManager::scheduledSessionsChanged);
    QSignalSpy activeWrites(e.manager.get(), &SessionManager::activeSessionsChanged);
    QSignalSpy ticks(e.manager.get(), &SessionManager::ticked);
    // 25 × 60 × 1000 − 1 = 1 499 999 ms puts the clock one millisecond before expiresAt, so the
    // tick reports nothing.
    Clock::advance(25 * 60 * 1000 - 1);
    e.manager->tick();
    QVERIFY(e.events.isEmpty());
    // The time is published apart from the lists, which did not change.
    QCOMPARE(ticks.size(), 1);
    QCOMPARE(ticks.first().first().toDateTime(), Clock::now());
    QCOMPARE(scheduledWrites.size(), 0);
    QCOMPARE(activeWrites.size(), 0);

    // The next millisecond reaches expiresAt exactly, and that is already counted as expired.
    Clock::advance(1);
    e.manager->tick();
    QCOMPARE(e.events, QStringList({"focus expired " + session.id}));
    QVERIFY(e.manager->activeSessions().isEmpty());
    QCOMPARE(e.storage.loadActiveSessions().value(), QList<FocusSession>());
    // No decision on the tick: the domains stay blocked until the check.
    e.settle();
    QVERIFY(e.blocking->isBlocking());

    // A second tick finds nothing new: the session was reported once and removed.
    e.manager->tick();
    QCOMPARE(e.events.size(), 1);
    e.manager->periodicCheck();
    QCOMPARE(e.events.last(), QStringLiteral("decide"));
    e.settle();
    QVERIFY(!e.blocking->isBlocking());
    QCOMPARE(e.tools.webProxy("Wi-Fi"), StandinTools::Proxy({false, "", 0}));
}

// From a list as the editor stores it to the proxy's decision: the entry
// reaches the proxy as typed and blocks the site it names.
void TestSessionManager::aSiteWrittenAsAWebAddressIsBlocked()
{
    Engine e;
    const Blocklists lists {{"Work", {"https://www.example.com/path", "news.example"}}};
    e.manager->loadSessions(lists);
    e.manager->addSession(plain(25, {"Work"}));
    e.manager->applyBlockingForAllSessions(lists);
    e.settle();
    QVERIFY(e.blocking->isBlocking());
    // The entry is handed on as typed, URL included; matching then takes its host, its bare domain
    // and subdomains, but not sibling hosts such as mail.example.com.
    QCOMPARE(e.server.blockedDomains(), QSet<QString>({"https://www.example.com/path", "news.example"}));
    for (const char *host : {"www.example.com", "example.com", "cdn.www.example.com", "news.example"})
        QVERIFY2(e.server.isBlocked(host), host);
    QVERIFY(!e.server.isBlocked("mail.example.com"));
}

void TestSessionManager::scheduledSessionStartAndEndTimersDriveBlocking()
{
    Engine e;
    e.manager->loadSessions(kBlocklists);
    // Window from 150 to 300 ms after kStart; advancing 200 ms passes the start only.
    const ScheduledSession session = scheduled(kStart.addMSecs(150), kStart.addMSecs(300));
    e.manager->addSession(session);
    e.logMessages();

    // The timers fire on the clock's time; the pinned clock is moved by hand.
    Clock::advance(200);
    // The timer runs from the event loop, so the test waits for it rather than checking at once.
    QTRY_VERIFY(e.events.contains("decide"));
    e.settle();
    QVERIFY(e.blocking->isBlocking());
    QCOMPARE(e.server.blockedDomains(), QSet<QString>({"news.example"}));
    QCOMPARE(e.logMessages().first(),
        "Scheduled session " + session.id + " start time reached — activating blocking");
    // The start timer's entry stays until the session's timers are cancelled.
    QCOMPARE(e.manager->scheduledTimerKeys(), QStringList({"end-" + session.id, "start-" + session.id}));

    // Now 400 ms past kStart, beyond the 300 ms end.
    Clock::advance(200);
    QTRY_VERIFY(e.events.contains("scheduled expired " + session.id));
    // On a busy machine the 1-second tick can report the end before the end
    // timer runs; it is the end timer that lifts blocking, so wait for it.
    QTRY_VERIFY(e.manager->scheduledTimerKeys().isEmpty());
    e.settle();
    QVERIFY(!e.blocking->isBlocking());
    QVERIFY(e.manager->scheduledSessions().isEmpty());
    QCOMPARE(e.logMessages().first(), "Scheduled session " + session.id + " end time reached — deactivating");
}

void TestSessionManager::scheduledEndIsReportedOnce_data()
{
    // Which of the three paths sees the end first: the end timer, an explicit tick or an explicit
    // check.
    QTest::addColumn<QString>("firstToSee");
    QTest::addRow("end timer") << "timer";
    QTest::addRow("tick") << "tick";
    QTest::addRow("check") << "check";
}

void TestSessionManager::scheduledEndIsReportedOnce()
{
    QFETCH(QString, firstToSee);
    Engine e;
    e.manager->loadSessions(kBlocklists);
    // Its start lies 60 s back, so only the end timer is armed; the end is 200 ms ahead.
    const ScheduledSession session = scheduled(kStart.addSecs(-60), kStart.addMSecs(200));
    e.manager->addSession(session);
    QCOMPARE(e.manager->scheduledTimerKeys(), QStringList({"end-" + session.id})); // start lies in the past

    // 300 ms moves the clock 100 ms past the end.
    Clock::advance(300);
    if (firstToSee == QLatin1String("tick"))
        e.manager->tick();
    else if (firstToSee == QLatin1String("check"))
        e.manager->periodicCheck();
    // Whoever came first, the others find nothing more to report, the end
    // timer included once it has fired (the check cancels it instead).
    const QString reached = "Scheduled session " + session.id + " end time reached — deactivating";
    // Messages are taken on each read, so earlier reads are kept here to find a message read on
    // any pass.
    QStringList seen; // log messages are taken as they are read
    const auto timerDecided = [&] {
        seen += e.logMessages();
        return seen.contains(reached);
    };
    // The check cancels the end timer, so no timer message comes; the keys emptying is what shows
    // it happened.
    if (firstToSee == QLatin1String("check"))
        QTRY_VERIFY(e.manager->scheduledTimerKeys().isEmpty());
    else
        QTRY_VERIFY(timerDecided());
    e.manager->tick();
    e.manager->periodicCheck();
    // Whatever came first, the expiry is reported exactly once.
    QCOMPARE(e.events.count("scheduled expired " + session.id), 1);
    QVERIFY(e.manager->scheduledTimerKeys().isEmpty());
    QVERIFY(e.manager->scheduledSessions().isEmpty());
    // The end timer still decided again (the check cancelled it otherwise).
    if (firstToSee != QLatin1String("check"))
        QVERIFY(timerDecided());
}

void TestSessionManager::scheduledSessionCreatedInItsWindow()
{
    Engine e;
    e.manager->loadSessions(kBlocklists);
    e.settle();
    QVERIFY(!e.blocking->isBlocking());
    // Its timers are armed, and, its window having begun (no start timer
    // fires), a decision is asked for at once.
    const ScheduledSession session = scheduled(kStart.addSecs(-300), kStart.addSecs(3600));
    e.manager->addSession(session);
    QCOMPARE(e.events, QStringList({"decide"}));
    QCOMPARE(e.manager->scheduledTimerKeys(), QStringList({"end-" + session.id}));
    QCOMPARE(e.storage.loadScheduledSessions().value(), QList<ScheduledSession>({session}));
    e.settle();
    QVERIFY(e.blocking->isBlocking());
    QCOMPARE(e.server.blockedDomains(), QSet<QString>({"news.example"}));
}

void TestSessionManager::farAwayTimerIsArmedInStages()
{
    Engine e;
    // Forty days out, beyond what one timer can wait.
    const ScheduledSession session = scheduled(kStart.addDays(40), kStart.addDays(41));
    e.manager->scheduleTimers(session);
    QCOMPARE(e.manager->scheduledTimerFireTime("start-" + session.id),
        std::optional<QDateTime>(session.startTime));
    QCOMPARE(
        e.manager->scheduledTimerFireTime("end-" + session.id), std::optional<QDateTime>(session.endTime));
    for (QTimer *timer : e.manager->findChildren<QTimer *>()) {
        QVERIFY(timer->isActive());
        QVERIFY(timer->remainingTime() > 0);
        // 24 × 24 × 3600 × 1000 = 2 073 600 000 ms, just under the largest millisecond count an
        // int holds (2 147 483 647), while the reported fire time is still the session's own.
        QVERIFY(timer->remainingTime() <= 24LL * 24 * 3600 * 1000);
    }
    e.manager->cancelTimers(session.id);
    QVERIFY(e.manager->scheduledTimerKeys().isEmpty());
    // Cancelling an id with no timers is allowed and leaves nothing behind.
    e.manager->cancelTimers(QStringLiteral("no-such-session")); // nothing to do, no error
}

void TestSessionManager::tickAndCheckPauseWhileAnAlertIsOpen()
{
    Engine e;
    e.manager->loadSessions(kBlocklists);
    FocusSession session = plain(1);
    // Expires 100 ms after kStart, while the scheduled session starts at 200 ms, so both are due
    // once the clock has moved 300 ms.
    session.expiresAt = kStart.addMSecs(100);
    e.manager->addSession(session);
    const ScheduledSession upcoming = scheduled(kStart.addMSecs(200), kStart.addSecs(3600));
    e.manager->addSession(upcoming);
    e.events.clear();

    e.alerts.alertWillOpen();
    Clock::advance(300);
    // Wait for the 1-second tick to come due (and be held back); the start
    // timer fires anyway.
    QTRY_VERIFY_WITH_TIMEOUT(e.manager->isTickOverdue(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(e.events.contains("decide"), 20000);
    // Only the start timer's decision has come through; the held tick has not yet reported the
    // expiry.
    QCOMPARE(e.events, QStringList({"decide"}));
    QCOMPARE(e.manager->activeSessions().size(), 1);

    // Closing the alert runs the tick that was due.
    e.alerts.alertDidClose();
    // Checked with no wait: closing the alert runs the overdue tick before alertDidClose returns.
    QCOMPARE(e.events, QStringList({"decide", "focus expired " + session.id}));
    QVERIFY(e.manager->activeSessions().isEmpty());
}

void TestSessionManager::twoCyclePomodoro()
{
    Engine e;
    e.manager->loadSessions(kBlocklists);
    const PomodoroSession session = pomodoro(25, 5, 2);
    e.manager->addSession(session);
    e.manager->applyBlockingForAllSessions(kBlocklists);
    e.settle();
    QCOMPARE(e.server.blockedDomains(), QSet<QString>({"facebook.com", "x.com"}));
    e.logMessages();
    e.events.clear();

    const auto phaseEndsIn = [&](qint64 minutes) {
        QCOMPARE(
            e.manager->pomodoroSessions().first().currentPhaseEndTime, Clock::now().addSecs(minutes * 60));
    };

    // Work 1 ends a second late: the break is measured from the tick.
    Clock::advance((25 * 60 + 1) * 1000);
    e.manager->tick();
    phaseEndsIn(5);
    QCOMPARE(e.events, QStringList({"decide"}));
    e.settle();
    // The proxy stays on through the break with an empty blocked set, rather than being switched
    // off and on.
    QVERIFY(e.blocking->isBlocking()); // a break keeps the proxy on, blocking nothing
    QVERIFY(e.server.blockedDomains().isEmpty());
    const QStringList messages = e.logMessages();
    // The log names the session by the first eight characters of its id.
    QCOMPARE(messages.at(0), "Pomodoro " + session.id.left(8) + ": isWorkPhase=false, cycle=1/2");
    QCOMPARE(messages.at(1), QStringLiteral("applyBlockingForAllSessions: 0 domains to block"));

    // Break 1 ends, work 2 runs 25 minutes, break 2 follows, and its end completes the session;
    // each phase change asks for a decision, the completion reports before its decision.
    Clock::advance(5 * 60 * 1000);
    e.manager->tick();
    phaseEndsIn(25);
    Clock::advance(25 * 60 * 1000);
    e.manager->tick();
    e.manager->tick(); // nothing due: no decision, nothing saved
    Clock::advance(5 * 60 * 1000);
    e.manager->tick();

    QCOMPARE(e.notificationTitles(),
        QStringList({"Break Time!", "Work Phase Started", "Break Time!", "Session Complete!"}));
    // The second notification, "Work Phase Started", counts the cycles as current over total.
    QCOMPARE(e.center.delivered.at(1).body, QStringLiteral("Cycle 2/2 — Time to focus!"));
    QCOMPARE(
        e.events, QStringList({"decide", "decide", "decide", "pomodoro completed " + session.id, "decide"}));
    QVERIFY(e.manager->pomodoroSessions().isEmpty());
    QCOMPARE(e.storage.loadPomodoroSessions().value(), QList<PomodoroSession>());
    e.settle();
    QVERIFY(!e.blocking->isBlocking());
}

void TestSessionManager::overnightRepeatingWindow_data()
{
    // Wednesdays, 22:00 to 02:00: the part after midnight belongs to Wednesday.
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<bool>("blocked");
    QTest::addRow("Wednesday 21:59") << QDateTime(QDate(2025, 3, 5), QTime(21, 59)) << false;
    QTest::addRow("Wednesday 22:00") << QDateTime(QDate(2025, 3, 5), QTime(22, 0)) << true;
    QTest::addRow("Thursday 01:59") << QDateTime(QDate(2025, 3, 6), QTime(1, 59)) << true;
    QTest::addRow("Thursday 02:00") << QDateTime(QDate(2025, 3, 6), QTime(2, 0)) << false;
    QTest::addRow("Thursday 23:00") << QDateTime(QDate(2025, 3, 6), QTime(23, 0)) << false;
    QTest::addRow("Wednesday 00:30") << QDateTime(QDate(2025, 3, 5), QTime(0, 30)) << false;
}

void TestSessionManager::overnightRepeatingWindow()
{
    QFETCH(QDateTime, moment);
    QFETCH(bool, blocked);
    Engine e;
    e.manager->loadSessions(kBlocklists);
    e.manager->addSession(repeating("22:00", "02:00", {Weekday::Wednesday}));
    Clock::setNow(moment);
    e.manager->periodicCheck();
    e.settle();
    QCOMPARE(e.blocking->isBlocking(), blocked);
    // 2 is Social's domain count.
    QCOMPARE(e.manager->currentlyBlockedDomains().size(), blocked ? 2 : 0);
}

void TestSessionManager::decisionTable_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<bool>("proxyOn");
    QTest::addRow("nothing runs") << "none" << QStringList() << false;
    QTest::addRow("pomodoro in its break") << "break" << QStringList() << true;
    // One named list is unknown and the other is empty: the proxy is on with nothing to block.
    QTest::addRow("blocklist missing from the map") << "missing" << QStringList() << true;
    QTest::addRow("two sessions, same list") << "same" << QStringList({"facebook.com", "x.com"}) << true;
    // The plain session began an hour ago with 25 minutes and has run out; the scheduled one
    // starts in 60 s; neither counts, so the proxy is off.
    QTest::addRow("expired plain, pending scheduled") << "idle" << QStringList() << false;
}

void TestSessionManager::decisionTable()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, domains);
    QFETCH(bool, proxyOn);
    Engine e;
    e.manager->loadSessions(kBlocklists);
    if (situation == QLatin1String("break")) {
        PomodoroSession s = pomodoro(25, 5, 4);
        s.isWorkPhase = false;
        e.manager->addSession(s);
    } else if (situation == QLatin1String("missing")) {
        e.manager->addSession(plain(25, {"Deleted list", "Empty"}));
    } else if (situation == QLatin1String("same")) {
        e.manager->addSession(plain(25, {"Social"}));
        e.manager->addSession(pomodoro(25, 5, 4, {"Social"}));
    } else if (situation == QLatin1String("idle")) {
        e.manager->addSession(plain(25, {"Social"}, 3600));
        e.manager->addSession(scheduled(kStart.addSecs(60), kStart.addSecs(120)));
    }
    e.manager->applyBlockingForAllSessions(kBlocklists);
    e.settle();
    QStringList decided = e.manager->currentlyBlockedDomains();
    // Sorted so the comparison does not depend on the order of the decided domains.
    decided.sort();
    QCOMPARE(decided, domains);
    QCOMPARE(e.blocking->isBlocking(), proxyOn);
}

void TestSessionManager::sessionStartedAndEndedWithinASecondEndsRestored()
{
    Engine e;
    // The user's own proxy, which must be back once the session ends.
    e.tools.setWebProxy("Wi-Fi", {true, "10.0.0.1", 3128});
    e.manager->loadSessions(kBlocklists);
    e.settle();
    // Clearing after the load leaves only this session's tool calls to inspect.
    e.tools.clearInvocations();

    const FocusSession session = plain(25);
    e.manager->addSession(session);
    // Switch-on and switch-off are asked for back to back, before any settling.
    e.manager->applyBlockingForAllSessions(kBlocklists);
    QVERIFY(e.manager->endFocusSession(session.id, kBlocklists).has_value());
    e.settle();
    QVERIFY(!e.blocking->isBlocking());
    QCOMPARE(e.tools.webProxy("Wi-Fi"), StandinTools::Proxy({true, "10.0.0.1", 3128}));
    QVERIFY(!QFile::exists(e.blocking->dirtyFlagPath()));
    // The switch-on ran first, then the switch-off.
    const QList<QStringList> runs = e.tools.invocations();
    const qsizetype switchOn = runs.indexOf(QStringList {"networksetup", "-setwebproxystate", "Wi-Fi", "on"});
    const qsizetype restore
        = runs.indexOf(QStringList {"networksetup", "-setwebproxy", "Wi-Fi", "10.0.0.1", "3128"});
    QVERIFY(switchOn >= 0);
    // The handed-off work keeps the order asked for: the restore comes after the switch-on, so the
    // user's settings win.
    QVERIFY(restore > switchOn);
}

void TestSessionManager::endOperations()
{
    Engine e;
    e.manager->loadSessions(kBlocklists);
    const FocusSession running = plain(25);
    const ScheduledSession pending = scheduled(kStart.addSecs(3600), kStart.addSecs(7200));
    e.manager->addSession(running);
    e.manager->addSession(pending);
    e.logMessages();

    // Unknown ids: nothing removed, saved or decided.
    e.defaults.remove(StorageService::Keys::activeSessions);
    QVERIFY(!e.manager->endFocusSession("NOPE", kBlocklists));
    QVERIFY(!e.manager->endPomodoroSession("NOPE", kBlocklists));
    QVERIFY(!e.storage.loadActiveSessions().has_value());
    QCOMPARE(e.logMessages(), QStringList());

    // A pending scheduled session: gone with its timers, no decision.
    QCOMPARE(
        e.manager->endScheduledSession(pending.id, kBlocklists), std::optional<ScheduledSession>(pending));
    QVERIFY(e.manager->scheduledTimerKeys().isEmpty());
    QCOMPARE(e.storage.loadScheduledSessions().value(), QList<ScheduledSession>());
    QCOMPARE(e.logMessages(), QStringList());

    // A repeating session outside its window still brings a decision.
    const RepeatingSession weekly = repeating("22:00", "23:00", {Weekday::Monday});
    e.manager->addSession(weekly);
    QCOMPARE(e.manager->endRepeatingSession(weekly.id, kBlocklists), std::optional<RepeatingSession>(weekly));
    QVERIFY(e.logMessages().contains("applyBlockingForAllSessions: 2 domains to block"));

    QCOMPARE(e.manager->endFocusSession(running.id, kBlocklists), std::optional<FocusSession>(running));
    QCOMPARE(e.storage.loadActiveSessions().value(), QList<FocusSession>());
    // With the last running session gone the decision blocks nothing.
    QVERIFY(e.logMessages().contains("applyBlockingForAllSessions: 0 domains to block"));
}

void TestSessionManager::endAllRunningSessions()
{
    Engine e;
    // Wednesday 23:00 is inside the 22:00–02:00 window, so the repeating session is running.
    Clock::setNow(QDateTime(QDate(2025, 3, 5), QTime(23, 0))); // inside Wednesday's window
    e.manager->loadSessions(kBlocklists);
    RepeatingSession weekly = repeating("22:00", "02:00", {Weekday::Wednesday});
    weekly.stakeId = QStringLiteral("S1");
    weekly.stakeAmountCents = 500;
    weekly.stakeIsTrial = true;
    const ScheduledSession inWindow = scheduled(Clock::now().addSecs(-60), Clock::now().addSecs(60));
    const ScheduledSession tomorrow
        = scheduled(Clock::now().addDays(1), Clock::now().addDays(1).addSecs(3600));
    PomodoroSession done = pomodoro(25, 5, 1);
    // A pomodoro no longer active is not running and must survive.
    done.isActive = false;
    e.manager->addSession(plain(25));
    e.manager->addSession(inWindow);
    e.manager->addSession(tomorrow);
    e.manager->addSession(weekly);
    e.manager->addSession(pomodoro(25, 5, 2));
    e.manager->addSession(done);
    e.logMessages();
    e.events.clear();

    e.manager->endAllRunningSessions();
    // Ending everything reports nothing and asks for no decision.
    QVERIFY(e.events.isEmpty()); // no callback, no decision
    QCOMPARE(e.logMessages(), QStringList());
    QVERIFY(e.storage.loadActiveSessions().value().isEmpty());
    QCOMPARE(e.storage.loadScheduledSessions().value(), QList<ScheduledSession>({tomorrow}));
    // What ended has nothing armed any more; what is still to come keeps its timers.
    QCOMPARE(e.manager->scheduledTimerKeys(), QStringList({"end-" + tomorrow.id, "start-" + tomorrow.id}));
    QCOMPARE(e.storage.loadPomodoroSessions().value(), QList<PomodoroSession>({done}));
    const RepeatingSession kept = e.storage.loadRepeatingSessions().value().value(0);
    // The repeating session is kept but held off until its current window's end, Thursday 02:00;
    // its stake fields are cleared while the trial flag stays.
    QCOMPARE(kept.suppressedUntil, std::optional<QDateTime>(QDateTime(QDate(2025, 3, 6), QTime(2, 0))));
    QVERIFY(!kept.stakeId && !kept.stakeAmountCents && !kept.stakePaymentIntentId);
    QVERIFY(kept.stakeIsTrial);
    QCOMPARE(e.manager->repeatingSessions().value(0), kept);
    // Nothing left running, so no domain is to be blocked.
    QVERIFY(e.manager->domainsToBlock(kBlocklists).isEmpty());
}

void TestSessionManager::clearStakeReferences()
{
    Engine e;
    FocusSession staked = plain(25);
    staked.stakeId = QStringLiteral("STAKE");
    staked.stakePaymentIntentId = QStringLiteral("pi_1");
    staked.stakeAmountCents = 500;
    PomodoroSession other = pomodoro(25, 5, 2);
    other.stakeId = QStringLiteral("OTHER");
    other.stakeAmountCents = 100;
    e.manager->addSession(staked);
    e.manager->addSession(other);

    // No session carries it: all four lists are saved all the same.
    e.manager->clearStakeReferences(QStringLiteral("NONE"));
    QVERIFY(e.storage.loadScheduledSessions().has_value());
    QVERIFY(e.storage.loadRepeatingSessions().has_value());
    QCOMPARE(e.storage.loadActiveSessions().value(), QList<FocusSession>({staked}));

    e.manager->clearStakeReferences(QStringLiteral("STAKE"));
    const FocusSession cleared = e.storage.loadActiveSessions().value().value(0);
    QVERIFY(!cleared.stakeId && !cleared.stakePaymentIntentId && !cleared.stakeAmountCents);
    // Only the session with the matching stake is cleared; the other keeps its own, and no handler
    // is called.
    QCOMPARE(e.storage.loadPomodoroSessions().value(), QList<PomodoroSession>({other}));
    QVERIFY(e.events.isEmpty());
}

// Runs the tests with a non-graphical application object, enough for the event loop the timers
// need.
QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_sessionmanager.moc"
