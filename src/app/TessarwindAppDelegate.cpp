#include "app/TessarwindAppDelegate.h"

#include "app/AppState.h"
#include "app/QuitSignals.h"
#include "app/RunningSessions.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "platform/AlertPresenter.h"

#include <QCoreApplication>

#include <utility>

TessarwindAppDelegate::TessarwindAppDelegate(
    SessionManager &sessions, BlockingService &blocking, AlertPresenter &alerts, QObject *parent)
    : QObject(parent)
    , m_sessions(sessions)
    , m_blocking(blocking)
    , m_alerts(alerts)
    , m_quit([] { QCoreApplication::quit(); })
{ }

TessarwindAppDelegate::~TessarwindAppDelegate() = default;

void TessarwindAppDelegate::cleanupProxyOnce()
{
    if (m_didCleanupProxy)
        return;
    m_didCleanupProxy = true;
    m_blocking.cleanupOnQuit();
}

TessarwindAppDelegate::TerminateReply TessarwindAppDelegate::confirmTermination()
{
    // Sessions whose end has passed are ended as their end says before
    // anything is asked or removed.
    m_sessions.endDueSessions();
    const RunningSessions running = RunningSessions::of(m_sessions);
    if (running.isEmpty()) {
        cleanupProxyOnce();
        return TerminateReply::Now;
    }

    const Alert alert
        = running.endingAlert(QStringLiteral("Quitting will unblock all sites and end your active sessions."),
            QStringLiteral("Quitting now will forfeit your stake and unblock all sites."),
            QStringLiteral("Quit Anyway"), m_state ? &m_state->stakeBook() : nullptr);
    if (m_alerts.run(alert) != QLatin1String("Quit Anyway"))
        return TerminateReply::Cancel;

    endRunningSessions();
    cleanupProxyOnce();
    return TerminateReply::Now;
}

void TessarwindAppDelegate::endRunningSessions()
{
    if (m_state)
        m_state->endAllRunningSessions();
}

void TessarwindAppDelegate::requestQuit()
{
    if (m_quitting)
        return;
    if (confirmTermination() == TerminateReply::Cancel)
        return;
    finishQuit();
}

void TessarwindAppDelegate::terminateWithoutAsking()
{
    if (m_quitting || m_quitHeld)
        return;
    if (m_startingUp) {
        // QCoreApplication::quit() would end no loop yet, and the start-up
        // still loads and blocks what the quit must end and put back.
        m_quitHeld = true;
        m_alerts.dismissAll();
        return;
    }
    endRunningSessions();
    cleanupProxyOnce();
    finishQuit();
}

void TessarwindAppDelegate::quitOnSignals(QuitSignals &source)
{
    m_startingUp = true;
    connect(&source, &QuitSignals::received, this, &TessarwindAppDelegate::terminateWithoutAsking);
    source.startDelivery();
}

bool TessarwindAppDelegate::finishStartUp()
{
    m_startingUp = false;
    if (std::exchange(m_quitHeld, false))
        terminateWithoutAsking();
    return !m_quitting;
}

void TessarwindAppDelegate::finishQuit()
{
    m_quitting = true;
    // Stake resolutions and history updates started on the way out get a
    // bounded wait, so a forfeited stake does not stay "authorized" in the
    // backend because the process ended first.
    if (m_state)
        m_state->waitForBackendWork(AppState::kQuitWaitMs);
    m_quit();
}
