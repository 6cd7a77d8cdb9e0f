#include "blocking/BlockedPageServer.h"

#include "blocking/ProxyLogger.h"

BlockedPageServer &BlockedPageServer::shared()
{
    static BlockedPageServer instance(19384, ProxyLogger::shared());
    return instance;
}

BlockedPageServer::BlockedPageServer(quint16 port, ProxyLogger &)
    : m_port(port)
{
}

void BlockedPageServer::start()
{
    if (m_port == 0)
        m_port = 49999;
    m_listening = true;
}

quint16 BlockedPageServer::port() const
{
    return m_port;
}

bool BlockedPageServer::isListening() const
{
    return m_listening;
}

void BlockedPageServer::setBlockedDomains(const QSet<QString> &domains)
{
    std::lock_guard lock(m_mutex);
    m_domains = domains;
}

QSet<QString> BlockedPageServer::blockedDomains() const
{
    std::lock_guard lock(m_mutex);
    return m_domains;
}

bool BlockedPageServer::isBlocked(const QString &host) const
{
    std::lock_guard lock(m_mutex);
    return m_domains.contains(host.toLower());
}

QString BlockedPageServer::makerWebHost()
{
    return QStringLiteral("tessarwind.app");
}
