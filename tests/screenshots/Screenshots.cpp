// Renders one scene of the program offscreen into a PNG file, with the
// clock pinned and a named set of sessions in place:
//
//   tessarwind-screenshots <file.png> <scene> <tab> <subtab> <seed>
//
// scene: main (the main window), login or signup (the main window with its
// e-mail sheet on that page) or menubar (the tray popup); tab and subtab
// by name (sessions, blocklists, statistics, commitment; focus, schedule,
// repeating, pomodoro); seed: a name from seeds below.
// scripts/screenshots holds the table of shots.
#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/ScreenSessions.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/main/MainContentModel.h"
#include "ui/main/ScreenSources.h"

#include <QApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimeZone>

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

// A stake of this machine's user, placed an hour ago.
Stake stake(const QString &id, qint64 cents, bool trial)
{
    Stake s;
    s.id = id;
    s.userId = AppState::kLocalUser;
    s.amountCents = cents;
    s.isTrial = trial;
    s.createdAt = ScreenSessions::now().addSecs(-3600);
    return s;
}

// The named sets of sessions (and stakes) a shot can start from.
const QMap<QString, std::function<void(TessarwindApp &)>> &seeds()
{
    static const QMap<QString, std::function<void(TessarwindApp &)>> all {
        {QStringLiteral("none"), [](TessarwindApp &) {}},
        {QStringLiteral("running"),
            [](TessarwindApp &app) {
                SessionManager &m = app.sessions();
                m.setActiveSessions({focus(newId(), 45, 754, 750, {"Social Media", "Games"}),
                    focus(newId(), 25, 300, std::nullopt, {"Entertainment"})});
                m.setScheduledSessions({scheduled(newId(), -30, 90, 2500), scheduled(newId(), 150, 60)});
                m.setRepeatingSessions({repeating(newId(), "Deep work", "09:00", "17:00"),
                    repeating(newId(), "", "22:00", "11:00")});
                m.setPomodoroSessions({pomodoro(newId(), 2, false, true, 72)});
            }},
        {QStringLiteral("upcoming"),
            [](TessarwindApp &app) {
                app.sessions().setScheduledSessions({scheduled(newId(), 150, 60, 1000)});
            }},
        {QStringLiteral("history"),
            [](TessarwindApp &app) { app.sessions().storage().saveSessionHistory(history()); }},
        // One stake held by a running session, one by a later scheduled
        // session, one not yet given to any.
        {QStringLiteral("stakes"),
            [](TessarwindApp &app) {
                const FocusSession running = focus(newId(), 45, 754, 750, {"Social Media"});
                const ScheduledSession later = scheduled(newId(), 150, 60, 2000);
                app.appState().addStake(stake(*running.stakeId, 750, false));
                app.appState().addStake(stake(*later.stakeId, 2000, false));
                app.appState().addStake(stake(newId(), 500, true));
                app.sessions().setActiveSessions({running});
                app.sessions().setScheduledSessions({later});
            }},
    };
    return all;
}

void settle(int msecs)
{
    QTest::qWait(msecs);
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 6 && args.size() != 7) {
        std::fprintf(stderr,
            "usage: tessarwind-screenshots <file.png> <main|login|signup|menubar> <tab> <subtab> <seed> "
            "[height]\n");
        return 2;
    }
    const QString file = args.at(1), scene = args.at(2), seed = args.at(5);
    const qsizetype tabIndex
        = QStringList {"sessions", "blocklists", "statistics", "commitment"}.indexOf(args.at(3));
    const qsizetype subTabIndex
        = QStringList {"focus", "schedule", "repeating", "pomodoro"}.indexOf(args.at(4));
    const auto tab = tabIndex < 0 ? std::nullopt : std::optional(allTabSelections().at(tabIndex));
    const auto subTab = subTabIndex < 0 ? std::nullopt : std::optional(allSessionSubTabs().at(subTabIndex));
    if (!tab || !subTab || !seeds().contains(seed)
        || !QStringList {"main", "login", "signup", "menubar"}.contains(scene)) {
        std::fprintf(stderr, "tessarwind-screenshots: unknown scene, tab, sub-tab or seed\n");
        return 2;
    }

    pinTimeAndLocale();
    AppFixture fixture;
    fixture.startApp();
    TessarwindApp &app = fixture.app();
    UiContext::setApp(&app);
    seeds().value(seed)(app);
    settle(50); // the mirrors follow one turn later
    app.appState().setSelectedTab(*tab);
    app.appState().setSelectedSessionSubTab(*subTab);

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
    // A taller window shows the lists below a session form.
    if (args.size() == 7)
        window->resize(window->width(), args.at(6).toInt());
    window->show();
    if (scene == u"login" || scene == u"signup") {
        for (MainContentModel *content : root->findChildren<MainContentModel *>()) {
            content->setShowLogin(scene == u"login");
            content->setShowingAuth(true);
        }
    }
    settle(400);
    const QImage image = window->grabWindow();
    if (image.isNull() || !image.save(file)) {
        std::fprintf(stderr, "tessarwind-screenshots: could not write %s\n", qPrintable(file));
        return 1;
    }
    root.reset();
    UiContext::setApp(nullptr);
    return 0;
}
