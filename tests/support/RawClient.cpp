#include "support/RawClient.h"

#include "support/TcpSocketState.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

RawClient::RawClient(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawClient::~RawClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawClient::send(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void RawClient::shutdownWrite()
{
    ::shutdown(m_fd, SHUT_WR);
}

void RawClient::limitReceiveBuffer(int bytes)
{
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

quint16 RawClient::localPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool RawClient::waitUntilPeerHasRead(int timeoutMsecs) const
{
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return false;
    const quint16 local = localPort();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMsecs);
    for (;;) {
        // Acknowledged means it is in the peer's receive queue or was read
        // from it; with that queue empty, the program has read it all.
        int unacknowledged = -1;
        if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0) {
            const std::optional<TcpSocketState> other = TcpSocketState::find(ntohs(peer.sin_port), local);
            if (other && other->receiveQueue == 0)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

QByteArray RawClient::readAll(int timeoutMsecs)
{
    return read(std::numeric_limits<qsizetype>::max(), timeoutMsecs);
}

QByteArray RawClient::read(qsizetype count, int timeoutMsecs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMsecs);
    QByteArray result;
    char buffer[16384];
    while (result.size() < count && !m_sawEnd && m_fd >= 0) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p {m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_sawEnd = true;
            break;
        }
        result.append(buffer, n);
    }
    return result;
}
