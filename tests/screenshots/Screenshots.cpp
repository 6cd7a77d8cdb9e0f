// Renders one scene of the program offscreen into a PNG file, with the
// clock pinned and a named set of sessions in place:
//
//   tessarwind-screenshots <file.png> <scene> <tab> <subtab> <seed>
//
// scene: main (the main window) or menubar (the tray popup); tab and subtab
// by name (sessions, blocklists, statistics, commitment; focus, schedule,
// repeating, pomodoro); seed: a name from seeds below.
// scripts/screenshots holds the table of shots.
#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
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

// Monday 2 March 2026, 10:00 local time.
QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 3, 2), QTime(10, 0));
}

FocusSession focus(int minutes, int elapsedSeconds, QStringList lists, std::optional<qint64> stakeCents = {})
{
    FocusSession s;
    s.id = newId();
    s.blocklists = std::move(lists);
    s.durationMinutes = minutes;
    s.startedAt = fixedNow().addSecs(-elapsedSeconds);
    s.expiresAt = s.startedAt.addSecs(qint64(minutes) * 60);
    if (stakeCents) {
        s.stakeId = newId();
        s.stakeAmountCents = stakeCents;
    }
    return s;
}

ScheduledSession scheduled(int startOffsetMinutes, int lengthMinutes, std::optional<qint64> stakeCents = {})
{
    ScheduledSession s;
    s.id = newId();
    s.blocklists = {QStringLiteral("Social Media")};
    s.startTime = fixedNow().addSecs(qint64(startOffsetMinutes) * 60);
    s.endTime = s.startTime.addSecs(qint64(lengthMinutes) * 60);
    s.createdAt = fixedNow().addDays(-1);
    if (stakeCents) {
        s.stakeId = newId();
        s.stakeAmountCents = stakeCents;
    }
    return s;
}

RepeatingSession repeating(const QString &name, const QString &start, const QString &end)
{
    RepeatingSession s;
    s.id = newId();
    s.name = name;
    s.blocklists = {QStringLiteral("Games")};
    s.startTime = start;
    s.endTime = end;
    const auto days = Weekday::allCases();
    s.days = QList<Weekday>(days.begin(), days.end());
    s.createdAt = fixedNow().addDays(-3);
    return s;
}

PomodoroSession pomodoro(int cycle, bool work, int elapsedSeconds)
{
    PomodoroSession s;
    s.id = newId();
    s.blocklists = {QStringLiteral("Entertainment")};
    s.workTimeMinutes = 25;
    s.breakTimeMinutes = 5;
    s.totalCycles = 4;
    s.currentCycle = cycle;
    s.isWorkPhase = work;
    s.isActive = true;
    s.startTime = fixedNow().addSecs(-3600);
    s.currentPhaseStartTime = fixedNow().addSecs(-elapsedSeconds);
    s.currentPhaseEndTime = s.currentPhaseStartTime.addSecs((work ? 25 : 5) * 60);
    return s;
}

// The named sets of sessions a shot can start from.
const QMap<QString, std::function<void(SessionManager &)>> &seeds()
{
    static const QMap<QString, std::function<void(SessionManager &)>> all{
        {QStringLiteral("none"), [](SessionManager &) {}},
        {QStringLiteral("running"),
         [](SessionManager &m) {
             m.setActiveSessions({focus(45, 754, {QStringLiteral("Social Media"), QStringLiteral("Games")}, 750),
                                  focus(25, 300, {QStringLiteral("Entertainment")})});
             m.setScheduledSessions({scheduled(-30, 90, 2500), scheduled(150, 60)});
             m.setRepeatingSessions({repeating(QStringLiteral("Deep work"), QStringLiteral("09:00"),
                                               QStringLiteral("17:00")),
                                     repeating(QString(), QStringLiteral("22:00"), QStringLiteral("11:00"))});
             m.setPomodoroSessions({pomodoro(2, false, 72)});
         }},
        {QStringLiteral("upcoming"), [](SessionManager &m) { m.setScheduledSessions({scheduled(150, 60, 1000)}); }},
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
    qputenv("TZ", "Europe/London");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 6 && args.size() != 7) {
        std::fprintf(stderr, "usage: tessarwind-screenshots <file.png> <main|menubar> <tab> <subtab> <seed> [height]\n");
        return 2;
    }
    const QString file = args.at(1), scene = args.at(2), seed = args.at(5);
    const qsizetype tabIndex = QStringList{"sessions", "blocklists", "statistics", "commitment"}.indexOf(args.at(3));
    const qsizetype subTabIndex = QStringList{"focus", "schedule", "repeating", "pomodoro"}.indexOf(args.at(4));
    const auto tab = tabIndex < 0 ? std::nullopt : std::optional(allTabSelections().at(tabIndex));
    const auto subTab = subTabIndex < 0 ? std::nullopt : std::optional(allSessionSubTabs().at(subTabIndex));
    if (!tab || !subTab || !seeds().contains(seed) || (scene != u"main" && scene != u"menubar")) {
        std::fprintf(stderr, "tessarwind-screenshots: unknown scene, tab, sub-tab or seed\n");
        return 2;
    }

    Clock::setNow(fixedNow());
    AppFixture fixture;
    fixture.startApp();
    TessarwindApp &app = fixture.app();
    UiContext::setApp(&app);
    seeds().value(seed)(app.sessions());
    settle(50); // the mirrors follow one turn later
    app.appState().setSelectedTab(*tab);
    app.appState().setSelectedSessionSubTab(*subTab);

    QQmlEngine engine;
    Ui::prepareEngine(engine);
    const QString path = scene == u"main" ? QStringLiteral("main/MainWindow.qml") : QStringLiteral("main/MenuBarPopup.qml");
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
