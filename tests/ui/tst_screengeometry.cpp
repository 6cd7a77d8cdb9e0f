// The screens measured as they are drawn: every item walked offscreen and its
// drawn size and place compared with what the screen asks for (symbols at
// their point size, badges in their rows, fields' borders, the window's
// smallest size).

#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/StorageService.h"
#include "platform/AuthSession.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "support/ScreenSessions.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/account/BlocklistsViewModel.h"
#include "ui/account/CommitmentViewModel.h"
#include "ui/account/SignupViewModel.h"
#include "ui/main/MainContentModel.h"
#include "ui/main/ScreenSources.h"

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <functional>
#include <memory>

namespace {

using namespace ScreenSessions;

// Every item under root that is drawn: visible, with its ancestors.
void walkShown(QQuickItem *root, const std::function<void(QQuickItem *)> &visit)
{
    // An invisible or fully transparent item ends the walk for its whole subtree, so its children
    // are skipped even if their own visible flag is set.
    if (!root || !root->isVisible() || root->opacity() <= 0)
        return;
    visit(root);
    for (QQuickItem *child : root->childItems())
        walkShown(child, visit);
}

// A symbol of the program's set: an item with a point size and the side it
// is drawn at.
bool isSymbol(const QQuickItem *item)
{
    // Any item that exposes all three properties counts as a symbol; a missing property reads as
    // an invalid QVariant.
    return item->property("side").isValid() && item->property("pointSize").isValid()
        && item->property("name").isValid();
}

// Where an item stands, for failure messages: its name and its named
// ancestors.
QString path(const QQuickItem *item)
{
    QStringList names;
    // The walk climbs parentItem up to the root, prepending each name so the path reads from
    // outermost to innermost; unnamed items are left out.
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->objectName().isEmpty())
            names.prepend(at->objectName());
    }
    return names.join(u'/');
}

SessionHistoryRecord finished(int daysAgo, int minutes, const char *status, qint64 stakeCents)
{
    SessionHistoryRecord r;
    // The last twelve digits are daysAgo * 100 + minutes, zero-padded. One day ago at 50 minutes
    // gives 000000000150, so records stay distinct while those pairs differ.
    r.id
        = QStringLiteral("00000000-0000-4000-8000-%1").arg(daysAgo * 100 + minutes, 12, 10, QLatin1Char('0'));
    r.userId = QStringLiteral("local");
    r.sessionType = QStringLiteral("focus");
    // Each record starts three hours before now() on its day, and its end follows from the length;
    // the cast to qint64 comes before the multiplication.
    r.startedAt = now().addDays(-daysAgo).addSecs(-3 * 3600);
    r.endedAt = r.startedAt.addSecs(qint64(minutes) * 60);
    r.durationMinutes = minutes;
    r.status = QLatin1String(status);
    r.blocklists = {QStringLiteral("Games")};
    r.stakeAmountCents = stakeCents;
    return r;
}

} // namespace

class TestScreenGeometry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void symbolsAreDrawnAtTheirPointSize_data();
    void symbolsAreDrawnAtTheirPointSize();
    void stakeBadgeEndsTheRepeatingCardsHeader_data();
    void stakeBadgeEndsTheRepeatingCardsHeader();
    void fieldsKeepTheirBorderWhenFocused_data();
    void fieldsKeepTheirBorderWhenFocused();
    void scheduledRowCentresItsLength();
    void signUpCardIsAsTallAsTheSheet();
    void chartBarsAreRoundedGradients();
    void windowFitsAtItsSmallestSize_data();
    void windowFitsAtItsSmallestSize();
    void statisticsTilesLineUpWhenTitlesWrap();
    void clearedEditFieldShowsItsPlaceholder();

private:
    // Valid only between init and cleanup, because cleanup resets m_fixture.
    AppState &state() const { return m_fixture->app().appState(); }
    // Sessions of every kind, staked, with stakes and a history to show.
    void seed();
    QQuickWindow *show(const QString &file = QStringLiteral("main/MainWindow.qml"), QSize size = QSize());
    // Searches by objectName from the window's content item, so it needs a successful show first.
    QQuickItem *item(const QString &name) const { return findItem(m_window->contentItem(), name); }
    void signIn();

    std::unique_ptr<AppFixture> m_fixture;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void TestScreenGeometry::init()
{
    // Order matters here: the app is started and registered with UiContext before the engine is
    // prepared and before any QML is created from it.
    failOnQmlWarnings();
    pinTimeAndLocale();
    m_fixture = std::make_unique<AppFixture>();
    m_fixture->startApp();
    UiContext::setApp(&m_fixture->app());
    m_engine = std::make_unique<QQmlEngine>();
    Ui::prepareEngine(*m_engine);
}

