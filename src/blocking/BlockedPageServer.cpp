#include "blocking/BlockedPageServer.h"

#include "blocking/HttpFraming.h"
#include "blocking/HttpSession.h"
#include "blocking/ProxyLogger.h"
#include "blocking/RelayFlow.h"
#include "blocking/SocketIo.h"
#include "platform/Console.h"
#include "platform/ExitDeadline.h"

#include <QScopeGuard>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>

namespace {

constexpr QByteArrayView kConnectionEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr QByteArrayView kBadGateway = ProxyContext::kBadGatewayReply;
constexpr QByteArrayView kDefaultWebHost = "tessarwind.app";

// The descriptors the process holds now; none known without /proc.
std::optional<quint64> openDescriptorCount()
{
    DIR *const dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::nullopt;
    quint64 count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count > 0 ? count - 1 : 0; // the listing's own
}

// The descriptors connections may hold: what the process can still open,
// less room for the rest of the program (the log, the store, the event
// loop's own, and a connection accepted only to be turned away), at most 64
// of them and half of what is free. A bound above what the process can
// really open would let accept() fail first, and the clients past it would
// wait unanswered instead of being turned away.
int descriptorLimitFor(quint64 openFilesLimit, quint64 openNow)
{
    const quint64 free = openFilesLimit > openNow ? openFilesLimit - openNow : 0;
    const quint64 kept = std::min<quint64>(64, (free + 1) / 2);
    return int(std::min<quint64>(free - kept, std::numeric_limits<int>::max()));
}

QString systemErrorText(int error)
{
    char text[256] = {};
    // The GNU strerror_r returns its text, which may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, text, sizeof text));
}

} // namespace

BlockedPageServer &BlockedPageServer::shared()
{
    // Never freed: a thread still in a name look-up when the wait at exit
    // ends finds it.
    static BlockedPageServer *const instance = new BlockedPageServer(defaultPort, ProxyLogger::shared());
    // Made after the server and everything it made, so stopped before any of
    // it is destroyed.
    static const struct StopAtExit
    {
        ~StopAtExit()
        {
            ExitDeadline &deadline = ExitDeadline::process();
            deadline.begin();
            instance->stop(deadline.left());
        }
    } stopAtExit;
    return *instance;
}

BlockedPageServer::BlockedPageServer(quint16 port, ProxyLogger &logger)
    : m_logger(logger)
    , m_requestedPort(port)
    , m_tunnels(logger)
    , m_connector(m_descriptors)
    , m_context(logger, m_descriptors, m_domains, m_connector, m_tunnels)
    , m_workers([this](int fd, char *buffer) { handleClient(fd, buffer); },
          [this] { return acceptForWorker(); },
          // Plain HTTP reads the client into one half and the origin into the other.
          ConnectionWorkerPool::Settings {.bufferSize = 2 * bufferSize})
{
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        m_stopPipe[0] = m_stopPipe[1] = -1;
}

BlockedPageServer::~BlockedPageServer()
{
    stopWithin(std::nullopt);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    for (const int fd : m_stopPipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void BlockedPageServer::stop()
{
    stopWithin(std::nullopt);
}

bool BlockedPageServer::stop(std::chrono::milliseconds wait)
{
    return stopWithin(wait);
}

bool BlockedPageServer::stopWithin(std::optional<std::chrono::milliseconds> wait)
{
    if (!m_stopping.exchange(true)) {
        m_descriptors.refuseNew();
        if (m_stopPipe[1] >= 0) {
            const char wake = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], &wake, 1);
        }
        // Wakes every thread waiting in accept().
        if (m_listenFd >= 0)
            ::shutdown(m_listenFd, SHUT_RDWR);
        m_workers.refuseWork();
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        m_descriptors.shutDownAll();
        m_running = false;
    }
    if (wait)
        return m_workers.stop(*wait);
    m_workers.stop();
    return true;
}

void BlockedPageServer::setDescriptorLimit(int count)
{
    m_descriptorLimitGiven = true;
    m_descriptors.setLimit(count);
}

