/*
 * Passes the engine's blocking decisions to BlockingService only once the local proxy listens.
 * Until then the latest domain list waits in m_heldBack, and a repeating timer retries it until
 * the proxy starts or removeBlocking drops it.
 */
#include "app/BlockingServiceControl.h"

#include "app/BlockingNotice.h"
#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"

BlockingServiceControl::BlockingServiceControl(
    BlockingService &blocking, ProxyLogger &logger, BlockedPageServer &proxy, BlockingNotice &notice)
    : m_blocking(blocking)
    , m_logger(logger)
    , m_proxy(proxy)
    , m_notice(notice)
{
    m_retry.setInterval(kRetryIntervalMs);
    QObject::connect(&m_retry, &QTimer::timeout, &m_retry, [this] {
        // Copied out first because a successful applyBlocking resets m_heldBack.
        if (const std::optional<QStringList> held = m_heldBack)
            applyBlocking(*held);
    });
}

void BlockingServiceControl::cleanupStaleProxy()
{
    m_blocking.cleanupStaleProxy();
}

void BlockingServiceControl::applyBlocking(const QStringList &domains)
{
    if (!proxyListens()) {
        if (!m_heldBack) {
            m_logger.log(QStringLiteral("Proxy settings left as they are: the local proxy is not listening"));
            m_retry.start();
        }
        // A newer switch-on replaces the held one; the log line and timer start happen only for
        // the first.
        m_heldBack = domains;
        return;
    }
    m_heldBack.reset();
    m_retry.stop();
    m_notice.clear();
    m_blocking.applyBlocking(domains);
}

void BlockingServiceControl::removeBlocking()
{
    m_heldBack.reset();
    m_retry.stop();
    m_notice.clear();
    m_blocking.removeBlocking();
}

void BlockingServiceControl::log(const QString &message)
{
    m_logger.log(message);
}

void BlockingServiceControl::setRetryInterval(int msecs)
{
    m_retry.setInterval(msecs);
}

bool BlockingServiceControl::proxyListens()
{
    // Each check tries to start a stopped proxy; on failure the notice is refreshed with the port
    // and error.
    if (!m_proxy.isListening())
        m_proxy.start();
    if (m_proxy.isListening())
        return true;
    m_notice.show(m_proxy.port(), m_proxy.startError());
    return false;
}
