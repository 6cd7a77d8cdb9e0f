#include "blocking/BlockedPageServer.h"

#include "blocking/HttpFraming.h"
#include "blocking/ProxyLogger.h"

#include <QLoggingCategory>
#include <QStringDecoder>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcProxy, "tessarwind.proxy")

constexpr QByteArrayView kConnectionEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr QByteArrayView kBadGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
constexpr QByteArrayView kDefaultWebHost = "tessarwind.app";

// Waits until a non-blocking socket takes more output, as a blocking write
// would: without a time-out, and woken by a shutdown() from another thread.
bool waitForOutput(int fd)
{
    pollfd p {fd, POLLOUT, 0};
    for (;;) {
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Writes all of it, repeating partial writes. A peer that has gone away makes
// the write fail with EPIPE instead of raising SIGPIPE.
bool sendAll(int fd, const char *data, qsizetype length)
{
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForOutput(fd))
                continue;
            return false;
        }
        data += sent;
        length -= sent;
    }
    return true;
}

bool sendAll(int fd, QByteArrayView bytes)
{
    return sendAll(fd, bytes.data(), bytes.size());
}

ssize_t receive(int fd, char *buffer, qsizetype capacity, int flags = 0)
{
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size_t(capacity), flags);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Waits for input on one descriptor; false on time-out or failure.
bool waitForInput(int fd, int timeoutMsecs)
{
    pollfd p {fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMsecs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

std::optional<QString> decodeUtf8(const char *data, qsizetype length)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The first line of a text, up to its first CR LF.
QString firstLine(const QString &text)
{
    const qsizetype end = text.indexOf(QLatin1String("\r\n"));
    return end < 0 ? text : text.left(end);
}

QString systemErrorText(int error)
{
    char text[256] = {};
    // The GNU strerror_r returns its text, which may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, text, sizeof text));
}

QByteArray redirectReply()
{
    return "HTTP/1.1 302 Found\r\nLocation: https://" + BlockedPageServer::makerWebHost().toUtf8()
        + "/blocked\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
}

} // namespace

BlockedPageServer &BlockedPageServer::shared()
{
    // Never destroyed: connection threads may still be running at exit.
    static BlockedPageServer *instance = new BlockedPageServer(defaultPort, ProxyLogger::shared());
    return *instance;
}

BlockedPageServer::BlockedPageServer(quint16 port, ProxyLogger &logger)
    : m_logger(logger)
    , m_requestedPort(port)
    , m_domains(std::make_shared<const DomainSet>())
    , m_idleOrigins([this](int fd) { closeDescriptor(fd); })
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
    m_stopping = true;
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
    for (DescriptorShard &shard : m_descriptors) {
        std::lock_guard lock(shard.mutex);
        for (const int fd : std::as_const(shard.fds))
            ::shutdown(fd, SHUT_RDWR);
    }
    m_workers.stop();
    m_idleOrigins.close();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    for (const int fd : m_stopPipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void BlockedPageServer::start()
{
    if (m_listenFd != -1)
        return;

    // Every relayed connection holds two descriptors.
    rlimit limit {};
    rlim_t soft = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        soft = std::min<rlim_t>(limit.rlim_max, 65536);
        limit.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    m_logger.log(QStringLiteral("FD limit set to %1").arg(quint64(soft)));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_logger.log(QStringLiteral("Failed to create listen socket"));
        return;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_requestedPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        m_logger.log(QStringLiteral("Failed to bind: ") + systemErrorText(errno));
        ::close(fd);
        return;
    }
    if (::listen(fd, 128) != 0) {
        m_logger.log(QStringLiteral("Failed to listen: ") + systemErrorText(errno));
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

    m_port = ntohs(address.sin_port);
    m_listenFd = fd;
    m_running = true;
    m_logger.log(QStringLiteral("Listening on 127.0.0.1:%1").arg(m_port.load()));

    try {
        m_acceptThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error &error) {
        qCWarning(lcProxy) << "cannot start the accept thread:" << error.what();
    }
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
    m_idleTimeoutMsecs = msecs;
}

void BlockedPageServer::setConnectTimeout(int msecs)
{
    m_connectTimeoutMsecs = msecs;
}

void BlockedPageServer::setSpliceEnabled(bool enabled)
{
    m_spliceEnabled = enabled;
}

qint64 BlockedPageServer::splicedByteCount() const
{
    return m_splicedBytes;
}

void BlockedPageServer::setResolver(Resolver resolver)
{
    m_resolver = std::move(resolver);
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

// ---- Blocked domains -------------------------------------------------------

QByteArray BlockedPageServer::normalizedHost(const QString &host)
{
    // The trailing dot is cut after the conversion of international names,
    // which turns the full stops of other scripts ("\u3002", "\uFF0E",
    // "\uFF61") into ".".
    const bool ascii = std::all_of(host.begin(), host.end(), [](QChar c) { return c.unicode() < 0x80; });
    QByteArray name = ascii ? host.toLatin1().toLower() : QUrl::toAce(host);
    if (name.isEmpty())
        name = host.toLower().toUtf8();
    if (name.endsWith('.'))
        name.chop(1);
    return name;
}

QString BlockedPageServer::escapedForLog(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            result += QLatin1String("\\\\");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            result += QLatin1String("\\x") + QString::number(uint(u), 16).rightJustified(2, u'0').toUpper();
        else if (u == 0x2028 || u == 0x2029)
            result += QLatin1String("\\u") + QString::number(uint(u), 16).toUpper();
        else
            result += c;
    }
    return result;
}

void BlockedPageServer::setBlockedDomains(const QSet<QString> &domains)
{
    auto next = std::make_shared<DomainSet>();
    next->given = domains;
    next->normalized.reserve(domains.size());
    for (const QString &domain : domains) {
        const QByteArray normalized = normalizedHost(domain);
        if (!normalized.isEmpty())
            next->normalized.insert(normalized);
    }

    std::shared_ptr<const DomainSet> previous;
    {
        std::unique_lock lock(m_domainsMutex);
        previous = m_domains;
        m_domains = next;
    }

    // Only domains that were not blocked before touch open tunnels.
    QSet<QByteArray> added;
    for (const QByteArray &domain : std::as_const(next->normalized)) {
        if (!previous->normalized.contains(domain))
            added.insert(domain);
    }
    if (!added.isEmpty())
        shutDownTunnels(added);
}

QSet<QString> BlockedPageServer::blockedDomains() const
{
    return currentDomains()->given;
}

std::shared_ptr<const BlockedPageServer::DomainSet> BlockedPageServer::currentDomains() const
{
    std::shared_lock lock(m_domainsMutex);
    return m_domains;
}

bool BlockedPageServer::isBlocked(const QString &host) const
{
    return isBlockedNormalized(normalizedHost(host));
}

bool BlockedPageServer::isBlockedNormalized(const QByteArray &host) const
{
    std::shared_lock lock(m_domainsMutex);
    return matches(m_domains->normalized, host);
}

// The host and each of its parent domains are looked up in the set, so the
// cost does not grow with the number of blocked domains.
bool BlockedPageServer::matches(const QSet<QByteArray> &domains, const QByteArray &host)
{
    if (domains.isEmpty() || host.isEmpty())
        return false;
    qsizetype from = 0;
    for (;;) {
        if (domains.contains(QByteArray::fromRawData(host.constData() + from, host.size() - from)))
            return true;
        const qsizetype dot = host.indexOf('.', from);
        if (dot < 0)
            return false;
        from = dot + 1;
    }
}

// ---- Tunnels -----------------------------------------------------------------

void BlockedPageServer::registerTunnel(const QByteArray &host, int clientFd, int remoteFd)
{
    std::lock_guard lock(m_tunnelLock);
    QSet<int> &fds = m_activeTunnels[host];
    fds.insert(clientFd);
    fds.insert(remoteFd);
}

void BlockedPageServer::unregisterTunnel(const QByteArray &host, int clientFd, int remoteFd)
{
    std::lock_guard lock(m_tunnelLock);
    const auto it = m_activeTunnels.find(host);
    if (it == m_activeTunnels.end())
        return;
    it->remove(clientFd);
    it->remove(remoteFd);
    if (it->isEmpty())
        m_activeTunnels.erase(it);
}

void BlockedPageServer::shutDownTunnels(const QSet<QByteArray> &newDomains)
{
    std::lock_guard lock(m_tunnelLock);
    for (auto it = m_activeTunnels.cbegin(); it != m_activeTunnels.cend(); ++it) {
        const QByteArray &host = it.key();
        // Once for each new domain the host falls under.
        qsizetype from = 0;
        for (;;) {
            if (newDomains.contains(QByteArray::fromRawData(host.constData() + from, host.size() - from))) {
                for (const int fd : it.value())
                    ::shutdown(fd, SHUT_RDWR);
                m_logger.log(QStringLiteral("Shut down %1 tunnel(s) to %2 (now blocked)")
                                 .arg(it.value().size() / 2)
                                 .arg(escapedForLog(QString::fromUtf8(host))));
            }
            const qsizetype dot = host.indexOf('.', from);
            if (dot < 0)
                break;
            from = dot + 1;
        }
    }
}

QHash<QString, int> BlockedPageServer::openTunnels() const
{
    QHash<QString, int> result;
    std::lock_guard lock(m_tunnelLock);
    for (auto it = m_activeTunnels.cbegin(); it != m_activeTunnels.cend(); ++it)
        result.insert(QString::fromUtf8(it.key()), int(it.value().size() / 2));
    return result;
}

// ---- Connections -------------------------------------------------------------

bool BlockedPageServer::trackDescriptor(int fd)
{
    // The destructor sets m_stopping before it takes any of these locks, so
    // a descriptor is either seen by its shutdown pass or refused here.
    DescriptorShard &shard = m_descriptors[size_t(fd) % kDescriptorShards];
    std::lock_guard lock(shard.mutex);
    if (m_stopping)
        return false;
    shard.fds.insert(fd);
    return true;
}

void BlockedPageServer::closeDescriptor(int fd)
{
    {
        // Forgotten before it is closed, so a shutdown never reaches a
        // number the system has meanwhile given to another connection.
        DescriptorShard &shard = m_descriptors[size_t(fd) % kDescriptorShards];
        std::lock_guard lock(shard.mutex);
        shard.fds.remove(fd);
    }
    ::close(fd);
}

int BlockedPageServer::openConnectionCount() const
{
    return m_workers.busyCount();
}

int BlockedPageServer::idleOriginCount() const
{
    return m_idleOrigins.size();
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
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // Nothing to accept for a while: idle origin connections
                // past their time go now rather than at the next request.
                m_idleOrigins.closeExpired();
                continue;
            }
            if (error == EINTR || error == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the pending connection stays
            // queued and accept() would fail again at once, so wait a
            // little, longer each time, instead of spinning.
            ++m_acceptFailures;
            backoffMsecs = std::min(backoffMsecs == 0 ? 10 : backoffMsecs * 2, 1000);
            qCDebug(lcProxy) << "accept failed:" << systemErrorText(error) << "- retrying in" << backoffMsecs
                             << "ms";
            pollfd stop {m_stopPipe[0], POLLIN, 0};
            ::poll(&stop, 1, backoffMsecs);
            continue;
        }
        backoffMsecs = 0;

        if (!trackDescriptor(clientFd)) {
            ::close(clientFd);
            return;
        }
        if (!m_workers.dispatch(clientFd))
            closeDescriptor(clientFd);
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
            if (trackDescriptor(clientFd))
                return clientFd;
            ::close(clientFd);
            return -1;
        }
        if (errno != EINTR && errno != ECONNABORTED)
            return -1;
    }
}

