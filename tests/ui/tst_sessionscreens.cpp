// The session screens' view-models: the forms' own rules over AppState
// alone, and over the whole program starting each kind of session (with and
// without a stake), the lists with their countdowns and window states, and
// ending sessions early.

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/ViewModelFixture.h"
#include "ui/UiContext.h"
#include "ui/main/ActiveSessionsModel.h"
#include "ui/main/DateTimeField.h"
#include "ui/main/FocusSessionForm.h"
#include "ui/main/NumberField.h"
#include "ui/main/PomodoroForm.h"
#include "ui/main/PomodoroSessionsModel.h"
#include "ui/main/RepeatingSessionForm.h"
#include "ui/main/RepeatingSessionsModel.h"
#include "ui/main/ScheduledSessionForm.h"
#include "ui/main/ScheduledSessionsModel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// Wednesday 2025-03-05, 10:00:00.250 local time (Berlin).
const QDateTime kNow(QDate(2025, 3, 5), QTime(10, 0, 0, 250));

// The program in a temporary home with its clock pinned, and what the
// screens need to see of it.
struct Program
{
    // The started program; the tests queue answers for its alerts through it and read back the
    // alerts and notifications it showed.
    AppFixture f;

    // The clock is pinned before the app starts, so anything stamped while starting already reads
    // kNow. The app is then registered with UiContext, and the forms and lists built with no
    // argument in the tests below are each built while a Program is alive.
    Program()
    {
        Clock::setNow(kNow);
        f.startApp();
        UiContext::setApp(&f.app());
    }
    // This undoes the constructor in reverse, so the next test starts with no app registered and a
    // real clock. The member f is destroyed only after this body has run, so the app outlives both
    // steps.
    ~Program()
    {
        UiContext::setApp(nullptr);
        Clock::reset();
    }

    // Each accessor goes through the fixture's app on every call, so they are usable only between
    // the constructor's startApp() and destruction.
    AppState &state() const { return f.app().appState(); }
    SessionManager &engine() const { return f.app().sessions(); }
    StorageService &storage() const { return f.app().storage(); }

    // One tick of the engine, the clock moved by msecs first.
    void tickAfter(qint64 msecs)
    {
        // The clock moves before the tick, so the engine judges expiries and phase ends at the new
        // time. A tick without the move would look at the same instant again.
        Clock::advance(msecs);
        engine().tick();
    }

    // Adds a stake through AppState so the forms' stake pickers can offer it, and returns its id
    // for toggling. The id and payment intent are built from the amount: 500 gives "STAKE-500" and
    // "pi_500". createdAt is the pinned clock's time.
    QString addStake(qint64 cents, bool trial = false)
    {
        Stake stake;
        stake.id = QStringLiteral("STAKE-%1").arg(cents);
        stake.userId = AppState::kLocalUser;
        // A trial stake carries no payment intent; a paid one gets "pi_<cents>", which a started
        // session later copies into its stakePaymentIntentId.
        stake.paymentIntentId
            = trial ? std::nullopt : std::optional<QString>(QStringLiteral("pi_%1").arg(cents));
        stake.amountCents = cents;
        stake.isTrial = trial;
        stake.createdAt = Clock::now();
        state().addStake(stake);
        return stake.id;
    }

    // Reads the stakes freshly from storage on each call, so it shows the persisted status
    // (forfeited, returned and so on) rather than AppState's copy. A failed load counts as an
    // empty list, and an id not found gives nullopt.
    std::optional<Stake> storedStake(const QString &id) const
    {
        for (const Stake &stake : storage().loadStakes().value_or(QList<Stake>())) {
            if (stake.id == id)
                return stake;
        }
        return std::nullopt;
    }

    // Loaded freshly from storage on each call. A failed load gives an empty list, so an isEmpty()
    // check cannot tell a failed load from no records.
    QList<SessionHistoryRecord> history() const
    {
        return storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>());
    }

    // Keeps only each shown alert's message, in the order they were shown, dropping the
    // informative text; the tests compare these titles as plain lists.
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const Alert &alert : f.shownAlerts())
            messages.append(alert.message);
        return messages;
    }
};

// Pins the clock for its own lifetime and resets it on destruction.
struct PinnedClock
{
    PinnedClock() { Clock::setNow(kNow); }
    ~PinnedClock() { Clock::reset(); }
};

// AppState alone, started with its clock pinned: what the forms' own rules
// need.
struct Forms
{
    // Declared before f so the clock is pinned before the fixture builds AppState and the engine,
    // and is reset only after the fixture has been destroyed, since members are destroyed in
    // reverse order.
    PinnedClock clock;
    ViewModelFixture f;

    AppState &state() const { return f.state(); }
    SessionManager &engine() const { return f.engine(); }
    // Same reading as Program::history(): fresh from storage, with a failed load counted as empty.
    QList<SessionHistoryRecord> history() const
    {
        return f.storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>());
    }
};

// Chooses the days named by their raw texts in the form's day picker.
void chooseDays(RepeatingSessionForm &form, const QStringList &days)
{
    // Each raw text goes through Weekday to its calendar number, and one is subtracted to get the
    // picker's zero-based index. Days are toggled in the order given, which need not be week
    // order.
    for (const QString &day : days)
        form.days()->toggle(Weekday::fromRawValue(day)->calendarWeekdayNumber() - 1);
}

