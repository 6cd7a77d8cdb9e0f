#include "blocking/BlockedPageServer.h"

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
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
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
    pollfd p{fd, POLLOUT, 0};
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
    pollfd p{fd, POLLIN, 0};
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

// The end of the request head: the offset just past its blank line, or -1
// while it has not arrived. Lines may end with CR LF or a bare LF.
qsizetype findHeadEnd(const char *data, qsizetype length, qsizetype from)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < length; ++i) {
        if (data[i] != '\n')
            continue;
        qsizetype next = i + 1;
        if (next < length && data[next] == '\r')
            ++next;
        if (next < length && data[next] == '\n')
            return next + 1;
    }
    return -1;
}

// The first line of a text, up to its first CR LF.
QString firstLine(const QString &text)
{
    const qsizetype end = text.indexOf(QLatin1String("\r\n"));
    return end < 0 ? text : text.left(end);
}

QString trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin).toString();
}

QByteArray trimmedBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// The host named by the first Host header of a head, without its port.
QString hostHeaderValue(const QString &head)
{
    const QStringList lines = head.split(QLatin1String("\r\n"));
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("host:"), Qt::CaseInsensitive))
            continue;
        const QString value = trimmedBlanks(QStringView(line).mid(5));
        const qsizetype colon = value.indexOf(u':');
        return colon < 0 ? value : value.left(colon);
    }
    return {};
}

// An absolute request target ("http://host:port/path?query"). The path and
// query are taken from the text as written: a URL parser would re-encode them.
struct AbsoluteTarget
{
    bool valid = false;
    QString writtenHost; // as written, for the log
    QByteArray host;     // as connected to and matched
    quint16 port = 80;
    QByteArray originForm; // path and query, "/" when the path is empty
};

AbsoluteTarget parseAbsoluteTarget(const QString &target)
{
    AbsoluteTarget result;
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return result;
    const int port = url.port(80);
    if (port < 0 || port > 65535)
        return result;

    qsizetype authority = -1;
    if (target.startsWith(QLatin1String("//"))) {
        authority = 2;
    } else {
        const qsizetype schemeEnd = target.indexOf(QLatin1String("://"));
        if (schemeEnd > 0)
            authority = schemeEnd + 3;
    }
    if (authority < 0)
        return result;
    qsizetype pathStart = target.size();
    for (const QChar c : {u'/', u'?', u'#'}) {
        const qsizetype at = target.indexOf(c, authority);
        if (at >= 0)
            pathStart = std::min(pathStart, at);
    }
    QString hostPort = target.mid(authority, pathStart - authority);
    hostPort = hostPort.mid(hostPort.lastIndexOf(u'@') + 1);
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        result.writtenHost = close < 0 ? hostPort : hostPort.left(close + 1);
    } else {
        const qsizetype colon = hostPort.indexOf(u':');
        result.writtenHost = colon < 0 ? hostPort : hostPort.left(colon);
    }

    const qsizetype fragment = target.indexOf(u'#', pathStart);
    const QString rest = target.mid(pathStart, (fragment < 0 ? target.size() : fragment) - pathStart);
    const qsizetype query = rest.indexOf(u'?');
    QString path = query < 0 ? rest : rest.left(query);
    if (path.isEmpty())
        path = QStringLiteral("/");
    result.originForm = (query < 0 ? path : path + rest.mid(query)).toUtf8();
    result.host = BlockedPageServer::normalizedHost(url.host(QUrl::FullyEncoded));
    result.port = quint16(port);
    result.valid = true;
    return result;
}

// The CONNECT port: the text after the last ":" as an unsigned 16-bit
// decimal (a leading "+" allowed), else 443.
quint16 connectPort(const QString &target)
{
    QStringView text = QStringView(target).mid(target.lastIndexOf(u':') + 1);
    if (text.startsWith(u'+'))
        text = text.mid(1);
    if (text.isEmpty() || text.size() > 5)
        return 443;
    uint value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return 443;
        value = value * 10 + uint(c.unicode() - u'0');
    }
    return value > 65535 ? 443 : quint16(value);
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

// Tells which bytes after the head of the first plain HTTP request still
// belong to it (its body), so that nothing the client sends after that one
// request reaches the origin. A client that keeps the connection open for
// further requests would otherwise send them, unchecked, to the first host.
class BlockedPageServer::RequestFraming
{
public:
    enum class Kind { None, Length, Chunked };

    RequestFraming(Kind kind, qint64 length)
        : m_state(kind == Kind::Chunked ? State::SizeLine
                      : kind == Kind::Length && length > 0 ? State::Data
                                                            : State::Done)
        , m_remaining(length)
        , m_chunked(kind == Kind::Chunked)
    {
    }

    bool isComplete() const { return m_state == State::Done; }