// ---- Reaching the origin -----------------------------------------------------

int BlockedPageServer::connectToHost(const QByteArray &host, quint16 port)
{
    // A NUL would cut the name short in the resolver: "blocked.com\0.x"
    // must not reach blocked.com.
    if (host.isEmpty() || host.contains('\0'))
        return -1;
    const std::vector<Address> addresses = m_resolver ? m_resolver(host, port) : resolve(host, port);
    // Every address in the resolver's order: "localhost" may give ::1 first
    // for an origin that listens on IPv4 only.
    const int timeoutMsecs = m_connectTimeoutMsecs;
    for (const Address &address : addresses) {
        const int fd = connectToAddress(address, timeoutMsecs);
        if (fd >= 0)
            return fd;
        if (m_stopping)
            break;
    }
    return -1;
}

std::vector<BlockedPageServer::Address> BlockedPageServer::resolve(const QByteArray &host, quint16 port) const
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

int BlockedPageServer::connectToAddress(const Address &address, int timeoutMsecs)
{
    const int fd
        = ::socket(address.family, address.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0)
        return -1;
    if (!trackDescriptor(fd)) {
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
    if (!connected || m_stopping) {
        closeDescriptor(fd);
        return -1;
    }
    return fd;
}

// ---- Relaying ----------------------------------------------------------------

// One direction of a relay: what arrives on `from` goes to `to`. Bytes are
// copied through the relay's buffer; once a read fills the whole buffer (a
// bulk transfer), they move through a pipe with splice() instead, inside the
// kernel, when the direction allows it. Both sockets are non-blocking: a
// turn moves what is there and stops when input runs dry, while a full
// output is waited for, as a blocking write would.
// ---- Relaying ----------------------------------------------------------------

// One direction of a relay: what arrives on `from` goes to `to`. Bytes are
// copied through the relay's buffer; once a read fills the whole buffer (a
// bulk transfer), they move through a pipe with splice() instead, inside the
// kernel, when the direction allows it. Both sockets are non-blocking: a
// turn moves what is there and stops when input runs dry, while a full
// output is waited for, as a blocking write would.
class BlockedPageServer::RelayFlow
{
public:
    enum class Result
    {
        Moved,
        Ended,
        Failed
    };

    RelayFlow(int from, int to, bool maySplice)
        : m_from(from)
        , m_to(to)
        , m_maySplice(maySplice)
    { }
    ~RelayFlow()
    {
        for (const int fd : m_pipe) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Q_DISABLE_COPY_MOVE(RelayFlow)

    bool isOpen() const { return m_open; }
    qint64 splicedBytes() const { return m_splicedBytes; }
    // End of input: the other side is told no more comes.
    void end()
    {
        m_open = false;
        ::shutdown(m_to, SHUT_WR);
    }

    // Moves what has arrived, at most about kTurn bytes, so that the other
    // direction gets its turn, and at most `limit` bytes (the rest of a
    // message body). `moved` counts what went on. `peerClosed`: the peer
    // has ended its side, so what is there ends with the end of input; read
    // on to it.
    Result move(char *buffer, bool peerClosed, qint64 limit, qint64 &moved)
    {
        moved = 0;
        while (moved < kTurn && moved < limit) {
            if (m_pipe[0] >= 0) {
                const Result result = splice(moved, limit);
                if (result != Result::Moved || m_pipe[0] >= 0)
                    return result;
                continue; // splice() was refused: copy from now on
            }
            const ssize_t n = receive(m_from, buffer, qsizetype(std::min<qint64>(bufferSize, limit - moved)));
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? Result::Moved : Result::Failed;
            if (n == 0)
                return Result::Ended;
            if (!sendAll(m_to, buffer, n))
                return Result::Failed;
            moved += n;
            if (n < bufferSize && !peerClosed)
                return Result::Moved; // drained for now
            if (n == bufferSize && m_maySplice)
                openPipe();
        }
        return Result::Moved;
    }

    Result move(char *buffer, bool peerClosed)
    {
        qint64 moved = 0;
        return move(buffer, peerClosed, std::numeric_limits<qint64>::max(), moved);
    }

private:
    static constexpr qint64 kTurn = 16 * qint64(bufferSize);
    static constexpr int kPipeSize = 262144;

    void openPipe()
    {
        m_maySplice = false; // one attempt
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_pipe[0] = m_pipe[1] = -1;
            return;
        }
        // A larger pipe moves more per call; the default size is fine too.
        ::fcntl(m_pipe[1], F_SETPIPE_SZ, kPipeSize);
        m_pipeSize = ::fcntl(m_pipe[1], F_GETPIPE_SZ);
        if (m_pipeSize <= 0)
            m_pipeSize = bufferSize;
    }

    void closePipe()
    {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
        m_pipe[0] = m_pipe[1] = -1;
    }

    // The pipe is empty whenever this starts and when it returns Moved.
    Result splice(qint64 &moved, qint64 limit)
    {
        while (moved < kTurn && moved < limit) {
            const size_t size = size_t(std::min<qint64>(m_pipeSize, limit - moved));
            const ssize_t n
                = ::splice(m_from, nullptr, m_pipe[1], nullptr, size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return Result::Moved;
                if (m_splicedBytes == 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM)) {
                    // Not for this kind of descriptor: copy as before.
                    closePipe();
                    return Result::Moved;
                }
                return Result::Failed;
            }
            if (n == 0)
                return Result::Ended;
            m_splicedBytes += n;
            for (ssize_t left = n; left > 0;) {
                const ssize_t out = ::splice(
                    m_pipe[0], nullptr, m_to, nullptr, size_t(left), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (out < 0) {
                    if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForOutput(m_to)))
                        continue;
                    return Result::Failed;
                }
                left -= out;
            }
            moved += n;
        }
        return Result::Moved;
    }

    const int m_from;
    const int m_to;
    bool m_maySplice;
    bool m_open = true;
    qint64 m_splicedBytes = 0;
    int m_pipe[2] = {-1, -1};
    int m_pipeSize = 0;
};