QVariant roleOf(const QAbstractItemModel &model, int row, const QByteArray &name)
{
    // Looks the role up by its name in roleNames() and reads column 0 of the row. A name the model
    // does not define makes QHash::key return 0, which is Qt::DisplayRole, rather than failing.
    return model.data(model.index(row, 0), model.roleNames().key(name));
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows of the slot
// with the same name, which fetches each column with QFETCH.
class TestSessionScreens : public QObject
{
    Q_OBJECT

private slots:
    void freshFormsShowTheirInitialValues();

    void focusSessionStartsCountsDownAndBlocks();
    void focusDurationDecidesTheStartButton_data();
    void focusDurationDecidesTheStartButton();
    void stakedStartIsConfirmedFirst_data();
    void stakedStartIsConfirmedFirst();
    void stakeNoLongerAuthorisedIsIgnored();
    void stakedEarlyEndAsksAndCanContinue();

    void scheduleSummaryFollowsTheDates_data();
    void scheduleSummaryFollowsTheDates();
    void startMovedPastTheEndTakesTheEndAlong();
    void scheduledSessionGoesFromPendingToActive();
    void scheduledSessionStartedNowBlocksAtOnce();
    void cancellingAScheduledSession_data();
    void cancellingAScheduledSession();

    void pomodoroStartsAndMovesFromWorkToBreak();
    void pomodoroNumbersDecideTheStartButton_data();
    void pomodoroNumbersDecideTheStartButton();
    void pomodoroEndButtonFollowsThePhase_data();
    void pomodoroEndButtonFollowsThePhase();
    void pomodoroEndIsDecidedAtTheClick();
    void pomodoroStakedStartKeepsTheNumbers();

    void repeatingNeedsANameAndADay_data();
    void repeatingNeedsANameAndADay();
    void repeatingBlankNameIsStoredAsTyped();
    void repeatingCardsShowWhatWasStored();
    void deletingARepeatingSession_data();
    void deletingARepeatingSession();

    void listsChangeRowsAndNeverReset();
};

void TestSessionScreens::freshFormsShowTheirInitialValues()
{
    // Declared first so that every view-model below is destroyed before the program, while the app
    // is still registered.
    Program p;
    FocusSessionForm focus;
    QCOMPARE(focus.hours()->text(), "0");
    QCOMPARE(focus.minutes()->text(), "25");
    QVERIFY(focus.canStart());
    QVERIFY(focus.selectedBlocklists().isEmpty());
    QVERIFY(focus.selectedStakeId().isEmpty());

    ScheduledSessionForm scheduled;
    // The default window starts at the pinned now and ends one hour later, so the wait shows as 0m
    // and the length as 1h 0m.
    QCOMPARE(scheduled.summary(), "This session will start in 0m and last for 1h 0m.");
    QVERIFY(scheduled.canSchedule());
    QVERIFY(!scheduled.summaryIsError());

    PomodoroForm pomodoro;
    QCOMPARE(pomodoro.workMinutes()->text(), "25");
    QCOMPARE(pomodoro.breakMinutes()->text(), "5");
    QCOMPARE(pomodoro.cycles()->text(), "4");
    QVERIFY(!pomodoro.penaltyFreeBreaks());
    QVERIFY(!pomodoro.showsPenaltyFreeBreaks());
    QVERIFY(pomodoro.canStart());

    RepeatingSessionForm repeating;
    QCOMPARE(repeating.name(), "");
    QVERIFY(repeating.days()->selected().isEmpty());
    QVERIFY(!repeating.canSchedule());
    // The default repeating window runs from the pinned hour to one hour after it.
    QCOMPARE(RepeatingSessionForm::timeOfDayText(repeating.startTime()->value()), "10:00");
    QCOMPARE(RepeatingSessionForm::timeOfDayText(repeating.endTime()->value()), "11:00");

    ActiveSessionsModel active;
    QCOMPARE(active.count(), 0);
}

void TestSessionScreens::focusSessionStartsCountsDownAndBlocks()
{
    Program p;
    ActiveSessionsModel list;
    // The tester checks the model's consistency on every insert and change; in QtTest mode a
    // violation fails this test. It is declared after the list so it is destroyed first.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    FocusSessionForm form;
    form.blocklists()->toggle("Games");
    // The defaults from the previous test, 0 h and 25 min, are enough to start; start() reports
    // success as a bool.
    QVERIFY(form.start());

    // Stored in the engine's list and the store, with its own history record.
    QCOMPARE(p.engine().activeSessions().size(), 1);
    // A copy taken now; the comparisons below use this snapshot and not the engine's live entry.
    const FocusSession session = p.engine().activeSessions().first();
    QCOMPARE(session.durationMinutes, 25);
    QCOMPARE(session.startedAt, kNow);
    // The expiry lies exactly 25 × 60 = 1500 seconds after the start.
    QCOMPARE(session.startedAt.secsTo(session.expiresAt), 25 * 60);
    QCOMPARE(session.blocklists, QStringList {"Games"});
    QVERIFY(!session.stakeId);
    // The store holds exactly this one session, equal field by field to the engine's copy.
    QCOMPARE(p.storage().loadActiveSessions().value_or(QList<FocusSession>()), QList<FocusSession> {session});
    const QList<SessionHistoryRecord> history = p.history();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().sessionType, "focus");
    QCOMPARE(history.first().status, "active");
    QCOMPARE(history.first().durationMinutes, 25);
    QCOMPARE(history.first().userId, "local");
    // The session points to its history record by historyId, and the record's id is a separate
    // value from the session's own id.
    QCOMPARE(session.historyId, std::optional<QString>(history.first().id));
    QVERIFY(session.id != history.first().id);

    // Blocking covers the session's lists at once; the start is announced.
    for (const QString &domain : p.state().blocklists().value("Games"))
        QVERIFY2(p.engine().currentlyBlockedDomains().contains(domain), qPrintable(domain));
    // Each recorded notification is the title and the body joined by "|".
    QCOMPARE(p.f.notifications(),
        QStringList {"Focus Session Started|Your 25-minute focus session has begun. Stay focused!"});

    // The card follows at once, and counts down each tick.
    QCOMPARE(list.count(), 1);
    // The session began at the pinned instant, so the full 25 minutes are left and show as minutes
    // and seconds.
    QCOMPARE(roleOf(list, 0, "remainingText").toString(), "25:00 remaining");
    // The spy is made after the first read, so it counts only the changes that the tick causes.
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    // After one second 1499 seconds are left, which shows as 24:59.
    p.tickAfter(1000);
    QCOMPARE(roleOf(list, 0, "remainingText").toString(), "24:59 remaining");
    QVERIFY(!changed.isEmpty());
    // A session without a stake shows an empty stake text.
    QCOMPARE(roleOf(list, 0, "stakeText").toString(), "");

    // Another press starts another session with the same length.
    QVERIFY(form.start());
    QCOMPARE(list.count(), 2);
    QCOMPARE(roleOf(list, 1, "remainingText").toString(), "25:00 remaining");
}

