// The main window's CPU cost while sessions run: the whole program (as the
// application builds it, in a temporary home, with the proxy tools'
// stand-ins) shows its main window (offscreen unless QT_QPA_PLATFORM or a
// display says otherwise; the renderer is Qt Quick's choice, or
// QT_QUICK_BACKEND's), and the process's CPU time is read over a stretch of
// wall time in each of these states, one after the other in the same run:
//
//   idle        the Sessions tab with no session (the peer)
//   focus       a focus session and a pomodoro running, Sessions tab, Focus
//   pomodoro    the same sessions, the Pomodoro sub-tab
//   scrolled    the same, Focus sub-tab with the window so short that the
//               running session's card lies below the visible area
//   statistics  the same sessions, the Statistics tab
//   waiting     signed in, the Commitment tab while the card set-up waits
//               for its page ("Opening Stripe..." and its indicator)
//
//   ui_idle_cpu [seconds per state, default 60]
//
// The renderer is the program's own choice (RendererChoice: Qt Quick's
// software renderer where OpenGL rasterises on the CPU), or the one
// QT_QUICK_BACKEND or QSG_RHI_BACKEND names.
//
// It prints each state's CPU time as a percentage of one core, the frames the
// window drew per second, the busiest threads, and exits 1 when a state costs
// more than 1% of a core above the idle peer.
#include "app/AppState.h"
#include "app/TabSelection.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "support/FakeUrlOpener.h"
#include "ui/Ui.h"
#include "ui/UiContext.h"
#include "ui/main/ScreenSources.h"
#include "ui/platform/RendererChoice.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each thread's name and CPU ticks (user + system) from /proc/self/task.
QMap<QString, qint64> threadTicks()
{
    QMap<QString, qint64> ticks;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        const qsizetype open = line.indexOf(u'('), close = line.lastIndexOf(u')');
        if (open < 0 || close < open)
            continue;
        const QStringList fields = line.mid(close + 2).split(u' ');
        if (fields.size() < 13)
            continue;
        // After the name: state (0) … utime (11), stime (12).
        ticks[line.mid(open + 1, close - open - 1) + u'/' + tid]
            = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    }
    return ticks;
}

// Runs the event loop for msecs without polling.
void wait(qint64 msecs)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(msecs), &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figure
{
    QString state;
    double percent = 0;
    double framesPerSecond = 0;
    QString busiest;
};

Figure measure(QQuickWindow &window, const QString &state, int seconds)
{
    wait(2000); // the change of screen settles first
    std::atomic<int> frames = 0;
    // Emitted on the render thread where there is one.
    const QMetaObject::Connection counting = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::DirectConnection);
    const QMap<QString, qint64> ticksBefore = threadTicks();
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    wait(qint64(seconds) * 1000);
    const double used = cpuSeconds() - before;
    const double elapsed = double(wall.elapsed()) / 1000;
    const QMap<QString, qint64> ticksAfter = threadTicks();
    QObject::disconnect(counting);

    QList<std::pair<qint64, QString>> threads;
    for (auto it = ticksAfter.cbegin(); it != ticksAfter.cend(); ++it)
        threads.append({it.value() - ticksBefore.value(it.key()), it.key()});
    std::sort(threads.begin(), threads.end(), std::greater<>());
    const double tick = double(sysconf(_SC_CLK_TCK));
    QStringList busiest;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, threads.size()); ++i) {
        if (threads.at(i).first > 0)
            busiest.append(QStringLiteral("%1 %2%")
                               .arg(threads.at(i).second)
                               .arg(100.0 * double(threads.at(i).first) / tick / elapsed, 0, 'f', 2));
    }
    return {state, 100.0 * used / elapsed, double(frames) / elapsed, busiest.join(QStringLiteral(", "))};
}

FocusSession runningFocus()
{
    FocusSession s;
    s.id = newId();
    s.blocklists = {QStringLiteral("Social Media")};
    s.durationMinutes = 120;
    s.startedAt = Clock::now();
    s.expiresAt = s.startedAt.addSecs(120 * 60);
    return s;
}