// Relays both ways, waiting on both descriptors with one poll. End of input
// from one side ends that direction only: the other side gets a write
// shutdown and the opposite direction goes on, so a client that half-closes
// after its request still gets the whole response. The relay ends when both
// directions have ended, on any failure, or after the idle time-out without
// input on either side.
void BlockedPageServer::relay(int clientFd, int remoteFd, char *buffer)
{
    const bool splice = m_spliceEnabled;
    RelayFlow flows[2] = {{clientFd, remoteFd, splice}, {remoteFd, clientFd, splice}};
    const auto count
        = qScopeGuard([&] { m_splicedBytes += flows[0].splicedBytes() + flows[1].splicedBytes(); });
    const int idleMsecs = m_idleTimeoutMsecs;

    while (flows[0].isOpen() || flows[1].isOpen()) {
        pollfd fds[2] = {{clientFd, short(flows[0].isOpen() ? POLLIN | POLLRDHUP : 0), 0},
            {remoteFd, short(flows[1].isOpen() ? POLLIN | POLLRDHUP : 0), 0}};
        const int ready = ::poll(fds, 2, idleMsecs);
        if (ready == 0)
            return;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            RelayFlow &flow = flows[i];
            const short events = fds[i].revents;
            if (events == 0)
                continue;
            // An error or hang-up on a side whose input has already ended:
            // nothing more can pass.
            if (!flow.isOpen() || (events & POLLNVAL))
                return;
            switch (flow.move(buffer, events & (POLLRDHUP | POLLHUP))) {
            case RelayFlow::Result::Moved:
                break;
            case RelayFlow::Result::Ended:
                flow.end();
                break;
            case RelayFlow::Result::Failed:
                return;
            }
        }
    }
}

