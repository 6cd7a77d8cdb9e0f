// The account screens as the window shows them: each QML screen over its
// view-model, clicked and typed into offscreen.

#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "support/ScreenSessions.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/main/ScreenSources.h"

#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>

namespace {

// Finds a named item under a window's content item or under a root item, first with findItem, then
// as any QObject child of that name; null when neither finds it or it is not a T.
template <typename T = QQuickItem> T *item(QObject *root, const QString &name)
{
    if (auto *window = qobject_cast<QQuickWindow *>(root)) {
        if (QQuickItem *found = findItem(window->contentItem(), name))
            return qobject_cast<T *>(found);
        // Not among the content's items: the window's QObject children are searched, which reaches
        // objects outside the item tree.
        return window->findChild<T *>(name);
    }
    if (auto *found = findItem(qobject_cast<QQuickItem *>(root), name))
        return qobject_cast<T *>(found);
    return root->findChild<T *>(name);
}

// Clicks the item's centre in scene coordinates once the window's pending polish is done, so the
// point is where the item is now; a missing or hidden target records a failure and returns without
// clicking.
void click(QQuickWindow *window, QQuickItem *target)
{
    QVERIFY(target);
    QVERIFY(target->isVisible());
    // Where a control is once the layouts that a change just rearranged are done.
    QVERIFY(QQuickTest::qWaitForPolish(window));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// Every item of that object name under root, delegates included.
QList<QQuickItem *> items(QQuickItem *root, const QString &name)
{
    // Depth first, the root before its children, so every match is found where item() would stop
    // at one.
    QList<QQuickItem *> found;
    if (root->objectName() == name)
        found.append(root);
    for (QQuickItem *child : root->childItems())
        found += items(child, name);
    return found;
}

// Gives the field focus and sends each character as one key click to the window; only characters
// that map to Latin-1 are typed.
void type(QQuickWindow *window, QQuickItem *field, const QString &text)
{
    QVERIFY(field);
    field->forceActiveFocus();
    for (const char c : text.toLatin1())
        QTest::keyClick(window, c);
}

} // namespace

class TestAccountScreens : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void blocklistsScreen();
    void blocklistSitesInTheWindow_data();
    void blocklistSitesInTheWindow();
    void statisticsChart_data();
    void statisticsChart();
    void emailSignInFromTheAccountArea();
    void authSheetFitsAndCloses_data();
    void authSheetFitsAndCloses();
    void commitmentScreen();
    void longNamesStayInsideTheirPlaces_data();
    void longNamesStayInsideTheirPlaces();

private:
    QQuickView &show(const QString &screen);
    // The program's main window (or another of its windows), shown at the
    // given size.
    QQuickWindow *showMainWindow(QSize size = QSize(1100, 700), const QString &file = "main/MainWindow.qml");

    std::unique_ptr<AppFixture> m_fixture;
    std::unique_ptr<QQuickView> m_view;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_window;
};

// Each test function gets a new AppFixture, and QML warnings fail it.
void TestAccountScreens::init()
{
    failOnQmlWarnings();
    m_fixture = std::make_unique<AppFixture>();
}

// The window goes before the engine that made it and both before the fixture whose app their QML
// uses; UiContext forgets the app before it goes, and Clock::reset undoes a time pinned by a test
// such as statisticsChart.
void TestAccountScreens::cleanup()
{
    m_window.reset();
    m_engine.reset();
    m_view.reset();
    UiContext::setApp(nullptr);
    m_fixture.reset();
    Clock::reset();
}

// Loads a screen file into a QQuickView of 1100 by 640 whose root follows the view's size; errors
// are only logged, so a screen that failed leaves rootObject null for the test's check.
QQuickView &TestAccountScreens::show(const QString &screen)
{
    UiContext::setApp(&m_fixture->app());
    m_view = std::make_unique<QQuickView>();
    Ui::prepareEngine(*m_view->engine());
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->resize(1100, 640);
    m_view->setSource(ScreenSources::moduleFile(screen));
    if (m_view->status() != QQuickView::Ready)
        qWarning() << m_view->errors();
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.get()))
        qWarning("the screen's window was not shown");
    return *m_view;
}

