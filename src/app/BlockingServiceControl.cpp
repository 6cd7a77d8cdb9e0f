#include "app/BlockingServiceControl.h"

#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"

BlockingServiceControl::BlockingServiceControl(BlockingService &blocking, ProxyLogger &logger)
    : m_blocking(blocking)
    , m_logger(logger)
{ }

void BlockingServiceControl::cleanupStaleProxy()
{
    m_blocking.cleanupStaleProxy();
}

void BlockingServiceControl::applyBlocking(const QStringList &domains)
{
    m_blocking.applyBlocking(domains);
}

void BlockingServiceControl::removeBlocking()
{
    m_blocking.removeBlocking();
}

void BlockingServiceControl::log(const QString &message)
{
    m_logger.log(message);
}