// Each row gives the texts typed into the two fields and the total in minutes that a started
// session must carry.
void TestSessionScreens::focusDurationDecidesTheStartButton_data()
{
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<qint64>("total"); // 0: cannot start

    QTest::addRow("nothing") << "0"
                             << "0" << qint64(0);
    QTest::addRow("hour and a half") << "1"
                                     << "30" << qint64(90);
    QTest::addRow("typed minutes beyond the stepper") << "0"
                                                      << "90" << qint64(90);
    QTest::addRow("typed hours beyond the stepper") << "20"
                                                    << "0" << qint64(1200);
    // The default locale set in main groups thousands with commas, so "1,000" reads as 1000 hours,
    // which is 60000 minutes.
    QTest::addRow("grouped by the locale") << "1,000"
                                           << "0" << qint64(60000);
    // The total is -60 + 30 = -30 minutes, so the start is refused even though the minutes field
    // is positive.
    QTest::addRow("negative total") << "-1"
                                    << "30" << qint64(0);
    QTest::addRow("negative minutes") << "0"
                                      << "-5" << qint64(0);
    // 35791394 × 60 + 7 = 2147483647, the largest 32-bit signed value, which is still accepted.
    QTest::addRow("longest that fits") << "35791394"
                                       << "7" << qint64(2147483647);
    // 35791394 × 60 + 8 = 2147483648 goes one past the 32-bit limit, so the start is refused.
    QTest::addRow("a minute too long") << "35791394"
                                       << "8" << qint64(0);
    // The hours alone are far beyond the limit once converted to minutes, so the start is refused.
    QTest::addRow("hours overflow") << "999999999999999999"
                                    << "0" << qint64(0);
}

void TestSessionScreens::focusDurationDecidesTheStartButton()
{
    QFETCH(QString, hours);
    QFETCH(QString, minutes);
    QFETCH(qint64, total);
    // Only AppState and the engine are used here, and the form is given the state directly instead
    // of going through UiContext.
    Forms p;
    FocusSessionForm form(p.state());
    QSignalSpy canStart(&form, &FocusSessionForm::canStartChanged);
    form.hours()->setText(hours);
    form.minutes()->setText(minutes);
    // The button state and the result of pressing it agree for every row, including those that
    // overflow.
    QCOMPARE(form.canStart(), total > 0);
    QCOMPARE(form.start(), total > 0);
    QCOMPARE(p.engine().activeSessions().size(), total > 0 ? 1 : 0);
    if (total > 0) {
        const FocusSession session = p.engine().activeSessions().first();
        QCOMPARE(session.durationMinutes, total);
        // The expiry is the total in seconds: 90 minutes gives 5400 seconds, and the largest row
        // gives 128849018820 seconds, compared as qint64.
        QCOMPARE(session.startedAt.secsTo(session.expiresAt), total * 60);
    } else {
        // A refused start writes no history record at all.
        QVERIFY(p.history().isEmpty());
    }
}

void TestSessionScreens::stakedStartIsConfirmedFirst_data()
{
    // The text of the button that the fixture presses on the confirmation alert.
    QTest::addColumn<QString>("answer");
    QTest::addRow("declined") << "Cancel";
    QTest::addRow("confirmed") << "Confirm";
}

void TestSessionScreens::stakedStartIsConfirmedFirst()
{
    QFETCH(QString, answer);
    Program p;
    const QString stakeId = p.addStake(500);
    FocusSessionForm form;
    form.stakes()->toggle(stakeId);
    // Queued answers are used in order by the alerts shown afterwards; here the one answer meets
    // the one "Confirm Stake" alert.
    p.f.answerAlerts({answer});
    const bool started = form.start();

    QCOMPARE(p.f.shownAlerts().size(), 1);
    const Alert alert = p.f.shownAlerts().first();
    QCOMPARE(alert.message, "Confirm Stake");
    // 500 cents is shown as "$5.00".
    QVERIFY(alert.informativeText.startsWith("You have $5.00 at stake."));
    // After a decline nothing is started, recorded or announced, and the form keeps both the
    // chosen stake and the duration so that the user can try again.
    if (answer == "Cancel") {
        QVERIFY(!started);
        QVERIFY(p.engine().activeSessions().isEmpty());
        QVERIFY(p.history().isEmpty());
        QVERIFY(p.f.notifications().isEmpty());
        QCOMPARE(form.selectedStakeId(), stakeId);
        QCOMPARE(form.minutes()->text(), "25");
        return;
    }
    QVERIFY(started);
    const FocusSession session = p.engine().activeSessions().first();
    QCOMPARE(session.stakeId, std::optional<QString>(stakeId));
    // The session carries its own copies of the stake's payment intent, amount and trial flag.
    QCOMPARE(session.stakePaymentIntentId, std::optional<QString>("pi_500"));
    QCOMPARE(session.stakeAmountCents, std::optional<qint64>(500));
    QVERIFY(!session.stakeIsTrial);
    QCOMPARE(p.history().first().stakeAmountCents, 500);
    // A confirmed staked start clears the form's choice. Since this was the only stake, no stake
    // remains available to pick.
    QCOMPARE(form.selectedStakeId(), "");
    QVERIFY(p.state().availableStakes().isEmpty());
    // A list built after the start already shows the running session as its first row, with the
    // stake amount formatted.
    ActiveSessionsModel list;
    QCOMPARE(roleOf(list, 0, "stakeText").toString(), "$5.00");
}

void TestSessionScreens::stakeNoLongerAuthorisedIsIgnored()
{
    Program p;
    const QString stakeId = p.addStake(300);
    FocusSessionForm form;
    form.stakes()->toggle(stakeId);
    // Removed on the commitment screen meanwhile: the choice lapses.
    p.state().markStakeRemoved(stakeId);
    QVERIFY(form.selectedStakeId().isEmpty());
    QVERIFY(form.start());
    QVERIFY(p.f.shownAlerts().isEmpty());
    QVERIFY(!p.engine().activeSessions().first().stakeId);
    QCOMPARE(p.history().first().stakeAmountCents, 0);
}