// Creates the file's component in an engine of its own, owned through m_window; a root that is not
// a QQuickWindow gives null after the errors are logged, and an invalid size keeps the window's
// own size, as the tray popup uses.
QQuickWindow *TestAccountScreens::showMainWindow(QSize size, const QString &file)
{
    UiContext::setApp(&m_fixture->app());
    m_engine = std::make_unique<QQmlEngine>();
    Ui::prepareEngine(*m_engine);
    QQmlComponent component(m_engine.get(), ScreenSources::moduleFile(file));
    m_window.reset(component.create());
    auto *window = qobject_cast<QQuickWindow *>(m_window.get());
    if (!window) {
        qWarning() << component.errorString();
        return nullptr;
    }
    if (size.isValid())
        window->resize(size);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("the window was not shown");
    return window;
}

void TestAccountScreens::blocklistsScreen()
{
    m_fixture->startApp();
    QQuickView &view = show("account/BlocklistsView.qml");
    QQuickItem *root = view.rootObject();
    QVERIFY(root);
    // At start nothing is selected and nobody is signed in.
    QVERIFY(item(root, "noSelection")->isVisible());
    QVERIFY(item(root, "signedOutNote")->isVisible());

    click(&view, item(root, "listRow_Games"));
    QCOMPARE(item(root, "selectedListTitle")->property("text").toString(), QStringLiteral("Games"));
    // A list the app starts with shows no delete button, unlike Work made below.
    QVERIFY(!item(root, "deleteListButton")->isVisible());

    click(&view, item(root, "newListButton"));
    QTRY_VERIFY(item(root, "createForm")->isVisible());
    type(&view, item(root, "newListNameField"), "Work");
    click(&view, item(root, "createListButton"));
    QTRY_COMPARE(item(root, "selectedListTitle")->property("text").toString(), QStringLiteral("Work"));
    QVERIFY(!item(root, "createForm")->isVisible());
    QVERIFY(item(root, "deleteListButton")->isVisible());
    QVERIFY(item(root, "noSites")->isVisible());

    // The domain is typed in mixed case and shown lower-cased.
    type(&view, item(root, "newDomainField"), "Example.ORG");
    click(&view, item(root, "addSiteButton"));
    QTRY_VERIFY(item(root, "siteList")->isVisible());
    // The site's delegate is waited for before its text is read.
    QTRY_VERIFY(item(root, "siteText"));
    QCOMPARE(item(root, "siteText")->property("text").toString(), QStringLiteral("example.org"));
    // The field is emptied once the site is added.
    QCOMPARE(item(root, "newDomainField")->property("text").toString(), QString());

    click(&view, item(root, "deleteListButton"));
    QTRY_VERIFY(item(root, "noSelection")->isVisible());
    // Deleting on the screen also removes the list from AppState.
    QVERIFY(!m_fixture->app().appState().blocklists().contains("Work"));
}

void TestAccountScreens::blocklistSitesInTheWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addRow("default size") << QSize(1100, 700);
    QTest::addRow("small window") << QSize(640, 480);
}

