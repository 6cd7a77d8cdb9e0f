// The session screens as the window shows them: each loads without a QML
// warning, shows its texts, and its buttons reach the view-models.

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "platform/AuthSession.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/ScreenSessions.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace {

// The fixed moment the constructor hands to Clock, so every screen's countdowns, summaries and
// session times start from the same point in each test.
const QDateTime kNow(QDate(2025, 3, 5), QTime(10, 0));

// Screens of the module in one window, one below the other, over the whole
// program.
struct Screens
{
    AppFixture f;
    QQmlEngine engine;
    QQuickWindow window;
    QList<QQuickItem *> roots;

    // Order matters: the clock is set before the app starts so that the app sees the fixed time,
    // and the app is registered with UiContext before the engine is prepared. processEvents lets
    // the startup's queued work run before any screen loads.
    Screens()
    {
        Clock::setNow(kNow);
        f.startApp();
        UiContext::setApp(&f.app());
        QCoreApplication::processEvents();
        Ui::prepareEngine(engine);
        window.resize(720, 1600);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the window was not exposed");
    }
    // Tears down in the reverse order of setup: the loaded screens go while UiContext still points
    // at the app, and only then is the app cleared and the clock reset.
    ~Screens()
    {
        qDeleteAll(roots);
        UiContext::setApp(nullptr);
        Clock::reset();
    }

    // Creates the screen from the module's resources and hangs it under the window's content item
    // at 720 px wide. On a failed create it prints the component's errors and returns nullptr,
    // which the callers' QVERIFY turns into a failure.
    QQuickItem *load(const QString &file)
    {
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Tessarwind/main/" + file));
        auto *root = qobject_cast<QQuickItem *>(component.create());
        if (!root) {
            qWarning() << component.errors();
            return nullptr;
        }
        root->setParentItem(window.contentItem());
        root->setWidth(720);
        // Each screen starts 900 px below the last one loaded, so the first sits at y 0 and the
        // second at y 900.
        root->setY(roots.isEmpty() ? 0 : roots.last()->y() + 900);
        roots.append(root);
        QCoreApplication::processEvents();
        return root;
    }

