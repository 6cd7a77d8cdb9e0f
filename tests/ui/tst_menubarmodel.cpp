// The menu-bar overview: which sessions show in which section and order,
// their titles, countdowns, progress and badges, and that the per-second
// refresh changes rows in place.
#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/ScreenSessions.h"
#include "ui/main/KeyedRowsModel.h"
#include "ui/main/MenuBarModel.h"
#include "ui/main/Palette.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

namespace {

using namespace ScreenSessions;

QStringList column(const KeyedRowsModel &rows, const QString &role)
{
    QStringList values;
    for (int i = 0; i < rows.count(); ++i)
        values << rows.get(i, role).toString();
    return values;
}

} // namespace

// Each test runs against a fresh app from init(), with the sessions under test added to the engine
// before the MenuBarModel is built, so the model's first build already reflects them.
class MenuBarModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppFixture> m_fixture;

    // Both accessors reach through m_fixture, so they are usable only between init() and
    // cleanup().
    SessionManager &engine() { return m_fixture->app().sessions(); }
    AppState &state() { return m_fixture->app().appState(); }

private slots:
    void init()
    {
        // Time and locale are pinned before the fixture starts the app, so fixed strings such as
        // "12:30", "45:00" and "$7.50" can be compared exactly.
        pinTimeAndLocale();
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->startApp();
    }

    void cleanup()
    {
        // The app is torn down before the clock is restored, and the next init() builds a new
        // fixture from scratch.
        m_fixture.reset();
        Clock::reset();
    }

    void noSessions()
    {
        MenuBarModel model(state());
        QVERIFY(model.showsEmptyState());
        QVERIFY(!model.hasUpcoming());
        QCOMPARE(model.running()->count(), 0);
    }

    // The running section is empty, so the empty state still shows even though the upcoming
    // section has a row.
    void onlyALaterScheduledSession()
    {
        engine().addSession(scheduled("S", 150, 60));
        MenuBarModel model(state());
        QVERIFY(model.showsEmptyState());
        QVERIFY(model.hasUpcoming());
        QCOMPARE(column(*model.upcoming(), "title"), QStringList {"Scheduled"});
        // The time of day only, in the locale's short style.
        const QString subtitle = model.upcoming()->get(0, "subtitle").toString();
        // The expected text is built with QLocale so it follows the pinned locale's short time
        // format; the next check also fixes the digits themselves.
        QCOMPARE(
            subtitle, QStringLiteral("Starts ") + QLocale().toString(QTime(12, 30), QLocale::ShortFormat));
        QVERIFY(subtitle.contains(QStringLiteral("12:30")));
        QCOMPARE(model.upcoming()->get(0, "accent").value<QColor>(), Palette::gray400());
    }

    void aFreshFocusSession()
    {
        // The last argument is an amount in cents: 750 is badged as "$7.50".
        engine().addSession(focus("F", 45, 0, 750));
        MenuBarModel model(state());
        const KeyedRowsModel &rows = *model.running();
        QCOMPARE(rows.get(0, "title").toString(), "45m Focus");
        QCOMPARE(rows.get(0, "countdown").toString(), "45:00");
        QCOMPARE(rows.get(0, "stake").toString(), "$7.50");
        QCOMPARE(rows.get(0, "accent").value<QColor>(), Palette::success());

        // One second into a 45-minute session the countdown reads 44:59, and progress is 1/2700,
        // about 0.00037, which lies strictly between 0 and 0.01.
        Clock::advance(1000);
        model.refresh();
        QCOMPARE(rows.get(0, "countdown").toString(), "44:59");
        QVERIFY(rows.get(0, "progress").toDouble() > 0);
        QVERIFY(rows.get(0, "progress").toDouble() < 0.01);
    }

    void anExpiredFocusSessionStillListed()
    {
        // A session past its end stays in the running section, with the countdown held at "0:00"
        // and progress at exactly 1.0.
        engine().addSession(focus("F", 1, 120));
        MenuBarModel model(state());
        QCOMPARE(model.running()->get(0, "countdown").toString(), "0:00");
        QCOMPARE(model.running()->get(0, "progress").toDouble(), 1.0);
    }

    // Only a missing amount gives an empty badge. A recorded zero still shows "$0.00", so absent
    // and zero are kept apart.
    void badgeWheneverAnAmountIsRecorded_data()
    {
        QTest::addColumn<std::optional<qint64>>("cents");
        QTest::addColumn<QString>("badge");
        QTest::addRow("none") << std::optional<qint64>() << "";
        QTest::addRow("zero") << std::optional<qint64>(0) << "$0.00";
        QTest::addRow("one cent") << std::optional<qint64>(1) << "$0.01";
    }

    void badgeWheneverAnAmountIsRecorded()
    {
        QFETCH(std::optional<qint64>, cents);
        QFETCH(QString, badge);
        engine().addSession(focus("F", 25, 0, cents));
        MenuBarModel model(state());
        QCOMPARE(model.running()->get(0, "stake").toString(), badge);
    }

    void pomodoroInABreak()
    {
        // The break phase is shown in the title, takes the warning accent instead of success, and
        // counts down from "4:00".
        engine().addSession(pomodoro("P", 2, false));
        MenuBarModel model(state());
        QCOMPARE(model.running()->get(0, "title").toString(), "Pomodoro 2/4 Break");
        QCOMPARE(model.running()->get(0, "accent").value<QColor>(), Palette::warning());
        QCOMPARE(model.running()->get(0, "countdown").toString(), "4:00");
    }

    void repeatingRows()
    {
        RepeatingSession suppressed = repeating("R3", "Suppressed", "09:00", "17:00");
        suppressed.suppressedUntil = now().addSecs(7 * 3600);
        // Only R1 and R2 are listed, in the order they were added. R1 has an empty name, so it
        // takes the default title "Repeating". Its 22:00 to 11:00 window crosses midnight and is
        // shown as an en-dash range. R3 is left out because of its suppressedUntil.
        engine().addSession(repeating("R1", "", "22:00", "11:00"));
        engine().addSession(repeating("R2", "Deep work", "09:00", "17:00"));
        engine().addSession(suppressed);
        engine().addSession(repeating("R4", "Evening", "18:00", "20:00"));
        MenuBarModel model(state());
        QCOMPARE(column(*model.running(), "title"), QStringList({"Repeating", "Deep work"}));
        QCOMPARE(model.running()->get(0, "subtitle").toString(), QStringLiteral("22:00 \u2013 11:00"));
        // Repeating rows report timed as false, unlike the countdown rows.
        QCOMPARE(model.running()->get(0, "timed").toBool(), false);
    }

    void scheduledWindowEdges()
    {
        engine().addSession(scheduled("Now", 0, 60));
        engine().addSession(scheduled("Ended", -60, 60));
        MenuBarModel model(state());
        // At its start: in the window, nothing elapsed, the full countdown.
        QCOMPARE(column(*model.running(), "kind"), QStringList {"scheduled"});
        QCOMPARE(model.running()->get(0, "progress").toDouble(), 0.0);
        QCOMPARE(model.running()->get(0, "countdown").toString(), "60:00");
        // At its end it is in neither section.
        QVERIFY(!model.hasUpcoming());
    }

    // Sessions are added in nearly the reverse of the expected order. The running section still
    // groups them as focus, scheduled, repeating, pomodoro. The pomodoro named "Done" is not
    // listed, and the future scheduled session appears only in upcoming, with kind "upcoming".
    void groupsInFixedOrder()
    {
        engine().addSession(pomodoro("P", 1, true));
        engine().addSession(pomodoro("Done", 4, false, false));
        engine().addSession(repeating("R", "Daily", "09:00", "17:00"));
        engine().addSession(scheduled("S", -10, 60));
        engine().addSession(scheduled("U", 30, 60));
        engine().addSession(focus("F1", 25, 0));
        engine().addSession(focus("F2", 50, 0));
        MenuBarModel model(state());
        QCOMPARE(column(*model.running(), "kind"),
            QStringList({"focus", "focus", "scheduled", "repeating", "pomodoro"}));
        // Within the focus group, F1 keeps its place ahead of F2.
        QCOMPARE(column(*model.running(), "title").first(), "25m Focus");
        QCOMPARE(column(*model.upcoming(), "kind"), QStringList {"upcoming"});
        QVERIFY(!model.showsEmptyState());
    }

    void rowsChangeInPlaceOnEachTick()
    {
        engine().addSession(focus("F", 25, 0));
        engine().addSession(scheduled("S", 1, 60));
        MenuBarModel model(state());
        // The QtTest reporting mode turns any broken item-model invariant into a test failure
        // while rows are changed or moved.
        QAbstractItemModelTester runningTester(
            model.running(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester upcomingTester(
            model.upcoming(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(model.running(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(model.running(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model.running(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model.upcoming(), &QAbstractItemModel::rowsRemoved);

        Clock::advance(1000);
        // The tick arrives through the state's nowChanged signal rather than through refresh(), so
        // the model's own connection is what gets exercised. One second changes the focus row with
        // a single dataChanged and inserts nothing.
        emit state().nowChanged(Clock::now());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(inserted.count(), 0);

        // The scheduled session's start passes: it moves from one section to
        // the other, and the focus row stays where it is.
        Clock::advance(60 * 1000);
        // Sixty-one seconds after the model was built, the scheduled session's one-minute offset
        // has passed. The move costs exactly one insert in running and one removal from upcoming,
        // with no reset.
        emit state().nowChanged(Clock::now());
        QCOMPARE(column(*model.running(), "kind"), QStringList({"focus", "scheduled"}));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(resets.count(), 0);
    }
};

// QTEST_MAIN supplies main(), which runs each private slot with init() before it and cleanup()
// after it.
QTEST_MAIN(MenuBarModelTest)
#include "tst_menubarmodel.moc"
