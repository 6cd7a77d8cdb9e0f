/*
 * Maps each host to the set of client and origin descriptors of its open tunnels, all guarded by
 * one mutex. add() and remove() maintain the sets, and remove() drops a host once its set is
 * empty. shutDown() calls shutdown() on the descriptors of hosts that are now blocked, and their
 * relays see that as an end. openTunnels() reports each host's count as half its descriptors, two
 * per tunnel.
 */
#include "blocking/TunnelRegistry.h"

#include "blocking/DomainPolicy.h"
#include "blocking/ProxyLogger.h"

#include <sys/socket.h>

TunnelRegistry::TunnelRegistry(ProxyLogger &logger)
    : m_logger(logger)
{ }

void TunnelRegistry::add(const QByteArray &host, int clientFd, int remoteFd)
{
    std::lock_guard lock(m_mutex);
    QSet<int> &fds = m_tunnels[host];
    fds.insert(clientFd);
    fds.insert(remoteFd);
}

void TunnelRegistry::remove(const QByteArray &host, int clientFd, int remoteFd)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_tunnels.find(host);
    if (it == m_tunnels.end())
        return;
    it->remove(clientFd);
    it->remove(remoteFd);
    if (it->isEmpty())
        m_tunnels.erase(it);
}

void TunnelRegistry::shutDown(const QSet<QByteArray> &newDomains, const QSet<QByteArray> &newHosts)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_tunnels.cbegin(); it != m_tunnels.cend(); ++it) {
        const QByteArray &host = it.key();
        // Runs under the lock, so no tunnel can leave the registry, and have its descriptors
        // closed, while it is being shut down.
        const auto shutDownHost = [&] {
            for (const int fd : it.value())
                ::shutdown(fd, SHUT_RDWR);
            m_logger.log(QStringLiteral("Shut down %1 tunnel(s) to %2 (now blocked)")
                             .arg(it.value().size() / 2)
                             .arg(DomainPolicy::escapedForLog(QString::fromUtf8(host))));
        };
        if (newHosts.contains(host))
            shutDownHost();
        // Once for each new domain the host falls under.
        qsizetype from = 0;
        // Tests the host and then each suffix after a dot. "a.b.example.com" checks
        // "a.b.example.com", "b.example.com", "example.com", then "com". fromRawData avoids
        // copying each suffix.
        for (;;) {
            if (newDomains.contains(QByteArray::fromRawData(host.constData() + from, host.size() - from)))
                shutDownHost();
            const qsizetype dot = host.indexOf('.', from);
            if (dot < 0)
                break;
            from = dot + 1;
        }
    }
}

QHash<QString, int> TunnelRegistry::openTunnels() const
{
    QHash<QString, int> result;
    std::lock_guard lock(m_mutex);
    for (auto it = m_tunnels.cbegin(); it != m_tunnels.cend(); ++it)
        result.insert(QString::fromUtf8(it.key()), int(it.value().size() / 2));
    return result;
}