void TestSessionScreens::stakedEarlyEndAsksAndCanContinue()
{
    Program p;
    // A 500-cent trial stake; trial stakes are labelled "(trial)" in the texts below.
    const QString stakeId = p.addStake(500, true);
    FocusSessionForm form;
    form.stakes()->toggle(stakeId);
    // Three answers for three alerts in turn: confirm the start, then Cancel at the first end
    // prompt, then End Anyway at the second.
    p.f.answerAlerts({"Confirm", "Cancel", "End Anyway"});
    QVERIFY(form.start());
    ActiveSessionsModel list;
    // The id used for ending comes from the row's sessionId role.
    const QString id = roleOf(list, 0, "sessionId").toString();

    // "Cancel": the session goes on, and the user is told so.
    list.endSession(id);
    QCOMPARE(p.alertMessages(), QStringList({"Confirm Stake", "You will lose your stake!"}));
    QVERIFY(p.f.shownAlerts().last().informativeText.startsWith("You have $5.00 (trial) at stake."));
    QCOMPARE(p.f.notifications().last(),
        "Session Continues|Keep going and stay focused! Your trial stake of $5.00 remains active!");
    QCOMPARE(list.count(), 1);

    // "End Anyway": gone, its record quit early, its stake forfeited.
    list.endSession(id);
    QVERIFY(p.engine().activeSessions().isEmpty());
    QCOMPARE(list.count(), 0);
    // Only one record exists at this point, so first() is this session's record.
    QCOMPARE(p.history().first().status, "quit_early");
    QCOMPARE(p.storedStake(stakeId)->status.rawValue(), "forfeited");

    // An unstaked session ends without a question.
    QVERIFY(form.start());
    list.endSession(roleOf(list, 0, "sessionId").toString());
    // The three alerts shown so far (one confirm and two end prompts) are still all there, which
    // shows that the unstaked end asked nothing.
    QCOMPARE(p.f.shownAlerts().size(), 3);
    QVERIFY(p.engine().activeSessions().isEmpty());
}

void TestSessionScreens::scheduleSummaryFollowsTheDates_data()
{
    // Offsets in whole seconds; the form's dates are set to kNow plus these offsets.
    QTest::addColumn<qint64>("startAhead"); // seconds after now
    QTest::addColumn<qint64>("length"); // seconds after the start
    QTest::addColumn<QString>("summary");

    // 5400 seconds is 90 minutes ahead, and 9000 seconds is 2 h 30 m long.
    QTest::addRow("ninety minutes ahead")
        << qint64(5400) << qint64(9000) << "This session will start in 90m and last for 2h 30m.";
    // One second short of 90 minutes shows 89m, so the wait is truncated to whole minutes, not
    // rounded.
    QTest::addRow("a second short") << qint64(5399) << qint64(9000)
                                    << "This session will start in 89m and last for 2h 30m.";
    // A 59-second window is still schedulable but shows 0h 0m; its length text and recorded
    // duration are 0 minutes.
    QTest::addRow("under a minute long")
        << qint64(0) << qint64(59) << "This session will start in 0m and last for 0h 0m.";
    QTest::addRow("end equals start") << qint64(600) << qint64(0) << "End time must be after start time.";
}

void TestSessionScreens::scheduleSummaryFollowsTheDates()
{
    QFETCH(qint64, startAhead);
    QFETCH(qint64, length);
    QFETCH(QString, summary);
    Program p;
    ScheduledSessionForm form;
    form.startDate()->setValue(kNow.addSecs(startAhead));
    form.endDate()->setValue(kNow.addSecs(startAhead + length));
    QCOMPARE(form.summary(), summary);
    // Whether the form can schedule, whether the summary is an error, and the result of schedule()
    // all depend only on the end lying after the start.
    QCOMPARE(form.canSchedule(), length > 0);
    QCOMPARE(form.summaryIsError(), length <= 0);
    QCOMPARE(form.schedule(), length > 0);
    if (length > 0) {
        ScheduledSessionsModel list;
        // The length is shown and recorded in whole minutes: 9000 / 60 = 150 gives "150 min".
        QCOMPARE(roleOf(list, 0, "lengthText").toString(), QString::asprintf("%lld min", length / 60));
        QCOMPARE(p.history().first().durationMinutes, length / 60);
    }
}

void TestSessionScreens::startMovedPastTheEndTakesTheEndAlong()
{
    Forms p;
    ScheduledSessionForm form(p.state());
    const QDateTime end = form.endDate()->value();
    // 10:30 is still before the default end at 11:00, so the end stays where it is.
    form.startDate()->stepMinute(30); // still before the end
    QCOMPARE(form.endDate()->value(), end);
    // Now the start is 11:30, past the end, so the end moves to one hour after the new start,
    // 12:30, and the summary reads 90m away and 1h 0m long.
    form.startDate()->stepHour(1); // 11:30, past the end at 11:00
    QCOMPARE(form.endDate()->value(), form.startDate()->value().addSecs(3600));
    QCOMPARE(form.summary(), "This session will start in 90m and last for 1h 0m.");

    // The pickers keep to their earliest times.
    form.startDate()->stepDay(-1);
    QCOMPARE(form.startDate()->value(), kNow);
    // The end cannot go below the start, so five hours back lands exactly on the start; a window
    // with no length cannot be scheduled.
    form.endDate()->stepHour(-5);
    QCOMPARE(form.endDate()->value(), form.startDate()->value());
    QVERIFY(!form.canSchedule());
}

