#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <mutex>

class ProxyLogger;

// The open CONNECT tunnels by host (normalized), each with its client and
// origin descriptors, so that the tunnels to a host that becomes blocked can
// be shut down; plain HTTP connections that switched protocols (101) are
// relayed the same way and count as tunnels here. A tunnel leaves the
// registry before its descriptors are closed.
class TunnelRegistry final
{
public:
    explicit TunnelRegistry(ProxyLogger &logger);
    Q_DISABLE_COPY_MOVE(TunnelRegistry)

    void add(const QByteArray &host, int clientFd, int remoteFd);
    void remove(const QByteArray &host, int clientFd, int remoteFd);
    // Shuts down, for reading and writing, every tunnel to a host that is one
    // of the domains or under one, or one of the hosts, and logs it: once for
    // each domain the host falls under, or host it is. The tunnels' relays
    // see it and end.
    void shutDown(const QSet<QByteArray> &newDomains, const QSet<QByteArray> &newHosts = {});
    // Open tunnels per host.
    QHash<QString, int> openTunnels() const;

private:
    ProxyLogger &m_logger;
    mutable std::mutex m_mutex;
    QHash<QByteArray, QSet<int>> m_tunnels;
};