void TestAccountScreens::blocklistSitesInTheWindow()
{
    QFETCH(QSize, size);
    m_fixture->startApp();
    AppState &state = m_fixture->app().appState();
    QVERIFY(state.createBlocklist("Reading", {}));
    QStringList sites;
    // Fifteen sites, site1.example to site15.example, more than the pane shows at once.
    for (int i = 1; i <= 15; ++i) {
        sites.append(QStringLiteral("site%1.example").arg(i));
        state.addSite(sites.constLast(), "Reading");
    }
    state.setSelectedTab(TabSelection::Blocklists);
    QQuickWindow *window = showMainWindow(size);
    QVERIFY(window);

    click(window, item(window, "listRow_Reading"));
    QQuickItem *list = item(window, "siteList");
    QTRY_VERIFY(list && list->isVisible());
    QVERIFY(QQuickTest::qWaitForPolish(window));
    // The add row keeps its own height; the sites take the rest of the pane.
    QQuickItem *add = item(window, "addSiteButton");
    // The add row is no taller than its field, and the list holds at least three rows, in the
    // small window too.
    QVERIFY(add->height() <= item(window, "newDomainField")->height());
    QVERIFY2(list->height() >= 3 * item(window, "siteRow_0")->height(),
        qPrintable(QString::number(list->height())));

    // The last site, scrolled into view, is removed with its own button.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QQuickItem *last = nullptr;
    // Delegates are made as they come into view, so the last row, siteRow_14 of rows 0 to 14,
    // exists only after the scroll.
    QTRY_VERIFY((last = item(list, "siteRow_14")));
    QQuickItem *remove = item(last, "removeSiteButton");
    // The button's centre, mapped into the list, must lie in its visible area, else the click
    // would land outside the list.
    const QPointF centre = remove->mapToItem(list, QPointF(remove->width() / 2, remove->height() / 2));
    QVERIFY2(list->contains(centre), "the remove button is out of sight");
    click(window, remove);
    sites.removeLast();
    QTRY_COMPARE(state.blocklists().value("Reading"), sites);
    // The removal reaches the stored lists too; a failed load compares as no lists and fails.
    QCOMPARE(m_fixture->app().storage().loadBlocklists().value_or(Blocklists {}).value("Reading"), sites);
    // Fourteen rows are left, and the list's row in the picker counts 14 as well.
    QTRY_COMPARE(list->property("count").toInt(), 14);
    QTRY_COMPARE(
        item(window, "listRow_Reading")->findChild<QQuickItem *>("siteCount")->property("text").toString(),
        "14");
}

void TestAccountScreens::statisticsChart_data()
{
    QTest::addColumn<qint64>("minutesToday");
    QTest::addRow("a completed session today") << qint64(25);
    QTest::addRow("nothing in the last fourteen days") << qint64(0);
}