void TestSessionScreens::scheduledSessionGoesFromPendingToActive()
{
    Program p;
    ScheduledSessionForm form;
    ScheduledSessionsModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The window runs from 11:30 to 14:00 local time, 90 minutes ahead and 150 minutes long.
    form.startDate()->setValue(kNow.addSecs(5400));
    form.endDate()->setValue(kNow.addSecs(5400 + 9000));
    QVERIFY(form.schedule());
    const ScheduledSession session = p.engine().scheduledSessions().first();
    // A window that begins later gets two engine timers keyed by the session id, one for its start
    // and one for its end.
    QCOMPARE(p.engine().scheduledTimerKeys(), QStringList({"end-" + session.id, "start-" + session.id}));
    QCOMPARE(p.history().first().sessionType, "scheduled");
    // The record is stamped with the time of scheduling, not the start of the window, and nothing
    // is blocked before the window opens.
    QCOMPARE(p.history().first().startedAt, kNow);
    QVERIFY(p.engine().currentlyBlockedDomains().isEmpty());

    QCOMPARE(list.count(), 1);
    QCOMPARE(roleOf(list, 0, "windowState").toString(), "Pending");
    // Times on these cards use the 12-hour US format that follows from the locale set in main.
    QCOMPARE(roleOf(list, 0, "startText").toString(), "11:30 AM");
    QCOMPARE(roleOf(list, 0, "endText").toString(), "2:00 PM");
    QCOMPARE(roleOf(list, 0, "lengthText").toString(), "150 min");

    // One millisecond before the start the window is still pending; the next millisecond reaches
    // the start exactly and makes it active, so the start instant counts as inside.
    p.tickAfter(5400 * 1000 - 1);
    QCOMPARE(roleOf(list, 0, "windowState").toString(), "Pending");
    p.tickAfter(1);
    QCOMPARE(roleOf(list, 0, "windowState").toString(), "Active");
}

void TestSessionScreens::scheduledSessionStartedNowBlocksAtOnce()
{
    Program p;
    ScheduledSessionForm form;
    form.blocklists()->toggle("Shopping");
    // The default start is the pinned now, so there is no start timer, only the end one, and
    // blocking of the chosen list begins at once.
    QVERIFY(form.schedule());
    const ScheduledSession session = p.engine().scheduledSessions().first();
    QCOMPARE(p.engine().scheduledTimerKeys(), QStringList {"end-" + session.id});
    for (const QString &domain : p.state().blocklists().value("Shopping"))
        QVERIFY2(p.engine().currentlyBlockedDomains().contains(domain), qPrintable(domain));
    ScheduledSessionsModel list;
    QCOMPARE(roleOf(list, 0, "windowState").toString(), "Active");
    QCOMPARE(roleOf(list, 0, "blocklists").toStringList(), QStringList {"Shopping"});
    // Starting a scheduled window right away sends no notification.
    QVERIFY(p.f.notifications().isEmpty());
}

void TestSessionScreens::cancellingAScheduledSession_data()
{
    // begun leaves the default start of now; otherwise the window is set to start 10 minutes
    // ahead.
    QTest::addColumn<bool>("begun");
    QTest::addColumn<bool>("staked");
    // An empty answer marks rows where no end question is expected.
    QTest::addColumn<QString>("answer");
    // The alert titles expected after the stake confirmation.
    QTest::addColumn<QStringList>("alerts");
    QTest::addColumn<QString>("status"); // of the record; empty: still scheduled
    QTest::addColumn<QString>("stake"); // raw status of the stake afterwards

    // A pending window is cancelled without a question, and its record and stake both become
    // cancelled.
    QTest::addRow("pending with a stake") << false << true << "" << QStringList {} << "cancelled"
                                          << "cancelled";
    // Keeping a running window leaves it scheduled, its record active and its stake still
    // authorized.
    QTest::addRow("running, kept") << true << true << "Cancel" << QStringList {"You will lose your stake!"}
                                   << ""
                                   << "authorized";
    QTest::addRow("running, ended") << true << true << "End Anyway"
                                    << QStringList {"You will lose your stake!"} << "quit_early"
                                    << "forfeited";
    QTest::addRow("running without a stake") << true << false << "" << QStringList {} << "quit_early"
                                             << "";
}

void TestSessionScreens::cancellingAScheduledSession()
{
    QFETCH(bool, begun);
    QFETCH(bool, staked);
    QFETCH(QString, answer);
    QFETCH(QStringList, alerts);
    QFETCH(QString, status);
    QFETCH(QString, stake);
    Program p;
    // Unstaked rows pass an empty id on to the picker.
    const QString stakeId = staked ? p.addStake(700) : QString();
    ScheduledSessionForm form;
    form.stakes()->toggle(stakeId);
    if (!begun) {
        form.startDate()->setValue(kNow.addSecs(600));
        form.endDate()->setValue(kNow.addSecs(1200));
    }
    p.f.answerAlerts({"Confirm", answer});
    QVERIFY(form.schedule());
    ScheduledSessionsModel list;
    list.cancelSession(roleOf(list, 0, "sessionId").toString());

    // For staked rows the first alert is the stake confirmation, which is dropped before
    // comparing.
    QCOMPARE(p.alertMessages().mid(staked ? 1 : 0), alerts);
    QCOMPARE(p.engine().scheduledSessions().size(), status.isEmpty() ? 1 : 0);
    // A window that is kept still has the record status "active" given at scheduling.
    QCOMPARE(p.history().first().status, status.isEmpty() ? QString("active") : status);
    if (staked)
        QCOMPARE(p.storedStake(stakeId)->status.rawValue(), stake);
}