    SessionManager &engineLists() const { return f.app().sessions(); }
    // Searched through the visual tree: a Repeater's delegates are items of
    // its parent but no QObject children of the screen.
    static QQuickItem *find(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }
    // Roots are searched in load order, so when two screens hold the same object name, the screen
    // loaded first wins.
    QQuickItem *item(const QString &name) const
    {
        for (QQuickItem *root : roots) {
            if (QQuickItem *found = find(root, name))
                return found;
        }
        return nullptr;
    }
    QString text(const QString &name) const
    {
        return item(name) ? item(name)->property("text").toString() : "<none>";
    }
    // Clicks with a real mouse event at the item's centre, mapped to scene coordinates. This only
    // works on an item that is visible and enabled, which the checks assert first.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY(target->isVisible() && target->isEnabled());
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
    // One second of program time: the clock moves 1000 ms and the sessions are ticked, so a
    // countdown at 25:00 reads 24:59.
    void tick()
    {
        Clock::advance(1000);
        f.app().sessions().tick();
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestSessionViews : public QObject
{
    Q_OBJECT

private slots:
    // The pattern "." matches any text, so any warning printed during a test fails it.
    void init() { QTest::failOnWarning(QRegularExpression(".")); }

    void focusScreenStartsASessionThatTheListShows();
    void scheduledScreenSchedulesAndListsTheWindow();
    void pomodoroScreenStartsACard();
    void repeatingScreenWaitsForANameAndADay();
    void pickersFollowWhatIsOfferedQuietly();
};

void TestSessionViews::focusScreenStartsASessionThatTheListShows()
{
    Screens s;
    QVERIFY(s.load("FocusSessionView.qml"));
    QVERIFY(s.load("ActiveSessionsView.qml"));
    QCOMPARE(s.text("title"), "Focus Sessions");
    QCOMPARE(s.text("hoursInput"), "0");
    QCOMPARE(s.text("minutesInput"), "25");
    QCOMPARE(s.text("startButton"), "Start Focus Session");
    // A list's count of sites: 11 pt regular, 6 to each side.
    QQuickItem *count = s.item("countPill");
    QVERIFY(count);
    QQuickItem *countText = s.find(count, "pillText");
    const QFont countFont = countText->property("font").value<QFont>();
    QCOMPARE(countFont.pointSizeF(), 11);
    QCOMPARE(countFont.weight(), QFont::Normal);
    // The pill's padding is 6 px on each side, so its width is the text's implicit width plus 12.
    QCOMPARE(count->width(), countText->implicitWidth() + 2 * 6);
    QVERIFY(s.item("emptyState")->isVisible());
    QVERIFY(!s.item("heading")->isVisible());

    s.click("startButton");
    QCOMPARE(s.engineLists().activeSessions().size(), 1);
    QVERIFY(!s.item("emptyState")->isVisible());
    QCOMPARE(s.text("heading"), "Active Sessions");
    QCOMPARE(s.text("remainingText"), "25:00 remaining");
    s.tick();
    QCOMPARE(s.text("remainingText"), "24:59 remaining");
    // The tick's step is drawn at once: an eased step would keep the window
    // redrawing for a third of every second.
    QQuickItem *bar = s.item("progressBar");
    QVERIFY(bar);
    QCOMPARE_GT(bar->width(), 0);
    // 25 minutes is 1500 s, and one tick has passed, so the fill is 1/1500 of the bar. An exact
    // comparison only holds if the width is not animated.
    QCOMPARE(s.item("fill")->width(), bar->width() / 1500);
    s.click("endSessionButton");
    QVERIFY(s.engineLists().activeSessions().isEmpty());

    // A duration of nothing greys the button out.
    QQuickItem *minutes = s.item("minutesInput");
    minutes->forceActiveFocus();
    // Ctrl+A selects the field's text and the 0 replaces it, leaving 0 h 0 min.
    QTest::keyClick(&s.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&s.window, Qt::Key_0);
    QVERIFY(!s.item("startButton")->isEnabled());
}

void TestSessionViews::scheduledScreenSchedulesAndListsTheWindow()
{
    Screens s;
    QVERIFY(s.load("ScheduledSessionView.qml"));
    QCOMPARE(s.text("title"), "Schedule Future Sessions");
    QCOMPARE(s.text("summary"), "This session will start in 0m and last for 1h 0m.");
    QVERIFY(!s.item("heading")->isVisible());
    s.click("scheduleButton");
    QCOMPARE(s.text("heading"), "Scheduled Sessions");
    QCOMPARE(s.text("windowPill"), "Active");
    QCOMPARE(s.text("length"), "60 min");
    s.click("cancelButton");
    QVERIFY(s.engineLists().scheduledSessions().isEmpty());
}

void TestSessionViews::pomodoroScreenStartsACard()
{
    Screens s;
    QVERIFY(s.load("PomodoroView.qml"));
    QCOMPARE(s.text("workMinutesInput"), "25");
    QVERIFY(!s.item("penaltyFreeSwitch")->isVisible());
    s.click("startButton");
    QCOMPARE(s.text("countdown"), "25:00");
    QCOMPARE(s.text("cycleText"), "Cycle 1 of 4");
    // The four dots sit in the middle of the card's column.
    QQuickItem *dots = s.item("cycleDots");
    QVERIFY(dots);
    // Waits until the layouts have been polished, so that the dots' positions are final before
    // they are measured.
    QVERIFY(QQuickTest::qWaitForPolish(&s.window));
    const QRectF drawn = dots->mapRectToItem(dots->parentItem(), dots->childrenRect());
    // Four dots of 10 px with three gaps of 6 px make 58 px.
    QCOMPARE(drawn.width(), 4 * 10 + 3 * 6);
    QCOMPARE_LE(qAbs(drawn.center().x() - dots->parentItem()->width() / 2), 1); // a whole pixel
    s.tick();
    QCOMPARE(s.text("countdown"), "24:59");
    s.click("endButton");
    QVERIFY(s.engineLists().pomodoroSessions().isEmpty());
}

void TestSessionViews::repeatingScreenWaitsForANameAndADay()
{
    Screens s;
    QVERIFY(s.load("RepeatingSessionView.qml"));
    QCOMPARE(s.text("title"), "Repeating Sessions");
    QVERIFY(!s.item("scheduleButton")->isEnabled());
    QVERIFY(!s.item("heading")->isVisible());
}

// The offers of both pickers shrink while they are shown: a stake taken by a
// session, the user's own lists gone at sign-out. The chips and rows follow
// without a warning (init makes any a failure).
void TestSessionViews::pickersFollowWhatIsOfferedQuietly()
{
    Screens s;
    AppState &state = s.f.app().appState();
    AuthUser user;
    user.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    state.authentication().handleSignedIn(user);
    QVERIFY(state.createBlocklist(QStringLiteral("Reading"), {QStringLiteral("example.org")}));
    for (const char *id : {"A", "B", "C"}) {
        // Three real stakes of 500 cents each, owned by the signed-in user, giving chips 0, 1 and
        // 2.
        Stake stake = ScreenSessions::stake(QLatin1String(id), 500, true);
        stake.userId = user.id;
        state.addStake(stake);
    }
    QVERIFY(s.load("FocusSessionView.qml"));
    QVERIFY(s.item("stakeChip2"));
    QVERIFY(s.item("blocklistRow_Reading"));

    FocusSession taking = ScreenSessions::focus("F", 25, 0, 500);
    taking.stakeId = QStringLiteral("A");
    s.engineLists().addSession(taking);
    // The session takes stake A, leaving two chips, so the chip with index 2 goes. QTRY waits
    // because the view updates later.
    QTRY_VERIFY(!s.item("stakeChip2"));
    // 500 cents are shown as "$5".
    QCOMPARE(s.item("stakeChip0")->property("text").toString(), QStringLiteral("$5"));
    state.markStakeRemoved(QStringLiteral("B"));
    // With B removed as well, only one chip is left.
    QTRY_VERIFY(!s.item("stakeChip1"));

    s.engineLists().endFocusSession(taking.id, state.blocklists()); // no question at sign-out
    QVERIFY(state.signOut());
    QTRY_VERIFY(!s.item("blocklistRow_Reading"));
    // Once the user's own list is gone after sign-out, the row named Games is still offered.
    QVERIFY(s.item("blocklistRow_Games"));
    QCoreApplication::processEvents();
}

int main(int argc, char **argv)
{
    // A fixed time zone and locale keep the formatted times and texts the same on every machine.
    qputenv("TZ", "Europe/Berlin");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestSessionViews test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionviews.moc"