void TestAccountScreens::statisticsChart()
{
    QFETCH(qint64, minutesToday);
    // The clock is pinned to 10:00 on a fixed day, so a record started an hour before falls on
    // that day.
    Clock::setNow(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    m_fixture->startApp();
    SessionHistoryRecord record;
    record.id = QStringLiteral("00000000-0000-4000-8000-000000000001");
    record.userId = QStringLiteral("local");
    record.sessionType = QStringLiteral("focus");
    record.startedAt = Clock::now().addSecs(-3600);
    // With 0 minutes the record still counts as one completed session, but the chart has nothing
    // to draw.
    record.durationMinutes = minutesToday;
    record.status = QStringLiteral("completed");
    m_fixture->app().storage().saveSessionHistory({record});

    QQuickView &view = show("account/StatisticsView.qml");
    QQuickItem *root = view.rootObject();
    QVERIFY(root);
    // The figures, once counted aside.
    QTRY_COMPARE(
        item(root, "sessionsCompleted")->findChild<QQuickItem *>("statValue")->property("text").toString(),
        QStringLiteral("1"));
    QVERIFY(!item(root, "countingNote")->isVisible());
    const bool chart = minutesToday > 0;
    QCOMPARE(item(root, "chartEmpty")->isVisible(), !chart);
    // The chart's loader holds an item only when there is something to draw.
    QCOMPARE(item(root, "chartLoader")->property("item").value<QObject *>() != nullptr, chart);
    if (chart) {
        // The x axis draws a grid line at each of the seven labelled days.
        auto *chartItem = item(root, "chartLoader")->property("item").value<QQuickItem *>();
        int gridLines = 0;
        for (QQuickItem *child : chartItem->childItems()) {
            if (child->objectName() == u"xGridLine" && child->isVisible() && child->height() > 0)
                ++gridLines;
        }
        QCOMPARE(gridLines, 7);
    }
    QVERIFY(item(root, "noBlocklistUsage")->isVisible());
}

void TestAccountScreens::emailSignInFromTheAccountArea()
{
    QVERIFY(m_fixture->startBackend());
    m_fixture->startApp();
    m_fixture->standin().service(
        "POST", "users", QJsonObject {{"email", "reader@example.com"}, {"password", "Correct-horse-1"}});
    QQuickWindow *window = showMainWindow();
    QVERIFY(window);

    // Nothing else opens the sheet: the account area's e-mail button does.
    QVERIFY(!item<QObject>(window, "loginView"));
    click(window, item(window, "signInWithEmailButton"));
    QTRY_VERIFY(item(window, "loginView"));
    QQuickItem *login = item(window, "loginView");
    QTRY_VERIFY(login->isVisible());

    // Each field is a component whose text input is its child named input.
    type(window, item(login, "emailField")->findChild<QQuickItem *>("input"), "reader@example.com");
    type(window, item(login, "passwordField")->findChild<QQuickItem *>("input"), "wrong-password");
    click(window, item(login, "loginButton"));
    // A wrong password shows the backend's error text in the banner.
    QTRY_VERIFY(item(login, "errorBanner")->isVisible());
    QCOMPARE(item(login, "errorBanner")->findChild<QQuickItem *>("bannerText")->property("text").toString(),
        QStringLiteral("Invalid login credentials"));

    QQuickItem *password = item(login, "passwordField")->findChild<QQuickItem *>("input");
    // Cleared through its property, as type only adds keys.
    password->setProperty("text", QString());
    type(window, password, "Correct-horse-1");
    click(window, item(login, "loginButton"));
    QTRY_VERIFY(m_fixture->app().appState().isAuthenticated());
    // Signed in, the sheet hides itself and the account area's e-mail button goes.
    QTRY_VERIFY(!item<QObject>(window, "authSheet")->property("visible").toBool());
    QTRY_VERIFY(!item(window, "signInWithEmailButton")->isVisible());
}

void TestAccountScreens::authSheetFitsAndCloses_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("closeWith");
    QTest::addRow("sign-in, Escape") << QSize(1100, 700) << "loginView"
                                     << "escape";
    QTest::addRow("sign-in, close button") << QSize(1100, 700) << "loginView"
                                           << "button";
    QTest::addRow("sign-in in a short window") << QSize(800, 480) << "loginView"
                                               << "escape";
    QTest::addRow("sign-up, close button") << QSize(1100, 700) << "signupView"
                                           << "button";
}