void TestScreenGeometry::cleanup()
{
    // Teardown runs in reverse: the window made from the engine goes first, then the engine, and
    // only then is the app unregistered and destroyed. Clock::reset comes last.
    m_window.reset();
    m_engine.reset();
    UiContext::setApp(nullptr);
    m_fixture.reset();
    Clock::reset();
}

void TestScreenGeometry::seed()
{
    SessionManager &sessions = m_fixture->app().sessions();
    const FocusSession running = focus("F", 45, 754, 750, {"Social Media", "Games"});
    const ScheduledSession later = scheduled("S", 150, 60, 2000);
    RepeatingSession daily = repeating("R", "Deep work", "09:00", "17:00");
    daily.stakeId = QStringLiteral("R-stake");
    daily.stakeAmountCents = 1500;
    sessions.addSession(running);
    sessions.addSession(later);
    sessions.addSession(scheduled("S2", -30, 90));
    sessions.addSession(daily);
    sessions.addSession(pomodoro("P", 2, true));
    // running.stakeId and later.stakeId are dereferenced, so those helpers must have given them
    // ids. The extra trial stake "free" belongs to no session.
    state().addStake(stake(*running.stakeId, 750, false));
    state().addStake(stake(*later.stakeId, 2000, false));
    state().addStake(stake("free", 500, true));
    // History records for today, yesterday and three days ago: two completed and one quit early,
    // one of them with no stake.
    m_fixture->app().storage().saveSessionHistory({finished(0, 25, "completed", 500),
        finished(1, 50, "quit_early", 1000), finished(3, 30, "completed", 0)});
}

void TestScreenGeometry::signIn()
{
    AuthUser user;
    user.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Authentication is marked signed in first, then a profile with the same id becomes the
    // current user.
    state().authentication().handleSignedIn(user);
    UserProfile profile;
    profile.id = user.id;
    profile.email = QStringLiteral("ada@example.com");
    profile.displayName = QStringLiteral("Ada Lovelace");
    state().account().setCurrentUser(profile);
}

QQuickWindow *TestScreenGeometry::show(const QString &file, QSize size)
{
    // A root object that is not a QQuickWindow leaves m_window null. Errors are then logged and
    // nullptr returned, so the caller's QVERIFY fails.
    QQmlComponent component(m_engine.get(), ScreenSources::moduleFile(file));
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!m_window) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    // An invalid size keeps the size the QML declares.
    if (size.isValid())
        m_window->resize(size);
    m_window->show();
    // Waits for exposure and a finished polish so that geometry is final before anything is
    // measured.
    if (!QTest::qWaitForWindowExposed(m_window.get()) || !QQuickTest::qWaitForPolish(m_window.get()))
        return nullptr;
    return m_window.get();
}

// tab and subTab index into allTabSelections and allSessionSubTabs. The login and signup scenes
// open the auth sheet on the main window, while tray shows the popup instead.
void TestScreenGeometry::symbolsAreDrawnAtTheirPointSize_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("subTab");
    QTest::addRow("focus sessions") << "main" << 0 << 0;
    QTest::addRow("scheduled sessions") << "main" << 0 << 1;
    QTest::addRow("repeating sessions") << "main" << 0 << 2;
    QTest::addRow("pomodoro") << "main" << 0 << 3;
    QTest::addRow("blocklists") << "main" << 1 << 0;
    QTest::addRow("statistics") << "main" << 2 << 0;
    QTest::addRow("commitment") << "main" << 3 << 0;
    QTest::addRow("sign-in sheet") << "login" << 1 << 0;
    QTest::addRow("sign-up sheet") << "signup" << 1 << 0;
    QTest::addRow("tray popup") << "tray" << 0 << 0;
}

