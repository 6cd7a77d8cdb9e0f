/*
 * Wraps recv(), send() and poll() on non-blocking sockets so callers see blocking-style calls.
 * EINTR is retried, and EAGAIN on output waits for POLLOUT, up to a time-out. readHead() gathers
 * an HTTP head under two limits: an idle wait per read and an overall deadline counted from the
 * head's first byte.
 */
#include "blocking/SocketIo.h"

#include "blocking/HttpFraming.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace SocketIo {

bool waitForOutput(int fd, int timeoutMsecs)
{
    pollfd p {fd, POLLOUT, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMsecs);
        if (r < 0 && errno == EINTR)
            continue;
        // Any reported event counts as ready, an error or hang-up included; the send() that
        // follows then reports the failure.
        return r > 0;
    }
}

bool sendAll(int fd, const char *data, qsizetype length, int timeoutMsecs)
{
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // A full socket waits for room. A time-out or a failed wait ends the write with false,
            // leaving part of the data unsent.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForOutput(fd, timeoutMsecs))
                continue;
            return false;
        }
        data += sent;
        length -= sent;
    }
    return true;
}

bool sendAll(int fd, QByteArrayView bytes, int timeoutMsecs)
{
    return sendAll(fd, bytes.data(), bytes.size(), timeoutMsecs);
}

ssize_t receive(int fd, char *buffer, qsizetype capacity, int flags)
{
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size_t(capacity), flags);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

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

qsizetype readHead(int fd, char *buffer, qsizetype &length, bool &ended, int idleMsecs)
{
    using namespace std::chrono;
    // Counted from the head's first byte, so that a client sending a byte
    // now and then cannot hold its connection for ever.
    std::optional<steady_clock::time_point> deadline;
    // Bytes already in the buffer belong to the head, so the overall deadline starts now.
    if (length > 0)
        deadline = steady_clock::now() + milliseconds(idleMsecs);
    qsizetype headEnd = HttpFraming::findHeadEnd(QByteArrayView(buffer, length));
    while (headEnd < 0 && length < HttpFraming::kMaxHead && !ended) {
        qint64 waitMsecs = idleMsecs;
        if (deadline) {
            // Waits the shorter of the idle time and what is left of the deadline. With idleMsecs
            // 30000 and 12000 ms left, it waits 12000.
            waitMsecs = std::min<qint64>(
                waitMsecs, duration_cast<milliseconds>(*deadline - steady_clock::now()).count());
            if (waitMsecs <= 0)
                break;
        }
        if (!waitForInput(fd, int(waitMsecs)))
            break;
        // Reads never go past kMaxHead, so once the buffer is full without a head end, the loop
        // condition stops it.
        const ssize_t n = receive(fd, buffer + length, HttpFraming::kMaxHead - length);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // Zero bytes (an orderly close) and a read error both mark the client as ended.
        if (n <= 0) {
            ended = true;
            break;
        }
        if (!deadline)
            deadline = steady_clock::now() + milliseconds(idleMsecs);
        // The search resumes three bytes before the old end, so a blank-line sequence split across
        // two reads is still found.
        const qsizetype from = length - 3;
        length += n;
        headEnd = HttpFraming::findHeadEnd(QByteArrayView(buffer, length), from);
    }
    return headEnd;
}

} // namespace SocketIo
