// Renders one scene of the program offscreen into a PNG file, with the
// clock pinned and a named set of sessions in place:
//
//   tessarwind-screenshots <file.png> <scene> <tab> <subtab> <seed> [height|-] [action]
//
// scene: main (the main window), login or signup (the main window with its
// e-mail sheet on that page), menubar (the tray popup) or alert (the modal
// alert that the action raises); tab and subtab by name (sessions,
// blocklists, statistics, commitment; focus, schedule, repeating, pomodoro);
// seed: a name from seeds below, optionally followed by "+" and an account
// from accounts() below (without one, signed out with no backend to reach);
// action: a name from actions() below, what the user does before the shot. A height of "fit" makes the window
// as tall as the whole tab, a size "<width>x<height>" the window that size. scripts/screenshots holds the
// table of shots.
#include "app/AppState.h"
#include "app/BlockingNotice.h"
#include "app/BlocklistSync.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/AuthSession.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/FakeUrlOpener.h"
#include "support/QmlWarnings.h"
#include "support/ScreenSessions.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/account/BlocklistsViewModel.h"
#include "ui/account/CommitmentViewModel.h"
#include "ui/account/LoginViewModel.h"
#include "ui/account/SignupViewModel.h"
#include "ui/main/MainContentModel.h"
#include "ui/main/ScreenSources.h"
#include "ui/platform/MessageBoxAlerts.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

using namespace ScreenSessions;

// Two weeks of finished sessions for the statistics.
QList<SessionHistoryRecord> history()
{
    struct Finished
    {
        int daysAgo;
        int minutes;
        const char *type;
        const char *status;
        QStringList lists;
    };
    const Finished finished[] = {
        {0, 25, "focus", "completed", {"Social Media"}},
        {1, 50, "pomodoro", "completed", {"Social Media", "Games"}},
        {1, 30, "focus", "completed", {"Entertainment"}},
        {2, 45, "scheduled", "completed", {"Social Media"}},
        {4, 20, "focus", "quit_early", {"Games"}},
        {5, 90, "pomodoro", "completed", {"Entertainment", "Shopping"}},
        {7, 60, "focus", "completed", {"Social Media"}},
        {9, 25, "focus", "completed", {"Games"}},
        {10, 15, "scheduled", "cancelled", {"Shopping"}},
        {12, 40, "focus", "completed", {"Social Media"}},
    };
    QList<SessionHistoryRecord> records;
    for (const Finished &f : finished) {
        SessionHistoryRecord r;
        r.id = newId();
        r.userId = QStringLiteral("local");
        r.sessionType = QLatin1String(f.type);
        r.startedAt = ScreenSessions::now().addDays(-f.daysAgo).addSecs(-3 * 3600);
        r.endedAt = r.startedAt.addSecs(qint64(f.minutes) * 60);
        r.durationMinutes = f.minutes;
        r.status = QLatin1String(f.status);
        r.blocklists = f.lists;
        records.append(r);
    }
    return records;
}

// A 300-character name of the kind a user may type.
QString longName()
{
    QString name;
    while (name.size() < 300)
        name += QStringLiteral("Very long name typed by a user ");
    return name.left(300);
}