void TestScreenGeometry::symbolsAreDrawnAtTheirPointSize()
{
    QFETCH(QString, scene);
    QFETCH(int, tab);
    QFETCH(int, subTab);
    seed();
    state().setSelectedTab(allTabSelections().at(tab));
    state().setSelectedSessionSubTab(allSessionSubTabs().at(subTab));
    // The main window is made 2000 tall so the page's items can lie inside it; the tray keeps its
    // own size.
    QVERIFY(show(scene == u"tray" ? "main/MenuBarPopup.qml" : "main/MainWindow.qml",
        scene == u"tray" ? QSize() : QSize(1100, 2000)));
    if (scene != u"main") {
        // Every MainContentModel in the window opens the auth sheet, and setShowLogin picks the
        // sign-in or sign-up page.
        for (MainContentModel *content : m_window->findChildren<MainContentModel *>()) {
            content->setShowLogin(scene == u"login");
            content->setShowingAuth(true);
        }
    }
    // Choosing Games gives the blocklist screen a selected list to show.
    for (BlocklistsViewModel *lists : m_window->findChildren<BlocklistsViewModel *>())
        lists->selectList(QStringLiteral("Games"));
    // The sign-up page's checklist shows once a password is typed.
    for (SignupViewModel *signup : m_window->findChildren<SignupViewModel *>())
        signup->setPassword(QStringLiteral("abc"));
    QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));
    QTest::qWait(50); // pages loaded by the sheet settle their layouts

    int symbols = 0;
    QStringList wrong;
    walkShown(m_window->contentItem(), [&](QQuickItem *shown) {
        if (!isSymbol(shown))
            return;
        ++symbols;
        // The picture as drawn: the symbol's own image, or the image in it.
        const QQuickItem *picture = shown;
        // A symbol without paintedWidth is measured through its last child that has one.
        if (!picture->property("paintedWidth").isValid()) {
            for (const QQuickItem *child : shown->childItems()) {
                if (child->property("paintedWidth").isValid())
                    picture = child;
            }
        }
        const qreal side = shown->property("side").toReal();
        const qreal width = picture->property("paintedWidth").toReal();
        const qreal height = picture->property("paintedHeight").toReal();
        // A symbol that is not square fills the side in its longer direction.
        if (qAbs(qMax(width, height) - side) > 0.5 || qMin(width, height) > side + 0.5) {
            wrong << QStringLiteral("%1 (%2, %3 pt): %4 x %5 for %6")
                         .arg(path(shown), shown->property("name").toString())
                         .arg(shown->property("pointSize").toReal())
                         .arg(width)
                         .arg(height)
                         .arg(side);
        }
    });
    // Stops a scene from passing simply because it contains no symbols.
    QVERIFY(symbols > 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
}

void TestScreenGeometry::stakeBadgeEndsTheRepeatingCardsHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("short name") << "Deep work";
    // A 120-character name checks that a long title still stops before the pill and leaves the
    // badge at the row's end.
    QTest::addRow("120-character name") << QString(120, QLatin1Char('W'));
}

void TestScreenGeometry::stakeBadgeEndsTheRepeatingCardsHeader()
{
    QFETCH(QString, name);
    // Active now (Monday 10:00), so both pills show.
    RepeatingSession daily = repeating("R", name, "09:00", "17:00");
    daily.stakeId = QStringLiteral("R-stake");
    daily.stakeAmountCents = 1500;
    m_fixture->app().sessions().addSession(daily);
    state().setSelectedSessionSubTab(SessionSubTab::Repeating);
    QVERIFY(show("main/MainWindow.qml", QSize(1100, 1800)));

    QQuickItem *card = nullptr;
    // The lookup is retried until the card appears.
    QTRY_VERIFY((card = item("card_R")));
    QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));
    QQuickItem *badge = findItem(card, "stakeBadge");
    QQuickItem *title = findItem(card, "name");
    QQuickItem *active = findItem(card, "activePill");
    QQuickItem *content = findItem(card, "sessionCardContent");
    QVERIFY(badge && title && active && content);
    QVERIFY(badge->isVisible() && active->isVisible());
    // sceneArea gives scene coordinates, so items under different parents can be compared.
    const QRectF badgeArea = sceneArea(badge), titleArea = sceneArea(title);
    // At the trailing end of the header row, centred on the name's line, after
    // the pills.
    QCOMPARE(qRound(badgeArea.right()), qRound(sceneArea(content).right()));
    QVERIFY2(qAbs(badgeArea.center().y() - titleArea.center().y()) <= 1,
        qPrintable(QStringLiteral("badge centre %1, name centre %2")
                       .arg(badgeArea.center().y())
                       .arg(titleArea.center().y())));
    QVERIFY2(sceneArea(active).right() < badgeArea.left(),
        qPrintable(QStringLiteral("pill ends at %1, badge starts at %2")
                       .arg(sceneArea(active).right())
                       .arg(badgeArea.left())));
    QVERIFY(titleArea.right() <= sceneArea(active).left());
}

