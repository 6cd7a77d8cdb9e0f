// The Statistics tab's view-model over the whole program, with a seeded
// local history, a pinned clock and a fixed time zone (Europe/Berlin, where
// the clocks went forward on 2026-03-29).

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "support/AppFixture.h"
#include "ui/account/StatisticsViewModel.h"
#include "ui/main/KeyedRowsModel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <memory>

namespace {

// "yyyy-MM-dd HH:mm" in the test's time zone.
QDateTime local(const QString &text)
{
    // The format has no zone part, so the text is read as local wall-clock time in the zone set in
    // initTestCase; Q_ASSERT only checks in debug builds.
    const QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
    Q_ASSERT(time.isValid());
    return time;
}

// With the defaults this is a completed 25-minute focus session with no blocklists. The end is the
// start plus the minutes: "2026-03-30 08:00" with 90 ends at 09:30.
SessionHistoryRecord record(const QString &startedAt, const QString &status = QStringLiteral("completed"),
    qint64 minutes = 25, const QString &type = QStringLiteral("focus"), const QStringList &blocklists = {})
{
    // The counter is static, so it is shared by every call in the process and never reset between
    // test functions or data rows. Ids therefore stay unique across the whole run: the first call
    // pads 1 to twelve zero-filled digits.
    static int next = 0;
    SessionHistoryRecord r;
    r.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++next, 12, 10, QLatin1Char('0'));
    r.userId = QStringLiteral("local");
    r.sessionType = type;
    r.startedAt = local(startedAt);
    r.endedAt = r.startedAt.addSecs(minutes * 60);
    r.durationMinutes = minutes;
    r.status = status;
    r.blocklists = blocklists;
    return r;
}

// All stakes share one creation time and resolve an hour later, so rows differ only in amount,
// status and trial flag.
Stake stake(qint64 cents, StakeStatus status, bool trial = false)
{
    static int next = 0;
    Stake s;
    // Stake ids come from their own static counter, separate from the history records' counter.
    s.id = QStringLiteral("10000000-0000-4000-8000-%1").arg(++next, 12, 10, QLatin1Char('0'));
    s.userId = QStringLiteral("local");
    s.amountCents = cents;
    s.status = status;
    s.isTrial = trial;
    s.createdAt = local("2026-03-01 09:00");
    s.resolvedAt = s.createdAt.addSecs(3600);
    return s;
}

// Reads one role of each row as text, in row order, so a whole column can be compared with one
// list; an empty model gives an empty list.
QStringList column(const KeyedRowsModel &model, const QString &role)
{
    QStringList values;
    for (int i = 0; i < model.count(); ++i)
        values.append(model.get(i, role).toString());
    return values;
}

} // namespace

class TestStatisticsView : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once before everything, and init and cleanup around each test
    // function and each data row.
    void initTestCase();
    void init();
    void cleanup();

    void formatMinutes_data();
    void formatMinutes();
    void totals_data();
    void totals();
    void chartShowsTheLastFourteenDays();
    void chartAcrossTheDayTheClocksWentForward();
    void chartIsEmptyWithoutMinutesInTheLastFourteenDays_data();
    void chartIsEmptyWithoutMinutesInTheLastFourteenDays();
    void sessionTypes();
    void blocklistUsageShowsSixRows();
    void aTickWithoutChangeMovesNothing();
    void aTickShowsWhatAnyWriterStored_data();
    void aTickShowsWhatAnyWriterStored();
    void aSessionsStartAndEndAreShownOnceCounted();
    void figuresFollowTheClock_data();
    void figuresFollowTheClock();
    void showingSynchronisesWithTheBackend();
    void aShowingBeforeAnyCountShowsThatItCounts_data();
    void aShowingBeforeAnyCountShowsThatItCounts();

