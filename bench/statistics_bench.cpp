// The main thread with a long history, as the program has it: the whole
// program (the tests' fixture: a temporary home, the proxy tools' stand-ins,
// the backend stand-in), signed in, the main window shown, with 1,000,
// 10,000 and 20,000 (and, asked for, 50,000) finished history records and
// 2,000 resolved stakes in the local store and the same rows at the backend.
//
// For each size, in the same run, a 1 ms timer on the main thread notes the
// longest the thread was held (no turn of its event loop) in each stretch:
//   launch       the launch's two synchronisations at once (the sign-in's
//                and the one the first showing of the Statistics tab
//                starts), the window on the Sessions tab
//   statistics   the Statistics tab shown (its view model made, the
//                synchronisation its showing starts) and its 1 s tick
//   commitment   the Commitment tab shown (its history list)
//   again        the Statistics tab shown a second time
//   start, end   a session's history record written and then ended, the
//                Statistics tab shown (its tick reads the change)
// and the Statistics tab's steady cost in % of a core. Then the program is
// taken down and launched again on the same store, and the time from its
// start to its window's first frame is compared with the smallest size's.
//
//   statistics_bench [--50k] [seconds of the Statistics tab's tick, default 5]
//
// Times depend on the machine and its load: the figures are reported, with
// each size's cost per record as a ratio to the 1,000-record run's, and the
// goal (no hold above 50 ms at 10,000 records, above 150 ms at 50,000)
// said beside them; nothing here passes or fails on them.
#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "model/Stake.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "services/StatisticsService.h"
#include "support/AppFixture.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/main/ScreenSources.h"
#include "ui/platform/RendererChoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Resolved stakes in the store and at the backend.
constexpr int kStakes = 2000;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for msecs without polling.
void wait(qint64 msecs)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(msecs), &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest gap between two turns of the main thread's event loop while
// it lives, seen by a timer.
class StallWatch final
{
public:
    explicit StallWatch(int intervalMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed() / 1e6);
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    double longestMs() const { return std::max(m_longest, m_since.nsecsElapsed() / 1e6); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

// count finished records of user's, one every eight hours back from now.
QList<SessionHistoryRecord> history(int count, const QString &user)
{
    static const QStringList kTypes {"focus", "pomodoro", "scheduled", "focus"};
    static const QStringList kLists {
        "Social Media", "News", "Games", "Shopping", "Video", "Work", "Chat", "Sports"};
    QList<SessionHistoryRecord> records;
    records.reserve(count);
    const QDateTime now = Clock::now();
    for (int i = 0; i < count; ++i) {
        SessionHistoryRecord r;
        r.id = QStringLiteral("B0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        r.userId = user;
        r.sessionType = kTypes.at(i % kTypes.size());
        r.durationMinutes = 25 + (i * 7) % 95;
        r.startedAt = now.addSecs(-qint64(i) * 8 * 3600 - 3 * 3600);
        r.endedAt = r.startedAt.addSecs(r.durationMinutes * 60);
        r.status = i % 10 == 3 ? QStringLiteral("quit_early")
            : i % 10 == 7      ? QStringLiteral("cancelled")
                               : QStringLiteral("completed");
        r.blocklists = {kLists.at(i % kLists.size()), kLists.at((i / 3) % kLists.size())};
        records.append(r);
    }
    return records;
}

QJsonArray rows(const QList<SessionHistoryRecord> &records)
{
    QJsonArray rows;
    for (const SessionHistoryRecord &r : records) {
        rows.append(QJsonObject {{"id", r.id}, {"user_id", r.userId}, {"session_type", r.sessionType},
            {"started_at", r.startedAt.toUTC().toString(Qt::ISODateWithMs)},
            {"ended_at", r.endedAt->toUTC().toString(Qt::ISODateWithMs)},
            {"duration_minutes", r.durationMinutes}, {"status", r.status},
            {"blocklists", QJsonArray::fromStringList(r.blocklists)}, {"stake_amount_cents", 0},
            {"stake_is_trial", false}});
    }
    return rows;
}

// Waits for the future, running the event loop.
void await(const Future<Nothing> &future)
{
    QEventLoop loop;
    bool done = false;
    const auto over = [&] {
        done = true;
        loop.quit();
    };
    future.then([over](const Nothing &) { over(); }, over);
    if (!done)
        loop.exec();
}

QList<Stake> resolvedStakes(int count, const QString &user)
{
    QList<Stake> stakes;
    const QDateTime now = Clock::now();
    for (int i = 0; i < count; ++i) {
        Stake s;
        s.id = QStringLiteral("c0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        s.userId = user;
        s.amountCents = 100 * (1 + i % 20);
        s.status = i % 3 == 0 ? StakeStatus::Forfeited : StakeStatus::Returned;
        s.isTrial = i % 5 == 0;
        s.createdAt = now.addSecs(-qint64(i) * 24 * 3600 - 7200);
        s.resolvedAt = s.createdAt.addSecs(3600);
        stakes.append(s);
    }
    return stakes;
}

QJsonArray stakeRows(const QList<Stake> &stakes)
{
    QJsonArray rows;
    for (const Stake &s : stakes) {
        rows.append(QJsonObject {{"id", s.id}, {"user_id", s.userId}, {"amount_cents", s.amountCents},
            {"status", s.status.rawValue()}, {"is_trial", s.isTrial},
            {"created_at", s.createdAt.toUTC().toString(Qt::ISODateWithMs)},
            {"resolved_at", s.resolvedAt->toUTC().toString(Qt::ISODateWithMs)}, {"platform", "macos"}});
    }
    return rows;
}

// The longest hold in each stretch.
struct Holds
{
    double launch = 0;
    double statistics = 0;
    double commitment = 0;
    double again = 0;
    double start = 0;
    double end = 0;

    double longest() const { return std::max({launch, statistics, commitment, again, start, end}); }
};

struct Size
{
    int records = 0;
    double launchMs = 0; // the launch's two synchronisations, wall time
    double relaunchMs = 0; // launched again: start to the window's first frame
    Holds holds;
    double statisticsPercent = 0;
};

bool seed(AppFixture &fixture, const QString &table, const QJsonArray &all)
{
    // In parts: the stand-in takes at most a mebibyte a request.
    for (qsizetype first = 0; first < all.size(); first += 1000) {
        QJsonArray part;
        for (qsizetype i = first; i < std::min(all.size(), first + 1000); ++i)
            part.append(all.at(i));
        const auto seeded = fixture.standin().service("POST", QStringLiteral("rows/") + table, part);
        if (seeded.status < 200 || seeded.status >= 300) {
            std::fprintf(stderr, "statistics_bench: the backend's %s were not seeded: %d %s\n",
                qPrintable(table), seeded.status, seeded.body.left(300).constData());
            return false;
        }
    }
    return true;
}

// The program's main window, made in engine; null (the reason said) when
// it cannot be made.
std::unique_ptr<QObject> mainWindow(QQmlEngine &engine)
{
    Ui::prepareEngine(engine);
    QQmlComponent component(&engine, ScreenSources::moduleFile(QStringLiteral("main/MainWindow.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!qobject_cast<QQuickWindow *>(root.get())) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    return root;
}

// Runs the event loop until the tab's showing has settled: its
// synchronisation answered and merged, and a tick or two after.
void settle(TessarwindApp &app)
{
    wait(300);
    await(app.statistics().syncFromBackend());
    await(app.statistics().remoteWrites().whenIdle());
    wait(1500);
}

bool measureSize(Size &size, int seconds)
{
    AppFixture fixture;
    if (!fixture.startBackend()) {
        std::fprintf(stderr, "statistics_bench: the backend stand-in did not start\n");
        return false;
    }
    fixture.startApp();
    TessarwindApp &app = fixture.app();
    UiContext::setApp(&app);
    const QString user = fixture.signIn();
    if (user.isEmpty()) {
        std::fprintf(stderr, "statistics_bench: no sign-in\n");
        return false;
    }
    // The sign-in's own synchronisation finds nothing yet.
    await(app.statistics().syncFromBackend());

    // The backend first: a synchronisation still under way while the rows
    // are sent would otherwise send it the local records itself.
    const QList<SessionHistoryRecord> records = history(size.records, user);
    if (!seed(fixture, QStringLiteral("session_history"), rows(records))
        || !seed(fixture, QStringLiteral("stakes"), stakeRows(resolvedStakes(kStakes, user))))
        return false;
    app.storage().saveSessionHistory(records);
    // The store as a launch finds it: what the backend holds is in.
    await(app.statistics().syncFromBackend());
    await(app.statistics().remoteWrites().whenIdle());

    app.appState().setSelectedTab(TabSelection::Sessions);
    QQmlEngine engine;
    std::unique_ptr<QObject> root = mainWindow(engine);
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window)
        return false;
    window->show();
    wait(1500);

    std::fprintf(stderr, "statistics_bench: %d records: launch\n", size.records);
    {
        StallWatch watch(1);
        QElapsedTimer timer;
        timer.start();
        const Future<Nothing> first = app.statistics().syncFromBackend();
        const Future<Nothing> second = app.statistics().syncFromBackend();
        await(first);
        await(second);
        size.launchMs = timer.nsecsElapsed() / 1e6;
        size.holds.launch = watch.longestMs();
        await(app.statistics().remoteWrites().whenIdle());
    }

    std::fprintf(stderr, "statistics_bench: %d records: Statistics tab\n", size.records);
    {
        StallWatch watch(1);
        app.appState().setSelectedTab(TabSelection::Statistics);
        settle(app);
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        wait(qint64(seconds) * 1000);
        size.statisticsPercent = 100.0 * (cpuSeconds() - before) / (double(wall.elapsed()) / 1000);
        size.holds.statistics = watch.longestMs();
    }

    std::fprintf(stderr, "statistics_bench: %d records: Commitment tab\n", size.records);
    {
        StallWatch watch(1);
        app.appState().setSelectedTab(TabSelection::Commitment);
        wait(1500);
        size.holds.commitment = watch.longestMs();
    }

    {
        StallWatch watch(1);
        app.appState().setSelectedTab(TabSelection::Statistics);
        settle(app);
        size.holds.again = watch.longestMs();
    }

    std::fprintf(stderr, "statistics_bench: %d records: a session's start and end\n", size.records);
    std::optional<QString> id;
    {
        StallWatch watch(1);
        id = app.statistics().createHistoryRecord(
            QStringLiteral("focus"), 25, {QStringLiteral("Work")}, 500, false);
        wait(1500);
        size.holds.start = watch.longestMs();
    }
    if (id) {
        StallWatch watch(1);
        app.statistics().recordSessionEnd(*id, QStringLiteral("completed"));
        wait(1500);
        size.holds.end = watch.longestMs();
    }
    await(app.statistics().remoteWrites().whenIdle());

    root.reset();
    UiContext::setApp(nullptr);
    fixture.stopApp();

    // Launched again on this store, signed in: from the program's start to
    // its window's first frame, with an engine of its own as at a launch.
    std::fprintf(stderr, "statistics_bench: %d records: launched again\n", size.records);
    {
        QElapsedTimer timer;
        timer.start();
        fixture.startApp();
        UiContext::setApp(&fixture.app());
        QQmlEngine launched;
        std::unique_ptr<QObject> shown = mainWindow(launched);
        auto *first = qobject_cast<QQuickWindow *>(shown.get());
        if (!first)
            return false;
        QEventLoop framed;
        QObject::connect(first, &QQuickWindow::frameSwapped, &framed, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(30), &framed, &QEventLoop::quit);
        first->show();
        framed.exec();
        size.relaunchMs = timer.nsecsElapsed() / 1e6;
        // The launch's synchronisations end before the program does.
        settle(fixture.app());
        shown.reset();
        UiContext::setApp(nullptr);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const bool fifty = arguments.removeAll(QStringLiteral("--50k")) > 0;
    const int seconds = arguments.isEmpty() ? 5 : std::max(1, arguments.first().toInt());
    RendererChoice::apply();

    QList<Size> sizes;
    for (const int records : {1000, 10000, 20000, 50000}) {
        if (records < 50000 || fifty)
            sizes.append(Size {records, 0, 0, {}, 0});
    }
    for (Size &size : sizes) {
        if (!measureSize(size, seconds))
            return 2;
    }

    std::printf("platform %s, %d resolved stakes, the Statistics tab's tick over %d s\n\n",
        qPrintable(QApplication::platformName()), kStakes, seconds);
    std::printf("Longest hold of the main thread, ms\n\n| records | launch (two syncs) | Statistics "
                "tab | Commitment tab | Statistics again | session start | session end | longest |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const Size &s : sizes) {
        const Holds &h = s.holds;
        std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", s.records, h.launch,
            h.statistics, h.commitment, h.again, h.start, h.end, h.longest());
    }
    const Size &base = sizes.first();
    const auto perRecord = [&base](double value, double baseValue, int records) {
        return baseValue > 0 ? (value / records) / (baseValue / base.records) : 0.0;
    };
    std::printf("\nPer record, as a ratio to the %d-record run's (1 grows with the records, "
                "%d/%d = 0.1 at 10,000 costs the same whatever the size)\n\n"
                "| records | launch, ms | launch per record | longest hold per record | Statistics tab, "
                "%% of a core |\n|---|---|---|---|---|\n",
        base.records, base.records, 10000);
    for (const Size &s : sizes) {
        std::printf("| %d | %.0f | %.2f | %.2f | %.2f |\n", s.records, s.launchMs,
            perRecord(s.launchMs, base.launchMs, s.records),
            perRecord(s.holds.longest(), base.holds.longest(), s.records), s.statisticsPercent);
    }
    std::printf("\nLaunched again on the store, signed in: start to the window's first frame, and as a "
                "ratio to the %d-record launch's (1: as fast)\n\n| records | ms | ratio |\n|---|---|---|\n",
        base.records);
    for (const Size &s : sizes) {
        std::printf("| %d | %.0f | %.2f |\n", s.records, s.relaunchMs,
            base.relaunchMs > 0 ? s.relaunchMs / base.relaunchMs : 0.0);
    }
    std::printf("\nGoal: no hold above 50 ms at 10,000 records, above 150 ms at 50,000.\n");
    for (const Size &s : sizes) {
        const double goal = s.records <= 10000 ? 50 : s.records >= 50000 ? 150 : 0;
        if (goal > 0)
            std::printf(
                "  %d records: longest hold %.1f ms (goal %.0f ms)\n", s.records, s.holds.longest(), goal);
    }
    return 0;
}