void TestSessionScreens::pomodoroStartsAndMovesFromWorkToBreak()
{
    Program p;
    PomodoroForm form;
    PomodoroSessionsModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    form.blocklists()->toggle("Social Media");
    // Without a stake no confirmation is shown.
    QVERIFY(form.start());
    QVERIFY(p.f.shownAlerts().isEmpty());

    const PomodoroSession session = p.engine().pomodoroSessions().first();
    QCOMPARE(session.totalCycles, 4);
    QCOMPARE(session.currentCycle, 1);
    QVERIFY(session.isWorkPhase && session.isActive && !session.penaltyFreeBreaks);
    QCOMPARE(session.currentPhaseStartTime.secsTo(session.currentPhaseEndTime), 25 * 60);
    const SessionHistoryRecord record = p.history().first();
    QCOMPARE(record.sessionType, "pomodoro");
    // The recorded duration is work minutes times cycles, 25 × 4 = 100; breaks are not counted.
    QCOMPARE(record.durationMinutes, 100);
    QCOMPARE(record.stakeAmountCents, 0);
    QVERIFY(!record.stakeIsTrial);
    QCOMPARE(session.historyId, std::optional<QString>(record.id));
    QVERIFY(
        p.engine().currentlyBlockedDomains().contains(p.state().blocklists().value("Social Media").first()));
    // The start announces the first work phase with the cycle number over the total.
    QCOMPARE(p.f.notifications(), QStringList {"Work Phase Started|Cycle 1/4 — Time to focus!"});

    QCOMPARE(list.count(), 1);
    QCOMPARE(roleOf(list, 0, "phaseLabel").toString(), "WORK");
    QCOMPARE(roleOf(list, 0, "cycleText").toString(), "Cycle 1 of 4");
    QCOMPARE(roleOf(list, 0, "countdown").toString(), "25:00");
    QCOMPARE(roleOf(list, 0, "endLabel").toString(), "End Pomodoro");
    using Dot = PomodoroSessionsModel::CycleDot;
    // One dot per cycle: the first is current and the other three are still ahead.
    QCOMPARE(roleOf(list, 0, "cycleDots").toList(),
        QVariantList({Dot::DotCurrent, Dot::DotAhead, Dot::DotAhead, Dot::DotAhead}));

    // Fractions of a second are dropped.
    p.tickAfter(100);
    // 100 ms in, 1499.9 seconds remain. The countdown drops the fraction and shows 24:59, while
    // progress keeps it: 0.1 of the 1500-second phase.
    QCOMPARE(roleOf(list, 0, "countdown").toString(), "24:59");
    QCOMPARE(roleOf(list, 0, "progress").toDouble(), 0.1 / 1500);

    // A further 1500 seconds takes the clock just past the end of the work phase, so the card
    // turns to the five-minute break and a break notification is sent.
    p.tickAfter(25 * 60 * 1000);
    QCOMPARE(roleOf(list, 0, "phaseLabel").toString(), "BREAK");
    QCOMPARE(roleOf(list, 0, "countdown").toString(), "5:00");
    QCOMPARE(roleOf(list, 0, "isWorkPhase").toBool(), false);
    QCOMPARE(p.f.notifications().last(), "Break Time!|Take a break. You've earned it.");
    // This break is neither penalty-free nor after the last work phase, so ending still carries
    // the penalty label.
    QCOMPARE(roleOf(list, 0, "endLabel").toString(), "End Pomodoro");
}

void TestSessionScreens::pomodoroNumbersDecideTheStartButton_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("pause");
    QTest::addColumn<QString>("cycles");
    QTest::addColumn<bool>("canStart");

    // The fields accept typed values beyond the steppers' ranges as long as the checks below hold.
    QTest::addRow("typed beyond the steppers") << "200"
                                               << "90"
                                               << "30" << true;
    QTest::addRow("no work") << "0"
                             << "5"
                             << "4" << false;
    QTest::addRow("negative work") << "-25"
                                   << "5"
                                   << "4" << false;
    QTest::addRow("no break") << "25"
                              << "0"
                              << "4" << false;
    QTest::addRow("no cycles") << "25"
                               << "5"
                               << "0" << false;
    QTest::addRow("negative cycles") << "25"
                                     << "5"
                                     << "-4" << false;
    // 100 cycles is the largest accepted count and 101 is refused.
    QTest::addRow("most cycles a card shows") << "25"
                                              << "5"
                                              << "100" << true;
    QTest::addRow("one cycle too many") << "25"
                                        << "5"
                                        << "101" << false;
    // 2147483647 work minutes over one cycle stays within the 32-bit limit.
    QTest::addRow("longest work phase") << "2147483647"
                                        << "5"
                                        << "1" << true;
    // 1073741824 × 2 = 2147483648 minutes is one past the 32-bit limit, so the start is refused
    // although each number alone fits.
    QTest::addRow("work times cycles too long") << "1073741824"
                                                << "5"
                                                << "2" << false;
    // 2147483648 break minutes does not fit in 32 bits on its own.
    QTest::addRow("break too long") << "25"
                                    << "2147483648"
                                    << "4" << false;
}

void TestSessionScreens::pomodoroNumbersDecideTheStartButton()
{
    QFETCH(QString, work);
    QFETCH(QString, pause);
    QFETCH(QString, cycles);
    QFETCH(bool, canStart);
    Forms p;
    PomodoroForm form(p.state());
    form.workMinutes()->setText(work);
    form.breakMinutes()->setText(pause);
    form.cycles()->setText(cycles);
    QCOMPARE(form.canStart(), canStart);
    QCOMPARE(form.start(), canStart);
    QCOMPARE(p.engine().pomodoroSessions().size(), canStart ? 1 : 0);
    // A refused start adds neither a session nor a history record.
    QCOMPARE(p.history().size(), canStart ? 1 : 0);
}

void TestSessionScreens::pomodoroEndButtonFollowsThePhase_data()
{
    // The current cycle out of a fixed total of 4.
    QTest::addColumn<qint64>("cycle");
    QTest::addColumn<bool>("work");
    QTest::addColumn<bool>("penaltyFreeBreaks");
    QTest::addColumn<QString>("label");
    // Whether ending this staked session shows the stake-loss question.
    QTest::addColumn<bool>("asks"); // with a stake

    // Penalty-free breaks do not matter during a work phase; the label still carries the penalty.
    QTest::addRow("work") << qint64(2) << true << true << "End Pomodoro" << true;
    QTest::addRow("break before the last") << qint64(2) << false << false << "End Pomodoro" << true;
    QTest::addRow("penalty-free break") << qint64(2) << false << true << "End Early Without Penalty" << false;
    // Cycle 4 is the last, so the break after its work phase ends without penalty even though
    // penalty-free breaks are off.
    QTest::addRow("break after the last work")
        << qint64(4) << false << false << "End Early Without Penalty" << false;
}