void TestAccountScreens::authSheetFitsAndCloses()
{
    QFETCH(QSize, size);
    QFETCH(QString, page);
    QFETCH(QString, closeWith);
    m_fixture->startApp();
    QQuickWindow *window = showMainWindow(size);
    QVERIFY(window);
    // Opens the sheet from the account area, on its sign-in page.
    const auto open = [window] {
        click(window, item(window, "signInWithEmailButton"));
        QTRY_VERIFY(item(window, "loginView") && item(window, "loginView")->isVisible());
    };
    const auto close = [window, closeWith](const QString &shown) {
        if (closeWith == u"escape")
            QTest::keyClick(window, Qt::Key_Escape);
        else
            click(window, item(window, "closeSheetButton"));
        // The page must be gone from the window, not only hidden.
        QTRY_VERIFY(!item<QObject>(window, "authSheet")->property("visible").toBool());
        QTRY_VERIFY(!item<QObject>(window, shown));
    };

    // Closed before anything in it has had focus.
    open();
    close("loginView");
    // A QTRY_VERIFY that fails inside a lambda returns only from the lambda, so the failure is
    // checked here before going on.
    if (QTest::currentTestFailed())
        return;

    // With the error banner shown, the link below the form can be reached:
    // in view, or scrolled into it.
    open();
    if (QTest::currentTestFailed())
        return;
    QQuickItem *login = item(window, "loginView");
    // Signing in with empty fields shows the error banner, which takes room above the link.
    click(window, item(login, "loginButton"));
    QTRY_VERIFY(item(login, "errorBanner")->isVisible());
    QVERIFY(QQuickTest::qWaitForPolish(window));
    QQuickItem *card = item(login, "authCard");
    QQuickItem *link = item(login, "signUpLink");
    QVERIFY(card && link);
    // A card too tall for its room scrolls: it is moved to its end, contentHeight minus its
    // height, for example 600 minus 480 gives a contentY of 120.
    if (card->property("interactive").toBool())
        card->setProperty("contentY", card->property("contentHeight").toReal() - card->height());
    QVERIFY(QQuickTest::qWaitForPolish(window));
    // The link's area, in the card's coordinates, must lie inside the card.
    const QRectF linkArea = link->mapRectToItem(card, QRectF(0, 0, link->width(), link->height()));
    QVERIFY2(QRectF(0, 0, card->width(), card->height()).contains(linkArea),
        qPrintable(
            QStringLiteral("link ends at %1, card is %2 high").arg(linkArea.bottom()).arg(card->height())));
    // The card's bottom must stay inside the window, the short one included.
    QVERIFY(card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).bottom() <= window->height());

    // Only the sign-up row follows the link, so it closes the sign-up page instead of sign-in.
    if (page == u"signupView") {
        click(window, link);
        QTRY_VERIFY(item(window, page) && item(window, page)->isVisible());
    }
    close(page);
    // Closing the sheet signs nobody in.
    QVERIFY(!m_fixture->app().appState().isAuthenticated());
}

