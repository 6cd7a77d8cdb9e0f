/*
 * Exercises the active-stakes rows of the commitment screen against a fresh app for each test,
 * with the clock fixed at kNow and two local stakes, A (550 cents) and B (500 cents). Each test
 * attaches sessions to a stake through the SessionManager, builds a CommitmentViewModel and reads
 * its ActiveStakesModel rows through the badge, lock, amount and editing roles. init must set the
 * clock before starting the app, and cleanup drops the fixture before resetting the clock. The
 * tests also cover removing a stake and editing its amount.
 */
#include "app/AppState.h"
#include "app/StakeDesk.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "ui/account/ActiveStakesModel.h"
#include "ui/account/CommitmentViewModel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

namespace {

// Every time in these tests is an offset from this instant, which falls on a Monday at 09:00 UTC.
const QDateTime kNow = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// The stake is created a day before kNow, so it is older than every session the tests attach to
// it.
Stake localStake(const QString &id, qint64 cents)
{
    Stake stake;
    stake.id = id;
    stake.userId = AppState::kLocalUser;
    stake.amountCents = cents;
    stake.createdAt = kNow.addDays(-1);
    return stake;
}

// Every scheduled session gets the id "S" and a stake amount of 500 cents, whatever the amount of
// the stake it names.
ScheduledSession scheduledSession(const QString &stakeId, const QDateTime &start, const QDateTime &end)
{
    ScheduledSession scheduled;
    scheduled.id = "S";
    scheduled.startTime = start;
    scheduled.endTime = end;
    scheduled.createdAt = kNow.addSecs(-120);
    scheduled.stakeId = stakeId;
    scheduled.stakeAmountCents = 500;
    return scheduled;
}

} // namespace

// The active-stakes card: which session holds which stake, what that locks,
// and rows that follow AppState without being rebuilt.
class TestActiveStakes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void badgeFollowsTheSessionsThatHoldTheStake_data();
    void badgeFollowsTheSessionsThatHoldTheStake();
    void scheduledStartLocksTheRowInPlace();
    void removingDetachesAWaitingSession();
    void editorHoldsOneStakeAtATime();

private:
    // These accessors are valid only between init and cleanup, while m_fixture holds an app.
    AppState &state() const { return m_fixture->app().appState(); }
    SessionManager &sessions() const { return m_fixture->app().sessions(); }

    std::unique_ptr<AppFixture> m_fixture;
};

void TestActiveStakes::initTestCase()
{
    // With TZ set to UTC, local time and UTC agree, and the en-US locale fixes the currency text,
    // such as "$5.50".
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestActiveStakes::init()
{
    // The clock is set before the app starts, so the app never sees any time earlier than kNow.
    Clock::setNow(kNow);
    m_fixture = std::make_unique<AppFixture>();
    m_fixture->startApp();
    // A is added before B, and the tests expect row 0 to be A and row 1 to be B.
    state().addStake(localStake("A", 550));
    state().addStake(localStake("B", 500));
}

void TestActiveStakes::cleanup()
{
    m_fixture.reset();
    Clock::reset();
}

void TestActiveStakes::badgeFollowsTheSessionsThatHoldTheStake_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<bool>("locked");

    // "ASSIGNED" rows are sessions running at kNow and are locked. "LINKED" rows hold the stake
    // without running, and "Authorized" means no session holds it.
    QTest::addRow("none") << "none"
                          << "Authorized" << false;
    QTest::addRow("running focus session") << "focus"
                                           << "ASSIGNED" << true;
    QTest::addRow("scheduled, not yet started") << "scheduled-later"
                                                << "LINKED" << false;
    QTest::addRow("scheduled, in its window") << "scheduled-now"
                                              << "ASSIGNED" << true;
    QTest::addRow("active pomodoro") << "pomodoro"
                                     << "ASSIGNED" << true;
    QTest::addRow("finished pomodoro") << "pomodoro-inactive"
                                       << "LINKED" << false;
    QTest::addRow("repeating, outside its window") << "repeating-off"
                                                   << "LINKED" << false;
}