// ---- Plain HTTP --------------------------------------------------------------

// A plain HTTP client connection, served request by request: each request is
// read to the end of its head, decided on, and sent to its own origin; its
// body and the response go through framed, so that no byte of one request
// or response reaches the next. The next request is read only once the
// response has ended, so pipelined requests are answered in order. A
// connection to an origin is kept for the next request to the same host and
// port while both sides allow it.
//
// The worker's buffer holds the client's bytes in its first half and the
// origin's in its second.
class BlockedPageServer::HttpSession
{
public:
    HttpSession(BlockedPageServer &server, int clientFd, char *buffer, qsizetype length)
        : m_server(server)
        , m_client(clientFd)
        , m_in(buffer)
        , m_inEnd(length)
        , m_out(buffer + bufferSize)
    { }
    ~HttpSession()
    {
        m_server.closeDescriptor(m_client);
        releaseOrigin();
    }
    Q_DISABLE_COPY_MOVE(HttpSession)

    void run()
    {
        while (serveRequest()) { }
    }

private:
    // Serves the request at the front of the client's bytes; false when the
    // connection ends.
    bool serveRequest();
    enum class Outcome
    {
        Next, // the connection goes on with the next request
        End, // it ends
        Retry, // a kept origin connection ended before it answered: send again on a new one
    };
    // Carries the request's body and the response. `close`: the client's
    // connection ends after it; `originCloses`: the origin was told to end
    // its connection too; `mayRetry`: the request went whole on a kept
    // origin connection.
    Outcome exchange(HttpFraming::BodyReader &request, const QByteArray &method, bool close,
        bool originCloses, bool mayRetry);
    // Takes the origin's bytes that have arrived: interim responses, the
    // response head and body. False on a failure.
    bool takeResponse(HttpFraming::BodyReader &request, const QByteArray &method, bool &close);
    // A connection to the origin: the kept one when it is to the same host
    // and port and may be used again, else (with `mayTakeIdle`) one the
    // server keeps idle, else a new one. False when it cannot be reached.
    bool useOrigin(const QByteArray &host, quint16 port, bool mayTakeIdle);
    void closeOrigin();
    // The origin connection goes to the server's idle ones when it finished
    // a response and may carry another, else it is closed.
    void releaseOrigin();
    void compactInput();

