/*
 * A loopback TCP server whose accept thread starts one serving thread per connection; each thread
 * records its bytes in a Connection entry under m_mutex and signals m_changed, which the wait
 * methods block on. What a thread sends depends on the mode: each read echoed, the fixed reply per
 * request head, one reply at the client's end of input, nothing, or the responder's reply per
 * whole request, with its body framed through HttpFraming. The destructor sets m_stopping, shuts
 * every open socket so blocked reads return, wakes the accept thread through a pipe and joins
 * every thread.
 */
#include "support/TestOrigin.h"

#include "blocking/HttpFraming.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// Index just past the blank line that ends a head, searching from `from`: a newline, an optional
// CR, then another newline, so both CRLF and bare LF heads end. For "GET / HTTP/1.1\r\n\r\n" (18
// bytes) the newline at 15 is followed by CR at 16 and newline at 17, giving 18; -1 while no blank
// line has come.
qsizetype headEnd(const QByteArray &data, qsizetype from)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        qsizetype next = i + 1;
        if (next < data.size() && data[next] == '\r')
            ++next;
        if (next < data.size() && data[next] == '\n')
            return next + 1;
    }
    return -1;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE, and an error or a zero return ends it silently with the rest unsent.
void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

QByteArray TestOrigin::defaultReply()
{
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
}

TestOrigin::TestOrigin(Responder responder)
    : TestOrigin(Mode::Scripted, {}, std::move(responder))
{ }

TestOrigin::TestOrigin(Mode mode, QByteArray reply)
    : TestOrigin(mode, std::move(reply), {})
{ }

TestOrigin::TestOrigin(Mode mode, QByteArray reply, Responder responder)
    : m_mode(mode)
    , m_reply(std::move(reply))
    , m_responder(std::move(responder))
{
    ::pipe2(m_stopPipe, O_CLOEXEC);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listenFd, 64);
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The accept thread starts last, once the listening socket and the stop pipe exist.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TestOrigin::~TestOrigin()
{
    {
        // Under the lock so no connection is recorded after the flag; shutting each open socket
        // makes its thread's recv return, so serve ends and can be joined.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const Connection &c : m_connections) {
            if (!c.closed)
                ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    // The byte on the pipe wakes the accept thread's poll, which returns on any event of the pipe
    // even while a connection waits.
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], &wake, 1);
    // The accept thread is joined first: after it nothing adds to m_threads, so the loop below
    // sees every serving thread.
    m_acceptThread.join();
    for (std::thread &t : m_threads)
        t.join();
    ::close(m_listenFd);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void TestOrigin::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // A poll error or any event on the stop pipe ends the loop.
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop polls again.
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // Checked under the lock the destructor sets it with, so a connection accepted after
        // stopping began is closed instead of getting a thread nobody shuts.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_connections.push_back(Connection {fd, {}, false});
        // The index is the connection's key for its life: m_connections only grows, but it may
        // reallocate, so serve reaches its entry through the index under the lock each time.
        const size_t index = m_connections.size() - 1;
        m_threads.emplace_back([this, index] { serve(index); });
        m_changed.notify_all();
    }
}

void TestOrigin::serve(size_t index)
{
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_connections[index].fd;
    }
    // seen holds every byte of the connection for framing, scanned is where the next request
    // starts in it, and answering turns false once this side has been ended.
    QByteArray seen;
    qsizetype scanned = 0;
    bool answering = true;
    char buffer[16384];
    for (;;) {
        // Blocks until bytes come; 0 (the client ended its side, or the destructor's shutdown) or
        // an error ends serving.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        seen.append(buffer, n);
        {
            std::lock_guard lock(m_mutex);
            // A second copy kept under the lock, for received() and receivedSize() on other
            // threads.
            m_connections[index].received.append(buffer, n);
        }
        if (m_mode == Mode::Echo) {
            sendAll(fd, QByteArray(buffer, n));
        } else if (m_mode == Mode::Http) {
            qsizetype end;
            // Every whole head among the bytes so far gets one reply, so pipelined requests are
            // answered in turn; no body is skipped, its bytes count toward the next head.
            while (answering && (end = headEnd(seen, scanned)) >= 0) {
                // Lower-cased so the header is matched whatever its case.
                const QByteArray head = seen.mid(scanned, end - scanned).toLower();
                scanned = end;
                sendAll(fd, m_reply);
                if (head.contains("connection: close")) {
                    ::shutdown(fd, SHUT_WR);
                    answering = false;
                }
            }
        } else if (m_mode == Mode::Scripted) {
            answerScripted(fd, seen, scanned, answering);
        }
    }
    // ReplyAtEnd answers only here, once recv saw the end of input; Silent reaches here having
    // sent nothing.
    if (m_mode == Mode::ReplyAtEnd)
        sendAll(fd, m_reply);
    ::shutdown(fd, SHUT_WR);
    // The close and the flag happen under the lock, so the destructor, which shuts the sockets of
    // connections not yet closed under the same lock, never touches this one after it is closed.
    std::lock_guard lock(m_mutex);
    ::close(fd);
    m_connections[index].closed = true;
    m_changed.notify_all();
}

