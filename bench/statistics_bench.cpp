// The main thread with a long history, along the paths a user takes: the
// whole program (the tests' fixture: a temporary home, the proxy tools'
// stand-ins, the backend stand-in), the main window shown, with 1,000,
// 10,000 and 50,000 finished history records (or the sizes given) and 2,000
// resolved stakes in the local store and, signed in, the same rows at the
// backend.
//
// For each size, in the same run, a 1 ms timer on the main thread notes the
// longest the thread was held (no turn of its event loop) in each path:
//   Statistics first, signed out
//                signed out, the program launched on the store, its window
//                on the Sessions tab, and the Statistics tab shown a moment
//                later, before anything else counted the history
//   launch       signed in, the launch's two synchronisations at once (the
//                sign-in's and the one the first showing of the Statistics
//                tab starts), the window on the Sessions tab
//   Statistics   the Statistics tab shown (its view model made, the
//                synchronisation its showing starts) and its 1 s tick
//   Commitment   the Commitment tab shown (its history list), and shown
//                again after the Sessions tab, nothing changed between
//   again        the Statistics tab shown a second time
//   sync of 10,000 new
//                another device's 10,000 records reach the backend and a
//                synchronisation brings them in, the Statistics tab shown
//   start, end   a focus session started through the Sessions tab's form
//                and ended early (its history record, its saved session
//                list), quiet, and again with a disk writer beside (a thread
//                writing and syncing 4 MiB blocks to the store's disk)
// and the Statistics tab's steady cost in % of a core. Before the first size
// every tab is shown once, unmeasured, in a program of its own: the first
// making of a screen in the process (its QML types, Qt Charts) would weigh on
// the first size alone. Then the program is
// taken down and launched again on the same store, and the time from its
// start to its window's first frame is compared with the smallest size's.
//
//   statistics_bench [--sizes 1000,10000,50000] [--disk-writer]
//                    [seconds of the Statistics tab's tick, default 5]
//
// --disk-writer keeps the disk writer going through every path.
//
// Times depend on the machine and its load: each path's hold is reported,
// and as a ratio to the smallest size's, with the goal (no hold above 50 ms
// at 10,000 records, above 150 ms at 50,000) said beside them; nothing here
// passes or fails on them.
#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/FocusSession.h"
#include "model/Stake.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "services/StatisticsService.h"
#include "support/AppFixture.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/main/FocusSessionForm.h"
#include "ui/main/ScreenSources.h"
#include "ui/platform/RendererChoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Another writer on the disk the store is on, as a build or a download
// beside the program: blocks of 4 MiB written and synced to a file in
// folder, over and over, until it goes.
class DiskWriter final
{
public:
    explicit DiskWriter(const QString &folder)
        : m_path((folder + QStringLiteral("/disk-writer.bin")).toStdString())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~DiskWriter()
    {
        m_stop = true;
        m_thread.join();
        ::unlink(m_path.c_str());
    }
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

private:
    void run()
    {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        std::vector<char> block(4 << 20, 'x');
        off_t at = 0;
        while (!m_stop) {
            // 256 MiB at most: then over again from the start.
            if (::pwrite(fd, block.data(), block.size(), at) < 0)
                break;
            ::fdatasync(fd);
            at = (at + off_t(block.size())) % (off_t(256) << 20);
        }
        ::close(fd);
    }

    const std::string m_path;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// count finished records of user's, one every eight hours back from now
// (offset hours earlier), their ids starting with prefix.
QList<SessionHistoryRecord> history(
    int count, const QString &user, const QString &prefix = QStringLiteral("B"), int offsetHours = 0)
{
    static const QStringList kTypes {"focus", "pomodoro", "scheduled", "focus"};
    static const QStringList kLists {
        "Social Media", "News", "Games", "Shopping", "Video", "Work", "Chat", "Sports"};
    QList<SessionHistoryRecord> records;
    records.reserve(count);
    const QDateTime now = Clock::now();
    for (int i = 0; i < count; ++i) {
        SessionHistoryRecord r;
        r.id = prefix + QStringLiteral("0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        r.userId = user;
        r.sessionType = kTypes.at(i % kTypes.size());
        r.durationMinutes = 25 + (i * 7) % 95;
        r.startedAt = now.addSecs(-qint64(i) * 8 * 3600 - qint64(3 + offsetHours) * 3600);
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
            {"resolved_at", s.resolvedAt->toUTC().toString(Qt::ISODateWithMs)}, {"platform", "mac"}});
    }
    return rows;
}

// The longest hold in each stretch.
struct Holds
{
    double signedOut = 0;
    double launch = 0;
    double statistics = 0;
    double commitment = 0;
    double commitmentAgain = 0;
    double again = 0;
    double newRecords = 0;
    double startEnd = 0;
    double startEndWriter = 0;
};

