#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <atomic>

class DescriptorRegistry;
class DomainPolicy;
class OriginConnector;
class ProxyLogger;
class TunnelRegistry;

// What a connection of the local proxy works with: the server's parts and
// the settings read when a connection needs them.
struct ProxyContext
{
    ProxyContext(ProxyLogger &logger, DescriptorRegistry &descriptors, DomainPolicy &domains,
        OriginConnector &connector, TunnelRegistry &tunnels)
        : logger(logger)
        , descriptors(descriptors)
        , domains(domains)
        , connector(connector)
        , tunnels(tunnels)
    { }
    Q_DISABLE_COPY_MOVE(ProxyContext)

    ProxyLogger &logger;
    DescriptorRegistry &descriptors;
    DomainPolicy &domains;
    OriginConnector &connector;
    TunnelRegistry &tunnels; // also holds connections relayed after a switch of protocols

    std::atomic<int> idleTimeoutMsecs {30000}; // relay without input on either side
    std::atomic<bool> spliceEnabled {true};
    std::atomic<qint64> splicedBytes {0}; // moved through pipes so far
    const QByteArray pacFileContent;

    // The answer when the next hop cannot be reached or its answer is not
    // to be passed on; the connection ends after it.
    static constexpr QByteArrayView kBadGatewayReply = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    // The redirect to the blocked page on the maker's web site.
    static QByteArray redirectReply();
    // The proxy auto-configuration document with its head.
    QByteArray pacReply() const;
};