    // How many of these bytes, from the start, still belong to the request;
    // -1 when a chunked body is malformed.
    qsizetype take(const char *data, qsizetype length)
    {
        qsizetype i = 0;
        while (i < length && m_state != State::Done) {
            if (m_state == State::Data) {
                const qint64 n = std::min<qint64>(m_remaining, length - i);
                i += qsizetype(n);
                m_remaining -= n;
                if (m_remaining == 0)
                    m_state = m_chunked ? State::DataEnd : State::Done;
                continue;
            }
            const char c = data[i++];
            if (c != '\n') {
                if (m_line.size() >= kMaxLine)
                    return -1;
                m_line.append(c);
                continue;
            }
            if (m_line.endsWith('\r'))
                m_line.chop(1);
            if (!endLine())
                return -1;
            m_line.clear();
        }
        return i;
    }

private:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done };
    static constexpr qsizetype kMaxLine = 4096;

    bool endLine()
    {
        switch (m_state) {
        case State::SizeLine: {
            qsizetype digits = 0;
            qint64 size = 0;
            while (digits < m_line.size() && std::isxdigit(uchar(m_line[digits]))) {
                if (digits == 15)
                    return false;
                const char c = m_line[digits];
                size = size * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                ++digits;
            }
            if (digits == 0)
                return false;
            const QByteArray extension = trimmedBlanks(QByteArrayView(m_line).sliced(digits));
            if (!extension.isEmpty() && !extension.startsWith(';'))
                return false;
            m_remaining = size;
            m_state = size == 0 ? State::Trailer : State::Data;
            return true;
        }
        case State::DataEnd:
            m_state = State::SizeLine;
            return m_line.isEmpty();
        case State::Trailer:
            if (m_line.isEmpty())
                m_state = State::Done;
            return true;
        case State::Data:
        case State::Done:
            break;
        }
        return true;
    }

    State m_state;
    qint64 m_remaining;
    bool m_chunked;
    QByteArray m_line;
};