    BlockedPageServer &m_server;
    const int m_client;
    char *const m_in;
    qsizetype m_inStart = 0;
    qsizetype m_inEnd;
    bool m_clientEnded = false;
    char *const m_out;
    qsizetype m_outStart = 0;
    qsizetype m_outEnd = 0;
    int m_served = 0;

    int m_origin = -1;
    QByteArray m_originHost;
    quint16 m_originPort = 0;
    bool m_originReusable = false;
    // The connection finished its last response and may carry another.
    bool m_originIdle = false;
    // It carried credentials, or was asked for them: an origin may tie them
    // to the connection, so it serves no other client.
    bool m_originPrivate = false;
    bool m_originKept = false; // the connection served an earlier request

    // The response being read.
    bool m_inHead = true;
    HttpFraming::BodyReader m_response;
};

void BlockedPageServer::HttpSession::compactInput()
{
    if (m_inStart == 0)
        return;
    std::memmove(m_in, m_in + m_inStart, size_t(m_inEnd - m_inStart));
    m_inEnd -= m_inStart;
    m_inStart = 0;
}

void BlockedPageServer::HttpSession::closeOrigin()
{
    if (m_origin >= 0)
        m_server.closeDescriptor(m_origin);
    m_origin = -1;
    m_originReusable = false;
    m_originIdle = false;
    m_originPrivate = false;
}

void BlockedPageServer::HttpSession::releaseOrigin()
{
    if (m_origin >= 0 && m_originIdle && !m_originPrivate) {
        m_server.m_idleOrigins.keep(m_origin, m_originHost, m_originPort);
        m_origin = -1;
    }
    closeOrigin();
}

bool BlockedPageServer::HttpSession::useOrigin(const QByteArray &host, quint16 port, bool mayTakeIdle)
{
    if (m_origin >= 0 && (!m_originIdle || host != m_originHost || port != m_originPort))
        releaseOrigin();
    m_originKept = m_origin >= 0;
    if (m_origin < 0 && mayTakeIdle) {
        m_origin = m_server.m_idleOrigins.take(host, port);
        m_originKept = m_origin >= 0;
    }
    if (m_origin < 0) {
        m_origin = m_server.connectToHost(host, port);
        if (m_origin < 0)
            return false;
    }
    m_originHost = host;
    m_originPort = port;
    m_originReusable = false; // until a response allows it
    m_originIdle = false;
    return true;
}