void TestAccountScreens::commitmentScreen()
{
    // Any warning fails this test, as the pattern matches every message.
    QTest::failOnWarning(QRegularExpression("."));
    QVERIFY(m_fixture->startBackend());
    m_fixture->startApp();
    AppState &state = m_fixture->app().appState();
    const QString userId = m_fixture->signIn();
    // Waits for the sign-in and the blocklist synchronising it starts to settle before the screen
    // is shown.
    QTRY_VERIFY(state.currentUser().has_value() && !state.blocklistSync().isSynchronising());
    SessionHistoryRecord record;
    record.id = QStringLiteral("00000000-0000-4000-8000-000000000002");
    record.userId = userId;
    record.sessionType = QStringLiteral("focus");
    record.startedAt = Clock::now().addSecs(-3600);
    record.endedAt = Clock::now().addSecs(-2100);
    record.durationMinutes = 25;
    record.status = QStringLiteral("completed");
    record.stakeAmountCents = 200;
    m_fixture->app().storage().saveSessionHistory({record});

    QQuickView &view = show("account/CommitmentView.qml");
    view.resize(1100, 2400); // every card in sight
    QQuickItem *root = view.rootObject();
    QVERIFY(root);
    // The root follows the view's new height before the cards' places are read.
    QTRY_COMPARE(root->height(), 2400.0);
    const QStringList cards {
        "explainerCard", "paymentCard", "placeStakeCard", "activeStakesCard", "historyCard"};
    // The cards must stand top to bottom in the order listed.
    for (qsizetype i = 1; i < cards.size(); ++i)
        QVERIFY2(item(root, cards[i - 1])->y() < item(root, cards[i])->y(), qPrintable(cards[i]));
    QTRY_VERIFY(item(root, "modeSelector")->isVisible());
    QVERIFY(item(root, "noActiveStakes")->isVisible());
    // The history's list is built aside and shown once it is there.
    QTRY_VERIFY(item(root, "historyRow_session-" + record.id));
    QVERIFY(!item(root, "noHistory")->isVisible());

    // A preset equal to the amount refills a cleared field.
    QQuickItem *stakeAmount = item(root, "stakeAmountField");
    stakeAmount->forceActiveFocus();
    // Select all, then Backspace, leaves the field empty.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Backspace);
    QCOMPARE(stakeAmount->property("text").toString(), QString());
    click(&view, item(root, "preset5"));
    QCOMPARE(stakeAmount->property("text").toString(), QStringLiteral("5"));
    QCOMPARE(
        item(root, "placeStakeButton")->property("text").toString(), QStringLiteral("Place $5 Trial Stake"));

    // A trial stake placed, edited and removed with the screen's buttons.
    type(&view, item(root, "stakeAmountField"), "4");
    QCOMPARE(
        item(root, "placeStakeButton")->property("text").toString(), QStringLiteral("Place $54 Trial Stake"));
    // A preset replaces the field's text rather than adding to it.
    click(&view, item(root, "preset1"));
    QCOMPARE(item(root, "stakeAmountField")->property("text").toString(), QStringLiteral("1"));
    QCOMPARE(
        item(root, "placeStakeButton")->property("text").toString(), QStringLiteral("Place $1 Trial Stake"));
    click(&view, item(root, "placeStakeButton"));
    // The long timeouts leave room for the backend's round trips.
    QTRY_COMPARE_WITH_TIMEOUT(state.activeStakes().size(), 1, 15000);
    const QString row = "stakeRow_" + state.activeStakes().first().id;
    QTRY_VERIFY(item(root, row));
    QCOMPARE(item(item(root, row), "stakeAmount")->property("text").toString(), QStringLiteral("$1.00"));
    QVERIFY(!item(root, "noActiveStakes")->isVisible());
    // The row spans the card; its buttons sit at its trailing edge.
    QQuickItem *stakeRow = item(root, row);
    QQuickItem *remove = item(stakeRow, "removeStakeButton");
    // The remove button's right edge sits 16 from the row's right edge.
    QTRY_COMPARE(remove->mapToItem(stakeRow, QPointF(remove->width(), 0)).x(), stakeRow->width() - 16);
    // The placement ends with the credits taken; till then the row is busy.
    QTRY_COMPARE_WITH_TIMEOUT(state.currentUser()->trialCreditsCents, 400, 15000);

    click(&view, item(item(root, row), "editStakeButton"));
    QTRY_VERIFY(item(item(root, row), "editAmountField")->isVisible());
    QQuickItem *amount = item(item(root, row), "editAmountField");
    amount->forceActiveFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    // Select all then typing 3 replaces the amount with 3.
    type(&view, amount, "3");
    QCOMPARE(amount->property("text").toString(), QStringLiteral("3"));
    QTRY_VERIFY(item(item(root, row), "saveStakeButton")->isEnabled());
    click(&view, item(item(root, row), "saveStakeButton"));
    QTRY_COMPARE_WITH_TIMEOUT(
        item(item(root, row), "stakeAmount")->property("text").toString(), QStringLiteral("$3.00"), 15000);
    // Raised to $3, the stake holds 300 cents of credits: 500 minus 300 is 200.
    QTRY_COMPARE_WITH_TIMEOUT(state.currentUser()->trialCreditsCents, 200, 15000);

    // The row's buttons are enabled again once its update is over.
    QTRY_VERIFY_WITH_TIMEOUT(item(item(root, row), "removeStakeButton")->isEnabled(), 15000);
    click(&view, item(item(root, row), "removeStakeButton"));
    QTRY_VERIFY_WITH_TIMEOUT(item(root, "noActiveStakes")->isVisible(), 15000);
    // Removing the stake gives its credits back, 200 plus 300 is 500.
    QTRY_COMPARE(state.currentUser()->trialCreditsCents, 500);
}