void TestScreenGeometry::fieldsKeepTheirBorderWhenFocused_data()
{
    QTest::addColumn<int>("subTab");
    QTest::addColumn<QString>("field");
    QTest::addRow("hours") << 0 << "hoursInput";
    QTest::addRow("minutes") << 0 << "minutesInput";
    QTest::addRow("pomodoro work minutes") << 3 << "workMinutesInput";
    QTest::addRow("pomodoro cycles") << 3 << "cyclesInput";
    QTest::addRow("session name") << 2 << "nameField";
}

void TestScreenGeometry::fieldsKeepTheirBorderWhenFocused()
{
    QFETCH(int, subTab);
    QFETCH(QString, field);
    // subTab selects the sessions page that holds the field.
    state().setSelectedSessionSubTab(allSessionSubTabs().at(subTab));
    QVERIFY(show());
    QQuickItem *input = item(field);
    QVERIFY(input);
    // The field's background is read as a property; its border is a grouped object whose color is
    // then read.
    auto *background = input->property("background").value<QQuickItem *>();
    QVERIFY(background);
    const auto borderColour = [background] {
        return background->property("border").value<QObject *>()->property("color").value<QColor>();
    };
    // The same grey is expected both before and after the field takes focus.
    QCOMPARE(borderColour(), QColor("#e5e7eb"));
    input->forceActiveFocus();
    QVERIFY(input->hasActiveFocus());
    QCOMPARE(borderColour(), QColor("#e5e7eb"));
}

void TestScreenGeometry::scheduledRowCentresItsLength()
{
    m_fixture->app().sessions().addSession(scheduled("S", 150, 60));
    state().setSelectedSessionSubTab(SessionSubTab::Schedule);
    QVERIFY(show("main/MainWindow.qml", QSize(1100, 1600)));
    QQuickItem *row = nullptr;
    QTRY_VERIFY((row = item("row_S")));
    QQuickItem *length = findItem(row, "length");
    QQuickItem *time = findItem(row, "time");
    QVERIFY(length && time);
    QCOMPARE(length->property("text").toString(), QStringLiteral("60 min"));
    // Centred on the line of the two times (their label above, the time
    // below).
    const qreal times = sceneArea(time->parentItem()).center().y();
    QVERIFY2(qAbs(sceneArea(length).center().y() - times) <= 1,
        qPrintable(QStringLiteral("length centred at %1, times at %2")
                       .arg(sceneArea(length).center().y())
                       .arg(times)));
}

void TestScreenGeometry::signUpCardIsAsTallAsTheSheet()
{
    QVERIFY(show("main/MainWindow.qml", QSize(1100, 900)));
    // Every MainContentModel opens the sheet on its sign-up page.
    for (MainContentModel *content : m_window->findChildren<MainContentModel *>()) {
        content->setShowLogin(false);
        content->setShowingAuth(true);
    }
    QQuickItem *page = nullptr;
    QTRY_VERIFY((page = item("signupView")) && page->isVisible());
    QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));
    QQuickItem *card = findItem(page, "authCard");
    QVERIFY(card);
    // In a window 900 tall the sign-up page is expected to be exactly 700 tall, with the card
    // filling it from top to bottom.
    QCOMPARE(page->height(), 700.0);
    QCOMPARE(sceneArea(card).top(), sceneArea(page).top());
    QCOMPARE(sceneArea(card).bottom(), sceneArea(page).bottom());
    // The close button stands clear of the card.
    QVERIFY(!sceneArea(item("closeSheetButton")).intersects(sceneArea(card)));
}