bool BlockedPageServer::HttpSession::serveRequest()
{
    compactInput();
    const qsizetype headEnd = m_server.readHead(m_client, m_in, m_inEnd, m_clientEnded);
    if (m_inEnd == 0)
        return false;

    const std::optional<QString> text = decodeUtf8(m_in, headEnd < 0 ? m_inEnd : headEnd);
    if (!text)
        return false;
    const QString line = firstLine(*text);
    // A tunnel is asked for on a connection of its own.
    if (m_served > 0 && line.startsWith(QLatin1String("CONNECT ")))
        return false;
    if (line.contains(QLatin1String("/proxy.pac"))) {
        m_server.servePAC(m_client);
        return false;
    }
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return false;

    // The host decided on is the one connected to.
    const HttpFraming::AbsoluteTarget target = HttpFraming::parseAbsoluteTarget(words[1]);
    const QByteArray host = target.valid ? normalizedHost(target.urlHost) : QByteArray();
    const QString writtenHost = target.valid ? target.writtenHost : HttpFraming::hostHeaderValue(*text);
    if (target.valid ? m_server.isBlockedNormalized(host) : m_server.isBlocked(writtenHost)) {
        m_server.m_logger.log(QStringLiteral("BLOCKED HTTP  ") + escapedForLog(writtenHost));
        sendAll(m_client, redirectReply());
        return false;
    }
    // A request in origin form names its host only in a header; it is not forwarded.
    if (!target.valid || headEnd < 0)
        return false;

    const HttpFraming::Head head = HttpFraming::parseHead(QByteArrayView(m_in, headEnd));
    const HttpFraming::Framing framing = HttpFraming::requestFraming(head);
    if (!framing.valid)
        return false;
    const bool close = HttpFraming::endsConnection(head);
    // A client that ends its connection after this request does not end the
    // origin's: an HTTP/1.1 origin connection is kept for later requests.
    const bool originCloses = close && head.words.value(2) != "HTTP/1.1";
    const QByteArray forward = HttpFraming::forwardRequestHead(head, target.originForm, originCloses);
    const QByteArray method = head.words[0].toByteArray();
    m_inStart = headEnd;

    // A request that can be sent again takes an idle origin connection, which
    // the origin may have let go meanwhile; it is sent again at most once.
    bool retried = false;
    for (;;) {
        if (!useOrigin(host, target.port, !retried && framing.kind == HttpFraming::BodyKind::None))
            return false;
        // Of what came behind the head, only this request's body goes on now.
        HttpFraming::BodyReader request(framing);
        const qsizetype bodyBytes = request.take(m_in + m_inStart, m_inEnd - m_inStart);
        if (bodyBytes < 0)
            return false;
        const bool sent = sendAll(m_origin, forward)
            && (bodyBytes == 0 || sendAll(m_origin, m_in + m_inStart, bodyBytes));
        // An origin may let a kept connection go at any time, even as a
        // request is sent: a request without a body is sent again, once, on
        // a new connection.
        const bool mayRetry = m_originKept && framing.kind == HttpFraming::BodyKind::None;
        if (!sent) {
            if (!mayRetry)
                return false;
            closeOrigin();
            retried = true;
            continue;
        }
        m_inStart += bodyBytes;
        ++m_served;
        m_originPrivate = m_originPrivate
            || std::any_of(head.headers.cbegin(), head.headers.cend(),
                [](const HttpFraming::HeaderLine &h) { return h.name == "authorization"; });
        switch (exchange(request, method, close, originCloses, mayRetry)) {
        case Outcome::Next:
            return true;
        case Outcome::End:
            return false;
        case Outcome::Retry:
            closeOrigin();
            retried = true;
            break;
        }
    }
}

