/*
 * Copies bytes one way between two non-blocking sockets and switches to a kernel pipe with
 * splice() once a read fills the whole buffer. relay() builds one flow per direction and waits on
 * both descriptors with a single poll. Each ready side gets one move() turn, capped at kTurn
 * bytes, and its result either keeps the flow, ends it with a write shutdown, or stops the relay.
 * A flow's pipe takes two slots from the context's descriptor registry and gives them back when
 * closed. Its spliced byte count reaches the context only in the destructor, which runs when
 * relay() returns.
 */
#include "blocking/RelayFlow.h"

#include "blocking/DescriptorRegistry.h"
#include "blocking/ProxyContext.h"
#include "blocking/SocketIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

using SocketIo::receive;
using SocketIo::sendAll;
using SocketIo::waitForOutput;

RelayFlow::RelayFlow(ProxyContext &context, int from, int to)
    : m_context(context)
    , m_from(from)
    , m_to(to)
    , m_maySplice(context.spliceEnabled)
    , m_idleMsecs(context.idleTimeoutMsecs)
{ }

// Runs for both flows on every way out of relay(), so the pipe's descriptors and slots are
// returned and the count is added exactly once per flow.
RelayFlow::~RelayFlow()
{
    if (m_pipe[0] >= 0)
        closePipe();
    m_context.splicedBytes += m_splicedBytes;
}

void RelayFlow::end()
{
    // Marking the flow closed first stops relay() from polling this side for input. SHUT_WR tells
    // the other side no more comes, while the opposite direction can still flow.
    m_open = false;
    ::shutdown(m_to, SHUT_WR);
}

RelayFlow::Result RelayFlow::move(char *buffer, bool peerClosed, qint64 limit, qint64 &moved)
{
    moved = 0;
    // kTurn is 16 × 65536 = 1,048,576 bytes, so a busy side yields to the other direction after
    // about a megabyte even when the limit is unbounded.
    while (moved < kTurn && moved < limit) {
        if (m_pipe[0] >= 0) {
            const Result result = splice(moved, limit);
            // A pipe that is still open means splice() finished its turn. Moved with the pipe
            // closed means splicing was refused before any byte moved, so the loop carries on
            // copying.
            if (result != Result::Moved || m_pipe[0] >= 0)
                return result;
            continue; // splice() was refused: copy from now on
        }
        const ssize_t n = receive(m_from, buffer, qsizetype(std::min<qint64>(kBufferSize, limit - moved)));
        // No data at the moment is not an error: the turn simply ends as Moved.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? Result::Moved : Result::Failed;
        if (n == 0)
            return Result::Ended;
        if (!sendAll(m_to, buffer, n, m_idleMsecs))
            return Result::Failed;
        moved += n;
        // A short read while the peer is still open means the socket is drained. Once the peer has
        // closed, reading continues until recv() returns 0, so the end is reported within this
        // turn.
        if (n < kBufferSize && !peerClosed)
            return Result::Moved; // drained for now
        // Only a full 65536-byte read counts as bulk. openPipe() clears m_maySplice, so a pipe is
        // tried at most once per flow.
        if (n == kBufferSize && m_maySplice)
            openPipe();
    }
    return Result::Moved;
}

RelayFlow::Result RelayFlow::move(char *buffer, bool peerClosed)
{
    qint64 moved = 0;
    // No body limit applies here, so only kTurn bounds the turn.
    return move(buffer, peerClosed, std::numeric_limits<qint64>::max(), moved);
}

void RelayFlow::openPipe()
{
    m_maySplice = false; // one attempt
    // The pipe's two descriptors count against the limit like a
    // connection's; without room the bytes are copied.
    if (!m_context.descriptors.reserve(2))
        return;
    // On failure the descriptors are reset and the reserved slots returned, and the flow keeps
    // copying.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        m_context.descriptors.release(2);
        return;
    }
    // A larger pipe moves more per call; the default size is fine too.
    ::fcntl(m_pipe[1], F_SETPIPE_SZ, kPipeSize);
    // The size actually granted can differ from kPipeSize. A failed query falls back to the buffer
    // size, so each splice call still moves a bounded amount.
    m_pipeSize = ::fcntl(m_pipe[1], F_GETPIPE_SZ);
    if (m_pipeSize <= 0)
        m_pipeSize = kBufferSize;
}

void RelayFlow::closePipe()
{
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
    m_pipe[0] = m_pipe[1] = -1;
    m_context.descriptors.release(2);
}

RelayFlow::Result RelayFlow::splice(qint64 &moved, qint64 limit)
{
    while (moved < kTurn && moved < limit) {
        // Each call moves at most one pipe's worth and never goes past the limit.
        const size_t size = size_t(std::min<qint64>(m_pipeSize, limit - moved));
        const ssize_t n
            = ::splice(m_from, nullptr, m_pipe[1], nullptr, size, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Result::Moved;
            // The fallback to copying applies only while nothing has been spliced yet; the same
            // errors after that fail the flow.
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
        // The pipe is drained completely before the bytes are counted or more are read, so it is
        // empty whenever Moved is returned. A full output is waited on for up to the idle
        // time-out.
        for (ssize_t left = n; left > 0;) {
            const ssize_t out = ::splice(
                m_pipe[0], nullptr, m_to, nullptr, size_t(left), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (out < 0) {
                if (errno == EINTR
                    || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForOutput(m_to, m_idleMsecs)))
                    continue;
                return Result::Failed;
            }
            left -= out;
        }
        moved += n;
    }
    return Result::Moved;
}

void RelayFlow::relay(ProxyContext &context, int clientFd, int remoteFd, char *buffer)
{
    RelayFlow flows[2] = {{context, clientFd, remoteFd}, {context, remoteFd, clientFd}};
    // Both flows take their time-out from the same context, so flows[0]'s value serves the shared
    // poll.
    const int idleMsecs = flows[0].m_idleMsecs;

    while (flows[0].isOpen() || flows[1].isOpen()) {
        // A closed direction asks for no events, but poll() still reports errors and hang-ups on
        // it, and the loop below treats those as the end of the relay.
        pollfd fds[2] = {{clientFd, short(flows[0].isOpen() ? POLLIN | POLLRDHUP : 0), 0},
            {remoteFd, short(flows[1].isOpen() ? POLLIN | POLLRDHUP : 0), 0}};
        // The poll's time-out is the idle limit, so no input on either side for that long ends the
        // relay.
        const int ready = ::poll(fds, 2, idleMsecs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return; // idle for the time-out, or a failed wait
        for (int i = 0; i < 2; ++i) {
            RelayFlow &flow = flows[i];
            const short events = fds[i].revents;
            if (events == 0)
                continue;
            // An error or hang-up on a side whose input has already ended:
            // nothing more can pass.
            if (!flow.isOpen() || (events & POLLNVAL))
                return;
            // POLLRDHUP or POLLHUP is passed as peerClosed, so move() reads on to the end of input
            // in this same turn.
            switch (flow.move(buffer, events & (POLLRDHUP | POLLHUP))) {
            case Result::Moved:
                break;
            case Result::Ended:
                flow.end();
                break;
            case Result::Failed:
                return;
            }
        }
    }
}