std::unique_ptr<BlockedPageServer::RequestFraming>
BlockedPageServer::prepareForwardHead(QByteArrayView head, const QByteArray &originForm, QByteArray &out)
{
    // Split into lines, each with its line ending; the last one is the blank line.
    QList<QByteArrayView> lines;
    for (qsizetype start = 0; start < head.size();) {
        qsizetype end = head.indexOf('\n', start);
        end = end < 0 ? head.size() : end + 1;
        lines.append(head.sliced(start, end - start));
        start = end;
    }
    if (lines.size() < 2)
        return nullptr;
    const auto content = [](QByteArrayView line) {
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };

    QByteArray transferCoding;
    bool hasTransferEncoding = false;
    QList<QByteArray> lengths;
    QList<bool> keep(lines.size(), true);
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArrayView line = content(lines[i]);
        if (line.startsWith(' ') || line.startsWith('\t'))
            return nullptr; // a folded header line could hide a framing header
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return nullptr;
        const QByteArray name = line.first(colon).toByteArray().toLower();
        if (name.contains(' ') || name.contains('\t'))
            return nullptr;
        const QByteArray value = trimmedBlanks(line.sliced(colon + 1));
        if (name == "connection") {
            keep[i] = false;
        } else if (name == "transfer-encoding") {
            hasTransferEncoding = true;
            transferCoding = trimmedBlanks(value.mid(value.lastIndexOf(',') + 1)).toLower();
        } else if (name == "content-length") {
            lengths.append(value);
        }
    }

    auto framing = std::make_unique<RequestFraming>(RequestFraming::Kind::None, 0);
    if (hasTransferEncoding) {
        if (transferCoding != "chunked")
            return nullptr;
        // A length beside chunked coding is ignored, and must not reach an
        // origin that might read it instead.
        for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
            if (content(lines[i]).toByteArray().toLower().startsWith("content-length:"))
                keep[i] = false;
        }
        framing = std::make_unique<RequestFraming>(RequestFraming::Kind::Chunked, 0);
    } else if (!lengths.isEmpty()) {
        for (const QByteArray &value : lengths) {
            if (value != lengths.first() || value.isEmpty() || value.size() > 18)
                return nullptr;
            for (const char c : value) {
                if (c < '0' || c > '9')
                    return nullptr;
            }
        }
        framing = std::make_unique<RequestFraming>(RequestFraming::Kind::Length, lengths.first().toLongLong());
    }

    // The request line goes out in origin form when it ends with CR LF; a
    // line ending in a bare LF is sent as it came.
    out.clear();
    out.reserve(head.size() + 32);
    const QByteArrayView requestLine = lines.first();
    const QList<QByteArray> words = [&] {
        QList<QByteArray> result;
        const QByteArrayView text = content(requestLine);
        qsizetype at = 0;
        while (result.size() < 2 && at < text.size()) {
            if (text[at] == ' ') {
                ++at;
                continue;
            }
            qsizetype end = text.indexOf(' ', at);
            if (end < 0)
                end = text.size();
            result.append(text.sliced(at, end - at).toByteArray());
            at = end + 1;
        }
        if (result.size() == 2 && at < text.size())
            result.append(text.sliced(at).toByteArray());
        return result;
    }();
    if (requestLine.endsWith("\r\n") && words.size() == 3)
        out += words[0] + ' ' + originForm + ' ' + words[2] + "\r\n";
    else
        out += requestLine;

    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        if (keep[i])
            out += lines[i];
    }
    const QByteArrayView blank = lines.last();
    out += "Connection: close";
    out += blank;
    out += blank;
    return framing;
}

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
    , m_workers([this](int fd, char *buffer) { handleClient(fd, buffer); },
                [this] { return acceptForWorker(); }, ConnectionWorkerPool::Settings{.bufferSize = bufferSize})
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
    rlimit limit{};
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

    sockaddr_in address{};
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
    const timeval idleThreadLifetime{kIdleThreadLifetimeSecs, 0};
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
    QStringView text(host);
    if (text.endsWith(u'.'))
        text.chop(1);
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return text.toLatin1().toLower();
    const QByteArray ace = QUrl::toAce(text.toString());
    return ace.isEmpty() ? text.toString().toLower().toUtf8() : ace;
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
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the pending connection stays
            // queued and accept() would fail again at once, so wait a
            // little, longer each time, instead of spinning.
            ++m_acceptFailures;
            backoffMsecs = std::min(backoffMsecs == 0 ? 10 : backoffMsecs * 2, 1000);
            qCDebug(lcProxy) << "accept failed:" << systemErrorText(error) << "- retrying in" << backoffMsecs << "ms";
            pollfd stop{m_stopPipe[0], POLLIN, 0};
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

    // Only the request head has to be text: a body, or a TLS hello sent right
    // behind a CONNECT, may be any bytes.
    const qsizetype headEnd = findHeadEnd(buffer, length, 0);
    const qsizetype headLength = headEnd < 0 ? length : headEnd;
    const QByteArrayView head(buffer, headLength);
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArrayView requestLine = lineEnd < 0 ? head : head.first(lineEnd);

    if (requestLine.startsWith("CONNECT ")) {
        const std::optional<QString> text = decodeUtf8(buffer, headLength);
        if (!text) {
            closeDescriptor(clientFd);
            return;
        }
        handleConnect(clientFd, firstLine(*text), buffer, headLength, length);
    } else if (requestLine.contains("/proxy.pac")) {
        if (!decodeUtf8(buffer, headLength)) {
            closeDescriptor(clientFd);
            return;
        }
        servePAC(clientFd);
    } else {
        handleHTTP(clientFd, buffer, length, headEnd);
    }
}

void BlockedPageServer::handleConnect(int clientFd, const QString &requestLine, char *buffer, qsizetype restStart,
                                      qsizetype length)
{
    const QStringList words = requestLine.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) {
        closeDescriptor(clientFd);
        return;
    }
    const QString &target = words[1];
    const QString host = target.section(u':', 0, 0);

    const auto refuse = [&] {
        m_logger.log(QStringLiteral("BLOCKED HTTPS ") + escapedForLog(host));
        sendAll(clientFd, kConnectionEstablished);
        closeDescriptor(clientFd);
    };
    if (isBlocked(host)) {
        refuse();
        return;
    }

    const QByteArray key = normalizedHost(host);
    const int remoteFd = connectToHost(key, connectPort(target));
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

    // Bytes that came right behind the head (a TLS hello) go to the origin
    // once the tunnel stands.
    if (sendAll(clientFd, kConnectionEstablished) && sendAll(remoteFd, buffer + restStart, length - restStart))
        relay(clientFd, remoteFd, buffer, nullptr);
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
    closeDescriptor(clientFd);
}