void TestOrigin::answerScripted(int fd, const QByteArray &seen, qsizetype &scanned, bool &answering)
{
    // Where the request being read ends: its head, then its body.
    thread_local HttpFraming::BodyReader body;
    // thread_local: each connection has a thread of its own, so these keep one connection's place
    // between calls, the reply chosen for the request in hand and whether its body is still being
    // read.
    thread_local Reply reply;
    thread_local bool inBody = false;
    while (answering) {
        if (!inBody) {
            const qsizetype end = headEnd(seen, scanned);
            // No whole head yet: the next recv brings more.
            if (end < 0)
                return;
            const QByteArray headBytes = seen.mid(scanned, end - scanned);
            const HttpFraming::Head head = HttpFraming::parseHead(headBytes);
            const qsizetype lineEnd = headBytes.indexOf('\n');
            // The responder gets the head's first line without its line end.
            reply = m_responder(headBytes.left(lineEnd).trimmed());
            // With readsBody false the body is not taken, so its bytes are read as the next
            // request's head.
            body = reply.readsBody ? HttpFraming::BodyReader(HttpFraming::requestFraming(head))
                                   : HttpFraming::BodyReader();
            scanned = end;
            inBody = true;
        }
        const qsizetype taken = body.take(seen.constData() + scanned, seen.size() - scanned);
        // take reports how many bytes were the body's; a negative count moves nothing.
        scanned += std::max<qsizetype>(taken, 0);
        // Body still partial: inBody keeps this request's reply waiting for the next recv.
        if (!body.isComplete())
            return;
        inBody = false;
        if (reply.delayMsecs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMsecs));
        sendAll(fd, reply.bytes);
        if (!reply.later.isEmpty()) {
            // The later bytes go a fixed 300 ms after the reply, unasked.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sendAll(fd, reply.later);
        }
        // A closing reply ends this side and stops answering, though serve still reads until the
        // client ends.
        if (reply.close) {
            ::shutdown(fd, SHUT_WR);
            answering = false;
        }
    }
}

int TestOrigin::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_connections.size());
}

bool TestOrigin::waitForConnections(int count, int timeoutMsecs) const
{
    std::unique_lock lock(m_mutex);
    // Rechecked on each accept or close; false when the count was not reached in time.
    return m_changed.wait_for(
        lock, std::chrono::milliseconds(timeoutMsecs), [&] { return int(m_connections.size()) >= count; });
}

bool TestOrigin::waitUntilClosed(int index, int timeoutMsecs) const
{
    std::unique_lock lock(m_mutex);
    // An index not accepted yet reads as not closed, so it may be waited on before its connection
    // arrives.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMsecs),
        [&] { return size_t(index) < m_connections.size() && m_connections[size_t(index)].closed; });
}

QByteArray TestOrigin::received(int index) const
{
    std::lock_guard lock(m_mutex);
    if (size_t(index) >= m_connections.size())
        return {};
    // A copy of its own: a shared one would be let go on this thread while
    // the connection's thread appends to it.
    const QByteArray &bytes = m_connections[size_t(index)].received;
    return QByteArray(bytes.constData(), bytes.size());
}

qsizetype TestOrigin::receivedSize(int index) const
{
    std::lock_guard lock(m_mutex);
    // 0 for an index not accepted yet.
    return size_t(index) < m_connections.size() ? m_connections[size_t(index)].received.size() : 0;
}