void TestSessionScreens::pomodoroEndButtonFollowsThePhase()
{
    QFETCH(qint64, cycle);
    QFETCH(bool, work);
    QFETCH(bool, penaltyFreeBreaks);
    QFETCH(QString, label);
    QFETCH(bool, asks);
    Program p;
    // The session is built directly and given to the engine, bypassing the form and its
    // confirmation, so any phase can be set. Its phase ends 60 seconds after kNow, and since no
    // tick runs it stays as set.
    PomodoroSession session;
    session.id = "POMODORO";
    session.workTimeMinutes = 25;
    session.breakTimeMinutes = 5;
    session.totalCycles = 4;
    session.currentCycle = cycle;
    session.isWorkPhase = work;
    session.startTime = kNow;
    session.currentPhaseStartTime = kNow;
    session.currentPhaseEndTime = kNow.addSecs(60);
    session.penaltyFreeBreaks = penaltyFreeBreaks;
    session.stakeId = "STAKE";
    session.stakeAmountCents = 300;
    p.engine().addSession(session);
    PomodoroSessionsModel list;
    QCOMPARE(roleOf(list, 0, "endLabel").toString(), label);
    QCOMPARE(roleOf(list, 0, "stakeText").toString(), "$3.00");
    using Dot = PomodoroSessionsModel::CycleDot;
    // Only the first two dots are compared: in cycle 2 the first is done and the second current,
    // and in cycle 4 both earlier ones are done.
    QCOMPARE(roleOf(list, 0, "cycleDots").toList().mid(0, 2),
        cycle == 2 ? QVariantList({Dot::DotDone, Dot::DotCurrent})
                   : QVariantList({Dot::DotDone, Dot::DotDone}));

    // Cancel is queued so that a question, if one is shown, keeps the session; where no question
    // is shown the session ends at once and the list of pomodoros is empty.
    p.f.answerAlerts({"Cancel"});
    list.endPomodoro("POMODORO");
    QCOMPARE(p.alertMessages(), asks ? QStringList {"You will lose your stake!"} : QStringList {});
    QCOMPARE(p.engine().pomodoroSessions().isEmpty(), !asks);
}

void TestSessionScreens::pomodoroEndIsDecidedAtTheClick()
{
    Program p;
    const QString stakeId = p.addStake(400);
    PomodoroForm form;
    form.stakes()->toggle(stakeId);
    // One cycle means the first break already follows the last work phase.
    form.cycles()->setText("1");
    p.f.answerAlerts({"Confirm"});
    QVERIFY(form.start());
    PomodoroSessionsModel list;
    // The label is read while the session is still in its work phase.
    QCOMPARE(roleOf(list, 0, "endLabel").toString(), "End Pomodoro");
    const QString id = roleOf(list, 0, "sessionId").toString();

    // The work phase ends; before the card is drawn again the user clicks the
    // button that still reads "End Pomodoro". The session is in its final
    // break by now: it ends without penalty and without a question.
    Clock::advance(25 * 60 * 1000);
    p.engine().tick();
    // What happens is decided from the engine's state at the call, not from the label read
    // earlier.
    list.endPomodoro(id);
    QCOMPARE(p.alertMessages(), QStringList {"Confirm Stake"});
    QVERIFY(p.engine().pomodoroSessions().isEmpty());
    // The record ends with the penalty-free status and the stake is returned, not forfeited.
    QCOMPARE(p.history().first().status, "pomodoro_penalty_free");
    QCOMPARE(p.storedStake(stakeId)->status.rawValue(), "returned");
}

void TestSessionScreens::pomodoroStakedStartKeepsTheNumbers()
{
    Program p;
    const QString stakeId = p.addStake(1000, true);
    PomodoroForm form;
    // One step up takes the work minutes from 25 to 30.
    form.workMinutes()->increment();
    form.stakes()->toggle(stakeId);
    // The penalty-free option is offered only while a stake is chosen.
    QVERIFY(form.showsPenaltyFreeBreaks());
    form.setPenaltyFreeBreaks(true);
    // After a declined confirmation nothing starts and the form keeps its stake, its option and
    // its numbers.
    p.f.answerAlerts({"Cancel"});
    QVERIFY(!form.start());
    QVERIFY(p.engine().pomodoroSessions().isEmpty());
    QCOMPARE(form.selectedStakeId(), stakeId);

    p.f.answerAlerts({"Confirm"});
    QVERIFY(form.start());
    QCOMPARE(form.selectedStakeId(), "");
    // Starting clears the stake, which hides the option again, while the work minutes stay at 30.
    QVERIFY(!form.showsPenaltyFreeBreaks());
    QCOMPARE(form.workMinutes()->text(), "30");
    const PomodoroSession session = p.engine().pomodoroSessions().first();
    QVERIFY(session.penaltyFreeBreaks);
    QVERIFY(session.stakeIsTrial);
    QCOMPARE(session.stakeAmountCents, std::optional<qint64>(1000));
    // 30 work minutes × 4 cycles = 120 minutes in the record.
    QCOMPARE(p.history().first().durationMinutes, 120);
    QVERIFY(p.history().first().stakeIsTrial);
}

void TestSessionScreens::repeatingNeedsANameAndADay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<bool>("canSchedule");

    QTest::addRow("nothing") << "" << QStringList {} << false;
    QTest::addRow("a name alone") << "Gym" << QStringList {} << false;
    QTest::addRow("a day alone") << "" << QStringList {"monday"} << false;
    QTest::addRow("both") << "Gym" << QStringList {"monday"} << true;
    // Spaces alone are counted as a name, so this row can be scheduled.
    QTest::addRow("blanks count as a name") << "   " << QStringList {"monday"} << true;
}

void TestSessionScreens::repeatingNeedsANameAndADay()
{
    QFETCH(QString, name);
    QFETCH(QStringList, days);
    QFETCH(bool, canSchedule);
    Forms p;
    RepeatingSessionForm form(p.state());
    form.setName(name);
    chooseDays(form, days);
    QCOMPARE(form.canSchedule(), canSchedule);
    QCOMPARE(form.schedule(), canSchedule);
    QCOMPARE(p.engine().repeatingSessions().size(), canSchedule ? 1 : 0);
}

