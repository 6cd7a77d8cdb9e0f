// The Statistics tab and the history synchronisation with a long history:
// the whole program (the tests' fixture: a temporary home, the proxy tools'
// stand-ins, the backend stand-in), signed in, with 1,000, 10,000 and 20,000
// finished history records in the local store and the same rows at the
// backend (a few sessions a day for some years).
//
// For each size, in the same run:
//   sync        syncFromBackend() three times: its whole time, and the
//               longest the main thread was held while it ran (a 1 ms
//               timer's longest gap)
//   sessions    the main window on the Sessions tab: the process's CPU time
//               over a stretch of wall time (the peer)
//   statistics  the same window on the Statistics tab, once the
//               synchronisation its showing starts is over
//
//   statistics_bench [seconds per tab, default 10]
//
// Targets, printed with the figures; it exits 1 when one is missed:
//   - at 10,000 records the Statistics tab costs at most 1% of a core more
//     than the Sessions tab;
//   - at 10,000 records no stretch of a synchronisation holds the main
//     thread longer than the longest it holds it at 1,000 records, or a
//     frame (1/60 s), whichever is longer;
//   - a synchronisation's time per record at 20,000 is at most 1.5 times
//     its time per record at 1,000 (it grows with the rows, not their
//     square).
#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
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

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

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

struct Sync
{
    double totalMs = 0;
    double longestStallMs = 0;
};

Sync measureSync(StatisticsService &statistics)
{
    QList<double> totals;
    double stall = 0;
    for (int round = 0; round < 3; ++round) {
        StallWatch watch(1);
        QElapsedTimer timer;
        timer.start();
        await(statistics.syncFromBackend());
        totals.append(timer.nsecsElapsed() / 1e6);
        stall = std::max(stall, watch.longestMs());
        await(statistics.remoteWrites().whenIdle());
    }
    std::sort(totals.begin(), totals.end());
    return {totals.at(1), stall};
}

struct Tab
{
    double percent = 0;
    double longestStallMs = 0;
};

Tab measureTab(int seconds)
{
    // Coarser than the sync's: its own turns cost less.
    StallWatch watch(10);
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    wait(qint64(seconds) * 1000);
    // The watch's own turns cost the same in both tabs.
    return {100.0 * (cpuSeconds() - before) / (double(wall.elapsed()) / 1000), watch.longestMs()};
}

struct Size
{
    int records = 0;
    Sync sync;
    Tab sessions;
    Tab statistics;
};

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
    // In parts: the stand-in takes at most a mebibyte a request.
    for (qsizetype first = 0; first < records.size(); first += 1000) {
        const auto seeded
            = fixture.standin().service("POST", "rows/session_history", rows(records.mid(first, 1000)));
        if (seeded.status < 200 || seeded.status >= 300) {
            std::fprintf(stderr, "statistics_bench: the backend rows were not seeded: %d %s\n", seeded.status,
                seeded.body.left(300).constData());
            return false;
        }
    }
    app.storage().saveSessionHistory(records);
    std::fprintf(stderr, "statistics_bench: %d records: sync\n", size.records);
    size.sync = measureSync(app.statistics());

    app.appState().setSelectedTab(TabSelection::Sessions);
    QQmlEngine engine;
    Ui::prepareEngine(engine);
    QQmlComponent component(&engine, ScreenSources::moduleFile(QStringLiteral("main/MainWindow.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    window->show();
    wait(2000);
    std::fprintf(stderr, "statistics_bench: %d records: Sessions tab\n", size.records);
    size.sessions = measureTab(seconds);

    app.appState().setSelectedTab(TabSelection::Statistics);
    // The showing's own synchronisation ends before the tab is measured.
    wait(500);
    await(app.statistics().syncFromBackend());
    await(app.statistics().remoteWrites().whenIdle());
    wait(1000);
    std::fprintf(stderr, "statistics_bench: %d records: Statistics tab\n", size.records);
    size.statistics = measureTab(seconds);

    root.reset();
    UiContext::setApp(nullptr);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    RendererChoice::apply();

    QList<Size> sizes;
    for (const int records : {1000, 10000, 20000})
        sizes.append(Size {records, {}, {}, {}});
    for (Size &size : sizes) {
        if (!measureSize(size, seconds))
            return 2;
    }

    std::printf("platform %s, %d s per tab\n\n", qPrintable(QApplication::platformName()), seconds);
    std::printf("| records | sync, ms | sync, µs per record | sync, longest hold of the main thread, ms | "
                "Sessions tab, %% of a core | Statistics tab, %% of a core | above Sessions | "
                "Statistics tab, longest hold, ms |\n|---|---|---|---|---|---|---|---|\n");
    for (const Size &s : sizes) {
        std::printf("| %d | %.0f | %.1f | %.1f | %.2f | %.2f | %+.2f | %.1f |\n", s.records, s.sync.totalMs,
            1000.0 * s.sync.totalMs / s.records, s.sync.longestStallMs, s.sessions.percent,
            s.statistics.percent, s.statistics.percent - s.sessions.percent, s.statistics.longestStallMs);
    }

    const Size &small = sizes.at(0), &ten = sizes.at(1), &large = sizes.at(2);
    const double above = ten.statistics.percent - ten.sessions.percent;
    const double holdBound = std::max(small.sync.longestStallMs, kFrameMs);
    const double perRecord = (large.sync.totalMs / large.records) / (small.sync.totalMs / small.records);
    const bool tabMet = above <= 1.0;
    const bool holdMet = ten.sync.longestStallMs <= holdBound;
    const bool scaleMet = perRecord <= 1.5;
    std::printf("\nStatistics tab above Sessions tab at 10,000: %+.2f%% of a core (target ≤ 1): %s\n", above,
        tabMet ? "met" : "missed");
    std::printf("longest hold of a sync at 10,000: %.1f ms, at 1,000: %.1f ms (target ≤ %.1f ms): %s\n",
        ten.sync.longestStallMs, small.sync.longestStallMs, holdBound, holdMet ? "met" : "missed");
    std::printf("sync time per record, 20,000 / 1,000: %.2f (target ≤ 1.5): %s\n", perRecord,
        scaleMet ? "met" : "missed");
    return tabMet && holdMet && scaleMet ? 0 : 1;
}