void TestScreenGeometry::chartBarsAreRoundedGradients()
{
    // Sessions of 25 and 90 minutes, today and yesterday, give two bars with nonzero height.
    m_fixture->app().storage().saveSessionHistory(
        {finished(0, 25, "completed", 0), finished(1, 90, "completed", 0)});
    state().setSelectedTab(TabSelection::Statistics);
    QVERIFY(show("main/MainWindow.qml", QSize(1100, 1400)));
    QQuickItem *chart = nullptr;
    QTRY_VERIFY((chart = item("focusChart")));
    QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));
    QTest::qWait(50);
    QList<QQuickItem *> bars;
    walkShown(chart, [&bars](QQuickItem *shown) {
        // Bars of height zero are not counted.
        if (shown->objectName() == u"chartBar" && shown->height() > 0)
            bars << shown;
    });
    QCOMPARE(bars.size(), 2);
    // The pixels come from the rendered window. toAlignedRect rounds each bar outwards to whole
    // pixels, so the top-left pixel lies at the bar's very corner.
    const QImage image = m_window->grabWindow();
    const QColor primary("#007ac1");
    for (QQuickItem *bar : bars) {
        const QRect area = sceneArea(bar).toAlignedRect();
        QVERIFY2(area.height() >= 20, qPrintable(QString::number(area.height())));
        const auto at = [&image](int x, int y) { return image.pixelColor(x, y); };
        // The top corners are cut round: the corner pixel shows what lies
        // behind the bar, the middle of the top edge the bar.
        const QColor corner = at(area.left(), area.top());
        const QColor top = at(area.center().x(), area.top() + 1);
        const QColor bottom = at(area.center().x(), area.bottom() - 1);
        // Blue minus red measures how much of the bar shows at a pixel, so a rounded corner must
        // show less of it than the middle of the top edge.
        QVERIFY2(corner.blue() - corner.red() < top.blue() - top.red(),
            qPrintable(corner.name() + QStringLiteral(" at the corner, ") + top.name()
                + QStringLiteral(" at the top")));
        // A gradient: the top lighter than the bottom, the bottom the brand blue.
        QVERIFY2(top.lightness() > bottom.lightness() + 8,
            qPrintable(top.name() + QStringLiteral(" over ") + bottom.name()));
        // The summed channel differences must stay under 40, which tolerates shading near the
        // bottom edge.
        QVERIFY2(qAbs(bottom.red() - primary.red()) + qAbs(bottom.green() - primary.green())
                    + qAbs(bottom.blue() - primary.blue())
                < 40,
            qPrintable(bottom.name()));
    }
}

// For each sign-in state there are the four session sub-tabs and tabs 1 to 3 at the smallest size,
// plus the pomodoro page at 800 wide: 16 rows in all.
void TestScreenGeometry::windowFitsAtItsSmallestSize_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("subTab");
    QTest::addColumn<int>("width"); // 0: the window's smallest size
    for (const bool signedIn : {false, true}) {
        const char *who = signedIn ? "signed in" : "signed out";
        for (int subTab = 0; subTab < 4; ++subTab)
            QTest::addRow("%s, sessions %d, smallest", who, subTab) << signedIn << 0 << subTab << 0;
        for (int tab = 1; tab < 4; ++tab)
            QTest::addRow("%s, tab %d, smallest", who, tab) << signedIn << tab << 0 << 0;
        QTest::addRow("%s, 800 wide", who) << signedIn << 0 << 3 << 800;
    }
}

void TestScreenGeometry::windowFitsAtItsSmallestSize()
{
    QFETCH(bool, signedIn);
    QFETCH(int, tab);
    QFETCH(int, subTab);
    QFETCH(int, width);
    seed();
    if (signedIn)
        signIn();
    state().setSelectedTab(allTabSelections().at(tab));
    state().setSelectedSessionSubTab(allSessionSubTabs().at(subTab));
    QVERIFY(show());
    const QSize smallest = m_window->minimumSize();
    // A floor of 300 x 300 stops the fit check from passing on a collapsed window.
    QVERIFY2(smallest.width() >= 300 && smallest.height() >= 300,
        qPrintable(QStringLiteral("%1 x %2").arg(smallest.width()).arg(smallest.height())));
    // width 0 means the smallest size; otherwise the window takes the given width at the smallest
    // height.
    m_window->resize(width > 0 ? QSize(width, smallest.height()) : smallest);
    // The resize takes effect asynchronously, so the check waits until the content item reaches
    // the new width.
    QTRY_COMPARE(m_window->contentItem()->width(), qreal(width > 0 ? width : smallest.width()));
    QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));

    // The header: the title and tagline end before the sound control, which
    // ends before the account area; all inside the window.
    const QRectF title = sceneArea(item("title")), tagline = sceneArea(item("tagline"));
    const QRectF sound = sceneArea(item("ambientSoundControl")), account = sceneArea(item("accountArea"));
    QVERIFY2(qMax(title.right(), tagline.right()) <= sound.left(),
        qPrintable(QStringLiteral("title ends at %1, tagline at %2, sound starts at %3")
                       .arg(title.right())
                       .arg(tagline.right())
                       .arg(sound.left())));
    QVERIFY(sound.right() <= account.left());
    QVERIFY2(account.right() <= m_window->width(), qPrintable(QString::number(account.right())));

    // Every item drawn ends inside the window's width; in the session card,
    // inside the card.
    const QRectF card = tab == 0 ? sceneArea(item("sessionCard")) : QRectF();
    QStringList outside;
    walkShown(m_window->contentItem(), [&](QQuickItem *shown) {
        // Items with no area and the card's shadow are exempt.
        if (shown->width() <= 0 || shown->height() <= 0 || shown->objectName() == u"cardShadow")
            return;
        const QRectF area = sceneArea(shown);
        // An item counts as inside the card when its top-left corner lies in it, and it must then
        // end by the card's right edge; 0.5 pixel of slack is allowed.
        const bool inCard = card.isValid() && card.contains(area.topLeft());
        const qreal right = inCard ? card.right() : m_window->width();
        if (area.right() > right + 0.5)
            outside << QStringLiteral("%1 ends at %2 of %3").arg(path(shown)).arg(area.right()).arg(right);
    });
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral("\n"))));
}