void TestSessionScreens::repeatingBlankNameIsStoredAsTyped()
{
    Program p;
    const QString stakeId = p.addStake(250);
    RepeatingSessionForm form;
    form.setName("   ");
    chooseDays(form, {"monday"});
    form.blocklists()->toggle("Games");
    form.stakes()->toggle(stakeId);
    p.f.answerAlerts({"Confirm"});
    QVERIFY(form.schedule());

    const RepeatingSession session = p.engine().repeatingSessions().first();
    // The name is kept exactly as typed, without trimming.
    QCOMPARE(session.name, "   ");
    QCOMPARE(session.stakeAmountCents, std::optional<qint64>(250));
    // The stored copy equals the engine's copy field by field.
    QCOMPARE(p.storage().loadRepeatingSessions()->first(), session);
    // No record, no blocking, no notification: the next check takes it up.
    QVERIFY(p.history().isEmpty());
    QVERIFY(p.f.notifications().isEmpty());

    // The name, days and stake start again; times and lists stay.
    QCOMPARE(form.name(), "");
    QVERIFY(form.days()->selected().isEmpty());
    QCOMPARE(form.selectedStakeId(), "");
    QCOMPARE(form.selectedBlocklists(), QStringList {"Games"});
    QVERIFY(!form.canSchedule());
}

void TestSessionScreens::repeatingCardsShowWhatWasStored()
{
    Program p;
    RepeatingSessionsModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    RepeatingSessionForm form;
    // The seconds of 07:05:40 are dropped in the card's time text.
    form.startTime()->setValue(QDateTime(kNow.date(), QTime(7, 5, 40)));
    form.endTime()->setValue(QDateTime(kNow.date(), QTime(19, 30)));
    form.setName("Work days");
    // Days are chosen Friday first, yet the chips are listed Wednesday then Friday.
    chooseDays(form, {"friday", "wednesday"});
    QVERIFY(form.schedule());

    // After the first schedule the form cleared its name and days, so they are set again; the
    // times are set anew for a window that crosses midnight.
    form.startTime()->setValue(QDateTime(kNow.date(), QTime(22, 30)));
    form.endTime()->setValue(QDateTime(kNow.date(), QTime(6, 0)));
    form.setName("Nights");
    chooseDays(form, {"tuesday"});
    QVERIFY(form.schedule());

    QCOMPARE(list.count(), 2);
    QCOMPARE(roleOf(list, 0, "name").toString(), "Work days");
    // Repeating cards use 24-hour times, unlike the scheduled cards.
    QCOMPARE(roleOf(list, 0, "timeText").toString(), "07:05 - 19:30");
    QCOMPARE(roleOf(list, 0, "dayChips").toStringList(), QStringList({"Wed", "Fri"}));
    QCOMPARE(roleOf(list, 0, "isActive").toBool(), true); // Wednesday 10:00
    QCOMPARE(roleOf(list, 1, "timeText").toString(), "22:30 - 06:00");
    // The night window belongs to Tuesday and so is not active on a Wednesday morning.
    QCOMPARE(roleOf(list, 1, "isActive").toBool(), false);
    QCOMPARE(roleOf(list, 1, "stakeText").toString(), "");

    // At 20:00 the day's window has closed.
    p.tickAfter(10 * 3600 * 1000);
    QCOMPARE(roleOf(list, 0, "isActive").toBool(), false);
}

void TestSessionScreens::deletingARepeatingSession_data()
{
    // Whether the chosen day and the default 10:00–11:00 window contain the pinned Wednesday
    // 10:00.
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("stake");

    QTest::addRow("active, kept") << true << "Cancel" << true << false << "authorized";
    QTest::addRow("active, ended") << true << "End Anyway" << true << true << "forfeited";
    // A session whose window is closed is deleted without a question and its stake is returned.
    QTest::addRow("not active") << false << "" << false << true << "returned";
}

void TestSessionScreens::deletingARepeatingSession()
{
    QFETCH(bool, active);
    QFETCH(QString, answer);
    QFETCH(bool, asks);
    QFETCH(bool, deleted);
    QFETCH(QString, stake);
    Program p;
    const QString stakeId = p.addStake(100);
    RepeatingSessionForm form;
    form.setName("Mornings");
    // Wednesday is the pinned day, so that choice makes the window active now; Thursday makes it
    // inactive.
    chooseDays(form, {active ? "wednesday" : "thursday"});
    form.stakes()->toggle(stakeId);
    p.f.answerAlerts({"Confirm", answer});
    QVERIFY(form.schedule());
    RepeatingSessionsModel list;
    list.deleteSession(roleOf(list, 0, "sessionId").toString());
    // One alert is the stake confirmation; a second one appears only when deleting asks.
    QCOMPARE(p.alertMessages().size(), asks ? 2 : 1);
    QCOMPARE(p.engine().repeatingSessions().isEmpty(), deleted);
    QCOMPARE(p.storedStake(stakeId)->status.rawValue(), stake);
}

void TestSessionScreens::listsChangeRowsAndNeverReset()
{
    Program p;
    ActiveSessionsModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    FocusSessionForm form;
    // The form is reused: the first start takes 10 minutes, the second 20, both at the same
    // instant.
    form.minutes()->setText("10");
    QVERIFY(form.start());
    form.minutes()->setText("20");
    QVERIFY(form.start());
    QCOMPARE(roleOf(list, 0, "remainingText").toString(), "10:00 remaining");
    QCOMPARE(roleOf(list, 1, "remainingText").toString(), "20:00 remaining");
    // Each start inserts exactly one row.
    QCOMPARE(inserted.size(), 2);

    // Ticks change texts only; the first session's expiry removes one row.
    for (int second = 0; second < 5; ++second)
        p.tickAfter(1000);
    // Five one-second ticks leave 600 − 5 = 595 seconds on the first session.
    QCOMPARE(roleOf(list, 0, "remainingText").toString(), "9:55 remaining");
    // 605 seconds have now passed, so the 10-minute session has expired and its row goes away. The
    // remaining row 0 is the 20-minute session, with 1200 − 605 = 595 seconds left, which is also
    // 9:55.
    p.tickAfter(10 * 60 * 1000);
    QCOMPARE(list.count(), 1);
    QCOMPARE(roleOf(list, 0, "remainingText").toString(), "9:55 remaining");
    QCOMPARE(removed.size(), 1);
    // Rows are only inserted and removed; the model is never reset.
    QCOMPARE(resets.size(), 0);
}

int main(int argc, char **argv)
{
    // Set before QApplication is built so local times follow Berlin; the US English default gives
    // the "$5.00", "11:30 AM" and "1,000" forms that the tests expect.
    qputenv("TZ", "Europe/Berlin");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestSessionScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionscreens.moc"
