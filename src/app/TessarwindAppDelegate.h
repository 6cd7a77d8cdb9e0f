#pragma once

#include <QObject>

#include <functional>

class AlertPresenter;
class AppState;
class BlockingService;
class QuitSignals;
class SessionManager;

// Decides whether the program may quit and cleans up on the way out. Every
// way to quit (the window's and the tray's Quit, Ctrl+Q) asks through
// requestQuit(); a signal from the system (log-out, shut-down, kill) quits
// without asking. Either way the running sessions end as quit early with
// their stakes forfeited, the proxy settings are put back once, and the
// backend work that started is given a few seconds to be answered.
class TessarwindAppDelegate final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TessarwindAppDelegate)

public:
    enum class TerminateReply
    {
        Now,
        Cancel,
    };

    TessarwindAppDelegate(SessionManager &sessions, BlockingService &blocking, AlertPresenter &alerts,
        QObject *parent = nullptr);
    ~TessarwindAppDelegate() override;

    // The published state whose sessions a quit ends and whose backend work
    // it waits for: set by the root once it exists, cleared before it ends.
    void setAppState(AppState *state) { m_state = state; }

    // Asks while sessions run; on confirmation ends them and restores the
    // proxy settings.
    TerminateReply confirmTermination();
    // At exit: the proxy clean-up, once per process.
    void applicationWillTerminate() { cleanupProxyOnce(); }
    void cleanupProxyOnce();
    bool didCleanupProxy() const { return m_didCleanupProxy; }

    // The quit action: asks, and when allowed ends the event loop after the
    // backend work it started was answered (or the wait ran out).
    void requestQuit();
    // Log-out, shut-down and kill: ends as if "Quit Anyway" had been chosen.
    void terminateWithoutAsking();

    // The program's start-up: from here on the signals end the program as
    // terminateWithoutAsking() does. Until finishStartUp() there is no event
    // loop to end and the program is half built, so a quit that comes
    // meanwhile closes the alerts (the force-quit notice at launch) and is
    // held until then.
    void quitOnSignals(QuitSignals &source);
    // The start-up is over: a quit held meanwhile goes ahead now. False when
    // the program has quit and its event loop must not run.
    bool finishStartUp();

    // The user started the program again while it runs (from the desktop's
    // launcher or the command line): the main window is wanted, made again
    // and brought forward, as "Open Tessarwind" does. Where the desktop has no
    // tray this is the way back to a closed window.
    void reopen() { emit reopenRequested(); }

    // How the event loop is ended (tests replace it).
    void setQuitFunction(std::function<void()> quit) { m_quit = std::move(quit); }
    bool isQuitting() const { return m_quitting; }

signals:
    void reopenRequested();

private:
    void endRunningSessions();
    void finishQuit();

    SessionManager &m_sessions;
    BlockingService &m_blocking;
    AlertPresenter &m_alerts;
    AppState *m_state = nullptr;
    std::function<void()> m_quit;
    bool m_didCleanupProxy = false;
    bool m_quitting = false;
    bool m_startingUp = false;
    bool m_quitHeld = false;
};
