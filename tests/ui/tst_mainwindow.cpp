// The main window and the tray popup, offscreen: items found by name,
// clicked and read back.
#include "app/AppState.h"
#include "app/BlockingNotice.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "engine/SessionManager.h"
#include "model/UserProfile.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/QmlWarnings.h"
#include "support/ScreenSessions.h"
#include "ui/Scenes.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/WindowFit.h"
#include "ui/main/AudioService.h"
#include "ui/main/ScreenSources.h"
#include "ui/platform/AppIcon.h"
#include "ui/platform/MessageBoxAlerts.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A missing item reads as <missing>, so a failed comparison shows that the lookup failed rather
// than an empty text.
QString textOf(QObject *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Searches the visual tree and the object tree: QML items are children of
// their visual parents, other objects (a menu, a model) of the object that
// declared them.
QObject *findNamed(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    // Breadth-first, so the match nearest the root wins. The root itself is skipped, so a search
    // inside a row returns only that row's descendants. An item reachable both ways is simply
    // visited twice.
    QList<QObject *> queue {root};
    while (!queue.isEmpty()) {
        QObject *object = queue.takeFirst();
        if (object->objectName() == name && object != root)
            return object;
        if (auto *item = qobject_cast<QQuickItem *>(object))
            for (QQuickItem *child : item->childItems())
                queue.append(child);
        queue.append(object->children());
    }
    return nullptr;
}

bool shown(QQuickItem *item)
{
    // A null item counts as not shown, so a negative check passes for an item that is absent.
    return item && item->isVisible();
}

} // namespace