PomodoroSession runningPomodoro()
{
    PomodoroSession s;
    s.id = newId();
    s.blocklists = {QStringLiteral("Games")};
    s.workTimeMinutes = 60;
    s.breakTimeMinutes = 5;
    s.totalCycles = 4;
    s.startTime = Clock::now();
    s.currentPhaseStartTime = s.startTime;
    s.currentPhaseEndTime = s.startTime.addSecs(60 * 60);
    return s;
}

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 60;

    RendererChoice::apply();
    AppFixture fixture;
    // The stand-in backend, for the card set-up's state (signed in last).
    const bool backend = fixture.startBackend();
    fixture.startApp();
    TessarwindApp &app = fixture.app();
    UiContext::setApp(&app);
    app.appState().setSelectedTab(TabSelection::Sessions);
    app.appState().setSelectedSessionSubTab(SessionSubTab::Focus);

    QQmlEngine engine;
    Ui::prepareEngine(engine);
    QQmlComponent component(&engine, ScreenSources::moduleFile(QStringLiteral("main/MainWindow.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 2;
    }
    window->show();
    const int height = window->height();
    wait(1000);
    const QSGRendererInterface::GraphicsApi api = window->rendererInterface()->graphicsApi();
    const QString renderer = api == QSGRendererInterface::Software ? QStringLiteral("software")
        : api == QSGRendererInterface::OpenGL                      ? QStringLiteral("OpenGL")
                                                                   : QStringLiteral("other");
    std::printf("platform %s, %s renderer, %d s per state\n", qPrintable(QApplication::platformName()),
        qPrintable(renderer), seconds);

    QList<Figure> figures;
    auto run = [&](const QString &state) {
        std::fprintf(stderr, "ui_idle_cpu: measuring %s\n", qPrintable(state));
        figures.append(measure(*window, state, seconds));
    };
    run(QStringLiteral("idle"));

    app.sessions().addSession(runningFocus());
    app.sessions().addSession(runningPomodoro());
    run(QStringLiteral("focus"));
    app.appState().setSelectedSessionSubTab(SessionSubTab::Pomodoro);
    run(QStringLiteral("pomodoro"));
    app.appState().setSelectedSessionSubTab(SessionSubTab::Focus);
    window->resize(window->width(), 300);
    run(QStringLiteral("scrolled"));
    window->resize(window->width(), height);
    app.appState().setSelectedTab(TabSelection::Statistics);
    run(QStringLiteral("statistics"));

    // The card set-up waiting on a page that never calls back.
    FakeUrlOpener browser;
    app.setUrlOpener(&browser);
    if (backend && !fixture.signIn().isEmpty()) {
        app.appState().setSelectedTab(TabSelection::Commitment);
        QQuickItem *button = nullptr;
        for (int tries = 0; tries < 100 && !(button && button->isVisible()); ++tries) {
            wait(100);
            button = findItem(window->contentItem(), QStringLiteral("addCardButton"));
        }
        if (button && button->isVisible()) {
            QMetaObject::invokeMethod(button, "clicked");
            run(QStringLiteral("waiting"));
            if (browser.opened.isEmpty())
                std::fprintf(stderr, "ui_idle_cpu: the set-up page was not opened\n");
        } else {
            std::fprintf(stderr, "ui_idle_cpu: no \"Add Card via Stripe\" button; waiting not measured\n");
        }
    } else {
        std::fprintf(stderr, "ui_idle_cpu: no backend stand-in; waiting not measured\n");
    }

    const double idle = figures.first().percent;
    bool met = true;
    std::printf(
        "| state | CPU, %% of one core | above idle | frames/s | busiest threads |\n|---|---|---|---|---|\n");
    for (const Figure &f : figures) {
        const double above = f.percent - idle;
        if (above > 1.0)
            met = false;
        std::printf("| %s | %.2f | %+.2f | %.1f | %s |\n", qPrintable(f.state), f.percent, above,
            f.framesPerSecond, qPrintable(f.busiest));
    }
    std::printf("target: every state ≤ idle + 1%% of a core: %s\n", met ? "met" : "missed");

    root.reset();
    app.setUrlOpener(nullptr);
    UiContext::setApp(nullptr);
    return met ? 0 : 1;
}