void BlockedPageServer::start()
{
    if (m_listenFd != -1 || m_stopping)
        return;

    // A start tried again after a failure raises nothing more.
    if (!m_startTried) {
        m_startTried = true;
        // Every relayed connection holds two descriptors.
        rlimit limit {};
        rlim_t soft = 65536;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            soft = std::min<rlim_t>(limit.rlim_max, 65536);
            limit.rlim_cur = soft;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        m_logger.log(QStringLiteral("FD limit set to %1").arg(quint64(soft)));
    }
    // A fixed bound would stall a browser's page load behind its open
    // tunnels long before descriptors run out.
    if (!m_descriptorLimitGiven) {
        rlimit granted {};
        const quint64 openFiles
            = ::getrlimit(RLIMIT_NOFILE, &granted) == 0 ? quint64(granted.rlim_cur) : 1024;
        // The listening socket is about to take one more.
        m_descriptors.setLimit(descriptorLimitFor(openFiles, openDescriptorCount().value_or(64) + 1));
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failStart(QStringLiteral("Failed to create listen socket"), errno);
        return;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_requestedPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        failStart(QStringLiteral("Failed to bind: ") + systemErrorText(error), error);
        ::close(fd);
        return;
    }
    if (::listen(fd, 128) != 0) {
        const int error = errno;
        failStart(QStringLiteral("Failed to listen: ") + systemErrorText(error), error);
        ::close(fd);
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    // A connection is accepted once its first bytes have arrived, so the
    // thread that takes it can read at once instead of going back to sleep
    // until the request comes. A client that connects and says nothing is
    // accepted after about a second all the same (and let go after the idle
    // time-out, as before).
    const int deferSecs = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSecs, sizeof deferSecs);
    // Small writes of a relay (a TLS record, a streamed answer) go out at
    // once instead of waiting for the peer to acknowledge the previous one.
    // Accepted sockets take this over from the listening one.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Threads wait in a blocking accept(); an idle one gives up after this.
    const timeval idleThreadLifetime {kIdleThreadLifetimeSecs, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idleThreadLifetime, sizeof idleThreadLifetime);

    m_startError.clear();
    m_port = ntohs(address.sin_port);
    m_connector.setOwnPort(m_port);
    m_listenFd = fd;
    m_running = true;
    m_logger.log(QStringLiteral("Listening on 127.0.0.1:%1").arg(m_port.load()));

    try {
        m_acceptThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error &error) {
        Console::warning(QStringLiteral("BlockedPageServer: cannot start the accept thread: ")
            + QString::fromLocal8Bit(error.what()));
    }
}

void BlockedPageServer::failStart(const QString &line, int error)
{
    const QString reason = systemErrorText(error);
    // A start tried again on a timer logs a failure once, not at every try.
    if (reason != m_startError)
        m_logger.logFailure(line);
    m_startError = reason;
}

QString BlockedPageServer::startError() const
{
    return m_startError;
}

quint16 BlockedPageServer::port() const
{
    return m_running ? m_port.load() : m_requestedPort;
}

bool BlockedPageServer::isListening() const
{
    return m_running;
}

void BlockedPageServer::setIdleTimeout(int msecs)
{
    m_context.idleTimeoutMsecs = msecs;
}

void BlockedPageServer::setConnectTimeout(int msecs)
{
    m_connector.setConnectTimeout(msecs);
}

void BlockedPageServer::setSpliceEnabled(bool enabled)
{
    m_context.spliceEnabled = enabled;
}

qint64 BlockedPageServer::splicedByteCount() const
{
    return m_context.splicedBytes;
}

void BlockedPageServer::setResolver(Resolver resolver)
{
    m_connector.setResolver(std::move(resolver));
}

void BlockedPageServer::setTunnelConnectedHook(std::function<void(const QString &)> hook)
{
    m_tunnelConnectedHook = std::move(hook);
}

QString BlockedPageServer::makerWebHost()
{
    const QString host = qEnvironmentVariable("TESSARWIND_WEB_HOST");
    return host.isEmpty() ? QString::fromLatin1(kDefaultWebHost) : host;
}

// ---- Blocked domains and tunnels ---------------------------------------------

void BlockedPageServer::setBlockedDomains(const QSet<QString> &domains)
{
    // Only domains that were not blocked before touch open tunnels.
    const DomainPolicy::Added added = m_domains.replace(domains);
    if (!added.isEmpty())
        m_tunnels.shutDown(added.domains, added.hosts);
}

QSet<QString> BlockedPageServer::blockedDomains() const
{
    return m_domains.domains();
}

bool BlockedPageServer::isBlocked(const QString &host) const
{
    return m_domains.isBlocked(host);
}