// The named sets of sessions (and stakes) a shot can start from.
const QMap<QString, std::function<void(TessarwindApp &)>> &seeds()
{
    static const QMap<QString, std::function<void(TessarwindApp &)>> all {
        {QStringLiteral("none"), [](TessarwindApp &) {}},
        {QStringLiteral("running"),
            [](TessarwindApp &app) {
                SessionManager &m = app.sessions();
                m.addSession(focus(newId(), 45, 754, 750, {"Social Media", "Games"}));
                m.addSession(focus(newId(), 25, 300, std::nullopt, {"Entertainment"}));
                m.addSession(scheduled(newId(), -30, 90, 2500));
                m.addSession(scheduled(newId(), 150, 60));
                RepeatingSession daily = repeating(newId(), "Deep work", "09:00", "17:00");
                daily.stakeId = newId();
                daily.stakeAmountCents = 1500;
                m.addSession(daily);
                m.addSession(repeating(newId(), "", "22:00", "11:00"));
                m.addSession(pomodoro(newId(), 2, false, true, 72));
            }},
        {QStringLiteral("upcoming"),
            [](TessarwindApp &app) { app.sessions().addSession(scheduled(newId(), 150, 60, 1000)); }},
        {QStringLiteral("history"), [](TessarwindApp &app) { app.storage().saveSessionHistory(history()); }},
        // A list of the user's own beside the built-in ones.
        {QStringLiteral("ownlist"),
            [](TessarwindApp &app) {
                app.appState().createBlocklist(QStringLiteral("Reading"), {});
                for (const char *site :
                    {"news.ycombinator.com", "medium.com", "substack.com", "theverge.com"})
                    app.appState().addSite(QLatin1String(site), QStringLiteral("Reading"));
            }},
        // The user's own list with a web address, which blocks its site, and
        // an entry that names no site, which the editor points out.
        {QStringLiteral("ownlist-odd"),
            [](TessarwindApp &app) {
                app.appState().createBlocklist(QStringLiteral("Reading"), {});
                for (const char *site :
                    {"news.ycombinator.com", "https://www.TheVerge.com/tech", "not a domain!!", "medium.com"})
                    app.appState().addSite(QLatin1String(site), QStringLiteral("Reading"));
            }},
        // Names as long as a user may type them, wherever they show.
        {QStringLiteral("longnames"),
            [](TessarwindApp &app) {
                const QString list = longName();
                app.appState().createBlocklist(list, {});
                app.appState().addSite(
                    QStringLiteral("a") + QString(280, QLatin1Char('b')) + QStringLiteral(".example"), list);
                app.appState().addSite(QStringLiteral("example.org"), list);
                SessionManager &m = app.sessions();
                m.addSession(focus(newId(), 45, 754, 750, {list, "Games"}));
                ScheduledSession later = scheduled(newId(), 150, 60);
                later.blocklists = {list};
                m.addSession(later);
                RepeatingSession daily = repeating(newId(), longName(), "09:00", "17:00");
                daily.blocklists = {list};
                m.addSession(daily);
                PomodoroSession pomodoroSession = pomodoro(newId(), 2, true);
                pomodoroSession.blocklists = {list};
                m.addSession(pomodoroSession);
                AuthUser user;
                user.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
                app.appState().authentication().handleSignedIn(user);
                UserProfile profile;
                profile.id = user.id;
                profile.email = QString(300, QLatin1Char('x')) + QStringLiteral("@example.com");
                app.appState().account().setCurrentUser(profile);
            }},
        // A running session while another program holds the proxy's port:
        // the notice as the program shows it then.
        {QStringLiteral("port-held"),
            [](TessarwindApp &app) {
                app.sessions().addSession(focus(newId(), 25, 300, std::nullopt, {"Social Media"}));
                app.blockingNotice().show(19384, QStringLiteral("Address already in use"));
            }},
        // A running session without a stake, for the alerts that ask
        // without one.
        {QStringLiteral("running-free"),
            [](TessarwindApp &app) { app.sessions().addSession(focus(newId(), 25, 300)); }},
        // One stake held by a running session, one by a later scheduled
        // session, one not yet given to any; the user's signed in, if any.
        {QStringLiteral("stakes"),
            [](TessarwindApp &app) {
                const FocusSession running = focus(newId(), 45, 754, 750, {"Social Media"});
                const ScheduledSession later = scheduled(newId(), 150, 60, 2000);
                const auto add = [&app](Stake held) {
                    held.userId = app.appState().account().userId();
                    app.appState().addStake(held);
                };
                add(stake(*running.stakeId, 750, false));
                add(stake(*later.stakeId, 2000, false));
                add(stake(newId(), 500, true));
                app.sessions().addSession(running);
                app.sessions().addSession(later);
            }},
    };
    return all;
}

