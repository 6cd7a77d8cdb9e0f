#include "blocking/OriginConnector.h"

#include "blocking/DescriptorRegistry.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

OriginConnector::OriginConnector(DescriptorRegistry &descriptors)
    : m_descriptors(descriptors)
{ }

void OriginConnector::setResolver(Resolver resolver)
{
    m_resolver = std::move(resolver);
}

void OriginConnector::setConnectTimeout(int msecs)
{
    m_connectTimeoutMsecs = msecs;
}

void OriginConnector::setOwnPort(quint16 port)
{
    m_ownPort = port;
}

int OriginConnector::connect(const QByteArray &host, quint16 port)
{
    // A NUL would cut the name short in the resolver: "blocked.com\0.x"
    // must not reach blocked.com.
    if (host.isEmpty() || host.contains('\0'))
        return -1;
    const std::vector<Address> addresses = m_resolver ? m_resolver(host, port) : resolve(host, port);
    // Every address in the resolver's order: "localhost" may give ::1 first
    // for an origin that listens on IPv4 only.
    const int timeoutMsecs = m_connectTimeoutMsecs;
    const quint16 ownPort = m_ownPort;
    for (const Address &address : addresses) {
        // The proxy's own port on this host: it would serve the request
        // again, and again, each time holding a connection more.
        if (ownPort != 0 && isOwnAddress(address, ownPort))
            continue;
        const int fd = connectToAddress(address, timeoutMsecs);
        if (fd >= 0)
            return fd;
        if (m_descriptors.isShutDown())
            break;
    }
    return -1;
}

std::vector<OriginConnector::Address> OriginConnector::resolve(const QByteArray &host, quint16 port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &list) != 0)
        return {};
    std::vector<Address> addresses;
    for (const addrinfo *entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        address.family = entry->ai_family;
        address.socketType = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

bool OriginConnector::isOwnAddress(const Address &address, quint16 port)
{
    // The IPv4 address inside an IPv4-mapped IPv6 one, else the IPv6 one.
    in_addr v4 {};
    const in6_addr *v6 = nullptr;
    if (address.family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address.storage);
        if (ntohs(in->sin_port) != port)
            return false;
        v4 = in->sin_addr;
    } else if (address.family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address.storage);
        if (ntohs(in6->sin6_port) != port)
            return false;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
        else
            v6 = &in6->sin6_addr;
    } else {
        return false;
    }
    if (v6) {
        if (IN6_IS_ADDR_LOOPBACK(v6) || IN6_IS_ADDR_UNSPECIFIED(v6))
            return true;
    } else {
        // All of 127.0.0.0/8 is this host, and so is 0.0.0.0 as a destination.
        const quint32 host = ntohl(v4.s_addr);
        if ((host >> 24) == 127 || host == INADDR_ANY)
            return true;
    }

    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (const ifaddrs *entry = list; entry && !own; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        if (!v6 && entry->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr == v4.s_addr;
        else if (v6 && entry->ifa_addr->sa_family == AF_INET6)
            own = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr, v6);
    }
    ::freeifaddrs(list);
    return own;
}

int OriginConnector::connectToAddress(const Address &address, int timeoutMsecs)
{
    const int fd
        = ::socket(address.family, address.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0)
        return -1;
    if (!m_descriptors.track(fd)) {
        ::close(fd);
        return -1;
    }
    if (address.socketType == SOCK_STREAM) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // as for accepted sockets
    }
    // Non-blocking, so that an address that never answers costs at most the
    // time-out and the next one is tried.
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) == 0;
    if (!connected && errno == EINPROGRESS) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(timeoutMsecs);
        pollfd p {fd, POLLOUT, 0};
        int ready = 0;
        for (;;) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            ready = ::poll(&p, 1, int(std::max<qint64>(left, 0)));
            if (ready < 0 && errno == EINTR)
                continue;
            break;
        }
        // Writable and nothing else: connected. A failed connect also reports
        // an error or a hang-up; anything but plain POLLOUT is asked about.
        int error = 0;
        socklen_t errorLength = sizeof error;
        connected = ready > 0
            && (p.revents == POLLOUT
                || (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0
                    && !(p.revents & (POLLERR | POLLHUP))));
    }
    if (!connected || m_descriptors.isShutDown()) {
        m_descriptors.close(fd);
        return -1;
    }
    return fd;
}