void BlockedPageServer::handleHTTP(int clientFd, char *buffer, qsizetype length, qsizetype headEnd)
{
    // Forwarding needs the whole head (its Connection header and the length of
    // its body), so read on until its blank line when the first read ended
    // before it.
    while (headEnd < 0 && length < bufferSize) {
        if (!waitForInput(clientFd, m_idleTimeoutMsecs))
            break;
        const ssize_t n = receive(clientFd, buffer + length, bufferSize - length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        const qsizetype from = length - 3;
        length += n;
        headEnd = findHeadEnd(buffer, length, from);
    }

    const std::optional<QString> head = decodeUtf8(buffer, headEnd < 0 ? length : headEnd);
    if (!head) {
        closeDescriptor(clientFd);
        return;
    }
    const QStringList words = firstLine(*head).split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) {
        closeDescriptor(clientFd);
        return;
    }

    // The host decided on is the one connected to.
    const AbsoluteTarget target = parseAbsoluteTarget(words[1]);
    const QString writtenHost = target.valid ? target.writtenHost : hostHeaderValue(*head);
    const bool blocked = target.valid ? isBlockedNormalized(target.host) : isBlocked(writtenHost);
    if (blocked) {
        m_logger.log(QStringLiteral("BLOCKED HTTP  ") + escapedForLog(writtenHost));
        sendAll(clientFd, redirectReply());
        closeDescriptor(clientFd);
        return;
    }
    // A request in origin form names its host only in a header; it is not forwarded.
    if (!target.valid || headEnd < 0) {
        closeDescriptor(clientFd);
        return;
    }

    QByteArray forwardHead;
    const std::unique_ptr<RequestFraming> framing =
        prepareForwardHead(QByteArrayView(buffer, headEnd), target.originForm, forwardHead);
    if (!framing) {
        closeDescriptor(clientFd);
        return;
    }
    const int remoteFd = connectToHost(target.host, target.port);
    if (remoteFd < 0) {
        closeDescriptor(clientFd);
        return;
    }
    // Of what came behind the head, only this request's body goes on.
    const qsizetype bodyBytes = framing->take(buffer + headEnd, length - headEnd);
    if (bodyBytes >= 0 && sendAll(remoteFd, forwardHead) && sendAll(remoteFd, buffer + headEnd, bodyBytes))
        relay(clientFd, remoteFd, buffer, framing.get());
    closeDescriptor(remoteFd);
    closeDescriptor(clientFd);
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
    addrinfo hints{};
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
    const int fd = ::socket(address.family, address.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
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
        pollfd p{fd, POLLOUT, 0};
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
class BlockedPageServer::RelayFlow
{
public:
    enum class Result { Moved, Ended, Failed };

    RelayFlow(int from, int to, bool maySplice)
        : m_from(from)
        , m_to(to)
        , m_maySplice(maySplice)
    {
    }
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
    // direction gets its turn. `framing`, when given, decides how much of
    // what arrives goes on. `peerClosed`: the peer has ended its side, so
    // what is there ends with the end of input; read on to it.
    Result move(char *buffer, RequestFraming *framing, bool peerClosed)
    {
        qsizetype moved = 0;
        while (moved < kTurn) {
            if (m_pipe[0] >= 0) {
                const Result result = splice(moved);
                if (result != Result::Moved || m_pipe[0] >= 0)
                    return result;
                continue; // splice() was refused: copy from now on
            }
            const ssize_t n = receive(m_from, buffer, bufferSize);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? Result::Moved : Result::Failed;
            if (n == 0)
                return Result::Ended;
            const qsizetype forward = framing ? framing->take(buffer, n) : n;
            if (forward < 0 || (forward > 0 && !sendAll(m_to, buffer, forward)))
                return Result::Failed;
            moved += n;
            if (n < bufferSize && !peerClosed)
                return Result::Moved; // drained for now
            if (n == bufferSize && m_maySplice && !framing)
                openPipe();
        }
        return Result::Moved;
    }

private:
    static constexpr qsizetype kTurn = 16 * qsizetype(bufferSize);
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
    Result splice(qsizetype &moved)
    {
        while (moved < kTurn) {
            const ssize_t n
                = ::splice(m_from, nullptr, m_pipe[1], nullptr, size_t(m_pipeSize), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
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
                const ssize_t out
                    = ::splice(m_pipe[0], nullptr, m_to, nullptr, size_t(left), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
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
// input on either side. With `framing` (a plain HTTP exchange) the client's
// bytes are copied, since the framing must see them; the origin's answer may
// move through a pipe.
void BlockedPageServer::relay(int clientFd, int remoteFd, char *buffer, RequestFraming *framing)
{
    const bool splice = m_spliceEnabled;
    RelayFlow flows[2] = {{clientFd, remoteFd, splice && !framing}, {remoteFd, clientFd, splice}};
    const auto count = qScopeGuard([&] { m_splicedBytes += flows[0].splicedBytes() + flows[1].splicedBytes(); });
    const int idleMsecs = m_idleTimeoutMsecs;

    while (flows[0].isOpen() || flows[1].isOpen()) {
        // A plain HTTP exchange is over once the response has ended: the
        // client's request was sent whole and nothing more goes to the origin.
        if (framing && framing->isComplete() && !flows[1].isOpen())
            return;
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
            switch (flow.move(buffer, i == 0 ? framing : nullptr, events & (POLLRDHUP | POLLHUP))) {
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