// The accounts a shot can be signed in with, against the backend stand-in:
// with a card on file, without one, or with the fetch of the card not
// answered yet.
const QMap<QString, std::function<bool(AppFixture &, const QString &)>> &accounts()
{
    static const QMap<QString, std::function<bool(AppFixture &, const QString &)>> all {
        {QStringLiteral("card"),
            [](AppFixture &fixture, const QString &userId) {
                return fixture.standin()
                           .service("POST", "payment-methods", QJsonObject {{"user_id", userId}})
                           .status
                    == 201;
            }},
        {QStringLiteral("nocard"), [](AppFixture &, const QString &) { return true; }},
        // A card on file, and the backend slow to carry out a change of a
        // stake or of the credits: an edit saved stays under way for the shot.
        {QStringLiteral("slowcard"),
            [](AppFixture &fixture, const QString &userId) {
                bool ready = fixture.standin()
                                 .service("POST", "payment-methods", QJsonObject {{"user_id", userId}})
                                 .status
                    == 201;
                for (const char *path : {"/rest/v1/stakes", "/rest/v1/platform_credits"}) {
                    ready = ready
                        && fixture.standin()
                                .service("POST", "faults",
                                    QJsonObject {{"method", "PATCH"}, {"path", QLatin1String(path)},
                                        {"delay_ms", 20000}})
                                .status
                            < 300;
                }
                return ready;
            }},
        {QStringLiteral("loading"),
            [](AppFixture &fixture, const QString &) {
                return fixture.standin()
                           .service("POST", "faults",
                               QJsonObject {{"path", "/functions/v1/stripe"},
                                   {"action", "get-payment-method"}, {"delay_ms", 20000}})
                           .status
                    < 300;
            }},
    };
    return all;
}

// Signs in on the stand-in and waits for the synchronisation that the
// sign-in starts, so that the seed's sessions and stakes come after it.
bool signIn(AppFixture &fixture, const QString &account)
{
    const QString userId = fixture.signIn();
    AppState &state = fixture.app().appState();
    const auto settled
        = [&state] { return state.currentUser().has_value() && !state.blocklistSync().isSynchronising(); };
    if (userId.isEmpty() || !QTest::qWaitFor(settled, 10000))
        return false;
    state.waitForBackendWork(5000);
    return accounts().value(account)(fixture, userId);
}

// The alerts the program raises, each from its own code path.
const QMap<QString, std::function<void(TessarwindApp &)>> &alerts()
{
    static const QMap<QString, std::function<void(TessarwindApp &)>> all {
        {QStringLiteral("confirm-stake"), [](TessarwindApp &app) { app.appState().confirmStake(750); }},
        {QStringLiteral("end-staked"),
            [](TessarwindApp &app) { app.appState().confirmEndStakedSession(750, true); }},
        {QStringLiteral("quit"), [](TessarwindApp &app) { app.delegate().confirmTermination(); }},
        {QStringLiteral("sign-out"), [](TessarwindApp &app) { app.appState().signOut(); }},
        // The sessions of the seed were under way when the last run ended.
        {QStringLiteral("force-quit"),
            [](TessarwindApp &app) {
                app.storage().saveActiveSessions(app.sessions().activeSessions());
                const QString path = app.blocking().dirtyFlagPath();
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile flag(path);
                if (flag.open(QIODevice::WriteOnly))
                    flag.close();
                app.appState().sessionEnds().recoverFromForceQuit();
            }},
    };
    return all;
}