BlockedPageServer::HttpSession::Outcome BlockedPageServer::HttpSession::exchange(
    HttpFraming::BodyReader &request, const QByteArray &method, bool close, bool originCloses, bool mayRetry)
{
    using HttpFraming::BodyKind;
    m_outStart = m_outEnd = 0;
    m_inHead = true;
    m_response = {};
    bool originHalfClosed = false;
    RelayFlow download(m_origin, m_client, m_server.m_spliceEnabled);
    const auto count = qScopeGuard([&] { m_server.m_splicedBytes += download.splicedBytes(); });
    const int idleMsecs = m_server.m_idleTimeoutMsecs;

    while (m_inHead || !m_response.isComplete()) {
        // The client is read while its request's body is coming, and ahead
        // (a pipelined request, its end) while there is room.
        if (m_inEnd == bufferSize)
            compactInput();
        const bool readClient = !m_clientEnded && m_inEnd < bufferSize;
        // A client not read is not watched either: its hang-up would wake
        // the poll again and again.
        pollfd fds[2] = {{readClient ? m_client : -1, short(POLLIN | POLLRDHUP), 0},
            {m_origin, short(POLLIN | POLLRDHUP), 0}};
        const int ready = ::poll(fds, 2, idleMsecs);
        if (ready == 0)
            return Outcome::End;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Outcome::End;
        }
        if ((fds[0].revents | fds[1].revents) & POLLNVAL)
            return Outcome::End;

        if (fds[0].revents) {
            const ssize_t n = receive(m_client, m_in + m_inEnd, bufferSize - m_inEnd);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return Outcome::End;
            if (n == 0)
                m_clientEnded = true;
            if (n > 0) {
                m_inEnd += n;
                if (!request.isComplete()) {
                    const qsizetype body = request.take(m_in + m_inStart, m_inEnd - m_inStart);
                    if (body < 0 || !sendAll(m_origin, m_in + m_inStart, body))
                        return Outcome::End;
                    m_inStart += body;
                    if (m_inStart == m_inEnd)
                        m_inStart = m_inEnd = 0;
                }
            }
            // The client has said all it will: so is the origin told, as a
            // tunnel would, and the connection is not used again.
            if (m_clientEnded && !originHalfClosed) {
                ::shutdown(m_origin, SHUT_WR);
                originHalfClosed = true;
            }
        }

        if (fds[1].revents) {
            const bool peerClosed = fds[1].revents & (POLLRDHUP | POLLHUP);
            const BodyKind kind = m_response.kind();
            if (!m_inHead && m_outStart == m_outEnd
                && (kind == BodyKind::Length || kind == BodyKind::UntilClose)) {
                // A body of known extent, or the rest of the connection: it
                // goes straight through, through a pipe when it is large.
                const qint64 limit
                    = kind == BodyKind::Length ? m_response.remaining() : std::numeric_limits<qint64>::max();
                qint64 moved = 0;
                const RelayFlow::Result result = download.move(m_out, peerClosed, limit, moved);
                m_response.skip(moved);
                if (result == RelayFlow::Result::Failed)
                    return Outcome::End;
                if (result == RelayFlow::Result::Ended) {
                    m_response.finish();
                    if (!m_response.isComplete())
                        return Outcome::End;
                }
                continue;
            }
            if (m_outStart == m_outEnd)
                m_outStart = m_outEnd = 0;
            const ssize_t n = receive(m_origin, m_out + m_outEnd, bufferSize - m_outEnd);
            const bool failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
            // Not a byte of an answer on a kept connection: it had been let go.
            if ((failed || n == 0) && mayRetry && m_inHead && m_outEnd == 0)
                return Outcome::Retry;
            if (failed)
                return Outcome::End;
            if (n == 0) {
                // The end of a response that runs until then; any other
                // response is cut short.
                m_response.finish();
                if (m_inHead || !m_response.isComplete())
                    return Outcome::End;
                break;
            }
            if (n > 0) {
                m_outEnd += n;
                if (!takeResponse(request, method, close))
                    return Outcome::End;
                mayRetry = false;
            }
        }
    }
    // The origin sent more than its response, or was told to close: its
    // connection is not used again.
    if (m_outStart != m_outEnd || originCloses || originHalfClosed)
        m_originReusable = false;
    m_originIdle = m_originReusable && request.isComplete();
    return request.isComplete() && !close ? Outcome::Next : Outcome::End;
}

bool BlockedPageServer::HttpSession::takeResponse(
    HttpFraming::BodyReader &request, const QByteArray &method, bool &close)
{
    using HttpFraming::BodyKind;
    while (m_outStart < m_outEnd) {
        if (!m_inHead) {
            const qsizetype body = m_response.take(m_out + m_outStart, m_outEnd - m_outStart);
            if (body < 0 || !sendAll(m_client, m_out + m_outStart, body))
                return false;
            m_outStart += body;
            if (m_response.isComplete())
                return true;
            continue;
        }
        const QByteArrayView pending(m_out + m_outStart, m_outEnd - m_outStart);
        const qsizetype headEnd = HttpFraming::findHeadEnd(pending);
        if (headEnd < 0) {
            // The head goes on in the next read, at the front of the buffer.
            if (m_outStart == 0 && m_outEnd == bufferSize)
                return false; // a head longer than the proxy reads
            std::memmove(m_out, m_out + m_outStart, size_t(pending.size()));
            m_outEnd = pending.size();
            m_outStart = 0;
            return true;
        }
        const HttpFraming::Head head = HttpFraming::parseHead(pending.first(headEnd));
        const int status = HttpFraming::statusCode(head);
        if (!head.valid || status < 0)
            return false;
        m_outStart += headEnd;
        if (status < 200 && status != 101) {
            // An interim response goes through as it is; the final one follows.
            if (!sendAll(m_client, pending.data(), headEnd))
                return false;
            continue;
        }
        if (status == 101) {
            // A switch of protocols: from here on both sides talk through.
            if (!sendAll(m_client, pending.data(), headEnd)
                || !sendAll(m_client, m_out + m_outStart, m_outEnd - m_outStart)
                || !sendAll(m_origin, m_in + m_inStart, m_inEnd - m_inStart))
                return false;
            m_server.relay(m_client, m_origin, m_out);
            return false;
        }
        const HttpFraming::Framing framing = HttpFraming::responseFraming(head, method);
        if (!framing.valid)
            return false;
        if (status == 401)
            m_originPrivate = true;
        // A response that runs until the origin closes, or that came before
        // the whole request was sent, ends the client's connection too.
        close = close || framing.kind == BodyKind::UntilClose || !request.isComplete();
        m_originReusable = !HttpFraming::endsConnection(head) && framing.kind != BodyKind::UntilClose;
        m_inHead = false;
        m_response = HttpFraming::BodyReader(framing);
        // The head and what has come of the body go out in one write, so
        // that a small response reaches the client in one piece.
        QByteArray out = HttpFraming::forwardResponseHead(head, close);
        const qsizetype body = m_response.take(m_out + m_outStart, m_outEnd - m_outStart);
        if (body < 0)
            return false;
        out.append(m_out + m_outStart, body);
        m_outStart += body;
        if (!sendAll(m_client, out))
            return false;
        if (m_response.isComplete())
            return true;
    }
    return true;
}