// A path a user takes, and where its longest hold is kept.
struct Path
{
    const char *name;
    double Holds::*hold;
};

constexpr Path kPaths[] = {
    {"Statistics first, signed out", &Holds::signedOut},
    {"launch (two syncs)", &Holds::launch},
    {"Statistics tab", &Holds::statistics},
    {"Commitment tab", &Holds::commitment},
    {"Commitment again", &Holds::commitmentAgain},
    {"Statistics again", &Holds::again},
    {"sync of 10,000 new", &Holds::newRecords},
    {"session start, end", &Holds::startEnd},
    {"start, end, disk writer", &Holds::startEndWriter},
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
    // In parts: the stand-in takes at most a mebibyte a request, and a
    // part must be in within the request's 30 s on a loaded machine.
    constexpr qsizetype kPart = 250;
    for (qsizetype first = 0; first < all.size(); first += kPart) {
        QJsonArray part;
        for (qsizetype i = first; i < std::min(all.size(), first + kPart); ++i)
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

// The main window, shown; nullptr when it could not be made.
std::unique_ptr<QObject> shownMainWindow(QQmlEngine &engine)
{
    std::unique_ptr<QObject> root = mainWindow(engine);
    if (root)
        qobject_cast<QQuickWindow *>(root.get())->show();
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

// A session started through the focus form, as the Sessions tab starts
// one, and ended early a second later: the longest hold of the two.
double startAndEnd(TessarwindApp &app)
{
    double longest = 0;
    FocusSessionForm form(app.appState());
    {
        StallWatch watch(1);
        form.start();
        wait(1000);
        longest = watch.longestMs();
    }
    const QList<FocusSession> running = app.sessions().activeSessions();
    if (!running.isEmpty()) {
        StallWatch watch(1);
        app.appState().endFocusSession(running.constLast().id);
        wait(1000);
        longest = std::max(longest, watch.longestMs());
    }
    return longest;
}

// The store's folder, where the disk writer writes.
QString storeFolder(const AppFixture &fixture)
{
    return QFileInfo(fixture.storePath()).absolutePath();
}

// Signed out, the store holding the history: the program launched, its
// window on the Sessions tab, and the Statistics tab shown a moment later,
// before anything else counted the history.
bool measureSignedOut(Size &size)
{
    AppFixture fixture;
    fixture.buildApp();
    TessarwindApp &app = fixture.app();
    const QString local = QStringLiteral("local");
    app.storage().saveSessionHistory(history(size.records, local));
    app.storage().saveStakes(resolvedStakes(kStakes, local));
    fixture.startApp();
    UiContext::setApp(&app);
    app.appState().setSelectedTab(TabSelection::Sessions);
    QQmlEngine engine;
    std::unique_ptr<QObject> root = shownMainWindow(engine);
    if (!root)
        return false;
    wait(1500);

    std::fprintf(stderr, "statistics_bench: %d records: Statistics tab, signed out\n", size.records);
    {
        StallWatch watch(1);
        app.appState().setSelectedTab(TabSelection::Statistics);
        wait(1500);
        size.holds.signedOut = watch.longestMs();
    }
    root.reset();
    UiContext::setApp(nullptr);
    return true;
}

// Each tab shown once in a program of its own, unmeasured: what a process
// does once whatever the history (loading the screens' QML types, Qt Charts
// among them) is not counted in the first size's holds.
bool warmUp()
{
    AppFixture fixture;
    fixture.startApp();
    UiContext::setApp(&fixture.app());
    QQmlEngine engine;
    std::unique_ptr<QObject> root = shownMainWindow(engine);
    if (!root)
        return false;
    for (const TabSelection tab : {TabSelection::Sessions, TabSelection::Blocklists, TabSelection::Statistics,
             TabSelection::Commitment, TabSelection::Sessions}) {
        fixture.app().appState().setSelectedTab(tab);
        wait(300);
    }
    root.reset();
    UiContext::setApp(nullptr);
    return true;
}

bool measureSize(Size &size, int seconds, bool diskWriter)
{
    if (!measureSignedOut(size))
        return false;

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

    // Asked for, another writer on the disk through every path below.
    std::unique_ptr<DiskWriter> writer;
    if (diskWriter)
        writer = std::make_unique<DiskWriter>(storeFolder(fixture));

    app.appState().setSelectedTab(TabSelection::Sessions);
    QQmlEngine engine;
    std::unique_ptr<QObject> root = shownMainWindow(engine);
    if (!root)
        return false;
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

    std::fprintf(stderr, "statistics_bench: %d records: Commitment tab, twice\n", size.records);
    {
        StallWatch watch(1);
        app.appState().setSelectedTab(TabSelection::Commitment);
        wait(1500);
        size.holds.commitment = watch.longestMs();
    }
    app.appState().setSelectedTab(TabSelection::Sessions);
    wait(500);
    {
        StallWatch watch(1);
        app.appState().setSelectedTab(TabSelection::Commitment);
        wait(1500);
        size.holds.commitmentAgain = watch.longestMs();
    }

    {
        StallWatch watch(1);
        app.appState().setSelectedTab(TabSelection::Statistics);
        settle(app);
        size.holds.again = watch.longestMs();
    }

    // Another device's 10,000 sessions reach the backend, and a
    // synchronisation brings them in, the Statistics tab shown.
    std::fprintf(stderr, "statistics_bench: %d records: a sync of 10,000 new\n", size.records);
    if (!seed(fixture, QStringLiteral("session_history"), rows(history(10000, user, QStringLiteral("D"), 4))))
        return false;
    {
        StallWatch watch(1);
        await(app.statistics().syncFromBackend());
        wait(1500);
        size.holds.newRecords = watch.longestMs();
    }
    await(app.statistics().remoteWrites().whenIdle());

    std::fprintf(stderr, "statistics_bench: %d records: a session's start and end\n", size.records);
    size.holds.startEnd = startAndEnd(app);
    await(app.statistics().remoteWrites().whenIdle());
    {
        std::unique_ptr<DiskWriter> beside
            = writer ? nullptr : std::make_unique<DiskWriter>(storeFolder(fixture));
        wait(500);
        size.holds.startEndWriter = startAndEnd(app);
    }
    await(app.statistics().remoteWrites().whenIdle());
    writer.reset();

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
    const bool diskWriter = arguments.removeAll(QStringLiteral("--disk-writer")) > 0;
    QList<int> counts {1000, 10000, 50000};
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--sizes"));
        at >= 0 && at + 1 < arguments.size()) {
        counts.clear();
        for (const QString &count : arguments.at(at + 1).split(QLatin1Char(',')))
            counts.append(std::max(1, count.toInt()));
        arguments.remove(at, 2);
    }
    const int seconds = arguments.isEmpty() ? 5 : std::max(1, arguments.first().toInt());
    RendererChoice::apply();

    QList<Size> sizes;
    for (const int records : counts)
        sizes.append(Size {records, 0, 0, {}, 0});
    if (!warmUp())
        return 2;
    for (Size &size : sizes) {
        if (!measureSize(size, seconds, diskWriter))
            return 2;
    }

    std::printf("platform %s, %d resolved stakes, the Statistics tab's tick over %d s, %s\n\n",
        qPrintable(QApplication::platformName()), kStakes, seconds,
        diskWriter ? "a disk writer beside throughout" : "no disk writer but in its own path");
    std::printf("Longest hold of the main thread, ms\n\n| path |");
    for (const Size &s : sizes)
        std::printf(" %d |", s.records);
    std::printf("\n|---|");
    for (qsizetype i = 0; i < sizes.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    for (const Path &path : kPaths) {
        std::printf("| %s |", path.name);
        for (const Size &s : sizes)
            std::printf(" %.1f |", s.holds.*path.hold);
        std::printf("\n");
    }
    const Size &base = sizes.first();
    std::printf("\nAs a ratio to the %d-record run's (1: the same; 10 at 10,000 grows with the records)\n\n"
                "| path |",
        base.records);
    for (const Size &s : sizes)
        std::printf(" %d |", s.records);
    std::printf("\n|---|");
    for (qsizetype i = 0; i < sizes.size(); ++i)
        std::printf("---|");
    std::printf("\n");
    for (const Path &path : kPaths) {
        std::printf("| %s |", path.name);
        for (const Size &s : sizes) {
            const double baseHold = base.holds.*path.hold;
            std::printf(" %.2f |", baseHold > 0 ? s.holds.*path.hold / baseHold : 0.0);
        }
        std::printf("\n");
    }
    std::printf("\nThe launch's two synchronisations (wall time), the Statistics tab's tick, and the "
                "program launched again on the store (start to its window's first frame)\n\n"
                "| records | launch, ms | Statistics tab, %% of a core | launched again, ms | ratio |\n"
                "|---|---|---|---|---|\n");
    for (const Size &s : sizes) {
        std::printf("| %d | %.0f | %.2f | %.0f | %.2f |\n", s.records, s.launchMs, s.statisticsPercent,
            s.relaunchMs, base.relaunchMs > 0 ? s.relaunchMs / base.relaunchMs : 0.0);
    }
    std::printf("\nGoal: no hold above 50 ms at 10,000 records, above 150 ms at 50,000.\n");
    return 0;
}