void TestScreenGeometry::statisticsTilesLineUpWhenTitlesWrap()
{
    seed();
    state().setSelectedTab(TabSelection::Statistics);
    QVERIFY(show());
    m_window->resize(m_window->minimumSize());
    // The window is shrunk to its minimum width so that some tile titles wrap.
    QTRY_COMPARE(m_window->contentItem()->width(), qreal(m_window->minimumWidth()));
    QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));

    QStringList tops;
    int wrapped = 0;
    for (const char *name : {"sessionsCompleted", "totalFocusTime", "completionRate", "currentStreak"}) {
        QQuickItem *tile = item(QLatin1String(name));
        QVERIFY2(tile, name);
        walkShown(tile, [&](QQuickItem *shown) {
            // Each tile's symbol top is recorded as "name: top"; a second symbol in a tile makes
            // the size check fail.
            if (isSymbol(shown))
                tops << QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(sceneArea(shown).top());
            if (shown->property("lineCount").toInt() > 1)
                ++wrapped;
        });
    }
    // The width must wrap at least one title but not all four, otherwise alignment would not be
    // tested across different line counts.
    QVERIFY2(wrapped > 0 && wrapped < 4, "some titles wrap at this width, not all");
    QCOMPARE(tops.size(), 4);
    for (const QString &top : tops)
        QVERIFY2(top.section(u' ', 1) == tops.first().section(u' ', 1), qPrintable(tops.join(u'\n')));
}

void TestScreenGeometry::clearedEditFieldShowsItsPlaceholder()
{
    // Signing in comes first so that the held stake can carry the signed-in user's id.
    signIn();
    Stake held = stake(QStringLiteral("held"), 500, true);
    held.userId = state().account().userId();
    state().addStake(held);
    state().setSelectedTab(TabSelection::Commitment);
    QVERIFY(show(QStringLiteral("main/MainWindow.qml"), QSize(720, 2000)));
    CommitmentViewModel *commitment = m_window->findChild<CommitmentViewModel *>();
    QVERIFY(commitment);
    // Editing starts on the held stake and its amount text is then cleared, leaving the field
    // empty.
    commitment->startEditingStake(held.id);
    commitment->setEditingStakeAmountText(QString());
    QVERIFY(QQuickTest::qWaitForPolish(m_window.get()));

    QQuickItem *field = nullptr;
    // When several items match, the last one the walk visits is kept.
    walkShown(m_window->contentItem(), [&](QQuickItem *shown) {
        if (shown->objectName() == u"editAmountField")
            field = shown;
    });
    QVERIFY(field);
    QCOMPARE(field->property("text").toString(), QString());
    QQuickItem *placeholder = nullptr;
    walkShown(field, [&](QQuickItem *shown) {
        // The placeholder is found by its text "Amount", excluding the field itself.
        if (shown != field && shown->property("text").toString() == u"Amount")
            placeholder = shown;
    });
    QVERIFY(placeholder);
    // truncated must be false, meaning the placeholder's text fits in the field at 720 wide.
    QVERIFY2(!placeholder->property("truncated").toBool(),
        qPrintable(QStringLiteral("%1 wide in a field of %2").arg(placeholder->width()).arg(field->width())));
}

QTEST_MAIN(TestScreenGeometry)
#include "tst_screengeometry.moc"