QHash<QString, int> BlockedPageServer::openTunnels() const
{
    return m_tunnels.openTunnels();
}

// ---- Connections -------------------------------------------------------------

int BlockedPageServer::openConnectionCount() const
{
    return m_workers.busyCount();
}

int BlockedPageServer::acceptFailureCount() const
{
    return m_acceptFailures;
}

void BlockedPageServer::acceptLoop()
{
    // Linux thread names hold at most 15 characters.
    pthread_setname_np(pthread_self(), QByteArray("com.tessarwind.proxy.accept").left(15).constData());
    // splice() into a socket whose peer has gone away raises SIGPIPE, and
    // unlike send() it takes no MSG_NOSIGNAL. Connection threads start from
    // this one and inherit the mask: the signal stays pending on the thread
    // that caused it, and the write fails with EPIPE as any other.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    int backoffMsecs = 0;
    for (;;) {
        // Threads whose connection has ended wait in accept() themselves and
        // take the next connections; this thread accepts when none does.
        m_workers.waitForNeed();
        if (m_stopping)
            return;
        // Blocking; it wakes at the listening socket's receive time-out.
        const int clientFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (m_stopping) {
            if (clientFd >= 0)
                ::close(clientFd);
            return;
        }
        if (clientFd < 0) {
            const int error = errno;
            if (error == EBADF)
                return;
            // EAGAIN: nothing to accept for a while.
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the pending connection stays
            // queued and accept() would fail again at once, so wait a
            // little, longer each time, instead of spinning.
            ++m_acceptFailures;
            // Said once for each run of failures, not at every retry, in the
            // proxy's log like the other limits it meets.
            if (backoffMsecs == 0) {
                m_logger.logFailure(
                    QStringLiteral("Cannot accept connections: %1; retrying").arg(systemErrorText(error)));
            }
            backoffMsecs = std::min(backoffMsecs == 0 ? 10 : backoffMsecs * 2, 1000);
            pollfd stop {m_stopPipe[0], POLLIN, 0};
            ::poll(&stop, 1, backoffMsecs);
            continue;
        }
        backoffMsecs = 0;

        if (!m_descriptors.track(clientFd)) {
            ::close(clientFd);
            return;
        }
        if (!admit(clientFd))
            continue;
        if (!m_workers.dispatch(clientFd)) {
            m_descriptors.release(kDescriptorsPerConnection);
            turnAway(clientFd);
        }
    }
}

// The next connection, for a thread whose connection has ended: waits in
// accept(), where the system wakes one waiting thread per connection, so
// under load a connection wakes only the thread that serves it. -1 ends the
// thread: idle for the listening socket's receive time-out, stopping, or a
// failed accept (the accept thread then takes over, with its back-off).
int BlockedPageServer::acceptForWorker()
{
    for (;;) {
        if (m_stopping)
            return -1;
        const int clientFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (clientFd >= 0) {
            if (!m_descriptors.track(clientFd)) {
                ::close(clientFd);
                return -1;
            }
            if (admit(clientFd))
                return clientFd;
            continue;
        }
        if (errno != EINTR && errno != ECONNABORTED)
            return -1;
    }
}

bool BlockedPageServer::admit(int clientFd)
{
    if (m_descriptors.reserve(kDescriptorsPerConnection)) {
        // Said again only once the proxy has had room for a while: a
        // connection let in as another ends does not end the run.
        if (m_turningAway.load(std::memory_order_relaxed)
            && m_descriptors.reservedCount() <= m_descriptors.limit() / 2)
            m_turningAway = false;
        return true;
    }
    if (!m_turningAway.exchange(true)) {
        m_logger.logFailure(QStringLiteral("Connection limit reached (%1 descriptors in use): "
                                           "turning new connections away")
                                .arg(m_descriptors.reservedCount()));
    }
    turnAway(clientFd);
    return false;
}

void BlockedPageServer::turnAway(int clientFd)
{
    // The head has usually arrived with the connection. All of it that has
    // is read, so that closing does not reset the connection and lose the
    // reply; nothing is waited for.
    char head[4096];
    ssize_t length = SocketIo::receive(clientFd, head, sizeof head, MSG_DONTWAIT);
    const bool tunnel = length > 0 && QByteArrayView(head, length).startsWith("CONNECT ");
    qsizetype drained = 0;
    while (length > 0 && drained < HttpFraming::kMaxHead) {
        drained += length;
        length = SocketIo::receive(clientFd, head, sizeof head, MSG_DONTWAIT);
    }
    if (tunnel)
        SocketIo::sendAll(clientFd, kBadGateway, 0);
    m_descriptors.close(clientFd);
}