// What the user does in the window before the shot.
const QMap<QString, std::function<void(QObject &)>> &actions()
{
    const auto selectList = [](const QString &name) {
        return [name](QObject &root) {
            for (BlocklistsViewModel *vm : root.findChildren<BlocklistsViewModel *>())
                vm->selectList(name);
        };
    };
    // Sent to a backend that cannot be reached.
    const auto signUp = [](QObject &root) {
        for (SignupViewModel *vm : root.findChildren<SignupViewModel *>()) {
            vm->setEmail(QStringLiteral("reader@example.com"));
            vm->setPassword(QStringLiteral("Correct-horse-1"));
            vm->setConfirmPassword(QStringLiteral("Correct-horse-1"));
            vm->createAccount();
        }
    };
    // The sheet's card scrolled to its end.
    const auto scrollSheet = [](QObject &root) {
        for (QQuickItem *card : root.findChildren<QQuickItem *>(QStringLiteral("authCard")))
            card->setProperty(
                "contentY", qMax(0.0, card->property("contentHeight").toReal() - card->height()));
    };
    static const QMap<QString, std::function<void(QObject &)>> all {
        {QStringLiteral("none"), [](QObject &) {}},
        {QStringLiteral("select-builtin"), selectList(QStringLiteral("Social Media"))},
        {QStringLiteral("select-own"), selectList(QStringLiteral("Reading"))},
        {QStringLiteral("select-long"), selectList(longName())},
        {QStringLiteral("calendar"),
            [](QObject &root) {
                if (auto *date = root.findChild<QObject *>(QStringLiteral("startPickerDate")))
                    QMetaObject::invokeMethod(date, "clicked");
            }},
        {QStringLiteral("login-error"),
            [](QObject &root) {
                for (LoginViewModel *vm : root.findChildren<LoginViewModel *>())
                    vm->login();
            }},
        {QStringLiteral("signup-error"), signUp},
        {QStringLiteral("scroll-sheet"), scrollSheet},
        {QStringLiteral("signup-error-end"),
            [signUp, scrollSheet](QObject &root) {
                signUp(root);
                // The answer comes at once: the backend cannot be reached.
                QTest::qWait(200);
                scrollSheet(root);
            }},
        {QStringLiteral("sound-menu"),
            [](QObject &root) {
                if (auto *button = root.findChild<QObject *>(QStringLiteral("soundMenuButton")))
                    QMetaObject::invokeMethod(button, "clicked");
            }},
        // The card set-up page shown in a browser that never comes back.
        {QStringLiteral("add-card"),
            [](QObject &root) {
                static FakeUrlOpener browser;
                UiContext::app().setUrlOpener(&browser);
                for (CommitmentViewModel *vm : root.findChildren<CommitmentViewModel *>())
                    vm->addCard();
            }},
        {QStringLiteral("edit-stake"),
            [](QObject &root) {
                for (CommitmentViewModel *vm : root.findChildren<CommitmentViewModel *>()) {
                    const QList<Stake> stakes = UiContext::app().appState().activeStakes();
                    if (!stakes.isEmpty())
                        vm->startEditingStake(stakes.constLast().id);
                }
            }},
        // An edit saved and under way, and the stake's editor opened again.
        {QStringLiteral("edit-stake-busy"),
            [](QObject &root) {
                for (CommitmentViewModel *vm : root.findChildren<CommitmentViewModel *>()) {
                    const QList<Stake> stakes = UiContext::app().appState().activeStakes();
                    if (stakes.isEmpty())
                        continue;
                    const QString id = stakes.constLast().id;
                    vm->startEditingStake(id);
                    vm->setEditingStakeAmountText(QStringLiteral("6"));
                    vm->saveStakeEdit(id);
                    vm->startEditingStake(id);
                }
            }},
    };
    return all;
}

void settle(int msecs)
{
    QTest::qWait(msecs);
    QCoreApplication::processEvents();
}

// The height at which the window shows the whole of its tab: the tab's
// place plus the height of what it scrolls.
int fittingHeight(QQuickWindow &window)
{
    auto *tab = window.findChild<QQuickItem *>(QStringLiteral("tabScreen"));
    auto *screen = tab ? tab->property("item").value<QQuickItem *>() : nullptr;
    if (!screen || !screen->property("contentHeight").isValid())
        return window.height();
    return qCeil(tab->y() + screen->property("contentHeight").toReal());
}

// The screens print no QML warning in any state: one makes the shot fail.
QtMessageHandler previousHandler = nullptr;
bool sawQmlWarning = false;

void watchQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type >= QtWarningMsg && isQmlWarning(message))
        sawQmlWarning = true;
    previousHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen unless a display is named, to look at a real window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    previousHandler = qInstallMessageHandler(watchQmlWarnings);
    const QStringList args = application.arguments();
    if (args.size() < 6 || args.size() > 8) {
        std::fprintf(stderr,
            "usage: tessarwind-screenshots <file.png> <main|login|signup|menubar|alert> <tab> <subtab> "
            "<seed> "
            "[height|-] [action]\n");
        return 2;
    }
    const QString file = args.at(1), scene = args.at(2);
    const QString seed = args.at(5).section(u'+', 0, 0), account = args.at(5).section(u'+', 1);
    const QString height = args.value(6, QStringLiteral("-"));
    const QString action = args.value(7, QStringLiteral("none"));
    const qsizetype tabIndex
        = QStringList {"sessions", "blocklists", "statistics", "commitment"}.indexOf(args.at(3));
    const qsizetype subTabIndex
        = QStringList {"focus", "schedule", "repeating", "pomodoro"}.indexOf(args.at(4));
    const bool knownAction = scene == u"alert" ? alerts().contains(action) : actions().contains(action);
    if (tabIndex < 0 || subTabIndex < 0 || !seeds().contains(seed) || !knownAction
        || !(account.isEmpty() || accounts().contains(account))
        || !QStringList {"main", "login", "signup", "menubar", "alert"}.contains(scene)) {
        std::fprintf(stderr, "tessarwind-screenshots: unknown scene, tab, sub-tab, seed or action\n");
        return 2;
    }

    pinTimeAndLocale();
    AppFixture fixture;
    if (!account.isEmpty() && !fixture.startBackend()) {
        std::fprintf(stderr, "tessarwind-screenshots: the backend stand-in did not start\n");
        return 1;
    }
    fixture.startApp();
    TessarwindApp &app = fixture.app();
    UiContext::setApp(&app);
    if (!account.isEmpty() && !signIn(fixture, account)) {
        std::fprintf(stderr, "tessarwind-screenshots: could not sign in on the backend stand-in\n");
        return 1;
    }
    seeds().value(seed)(app);
    app.appState().setSelectedTab(allTabSelections().at(tabIndex));
    app.appState().setSelectedSessionSubTab(allSessionSubTabs().at(subTabIndex));

    if (scene == u"alert") {
        // The message box as the program runs it, taken while it is open.
        bool saved = false;
        const AlertPresenter::Runner grab = [&file, &saved, &app](const Alert &alert) {
            QTimer::singleShot(400, [&file, &saved] {
                auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                if (!box)
                    return;
                if (!saved)
                    saved = box->grab().save(file);
                box->done(-1);
            });
            return MessageBoxAlerts::run(alert, app.alerts());
        };
        Ui::installPlatform(app); // the program's icon and font
        app.alerts().setRunner(grab);
        alerts().value(action)(app);
        UiContext::setApp(nullptr);
        if (!saved) {
            std::fprintf(stderr, "tessarwind-screenshots: no alert to take into %s\n", qPrintable(file));
            return 1;
        }
        return 0;
    }

    QQmlEngine engine;
    Ui::prepareEngine(engine);
    const QString path = scene == u"menubar" ? QStringLiteral("main/MenuBarPopup.qml")
                                             : QStringLiteral("main/MainWindow.qml");
    QQmlComponent component(&engine, ScreenSources::moduleFile(path));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // A taller window shows the lists below a session form; "fit" as tall
    // as the whole tab; a width and height ("800x600") a window of that
    // size, as on a small screen.
    if (height.contains(u'x'))
        window->resize(height.section(u'x', 0, 0).toInt(), height.section(u'x', 1, 1).toInt());
    else if (height != u"-" && height != u"fit")
        window->resize(window->width(), height.toInt());
    window->show();
    if (scene == u"login" || scene == u"signup") {
        for (MainContentModel *content : root->findChildren<MainContentModel *>()) {
            content->setShowLogin(scene == u"login");
            content->setShowingAuth(true);
        }
    }
    settle(100);
    if (height == u"fit") {
        window->resize(window->width(), fittingHeight(*window));
        settle(100);
    }
    actions().value(action)(*root);
    settle(400);
    const QImage image = window->grabWindow();
    if (image.isNull() || !image.save(file)) {
        std::fprintf(stderr, "tessarwind-screenshots: could not write %s\n", qPrintable(file));
        return 1;
    }
    root.reset();
    UiContext::setApp(nullptr);
    if (sawQmlWarning) {
        std::fprintf(stderr, "tessarwind-screenshots: the screen printed a QML warning\n");
        return 1;
    }
    return 0;
}