// Loads QML screens into an offscreen window, or builds them through Scenes, and checks them
// against the app state that an AppFixture provides; each test gets a fresh fixture, engine and
// window.
class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppFixture> m_fixture;
    // The engine is destroyed after the window made from its component, both in cleanup and by
    // declaration order.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;

    AppState &state() { return m_fixture->app().appState(); }

    // Creates the window from the module's QML file and takes ownership of it. Returns null, with
    // the QML errors logged, if the window could not be made or was never exposed.
    QQuickWindow *load(const QString &path)
    {
        QQmlComponent component(m_engine.get(), ScreenSources::moduleFile(path));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return nullptr;
        return m_window.get();
    }

    template <typename T = QQuickItem> T *find(const QString &name, QObject *root = nullptr)
    {
        // With no root given, the current window's content item is searched, so a window must have
        // been loaded.
        return qobject_cast<T *>(findNamed(root ? root : m_window->contentItem(), name));
    }

    void click(QQuickItem *item)
    {
        QVERIFY2(item, "no such item");
        QVERIFY(item->isVisible());
        // The click lands at the item's centre in scene coordinates, and the pending events then
        // run so handlers and bindings settle before the caller reads state.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }

    QString screenName(const QString &loaderName)
    {
        auto *loader = find(loaderName);
        // Reads the item a Loader currently holds; an empty name means nothing is loaded.
        auto *item = loader ? loader->property("item").value<QQuickItem *>() : nullptr;
        return item ? item->objectName() : QString();
    }

private slots:
    void init()
    {
        // QML warnings fail the test from here on, and time and locale are pinned so that texts
        // such as the countdowns are the same on every run.
        failOnQmlWarnings();
        ScreenSessions::pinTimeAndLocale();
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->startApp();
        UiContext::setApp(&m_fixture->app());
        m_engine = std::make_unique<QQmlEngine>();
        Ui::prepareEngine(*m_engine);
    }

    void cleanup()
    {
        // Torn down in reverse order (window, engine, UiContext's app pointer, then the fixture),
        // so nothing holds a pointer to the app once it is gone; Clock::reset undoes the pinned
        // time.
        m_window.reset();
        m_engine.reset();
        UiContext::setApp(nullptr);
        m_fixture.reset();
        Clock::reset();
    }

    void opensAsTheMainWindow()
    {
        QQuickWindow *window = load("main/MainWindow.qml");
        QVERIFY(window);
        QCOMPARE(window->title(), "Tessarwind");
        // Loaded straight from QML, the window keeps its declared 1100 x 700 even on the smaller
        // test screen.
        QCOMPARE(window->size(), QSize(1100, 700));
        QCOMPARE(textOf(find("title")), "Tessarwind");
        QCOMPARE(textOf(find("tagline")), "Commit. Focus. Finish.");
        QCOMPARE(screenName("subTabScreen"), "focusSessionView");
        QCOMPARE(screenName("activeSessionsScreen"), "activeSessionsView");
    }

    void tabsAndSubTabs()
    {
        QVERIFY(load("main/MainWindow.qml"));
        // subTab3 selects the Pomodoro sub-tab in AppState, not only on screen.
        click(find("subTab3"));
        QCOMPARE(state().selectedSessionSubTab(), SessionSubTab::Pomodoro);
        QCOMPARE(screenName("subTabScreen"), "pomodoroView");
        QCOMPARE(find("subTab3")->property("selected").toBool(), true);

        const QStringList screens {"sessionsTab", "blocklistsView", "statisticsView", "commitmentView"};
        // Tabs are visited in the order 1, 2, 3, then 0, so the Sessions tab is left and returned
        // to. screens holds each tab's screen by index, and only the clicked tab reports selected.
        for (int i : {1, 2, 3, 0}) {
            click(find(QStringLiteral("tab%1").arg(i)));
            QCOMPARE(screenName("tabScreen"), screens.at(i));
            for (int j = 0; j < 4; ++j)
                QCOMPARE(find(QStringLiteral("tab%1").arg(j))->property("selected").toBool(), i == j);
        }
        // Back on Sessions, the sub-tab chosen before is kept; its screen is
        // built anew.
        QCOMPARE(state().selectedSessionSubTab(), SessionSubTab::Pomodoro);
        QCOMPARE(screenName("subTabScreen"), "pomodoroView");
    }

    void accountArea()
    {
        QVERIFY(load("main/MainWindow.qml"));
        QVERIFY(shown(find("signInWithGoogleButton")));
        QVERIFY(!shown(find("signOutButton")));

        AuthUser user;
        user.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
        // Signing in swaps the sign-in button for the sign-out button once the bindings update.
        state().authentication().handleSignedIn(user);
        QTRY_VERIFY(shown(find("signOutButton")));
        QVERIFY(!shown(find("signInWithGoogleButton")));

        // No profile: the symbol, no name.
        state().account().setCurrentUser(std::nullopt);
        QVERIFY(shown(find("avatarSymbol")));
        QVERIFY(!shown(find("firstName")));

        UserProfile profile;
        profile.id = user.id;
        profile.email = QStringLiteral("ada@example.com");
        profile.displayName = QStringLiteral("Ada King Lovelace");
        profile.avatarURL = QStringLiteral("javascript:alert(1)");
        // The shown first name is the display name's first word. An avatar URL with a script
        // scheme gives an empty image source, so the symbol stays.
        state().account().setCurrentUser(profile);
        QCOMPARE(textOf(find("firstName")), "Ada");
        QVERIFY(shown(find("avatarSymbol")));
        QCOMPARE(find("avatarImage")->property("source").toUrl(), QUrl());

        profile.displayName.reset();
        profile.avatarURL = QStringLiteral("https://127.0.0.1:9/a.png");
        state().account().setCurrentUser(profile);
        // Without a display name, the part of the email before the @ is used, and an https URL is
        // passed to the image as given.
        QCOMPARE(textOf(find("firstName")), "ada");
        QCOMPARE(find("avatarImage")->property("source").toUrl(), QUrl("https://127.0.0.1:9/a.png"));
        // Until the picture arrives (here: never) the symbol stands in.
        QVERIFY(shown(find("avatarSymbol")));
    }

    void signOutAsksWhileSessionsRun()
    {
        QVERIFY(load("main/MainWindow.qml"));
        AuthUser user;
        user.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
        state().authentication().handleSignedIn(user);
        m_fixture->app().sessions().addSession(ScreenSessions::focus("F", 25));
        QTRY_VERIFY(shown(find("signOutButton")));
        // The answer is queued before the click, so the alert is answered as soon as it is shown;
        // Cancel keeps the user signed in while a session runs.
        m_fixture->answerAlerts({"Cancel"});
        click(find("signOutButton"));
        QTRY_COMPARE(m_fixture->shownAlerts().size(), 1);
        QVERIFY(state().isAuthenticated());
    }

    // Said above every tab while it stands; the tab's screen moves down for
    // it and back.
    void blockingNoticeAboveTheTabs()
    {
        QVERIFY(load("main/MainWindow.qml"));
        QQuickItem *notice = find("blockingNotice");
        QQuickItem *tabBar = find("tabBar");
        QQuickItem *tabScreen = find("tabScreen");
        QVERIFY(notice && tabBar && tabScreen);
        QVERIFY(!shown(notice));
        QCOMPARE(tabScreen->y(), tabBar->y() + tabBar->height());

        BlockingNotice &model = m_fixture->app().blockingNotice();
        // The number passed to show appears in the message text, as the checks below require.
        model.show(19384, QStringLiteral("Address already in use"));
        QTRY_VERIFY(shown(notice));
        QCOMPARE(textOf(find("blockingNoticeTitle")), "Blocking could not start");
        QCOMPARE(textOf(find("blockingNoticeMessage")), model.message());
        QVERIFY(model.message().contains("19384"));
        QVERIFY(notice->height() > 0);
        // The tab screen sits directly below the notice, so showing the notice pushes the screen
        // down by its height.
        QCOMPARE(tabScreen->y(), notice->y() + notice->height());
        // A screen reader reads it as an alert.
        QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(notice);
        QVERIFY(alert);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), "Blocking could not start");
        QCOMPARE(alert->text(QAccessible::Description), model.message());

        model.clear();
        QTRY_VERIFY(!shown(notice));
        QCOMPARE(tabScreen->y(), tabBar->y() + tabBar->height());
    }

    void ambientSoundControl()
    {
        QVERIFY(load("main/MainWindow.qml"));
        // With nothing playing, the label reads the default Music and the icon offers play.
        UiContext::audio().play(AmbientSound::None);
        QCOMPARE(textOf(find("soundMenuLabel")), "Music");
        QCOMPARE(find("playPauseIcon")->property("name").toString(), "play.fill");

        click(find("soundMenuButton"));
        auto *menu = find<QObject>("soundMenu");
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QStringList entries;
        // Six indexes are tried and the missing ones skipped, so any extra entry would appear in
        // the list and fail the comparison.
        for (int i = 0; i < 6; ++i)
            if (auto *entry = find(QStringLiteral("soundEntry%1").arg(i), menu))
                entries << textOf(entry);
        // Five sounds, and no entry for none.
        QCOMPARE(entries, QStringList({"Lo-Fi", "Rain", "City", "Fire", "Cafe"}));
    }

    // A view-model made after the program's root ended finds no root: the
    // process stops with a message instead of going on with freed memory.
    void screensAfterTheRootEndedStopTheProcess()
    {
        // The engine is dropped and the app stopped first, so the root is gone before the child
        // asks for it.
        m_engine.reset();
        m_fixture->stopApp();
        // The abort is expected, so it happens in a forked child and this process survives to
        // check how the child ended.
        const pid_t child = fork();
        if (child == 0) {
            const rlimit noCore {0, 0};
            // No core file is written for the expected abort, and the child's log output is
            // silenced.
            setrlimit(RLIMIT_CORE, &noCore);
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
            UiContext::app();
            // Reached only if asking for the ended root returned. _exit skips the exit handlers
            // and destructors the child inherited, and the parent then sees a normal exit instead
            // of a signal.
            _exit(0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status), "the child went on after asking for the ended root");
        QCOMPARE(WTERMSIG(status), SIGABRT);
    }

    void menuBarPopupSections()
    {
        QVERIFY(load("main/MenuBarPopup.qml"));
        QCOMPARE(m_window->width(), 280);
        // With no sessions, the popup shows its empty state and no upcoming section.
        QVERIFY(shown(find("emptyState")));
        QCOMPARE(textOf(find("emptyTitle")), "No active sessions");
        QCOMPARE(textOf(find("emptyMessage")), "Open settings to start one");
        QVERIFY(!shown(find("upcomingHeading")));

        m_fixture->app().sessions().addSession(ScreenSessions::scheduled("U", 60, 60));
        QTRY_VERIFY(shown(find("upcomingHeading")));
        // A scheduled session alone adds the upcoming section but leaves the empty state in place;
        // only an active session removes it.
        QVERIFY(shown(find("emptyState")));
        QCOMPARE(textOf(find("rowTitle", find("row_upcoming"))), "Scheduled");

        // A 45-minute focus session with 750 cents: the title names the minutes, the pinned clock
        // keeps the countdown at 45:00, and the badge shows $7.50.
        m_fixture->app().sessions().addSession(ScreenSessions::focus("F", 45, 0, 750));
        QTRY_VERIFY(!shown(find("emptyState")));
        QQuickItem *row = find("row_focus");
        QVERIFY(row);
        QCOMPARE(textOf(find("rowTitle", row)), "45m Focus");
        QCOMPARE(textOf(find("rowCountdown", row)), "45:00");
        QCOMPARE(textOf(find("stakeBadgeText", row)), "$7.50");
        // A screen reader reads the amount as a stake.
        QAccessibleInterface *badge = QAccessible::queryAccessibleInterface(find("stakeBadge", row));
        QVERIFY(badge);
        QCOMPARE(badge->role(), QAccessible::StaticText);
        QCOMPARE(badge->text(QAccessible::Name), "At stake: $7.50");
        // The popup grows with its rows.
        QCOMPARE(m_window->height(), qRound(find("menuBarView")->implicitHeight()));
    }

    void mainWindowFitsASmallScreen()
    {
        // The test screen (800 x 600) is smaller than the window's first size.
        Scenes scenes(m_fixture->app());
        // Built through Scenes rather than load, and checked below to fit the screen's available
        // area.
        QQuickWindow *main = scenes.mainWindow();
        QVERIFY(main);
        const QRect area = main->screen()->availableGeometry();
        QVERIFY2(area.width() < 1100 && area.height() < 700, "a screen smaller than the window");
        QVERIFY2(area.contains(main->frameGeometry()),
            qPrintable(QStringLiteral("%1x%2 at %3,%4")
                           .arg(main->width())
                           .arg(main->height())
                           .arg(main->x())
                           .arg(main->y())));
        // The window may shrink to 720 x 480 and no further.
        QCOMPARE(main->minimumSize(), QSize(720, 480));
        // The header's tagline is read whole, over more lines if it must.
        auto *tagline = qobject_cast<QQuickItem *>(findNamed(main->contentItem(), "tagline"));
        QVERIFY(tagline);
        QTRY_VERIFY(tagline->width() > 0);
        // The failure message prints the tagline's current width if the tagline is elided.
        QVERIFY2(!tagline->property("truncated").toBool(), qPrintable(QString::number(tagline->width())));
        // Null margins mean no frame is known yet; otherwise the window must fill the available
        // area less the frame on each side.
        const QMargins frame = main->frameMargins();
        if (frame.isNull()) {
            // No frame known (as before a window manager frames the window):
            // room is left for one, such as a title bar of 24 px and borders
            // of 1 px.
            QVERIFY2(area.width() - main->width() >= 2 && area.height() - main->height() >= 25,
                qPrintable(QStringLiteral("%1x%2").arg(main->width()).arg(main->height())));
            return;
        }
        // As large as the screen lets it be.
        QCOMPARE(main->size(),
            QSize(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom()));
    }

    // Traced with 1100 x 700 wanted and 720 x 480 as the smallest size. The window keeps its size
    // when the area fits it plus the frame, 1102 x 725 with the thin frame. Otherwise only the
    // short dimension shrinks to the area less the frame: 800 x 600 gives 798 x 575, and 1024 - 8
    // gives a width of 1016 while the height of 700 is kept. The size never drops below the
    // smallest, even if it then overflows.
    void firstSizeFitsTheScreenWithItsFrame_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("size"); // invalid: the window keeps the size it wants
        const QMargins thin(1, 24, 1, 1);
        QTest::addRow("large screen") << QRect(0, 0, 1920, 1080) << thin << QSize();
        QTest::addRow("just large enough") << QRect(0, 0, 1102, 725) << thin << QSize();
        QTest::addRow("small screen") << QRect(0, 0, 800, 600) << thin << QSize(798, 575);
        QTest::addRow("panel at the top") << QRect(0, 32, 1280, 568) << thin << QSize(1100, 543);
        QTest::addRow("narrow only") << QRect(0, 0, 1024, 768) << QMargins(4, 30, 4, 4) << QSize(1016, 700);
        QTest::addRow("smaller than the smallest size") << QRect(0, 0, 640, 400) << thin << QSize(720, 480);
    }

    void firstSizeFitsTheScreenWithItsFrame()
    {
        QFETCH(QRect, area);
        QFETCH(QMargins, frame);
        QFETCH(QSize, size);
        const std::optional<QSize> fitted
            = WindowFit::fittedSize(area, QSize(1100, 700), QSize(720, 480), frame);
        QCOMPARE(fitted.value_or(QSize()), size);
    }

    // Traced from the rows: a frame sticking out is moved so that its top-left lies in the area.
    // Past the bottom right, it is pulled back to 1366 - 1102 = 264 and 768 - 721 = 47. A frame
    // taller than the area is aligned to its top, and a frame already inside gives no position.
    void framedWindowIsMovedIntoTheScreen_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("frame"); // as the window manager framed the window
        QTest::addColumn<QPoint>("position"); // null: the frame stays where it is
        const QRect laptop(0, 0, 1366, 768);
        // A window manager started after the window was shown keeps the
        // window where it was and puts the title bar above it.
        QTest::addRow("title bar above the screen") << laptop << QRect(132, -20, 1102, 721) << QPoint(132, 0);
        QTest::addRow("thicker frame above the screen")
            << laptop << QRect(128, -29, 1110, 737) << QPoint(128, 0);
        QTest::addRow("left of the screen") << laptop << QRect(-6, 10, 1102, 721) << QPoint(0, 10);
        QTest::addRow("past the bottom right") << laptop << QRect(400, 200, 1102, 721) << QPoint(264, 47);
        QTest::addRow("below a panel at the top")
            << QRect(0, 32, 1366, 736) << QRect(10, 8, 1102, 721) << QPoint(10, 32);
        QTest::addRow("taller than the screen")
            << QRect(0, 0, 800, 600) << QRect(20, -20, 722, 505 + 200) << QPoint(20, 0);
        QTest::addRow("on the screen") << laptop << QRect(132, 0, 1102, 721) << QPoint();
        QTest::addRow("filling the screen") << laptop << QRect(0, 0, 1366, 768) << QPoint();
    }

    void framedWindowIsMovedIntoTheScreen()
    {
        QFETCH(QRect, area);
        QFETCH(QRect, frame);
        QFETCH(QPoint, position);
        const std::optional<QPoint> moved = WindowFit::framePositionIn(area, frame);
        QCOMPARE(moved.value_or(QPoint()), position);
    }

    // Where the desktop has no tray (as here), starting the program again is
    // the way back to a closed window, and to a minimised one.
    void startingAgainBringsTheMainWindowBack()
    {
        Scenes scenes(m_fixture->app());
        QQuickWindow *main = scenes.mainWindow();
        QVERIFY(main);
        // Closing only hides the window; reopen shows the same window object again rather than
        // making a new one.
        main->close();
        QVERIFY(!main->isVisible());
        m_fixture->app().delegate().reopen();
        QVERIFY(main->isVisible());
        QCOMPARE(scenes.mainWindow(), main);

        // A minimised window is restored, not just kept visible.
        main->showMinimized();
        m_fixture->app().delegate().reopen();
        QVERIFY(main->isVisible());
        QVERIFY(main->visibility() != QWindow::Minimized);
    }

    // A window manager that starts after the window is shown frames it in
    // place: nothing but the frame changes, and the window hears of it only
    // from the display server (its place confirmed, its new parent, the
    // frame's extents set as a property). Those fit it again.
    void frameNoticesFitTheWindowAgain_data()
    {
        QTest::addColumn<QByteArray>("eventType");
        QTest::addColumn<int>("type"); // X11 event code, the high bit for one another client sent
        QTest::addColumn<bool>("ofTheWindow");
        QTest::addColumn<bool>("fitsAgain");
        // The native event type string Qt gives to events from the X11 display server through xcb.
        const QByteArray x11("xcb_generic_event_t");
        QTest::addRow("place confirmed by the window manager")
            << x11 << (0x80 | XCB_CONFIGURE_NOTIFY) << true << true;
        QTest::addRow("place changed") << x11 << int(XCB_CONFIGURE_NOTIFY) << true << true;
        QTest::addRow("put in a frame") << x11 << int(XCB_REPARENT_NOTIFY) << true << true;
        QTest::addRow("frame extents set") << x11 << int(XCB_PROPERTY_NOTIFY) << true << true;
        QTest::addRow("another window's frame") << x11 << int(XCB_PROPERTY_NOTIFY) << false << false;
        QTest::addRow("a key pressed") << x11 << int(XCB_KEY_PRESS) << true << false;
        QTest::addRow("not the X11 display server")
            << QByteArray("windows_generic_MSG") << int(XCB_CONFIGURE_NOTIFY) << true << false;
    }

    void frameNoticesFitTheWindowAgain()
    {
        QFETCH(QByteArray, eventType);
        QFETCH(int, type);
        QFETCH(bool, ofTheWindow);
        QFETCH(bool, fitsAgain);
        // Two distinct window ids: the tested window's and another window's.
        const xcb_window_t window = 0x2a00007;
        const xcb_window_t subject = ofTheWindow ? window : 0x1e00003;
        // Every event is 32 bytes; each kind names its window at its own place.
        union {
            xcb_generic_event_t generic;
            xcb_configure_notify_event_t configure;
            xcb_reparent_notify_event_t reparent;
            xcb_property_notify_event_t property;
            xcb_key_press_event_t key;
        } event {};
        event.generic.response_type = uint8_t(type);
        // The mask strips the sent-by-another-client bit to pick the layout, while response_type
        // keeps the bit, so a sent ConfigureNotify is tested as sent.
        switch (type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY:
            event.configure.event = subject;
            event.configure.window = subject;
            break;
        case XCB_REPARENT_NOTIFY:
            event.reparent.event = subject;
            event.reparent.window = subject;
            event.reparent.parent = 0x400001;
            break;
        case XCB_PROPERTY_NOTIFY:
            event.property.window = subject;
            break;
        default:
            event.key.event = subject;
            break;
        }
        // Only configure, reparent and property events that name the window, and only from X11,
        // call for a new fit; a key press or another window's property does not.
        QCOMPARE(WindowFit::mayChangeFrame(eventType, &event, window), fitsAgain);
    }

    void trayPopupOpensTheMainWindowAndQuitAsks()
    {
        Scenes scenes(m_fixture->app());
        QQuickWindow *main = scenes.mainWindow();
        QVERIFY(main);
        main->close();
        QVERIFY(!main->isVisible());
        QVERIFY(scenes.menuBarPopup());
        // Invokes the popup's signal directly, as its button would: the main window shows and the
        // popup hides.
        QMetaObject::invokeMethod(scenes.menuBarPopup(), "openMainWindowRequested");
        QVERIFY(main->isVisible());
        QVERIFY(!scenes.menuBarPopup()->isVisible());

        m_fixture->app().sessions().addSession(ScreenSessions::focus("F", 25));
        // Events are run so the new session is seen before quitting is asked for.
        QCoreApplication::processEvents();
        m_fixture->answerAlerts({"Cancel"});
        auto *quit
            = qobject_cast<QQuickItem *>(findNamed(scenes.menuBarPopup()->contentItem(), "quitButton"));
        QVERIFY(quit);
        QMetaObject::invokeMethod(quit, "clicked");
        // Quitting with a session running asks first, and Cancel leaves the session active.
        QCOMPARE(m_fixture->shownAlerts().size(), 1);
        QCOMPARE(m_fixture->app().sessions().activeSessions().size(), 1);
    }

    // The message boxes the program shows on a display.
    void alertsShowTheApplicationIcon_data()
    {
        QTest::addColumn<int>("style");
        QTest::addRow("informational") << int(Alert::Style::Informational);
        QTest::addRow("warning") << int(Alert::Style::Warning);
        QTest::addRow("critical") << int(Alert::Style::Critical);
    }

    void alertsShowTheApplicationIcon()
    {
        QFETCH(int, style);
        // The application icon is set first, because the box's icon is compared against it.
        QApplication::setWindowIcon(AppIcon::make());
        Alert alert;
        alert.style = Alert::Style(style);
        alert.message = QStringLiteral("You will lose your stake!");
        alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("End Anyway")};
        alert.destructiveButton = 1;

        QMessageBox::Icon standardIcon = QMessageBox::Question;
        QImage shownIcon;
        // run() blocks in the box's own event loop, so a 10 ms timer looks for the modal box,
        // reads its icons once and clicks the second button, which makes run() return 1.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            standardIcon = box->icon();
            shownIcon = box->iconPixmap().toImage();
            box->findChild<QPushButton *>(QStringLiteral("alertButton1"))->click();
        });
        poll.start(10);
        AlertPresenter presenter;
        QCOMPARE(MessageBoxAlerts::run(alert, presenter), 1);
        // None of the standard icons is used; for every style, the box shows the application icon
        // at 64 x 64 instead.
        QCOMPARE(standardIcon, QMessageBox::NoIcon);
        QVERIFY(!shownIcon.isNull());
        QCOMPARE(shownIcon, QApplication::windowIcon().pixmap(64, 64).toImage());
    }

    // A message box is as wide as its text asks: the body in a few lines, the
    // buttons in the alert's order from the trailing edge (the first, the
    // default, outermost), and no maximize button on a box of fixed size.
    void alertsFitTheirText_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("destructive");
        QTest::addRow("confirm stake")
            << "You have $7.50 at stake. If you end this session early, quit the app, or shut down your "
               "computer, your stake will be forfeited. Complete the session to get it back!"
            << QStringList {"Confirm", "Cancel"} << -1;
        QTest::addRow("end a staked session")
            << "You have $7.50 (trial) at stake. Ending this session will forfeit your stake and unblock "
               "its blocked sites."
            << QStringList {"Cancel", "End Anyway"} << 1;
        QTest::addRow("one button") << "The app was closed unexpectedly while sessions were running. Those "
                                       "sessions have been ended."
                                    << QStringList {"OK"} << -1;
    }

    void alertsFitTheirText()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, buttons);
        QFETCH(int, destructive);
        Alert alert;
        alert.style = Alert::Style::Warning;
        alert.message = QStringLiteral("You will lose your stake!");
        alert.informativeText = body;
        alert.buttons = buttons;
        if (destructive >= 0)
            alert.destructiveButton = destructive;

        Qt::WindowFlags flags;
        int bodyLines = 0;
        QList<int> buttonLefts;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Waits until the box is visible so its labels and buttons have their laid-out
            // geometry.
            if (!box || !box->isVisible())
                return;
            poll.stop();
            flags = box->windowFlags();
            for (QLabel *label : box->findChildren<QLabel *>()) {
                // The body's line count is its label's height measured in line spacings, rounded.
                if (label->text() == body)
                    bodyLines = qRound(label->height() / qreal(label->fontMetrics().lineSpacing()));
            }
            for (int i = 0; i < buttons.size(); ++i)
                buttonLefts << box->findChild<QPushButton *>(QStringLiteral("alertButton%1").arg(i))->x();
            // Clicking the first button makes run() return 0.
            box->findChild<QPushButton *>(QStringLiteral("alertButton0"))->click();
        });
        poll.start(10);
        AlertPresenter presenter;
        QCOMPARE(MessageBoxAlerts::run(alert, presenter), 0);
        // The box names its own decorations (a window manager adds all of
        // them otherwise): a title and a close button.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY2(bodyLines >= 1 && bodyLines <= 4, qPrintable(QString::number(bodyLines)));
        // Each later button sits to the left of the one before it, so the first button is
        // rightmost.
        for (int i = 1; i < buttonLefts.size(); ++i)
            QVERIFY2(buttonLefts.at(i) < buttonLefts.at(i - 1), qPrintable(buttons.at(i)));
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