private:
    // The view as a showing makes it; its figures once counted, unless told.
    StatisticsViewModel &open(bool counted = true);
    // Only usable between init and cleanup, while the fixture exists.
    StorageService &storage() const { return m_fixture->app().storage(); }

    std::unique_ptr<AppFixture> m_fixture;
    // Owned here and rebuilt by each call to open; it must outlive the two testers that watch its
    // models.
    std::unique_ptr<StatisticsViewModel> m_view;
    // Each tester checks the model's signals and data against Qt's item-model rules for as long as
    // it lives, reporting breaches as test failures.
    std::unique_ptr<QAbstractItemModelTester> m_typesTester;
    std::unique_ptr<QAbstractItemModelTester> m_usageTester;
};

void TestStatisticsView::initTestCase()
{
    // TZ is set before any QDateTime is built, and tzset makes the C runtime read it again, so
    // local times follow Berlin's clock changes in March and October.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // A fixed English (US) default locale keeps the expected "Mar 18" month labels predictable,
    // and matches the QLocale() that figuresFollowTheClock formats with.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestStatisticsView::init()
{
    // A Monday, the day after the clocks went forward.
    Clock::setNow(local("2026-03-30 10:00"));
    // A fresh fixture for each function and data row, made after the clock is pinned; tests that
    // need another "now" set it again before startApp.
    m_fixture = std::make_unique<AppFixture>();
}

void TestStatisticsView::cleanup()
{
    // Torn down in reverse order: the testers first, because they hold the view's models; then the
    // view, before the fixture whose AppState it was built on. The clock is reset last, so no
    // pinned time leaks into the next test.
    m_usageTester.reset();
    m_typesTester.reset();
    m_view.reset();
    m_fixture.reset();
    Clock::reset();
}

StatisticsViewModel &TestStatisticsView::open(bool counted)
{
    AppState &state = m_fixture->app().appState();
    // The testers are attached straight after the view is built, so they see every later change to
    // its models.
    m_view = std::make_unique<StatisticsViewModel>(state);
    m_typesTester = std::make_unique<QAbstractItemModelTester>(
        m_view->sessionTypes(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_usageTester = std::make_unique<QAbstractItemModelTester>(
        m_view->blocklistUsage(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A count of the store as it is now is back and shown.
    StatisticsService &statistics = m_fixture->app().statistics();
    // True only when the service holds a finished count whose revision matches the store's current
    // revision, and the view has stopped counting. A count of an older store state does not pass.
    const auto shown = [this, &statistics] {
        const StatisticsService::Counted *last = statistics.counted();
        return last && last->revision == statistics.revision() && !m_view->isCounting();
    };
    // Polls while processing events for up to 10 s. A timeout only warns, so the later comparisons
    // fail with their own messages. With counted false, open returns at once, and the caller can
    // see the view before any count.
    if (counted && !QTest::qWaitFor(shown, 10000))
        qWarning("The figures were not counted within 10 s");
    return *m_view;
}

void TestStatisticsView::formatMinutes_data()
{
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<QString>("text");
    // Under an hour only minutes show, whole hours drop the minutes part, and 1500 minutes stays
    // in hours as "25h", with no day unit.
    QTest::addRow("zero") << qint64(0) << "0m";
    QTest::addRow("under an hour") << qint64(59) << "59m";
    QTest::addRow("one hour") << qint64(60) << "1h";
    QTest::addRow("hour and a minute") << qint64(61) << "1h 1m";
    QTest::addRow("hour and a half") << qint64(90) << "1h 30m";
    QTest::addRow("two hours") << qint64(120) << "2h";
    QTest::addRow("never days") << qint64(1500) << "25h";
}

void TestStatisticsView::formatMinutes()
{
    QFETCH(qint64, minutes);
    QFETCH(QString, text);
    // A static call, so it needs no app or view.
    QCOMPARE(StatisticsViewModel::formatMinutes(minutes), text);
}

void TestStatisticsView::totals_data()
{
    QTest::addColumn<QList<SessionHistoryRecord>>("history");
    QTest::addColumn<QList<Stake>>("stakes");
    QTest::addColumn<QStringList>("texts"); // completed, time, rate, streak, returned, forfeited

    QTest::addRow("nothing stored") << QList<SessionHistoryRecord> {} << QList<Stake> {}
                                    << QStringList {"0", "0m", "0%", "0d", "$0", "$0"};

    // One completed 90-minute session today and seven early quits. Only the completed one adds
    // time ("1h 30m") and makes the 1-day streak; the rate is 1 of 8.
    QList<SessionHistoryRecord> oneOfEight {record("2026-03-30 08:00", "completed", 90)};
    for (int i = 0; i < 7; ++i)
        oneOfEight.append(record("2026-03-20 08:00", "quit_early"));
    // 12.5% rounds to the even neighbour, as C's printf does.
    QTest::addRow("one of eight") << oneOfEight << QList<Stake> {}
                                  << QStringList {"1", "1h 30m", "12%", "1d", "$0", "$0"};

    // Two completed 30-minute sessions on the 29th and 30th give "1h" and a 2-day streak. The
    // expected 67% is 2 of 3: the cancelled record is in the total, and the active one is not.
    QTest::addRow("two of three, streak across the short day")
        << QList<SessionHistoryRecord> {record("2026-03-29 01:30", "completed", 30),
               record("2026-03-30 09:00", "completed", 30), record("2026-03-28 23:30", "cancelled"),
               record("2026-03-30 09:30", "active")}
        << QList<Stake> {} << QStringList {"2", "1h", "67%", "2d", "$0", "$0"};

    // Trial stakes count on neither side, and Authorized counts on neither side. So returned is
    // 250 cents, $2.50, shown as "$2"; forfeited is 350 cents, $3.50, shown as "$4".
    QTest::addRow("stakes: halves to even, trial never counts")
        << QList<SessionHistoryRecord> {}
        << QList<Stake> {stake(250, StakeStatus::Returned), stake(100, StakeStatus::Removed, true),
               stake(350, StakeStatus::Forfeited), stake(5000, StakeStatus::ForfeitedAbandoned, true),
               stake(700, StakeStatus::Authorized)}
        << QStringList {"0", "0m", "0%", "0d", "$2", "$4"};
    // A Cancelled stake is expected among the returned: 99 cents gives "$1". ForfeitedAbandoned is
    // expected among the forfeited: 1999 cents gives "$20".
    QTest::addRow("stakes: whole dollars")
        << QList<SessionHistoryRecord> {}
        << QList<Stake> {stake(99, StakeStatus::Cancelled), stake(1999, StakeStatus::ForfeitedAbandoned)}
        << QStringList {"0", "0m", "0%", "0d", "$1", "$20"};
}

void TestStatisticsView::totals()
{
    QFETCH(QList<SessionHistoryRecord>, history);
    QFETCH(QList<Stake>, stakes);
    QFETCH(QStringList, texts);
    // The app is started before seeding, and the rows go through the same storage the app reads.
    // open then waits for a count of exactly that state.
    m_fixture->startApp();
    storage().saveSessionHistory(history);
    storage().saveStakes(stakes);
    StatisticsViewModel &view = open();
    QCOMPARE((QStringList {view.sessionsCompleted(), view.totalFocusTime(), view.completionRate(),
                 view.currentStreak(), view.stakesReturned(), view.stakesForfeited()}),
        texts);
}

void TestStatisticsView::chartShowsTheLastFourteenDays()
{
    m_fixture->startApp();
    // A single 25-minute session today.
    storage().saveSessionHistory({record("2026-03-30 08:00", "completed", 25)});
    StatisticsViewModel &view = open();
    QVERIFY(view.hasChartData());
    // Fourteen bars, oldest first: thirteen empty days, then today's 25 minutes as the last bar.
    // The axis top is expected to equal the largest bar.
    QVariantList expected(13, 0.0);
    expected.append(25.0);
    QCOMPARE(view.chartMinutes(), expected);
    QCOMPARE(view.chartAxisMax(), 25);
    QCOMPARE(view.chartTickCount(), 6);
    // Today and every second day before it.
    QCOMPARE(view.chartLabels(),
        (QStringList {"", "Mar 18", "", "Mar 20", "", "Mar 22", "", "Mar 24", "", "Mar 26", "", "Mar 28", "",
            "Mar 30"}));
}

void TestStatisticsView::chartAcrossTheDayTheClocksWentForward()
{
    // The 23-hour day is one bar: a session before and one after the change.
    Clock::setNow(local("2026-03-31 10:00"));
    m_fixture->startApp();
    // 20 + 40 minutes fall on the 29th, giving one bar of 60. The 00:10 session belongs to the
    // 30th, giving 5.
    storage().saveSessionHistory({record("2026-03-29 01:30", "completed", 20),
        record("2026-03-29 23:30", "completed", 40), record("2026-03-30 00:10", "completed", 5)});
    StatisticsViewModel &view = open();
    const QVariantList minutes = view.chartMinutes();
    QCOMPARE(minutes.size(), 14);
    QCOMPARE(minutes.at(11).toDouble(), 60.0); // March 29
    QCOMPARE(minutes.at(12).toDouble(), 5.0);
    QCOMPARE(minutes.at(13).toDouble(), 0.0);
    QCOMPARE(view.chartLabels().at(11), QStringLiteral("Mar 29"));
    QCOMPARE(view.chartLabels().at(13), QStringLiteral("Mar 31"));
    QCOMPARE(view.chartAxisMax(), 60);
}

void TestStatisticsView::chartIsEmptyWithoutMinutesInTheLastFourteenDays_data()
{
    QTest::addColumn<QList<SessionHistoryRecord>>("history");
    QTest::addColumn<QString>("completed");
    // The fourteen days ending 30 March begin on the 17th, so a session at 23:59 on the 16th is
    // charted nowhere. It still counts as completed.
    QTest::addRow("all before the fourteen days")
        << QList<SessionHistoryRecord> {record("2026-03-16 23:59", "completed", 50)} << "1";
    // Completed but of zero minutes: it counts, yet adds nothing to any bar.
    QTest::addRow("zero minutes") << QList<SessionHistoryRecord> {record("2026-03-30 08:00", "completed", 0)}
                                  << "1";
    // Not completed, so its 30 minutes are not charted and it does not count.
    QTest::addRow("not completed") << QList<SessionHistoryRecord> {record("2026-03-30 08:00", "quit_early",
        30)} << "0";
}

void TestStatisticsView::chartIsEmptyWithoutMinutesInTheLastFourteenDays()
{
    QFETCH(QList<SessionHistoryRecord>, history);
    QFETCH(QString, completed);
    m_fixture->startApp();
    storage().saveSessionHistory(history);
    StatisticsViewModel &view = open();
    QVERIFY(!view.hasChartData());
    QCOMPARE(view.sessionsCompleted(), completed);
    // The chart keeps its fourteen bars even when none has minutes.
    QCOMPARE(view.chartMinutes().size(), 14);
}

void TestStatisticsView::sessionTypes()
{
    m_fixture->startApp();
    StatisticsViewModel &view = open();
    QVERIFY(!view.hasSessionTypes());
    // The four rows exist, in this order, even with nothing stored.
    QCOMPARE(
        column(*view.sessionTypes(), "label"), (QStringList {"Focus", "Scheduled", "Repeating", "Pomodoro"}));

    // Only active records: still nothing to show.
    storage().saveSessionHistory({record("2026-03-30 08:00", "active", 25, "pomodoro")});
    // The first refresh sets off a count. The wait makes sure that count holds the one active
    // record. The second refresh lets the view take up that finished count, so the check below is
    // made against it and not an older one.
    view.refresh();
    QTRY_COMPARE(m_fixture->app().statistics().counted()->history.size(), 1);
    view.refresh();
    QVERIFY(!view.hasSessionTypes());

    // Three pomodoros and one of a type without a row, which counts in the
    // total only.
    storage().saveSessionHistory({record("2026-03-30 08:00", "completed", 25, "pomodoro"),
        record("2026-03-29 08:00", "pomodoro_quit_early", 25, "pomodoro"),
        record("2026-03-28 08:00", "pomodoro_penalty_free", 25, "pomodoro"),
        record("2026-03-28 09:00", "completed", 25, "custom")});
    // All three pomodoro records are expected in the Pomodoro row, whatever their status. The
    // total of 4 includes the "custom" one, so the fraction is 3 / 4 = 0.75.
    view.refresh();
    QTRY_VERIFY(view.hasSessionTypes());
    QCOMPARE(column(*view.sessionTypes(), "count"), (QStringList {"0", "0", "0", "3"}));
    QCOMPARE(view.sessionTypes()->get(3, "fraction").toDouble(), 0.75);
    QCOMPARE(view.sessionTypes()->get(0, "fraction").toDouble(), 0.0);
    // Each row keeps a fixed colour key, in the same order as the labels.
    QCOMPARE(column(*view.sessionTypes(), "colorKey"), (QStringList {"primary", "info", "purple", "danger"}));
}

void TestStatisticsView::blocklistUsageShowsSixRows()
{
    m_fixture->startApp();
    StatisticsViewModel &view = open();
    QVERIFY(!view.hasBlocklistUsage());
    // With no history the usage model has no rows at all, unlike the session types model.
    QCOMPARE(view.blocklistUsage()->count(), 0);

    // Counts: H 3, then A, B, C, D, E, F, G once each.
    storage().saveSessionHistory({record("2026-03-30 08:00", "completed", 25, "focus", {"H", "G", "F"}),
        record("2026-03-29 08:00", "quit_early", 25, "focus", {"H", "E", "D"}),
        record("2026-03-28 08:00", "cancelled", 25, "focus", {"H", "C", "B", "A"}),
        record("2026-03-28 09:00", "active", 25, "focus", {"Z"})});
    view.refresh();
    QTRY_VERIFY(view.hasBlocklistUsage());
    QCOMPARE(column(*view.blocklistUsage(), "name"), (QStringList {"H", "A", "B", "C", "D", "E"}));
    QCOMPARE(column(*view.blocklistUsage(), "sessions"),
        (QStringList {"3 sessions", "1 sessions", "1 sessions", "1 sessions", "1 sessions", "1 sessions"}));
}

void TestStatisticsView::aTickWithoutChangeMovesNothing()
{
    m_fixture->startApp();
    storage().saveSessionHistory({record("2026-03-30 08:00", "completed", 25, "focus", {"Games"})});
    StatisticsViewModel &view = open();
    QSignalSpy figures(&view, &StatisticsViewModel::figuresChanged);
    QSignalSpy typeRows(view.sessionTypes(), &QAbstractItemModel::dataChanged);
    QSignalSpy usageRows(view.blocklistUsage(), &QAbstractItemModel::rowsInserted);
    // Emitted directly with the same time, so the handling is done when emit returns. With the
    // store unchanged, the spies must stay empty.
    emit m_fixture->app().appState().nowChanged(Clock::now());
    QCOMPARE(figures.size(), 0);
    QCOMPARE(typeRows.size(), 0);
    QCOMPARE(usageRows.size(), 0);

    // A record written meanwhile is counted aside after the next tick, and
    // shown once counted.
    storage().appendHistory(record("2026-03-30 09:00", "completed", 5, "pomodoro", {"Games"}));
    emit m_fixture->app().appState().nowChanged(Clock::now());
    QTRY_COMPARE(view.sessionsCompleted(), QStringLiteral("2"));
    // Exactly one figures change, because the result is shown once.
    QCOMPARE(figures.size(), 1);
    // "Games" is now in both completed sessions.
    QCOMPARE(column(*view.blocklistUsage(), "sessions"), QStringList {"2 sessions"});
}

void TestStatisticsView::aTickShowsWhatAnyWriterStored_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QStringList>("texts"); // completed, returned
    QTest::addRow("history, this store") << "history" << QStringList {"2", "$0"};
    // Another connection to the same file, as another process would write.
    QTest::addRow("history, another connection") << "other" << QStringList {"2", "$0"};
    // $2.50 returned plus 50 cents cancelled makes 300 cents, "$3". The completed count stays 1.
    QTest::addRow("stakes") << "stakes" << QStringList {"1", "$3"};
}

void TestStatisticsView::aTickShowsWhatAnyWriterStored()
{
    QFETCH(QString, writer);
    QFETCH(QStringList, texts);
    m_fixture->startApp();
    storage().saveSessionHistory({record("2026-03-30 08:00")});
    StatisticsViewModel &view = open();
    QCOMPARE((QStringList {view.sessionsCompleted(), view.stakesReturned()}), (QStringList {"1", "$0"}));

    if (writer == QLatin1String("history")) {
        storage().appendHistory(record("2026-03-30 09:00"));
    } else if (writer == QLatin1String("other")) {
        UserDefaults defaults(m_fixture->storePath());
        // appendHistory's result is checked, so a failed write stops the row here rather than at
        // the later comparison.
        QVERIFY(StorageService(defaults).appendHistory(record("2026-03-30 09:00")));
    } else {
        storage().saveStakes({stake(250, StakeStatus::Returned), stake(50, StakeStatus::Cancelled)});
    }
    // One tick must be enough for each of the three writers to be shown.
    emit m_fixture->app().appState().nowChanged(Clock::now());
    QTRY_COMPARE((QStringList {view.sessionsCompleted(), view.stakesReturned()}), texts);
}

// The history is counted off the main thread after a session's start and
// end: the figures follow once that is done, without waiting for a tick.
void TestStatisticsView::aSessionsStartAndEndAreShownOnceCounted()
{
    m_fixture->startApp();
    storage().saveSessionHistory({record("2026-03-30 08:00")});
    // Whether the view's tick is under way: set before the view hears the
    // tick, cleared after.
    AppState &state = m_fixture->app().appState();
    bool inTick = false;
    // Qt calls directly connected slots in the order they were connected. This one is connected
    // before the view exists, so it runs first; the one connected after open runs after the
    // view's.
    connect(&state, &AppState::nowChanged, this, [&inTick] { inTick = true; });
    StatisticsViewModel &view = open();
    connect(&state, &AppState::nowChanged, &view, [&inTick] { inTick = false; });
    QCOMPARE(view.sessionsCompleted(), QStringLiteral("1"));
    // Set when a figures change shows "2", and records whether that change came during a tick.
    std::optional<bool> shownInATick;
    connect(&view, &StatisticsViewModel::figuresChanged, &view, [&] {
        if (view.sessionsCompleted() == QLatin1String("2"))
            shownInATick = inTick;
    });

    StatisticsService &statistics = m_fixture->app().statistics();
    const std::optional<QString> id
        = statistics.createHistoryRecord(QStringLiteral("focus"), 25, {}, 0, false);
    QVERIFY(id);
    // Ending the record as completed is what should bring the count to 2.
    statistics.recordSessionEnd(*id, QStringLiteral("completed"));
    QTRY_VERIFY(shownInATick.has_value());
    // False means the new figures arrived when the count made aside finished, not through a tick.
    QVERIFY(!*shownInATick);
    QCOMPARE(view.sessionsCompleted(), QStringLiteral("2"));
}

void TestStatisticsView::figuresFollowTheClock_data()
{
    // Completed sessions on 23 and 24 October 2026; the clocks go back in
    // the night to the 25th, which has 25 hours.
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("streak");
    QTest::addColumn<QVariantList>("lastDays"); // the chart's last four bars
    QTest::addRow("same day") << "2026-10-24 23:59"
                              << "2d" << QVariantList {0.0, 0.0, 25.0, 25.0};
    QTest::addRow("next day, the streak still counts") << "2026-10-25 10:00"
                                                       << "2d" << QVariantList {0.0, 25.0, 25.0, 0.0};
    // 22:30 on the 25th is 23.5 hours after that day's start. Going back 24 hours lands at 23:30
    // on the 24th, which has a session, so the streak is still 2d.
    QTest::addRow("an hour before the long day ends") << "2026-10-25 22:30"
                                                      << "2d" << QVariantList {0.0, 25.0, 25.0, 0.0};
    // A day of elapsed time back from here is still the 25th.
    QTest::addRow("the long day's last hour") << "2026-10-25 23:30"
                                              << "0d" << QVariantList {0.0, 25.0, 25.0, 0.0};
    // At 00:30 on the 26th the last four bars are the 23rd to the 26th. No session on the 25th or
    // 26th leaves the streak at 0d.
    QTest::addRow("two days on") << "2026-10-26 00:30"
                                 << "0d" << QVariantList {25.0, 25.0, 0.0, 0.0};
    // With the clock at 09:00 on the 23rd, the last bar is that day. The 24th's session lies ahead
    // and is charted nowhere, and the streak is 1d.
    QTest::addRow("clock set back") << "2026-10-23 09:00"
                                    << "1d" << QVariantList {0.0, 0.0, 0.0, 25.0};
}

void TestStatisticsView::figuresFollowTheClock()
{
    QFETCH(QString, now);
    QFETCH(QString, streak);
    QFETCH(QVariantList, lastDays);
    // The clock is pinned to the 24th before the app starts, so the first count sees both sessions
    // as past.
    Clock::setNow(local("2026-10-24 12:00"));
    m_fixture->startApp();
    storage().saveSessionHistory({record("2026-10-23 08:00"), record("2026-10-24 08:00")});
    StatisticsViewModel &view = open();
    QCOMPARE(view.currentStreak(), QStringLiteral("2d"));

    // Nothing stored changes: only the clock moves.
    Clock::setNow(local(now));
    // The comparisons follow the emit with no waiting. A tick that only moves the clock is
    // expected to update the streak, bars and labels at once, without a new count.
    emit m_fixture->app().appState().nowChanged(Clock::now());
    QCOMPARE(view.currentStreak(), streak);
    QCOMPARE(view.chartMinutes().mid(10), lastDays);
    // The last label is always today, formatted with the default locale.
    QCOMPARE(view.chartLabels().constLast(), QLocale().toString(local(now).date(), QStringLiteral("MMM d")));
}

void TestStatisticsView::showingSynchronisesWithTheBackend()
{
    QVERIFY(m_fixture->startBackend());
    m_fixture->startApp();
    const QString userId = m_fixture->signIn();
    QVERIFY(!userId.isEmpty());
    // The sign-in's own synchronisation ends with the two stake reads
    // (resolved, then active); only after it are the rows seeded.
    const auto requestsTo = [this](const QString &path) {
        int count = 0;
        const QJsonArray log = m_fixture->standin().service("GET", "requests").json()["requests"].toArray();
        for (const QJsonValue &entry : log)
            count += entry["method"].toString() == QLatin1String("GET") && entry["path"].toString() == path;
        return count;
    };
    // Two reads show the sign-in's synchronisation is done. The log is then cleared, so later
    // counts see only requests the showing makes.
    QTRY_COMPARE(requestsTo("/rest/v1/stakes"), 2);
    m_fixture->standin().service("DELETE", "requests");

    const auto historyRow
        = [&userId](const QString &id, const QString &started, qint64 minutes, const QString &status) {
              // Start and end are the same instant, so only duration_minutes carries the time.
              return QJsonObject {{"id", id}, {"user_id", userId}, {"session_type", "focus"},
                  {"started_at", started}, {"ended_at", started}, {"duration_minutes", minutes},
                  {"status", status}, {"blocklists", QJsonArray {"Games"}}, {"stake_amount_cents", 0}};
          };
    m_fixture->standin().service("POST", "rows/session_history",
        QJsonArray {
            historyRow("A0000000-0000-4000-8000-000000000001", "2026-03-30T06:00:00Z", 45, "completed"),
            historyRow("A0000000-0000-4000-8000-000000000002", "2026-03-27T06:00:00Z", 15, "quit_early")});

    // Not waited on, so the check below sees the view before the backend's rows arrive.
    StatisticsViewModel &view = open(false);
    QVERIFY(view.sessionsCompleted() != QLatin1String("1"));
    // The figures follow at a later drawing; the engine's tick brings one.
    QTRY_COMPARE(view.sessionsCompleted(), QStringLiteral("1"));
    QCOMPARE(view.totalFocusTime(), QStringLiteral("45m"));
    // One completed of two gives 50%. Only the completed 45 minutes count as time and fill today's
    // bar.
    QCOMPARE(view.completionRate(), QStringLiteral("50%"));
    QVERIFY(view.hasChartData());
    QCOMPARE(view.chartMinutes().constLast().toDouble(), 45.0);
    // Exactly one history read since the log was cleared.
    QCOMPARE(requestsTo("/rest/v1/session_history"), 1);
}

void TestStatisticsView::aShowingBeforeAnyCountShowsThatItCounts_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addRow("signed out") << false;
    // Before the launch's synchronisation, which counts what it merged.
    QTest::addRow("signed in") << true;
}

// The program launched on a stored history and the tab shown at once:
// nothing is counted on the main thread for it. The figures say they are
// being counted (no zeros shown as if they were the user's) until the count
// made aside is back.
void TestStatisticsView::aShowingBeforeAnyCountShowsThatItCounts()
{
    QFETCH(bool, signedIn);
    if (signedIn) {
        QVERIFY(m_fixture->startBackend());
        m_fixture->startApp();
        QVERIFY(!m_fixture->signIn().isEmpty());
        // Waits for the sign-in's tally to finish before stopping, so the next launch starts from
        // a settled store.
        QTRY_VERIFY(!m_fixture->app().statistics().isTallying());
        m_fixture->stopApp();
    }
    // The store is seeded between buildApp and startApp, so the launch finds these records already
    // stored.
    m_fixture->buildApp();
    // (Not "quit_early": the first launch's clean-up drops those.)
    storage().saveSessionHistory({record("2026-03-30 08:00", "completed", 25, "focus", {"Games"}),
        record("2026-03-29 08:00", "cancelled")});
    storage().saveStakes({stake(300, StakeStatus::Returned)});
    // Launched on that store (signed in when told), the tab shown at once.
    m_fixture->startApp();

    StatisticsViewModel &view = open(false);
    QSignalSpy figures(&view, &StatisticsViewModel::figuresChanged);
    // Straight after opening, no count has come back, so the view must say it is counting.
    QVERIFY(view.isCounting());
    const QString counting = QString::fromUtf8(StatisticsViewModel::kCountingText);
    QCOMPARE((QStringList {view.sessionsCompleted(), view.totalFocusTime(), view.completionRate(),
                 view.currentStreak(), view.stakesReturned(), view.stakesForfeited()}),
        QStringList(6, counting));
    QVERIFY(!view.hasChartData());
    QVERIFY(!view.hasSessionTypes());
    QVERIFY(!view.hasBlocklistUsage());
    // No session type rows at all while counting, where a counted empty store has four.
    QCOMPARE(view.sessionTypes()->count(), 0);

    // The count made aside is given up to 10 s, the same bound open uses.
    QTRY_VERIFY_WITH_TIMEOUT(!view.isCounting(), 10000);
    QVERIFY(figures.size() >= 1);
    QCOMPARE((QStringList {view.sessionsCompleted(), view.totalFocusTime(), view.completionRate(),
                 view.currentStreak(), view.stakesReturned(), view.stakesForfeited()}),
        (QStringList {"1", "25m", "50%", "1d", "$3", "$0"}));
    QVERIFY(view.hasChartData());
    QCOMPARE(column(*view.blocklistUsage(), "name"), QStringList {"Games"});
}

// QTEST_MAIN runs the slots in declaration order. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(TestStatisticsView)
#include "tst_statisticsview.moc"
