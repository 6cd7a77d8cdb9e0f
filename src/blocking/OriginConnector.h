#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <vector>

class DescriptorRegistry;

// Resolves a host name and connects to it: every address in the resolver's
// order, each within the connect time-out. Connected sockets are
// non-blocking, tracked in the registry, and send small writes at once.
class OriginConnector final
{
public:
    // One address a host name resolved to.
    struct Address
    {
        sockaddr_storage storage {};
        socklen_t length = 0;
        int family = 0;
        int socketType = 0;
        int protocol = 0;
    };
    using Resolver = std::function<std::vector<Address>(const QByteArray &host, quint16 port)>;

    explicit OriginConnector(DescriptorRegistry &descriptors);
    Q_DISABLE_COPY_MOVE(OriginConnector)

    // Replaces the system resolver (getaddrinfo). Set before use.
    void setResolver(Resolver resolver);
    void setConnectTimeout(int msecs); // per resolved address: 10 s
    // The proxy's own listening port: no address of this host on it is
    // connected to, so that the proxy never relays to itself.
    void setOwnPort(quint16 port);

    // A connected descriptor, or -1.
    int connect(const QByteArray &host, quint16 port);
    // The system resolver's addresses for stream sockets, in its order.
    static std::vector<Address> resolve(const QByteArray &host, quint16 port);
    // Whether a connection to the address would reach this host on the
    // port: a loopback or unspecified address, or one of the host's own.
    static bool isOwnAddress(const Address &address, quint16 port);

private:
    int connectToAddress(const Address &address, int timeoutMsecs);

    DescriptorRegistry &m_descriptors;
    Resolver m_resolver;
    std::atomic<int> m_connectTimeoutMsecs {10000};
    std::atomic<quint16> m_ownPort {0};
};