void TestActiveStakes::badgeFollowsTheSessionsThatHoldTheStake()
{
    QFETCH(QString, session);
    QFETCH(QString, badge);
    QFETCH(bool, locked);

    // Every case attaches stake A, so row 1 (B) should stay "Authorized" throughout.
    const std::optional<QString> stakeId = QStringLiteral("A");
    if (session == "focus") {
        FocusSession focus;
        focus.id = "F";
        focus.durationMinutes = 25;
        focus.startedAt = kNow;
        // 1500 seconds is the 25 minutes in durationMinutes.
        focus.expiresAt = kNow.addSecs(1500);
        focus.stakeId = stakeId;
        focus.stakeAmountCents = 550;
        sessions().addSession(focus);
    } else if (session.startsWith("scheduled")) {
        // "scheduled-now" began 60 s before kNow and so is inside its one-hour window;
        // "scheduled-later" begins an hour after kNow.
        const QDateTime start = session == "scheduled-now" ? kNow.addSecs(-60) : kNow.addSecs(3600);
        sessions().addSession(scheduledSession("A", start, start.addSecs(3600)));
    } else if (session.startsWith("pomodoro")) {
        PomodoroSession pomodoro;
        pomodoro.id = "P";
        pomodoro.workTimeMinutes = 25;
        pomodoro.breakTimeMinutes = 5;
        pomodoro.totalCycles = 4;
        pomodoro.currentCycle = 1;
        pomodoro.isWorkPhase = true;
        pomodoro.startTime = pomodoro.currentPhaseStartTime = kNow;
        pomodoro.currentPhaseEndTime = kNow.addSecs(1500);
        // Only the "pomodoro" case is active; "pomodoro-inactive" is otherwise identical.
        pomodoro.isActive = session == "pomodoro";
        pomodoro.stakeId = stakeId;
        pomodoro.stakeAmountCents = 550;
        sessions().addSession(pomodoro);
    } else if (session == "repeating-off") {
        RepeatingSession repeating;
        repeating.id = "R";
        repeating.name = "Evenings";
        repeating.startTime = "20:00";
        repeating.endTime = "21:00";
        // kNow is a Monday at 09:00, so this session is on the right day but outside its
        // 20:00–21:00 hours.
        repeating.days = {Weekday::Monday};
        repeating.createdAt = kNow.addDays(-2);
        repeating.stakeId = stakeId;
        repeating.stakeAmountCents = 550;
        sessions().addSession(repeating);
    }

    // The screen is built after the session is added, so its first rows already reflect it.
    CommitmentViewModel screen(m_fixture->app(), nullptr);
    const ActiveStakesModel &rows = screen.activeStakesModel();
    QCOMPARE(rows.rowCount(), 2);
    const QModelIndex a = rows.index(0);
    QCOMPARE(a.data(ActiveStakesModel::AmountTextRole).toString(), QStringLiteral("$5.50"));
    QCOMPARE(a.data(ActiveStakesModel::BadgeRole).toString(), badge);
    QCOMPARE(a.data(ActiveStakesModel::LockedRole).toBool(), locked);
    QCOMPARE(rows.index(1).data(ActiveStakesModel::BadgeRole).toString(), QStringLiteral("Authorized"));

    // A locked stake cannot be removed.
    screen.removeActiveStake("A");
    // Removal may finish later, hence QTRY: an unlocked A leaves one row, a locked A keeps two.
    QTRY_COMPARE(rows.rowCount(), locked ? 2 : 1);
}

void TestActiveStakes::scheduledStartLocksTheRowInPlace()
{
    CommitmentViewModel screen(m_fixture->app(), nullptr);
    // The tester checks that every change the model reports is consistent.
    QAbstractItemModelTester tester(&screen.activeStakesModel());
    // B's session starts 2 s after kNow, so B is at first only "LINKED".
    sessions().addSession(scheduledSession("B", kNow.addSecs(2), kNow.addSecs(3600)));
    const ActiveStakesModel &rows = screen.activeStakesModel();
    QTRY_COMPARE(rows.index(1).data(ActiveStakesModel::BadgeRole).toString(), QStringLiteral("LINKED"));

    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
    // Moving the clock to kNow + 3 s passes the start without any call on the model, so the row
    // must update by itself within the 5-second wait.
    Clock::setNow(kNow.addSecs(3));
    QTRY_COMPARE_WITH_TIMEOUT(
        rows.index(1).data(ActiveStakesModel::BadgeRole).toString(), QStringLiteral("ASSIGNED"), 5000);
    QVERIFY(rows.index(1).data(ActiveStakesModel::LockedRole).toBool());
    QCOMPARE(resets.count(), 0);
    // Only the row that changed was told, once.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
}

void TestActiveStakes::removingDetachesAWaitingSession()
{
    // B's session waits an hour ahead, so B is unlocked and can be removed.
    sessions().addSession(scheduledSession("B", kNow.addSecs(3600), kNow.addSecs(7200)));

    CommitmentViewModel screen(m_fixture->app(), nullptr);
    QAbstractItemModelTester tester(&screen.activeStakesModel());
    screen.removeActiveStake("B");
    // The stake desk works on B after the call returns, so the checks wait until it is no longer
    // busy.
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->app().stakeDesk().isBusy("B"), 10000);
    QCOMPARE(state().activeStakes().size(), 1);
    QCOMPARE(screen.activeStakesModel().rowCount(), 1);
    QCOMPARE(sessions().scheduledSessions().size(), 1);
    // The session itself stays, but it loses both its stake id and its stake amount.
    QVERIFY(!sessions().scheduledSessions().first().stakeId);
    QVERIFY(!sessions().scheduledSessions().first().stakeAmountCents);
    // The removal never writes the screen's error line.
    QCOMPARE(screen.stakeError(), QString());
}

void TestActiveStakes::editorHoldsOneStakeAtATime()
{
    CommitmentViewModel screen(m_fixture->app(), nullptr);
    const ActiveStakesModel &rows = screen.activeStakesModel();
    screen.startEditingStake("A");
    QCOMPARE(screen.editingStakeAmount(), 5); // 550 cents: the cents are dropped
    screen.setEditingStakeAmountText("12");
    // Switching to B drops the unsaved "12" typed for A; B's 500 cents also shows as 5.
    screen.startEditingStake("B");
    QCOMPARE(screen.editingStakeAmount(), 5);
    QVERIFY(!rows.index(0).data(ActiveStakesModel::EditingRole).toBool());
    QVERIFY(rows.index(1).data(ActiveStakesModel::EditingRole).toBool());
    screen.cancelStakeEdit();
    QVERIFY(!screen.editingStakeId());
    // Cancelling the edit leaves A's stored 550 cents untouched.
    QCOMPARE(state().activeStakes().at(0).amountCents, 550);
}

QTEST_MAIN(TestActiveStakes)
#include "tst_activestakes.moc"