// ---- Connections, by kind ---------------------------------------------------

void BlockedPageServer::handleClient(int clientFd, char *buffer)
{
    // Every connection served was admitted.
    const auto release = qScopeGuard([this] { m_descriptors.release(kDescriptorsPerConnection); });
    // A client that connects and says nothing is let go after the same idle
    // time as a silent relay, so it cannot hold a worker for ever.
    // The request has usually arrived by the time a thread takes the
    // connection: read before waiting.
    ssize_t length = SocketIo::receive(clientFd, buffer, bufferSize, MSG_DONTWAIT);
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        length = SocketIo::waitForInput(clientFd, m_context.idleTimeoutMsecs)
            ? SocketIo::receive(clientFd, buffer, bufferSize)
            : -1;
    if (length <= 0) {
        m_descriptors.close(clientFd);
        return;
    }
    if (QByteArrayView(buffer, length).startsWith("CONNECT ")) {
        handleConnect(clientFd, buffer, length);
        return;
    }
    HttpSession session(m_context, clientFd, buffer, length);
    session.run();
}

void BlockedPageServer::handleConnect(int clientFd, char *buffer, qsizetype length)
{
    const int idleMsecs = m_context.idleTimeoutMsecs;
    // The client's own bytes (a TLS hello) start after the head's blank
    // line: the head may take more than one read.
    bool ended = false;
    const qsizetype headEnd = SocketIo::readHead(clientFd, buffer, length, ended, idleMsecs);
    // Only the request head has to be text: a TLS hello sent right behind it
    // may be any bytes.
    const std::optional<QString> text
        = HttpFraming::decodeUtf8(QByteArrayView(buffer, headEnd < 0 ? length : headEnd));
    const HttpFraming::ConnectTarget target = text
        ? HttpFraming::parseConnectTarget(HttpFraming::firstLine(*text))
        : HttpFraming::ConnectTarget {};
    if (!target.valid) {
        m_descriptors.close(clientFd);
        return;
    }
    const QString &host = target.host;
    const QByteArray key = DomainPolicy::normalizedHost(host);
    // A host that is no host name cannot be reached: it is neither matched
    // nor looked up.
    if (!DomainPolicy::isValidHost(key)) {
        SocketIo::sendAll(clientFd, kBadGateway, idleMsecs);
        m_descriptors.close(clientFd);
        return;
    }

    const auto refuse = [&] {
        m_logger.log(QStringLiteral("BLOCKED HTTPS ") + DomainPolicy::escapedForLog(host));
        SocketIo::sendAll(clientFd, kConnectionEstablished, idleMsecs);
        m_descriptors.close(clientFd);
    };
    if (m_domains.isBlockedNormalized(key)) {
        refuse();
        return;
    }
    // Without its blank line it is unknown where the client's bytes begin.
    if (headEnd < 0) {
        m_descriptors.close(clientFd);
        return;
    }

    const int remoteFd = m_connector.connect(key, target.port);
    if (remoteFd < 0) {
        SocketIo::sendAll(clientFd, kBadGateway, idleMsecs);
        m_descriptors.close(clientFd);
        return;
    }
    if (m_tunnelConnectedHook)
        m_tunnelConnectedHook(host);

    m_tunnels.add(key, clientFd, remoteFd);
    // The blocked set may have changed while the origin was being reached.
    // From here on a change finds this tunnel in the registry; before, it
    // could not, so look once more.
    if (m_domains.isBlockedNormalized(key)) {
        m_tunnels.remove(key, clientFd, remoteFd);
        m_descriptors.close(remoteFd);
        refuse();
        return;
    }

    // Bytes that came right behind the head go to the origin once the
    // tunnel stands.
    if (SocketIo::sendAll(clientFd, kConnectionEstablished, idleMsecs)
        && SocketIo::sendAll(remoteFd, buffer + headEnd, length - headEnd, idleMsecs))
        RelayFlow::relay(m_context, clientFd, remoteFd, buffer);
    m_tunnels.remove(key, clientFd, remoteFd);
    m_descriptors.close(remoteFd);
    m_descriptors.close(clientFd);
}