void TestAccountScreens::longNamesStayInsideTheirPlaces_data()
{
    QTest::addColumn<QString>("place");
    QTest::addRow("blocklist picker") << "picker";
    QTest::addRow("running session's pills") << "pills";
    QTest::addRow("account area") << "account";
    QTest::addRow("repeating session card") << "repeating";
    QTest::addRow("tray popup") << "tray";
}

void TestAccountScreens::longNamesStayInsideTheirPlaces()
{
    QFETCH(QString, place);
    ScreenSessions::pinTimeAndLocale();
    m_fixture->startApp();
    AppState &state = m_fixture->app().appState();
    // A 300-character name, longer than any of these places can show.
    const QString name = QString(300, QLatin1Char('n'));
    QVERIFY(state.createBlocklist(name, {}));
    SessionManager &sessions = m_fixture->app().sessions();
    // A focus session on the long list and Games, which the pills check below counts as two pills.
    sessions.addSession(ScreenSessions::focus("F", 45, 60, std::nullopt, {name, "Games"}));
    sessions.addSession(ScreenSessions::repeating("R", name, "09:00", "17:00"));
    AuthUser user;
    user.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Signed in by hand, without a backend, with an e-mail address that starts with the long name.
    state.authentication().handleSignedIn(user);
    UserProfile profile;
    profile.id = user.id;
    profile.email = name + QStringLiteral("@example.com");
    state.account().setCurrentUser(profile);
    if (place == u"repeating")
        state.setSelectedSessionSubTab(SessionSubTab::Repeating);
    // The tray popup is a window of its own, kept at its own size; the others use a tall main
    // window.
    QQuickWindow *window = place == u"tray" ? showMainWindow(QSize(), "main/MenuBarPopup.qml")
                                            : showMainWindow(QSize(1100, 1200));
    QVERIFY(window);
    QVERIFY(QQuickTest::qWaitForPolish(window));

    if (place == u"picker") {
        // The name ends before its count.
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = item(window, "blocklistRow_" + name)));
        QVERIFY(sceneArea(item(row, "label")).right() <= sceneArea(item(row, "countPill")).left());
    } else if (place == u"pills") {
        QQuickItem *pills = nullptr;
        QTRY_VERIFY((pills = item(window, "blocklistPills")));
        QTRY_COMPARE(pills->childItems().size(), 3); // two pills and their repeater
        // Half a pixel is allowed for rounding.
        for (QQuickItem *pill : pills->childItems())
            QVERIFY(sceneArea(pill).right() <= sceneArea(pills).right() + 0.5);
    } else if (place == u"account") {
        // The e-mail address leaves the title in sight.
        QVERIFY(sceneArea(item(window, "accountArea")).left() >= sceneArea(item(window, "tagline")).right());
    } else if (place == u"repeating") {
        // The name leaves room for the card's pills.
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = item(window, "card_R")));
        QVERIFY(QQuickTest::qWaitForPolish(window));
        QVERIFY(sceneArea(item(card, "activePill")).right() <= sceneArea(card).right());
    } else {
        // Each row's title ends inside the row.
        QTRY_VERIFY(item(window, "rowTitle"));
        QVERIFY(QQuickTest::qWaitForPolish(window));
        // Every title is collected, delegates included, since item() would stop at the first.
        const QList<QQuickItem *> titles = items(window->contentItem(), "rowTitle");
        QVERIFY(!titles.isEmpty());
        for (QQuickItem *title : titles) {
            // Titles not shown take no part.
            if (!title->isVisible())
                continue;
            QQuickItem *row = title;
            // Climbs from the title to the nearest ancestor whose name starts with row_.
            while (row && !row->objectName().startsWith("row_"))
                row = row->parentItem();
            QVERIFY(row);
            QVERIFY2(sceneArea(title).right() <= sceneArea(row).right(), qPrintable(row->objectName()));
        }
    }
}

// Creates the application and runs each test function, with init before and cleanup after.
QTEST_MAIN(TestAccountScreens)
#include "tst_accountscreens.moc"