// ---- Connections, by kind ---------------------------------------------------

void BlockedPageServer::handleClient(int clientFd, char *buffer)
{
    // A client that connects and says nothing is let go after the same idle
    // time as a silent relay, so it cannot hold a worker for ever.
    // The request has usually arrived by the time a thread takes the
    // connection: read before waiting.
    ssize_t length = receive(clientFd, buffer, bufferSize, MSG_DONTWAIT);
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        length = waitForInput(clientFd, m_idleTimeoutMsecs) ? receive(clientFd, buffer, bufferSize) : -1;
    if (length <= 0) {
        closeDescriptor(clientFd);
        return;
    }
    if (QByteArrayView(buffer, length).startsWith("CONNECT ")) {
        handleConnect(clientFd, buffer, length);
        return;
    }
    HttpSession session(*this, clientFd, buffer, length);
    session.run();
}

qsizetype BlockedPageServer::readHead(int fd, char *buffer, qsizetype &length, bool &ended) const
{
    qsizetype headEnd = HttpFraming::findHeadEnd(QByteArrayView(buffer, length));
    while (headEnd < 0 && length < HttpFraming::kMaxHead && !ended) {
        if (!waitForInput(fd, m_idleTimeoutMsecs))
            break;
        const ssize_t n = receive(fd, buffer + length, HttpFraming::kMaxHead - length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        const qsizetype from = length - 3;
        length += n;
        headEnd = HttpFraming::findHeadEnd(QByteArrayView(buffer, length), from);
    }
    return headEnd;
}

void BlockedPageServer::handleConnect(int clientFd, char *buffer, qsizetype length)
{
    // The client's own bytes (a TLS hello) start after the head's blank
    // line: the head may take more than one read.
    bool ended = false;
    const qsizetype headEnd = readHead(clientFd, buffer, length, ended);
    // Only the request head has to be text: a TLS hello sent right behind it
    // may be any bytes.
    const std::optional<QString> text = decodeUtf8(buffer, headEnd < 0 ? length : headEnd);
    const HttpFraming::ConnectTarget target
        = text ? HttpFraming::parseConnectTarget(firstLine(*text)) : HttpFraming::ConnectTarget {};
    if (!target.valid) {
        closeDescriptor(clientFd);
        return;
    }
    const QString &host = target.host;

    const auto refuse = [&] {
        m_logger.log(QStringLiteral("BLOCKED HTTPS ") + escapedForLog(host));
        sendAll(clientFd, kConnectionEstablished);
        closeDescriptor(clientFd);
    };
    if (isBlocked(host)) {
        refuse();
        return;
    }
    // Without its blank line it is unknown where the client's bytes begin.
    if (headEnd < 0) {
        closeDescriptor(clientFd);
        return;
    }

    const QByteArray key = normalizedHost(host);
    const int remoteFd = connectToHost(key, target.port);
    if (remoteFd < 0) {
        sendAll(clientFd, kBadGateway);
        closeDescriptor(clientFd);
        return;
    }
    if (m_tunnelConnectedHook)
        m_tunnelConnectedHook(host);

    registerTunnel(key, clientFd, remoteFd);
    // The blocked set may have changed while the origin was being reached.
    // From here on a change finds this tunnel in the registry; before, it
    // could not, so look once more.
    if (isBlocked(host)) {
        unregisterTunnel(key, clientFd, remoteFd);
        closeDescriptor(remoteFd);
        refuse();
        return;
    }

    // Bytes that came right behind the head go to the origin once the
    // tunnel stands.
    if (sendAll(clientFd, kConnectionEstablished) && sendAll(remoteFd, buffer + headEnd, length - headEnd))
        relay(clientFd, remoteFd, buffer);
    unregisterTunnel(key, clientFd, remoteFd);
    closeDescriptor(remoteFd);
    closeDescriptor(clientFd);
}

void BlockedPageServer::servePAC(int clientFd)
{
    const QByteArray reply = "HTTP/1.1 200 OK\r\n"
                             "Content-Type: application/x-ns-proxy-autoconfig\r\n"
                             "Content-Length: "
        + QByteArray::number(m_pacFileContent.size())
        + "\r\n"
          "Connection: close\r\n"
          "Cache-Control: no-cache, no-store, must-revalidate\r\n"
          "\r\n"
        + m_pacFileContent;
    sendAll(clientFd, reply);
}
