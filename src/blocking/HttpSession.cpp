#include "blocking/HttpSession.h"

#include "blocking/DescriptorRegistry.h"
#include "blocking/DomainPolicy.h"
#include "blocking/OriginConnector.h"
#include "blocking/ProxyContext.h"
#include "blocking/ProxyLogger.h"
#include "blocking/RelayFlow.h"
#include "blocking/SocketIo.h"
#include "blocking/TunnelRegistry.h"

#include <QScopeGuard>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

using SocketIo::receive;

HttpSession::HttpSession(ProxyContext &context, int clientFd, char *buffer, qsizetype length)
    : m_context(context)
    , m_client(clientFd)
    , m_in(buffer)
    , m_inEnd(length)
    , m_out(buffer + kBufferSize)
{ }

HttpSession::~HttpSession()
{
    m_context.descriptors.close(m_client);
    closeOrigin();
}

bool HttpSession::send(int fd, QByteArrayView bytes) const
{
    // A side that takes nothing for the idle time has stopped reading.
    return SocketIo::sendAll(fd, bytes, m_context.idleTimeoutMsecs);
}

void HttpSession::run()
{
    while (serveRequest()) { }
}

void HttpSession::compactInput()
{
    if (m_inStart == 0)
        return;
    std::memmove(m_in, m_in + m_inStart, size_t(m_inEnd - m_inStart));
    m_inEnd -= m_inStart;
    m_inStart = 0;
}

bool HttpSession::originSpokeUnasked() const
{
    // Anything waiting, or the end of the connection: the bytes would be
    // taken for the answer to the next request.
    char byte = 0;
    const ssize_t n = receive(m_origin, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

void HttpSession::closeOrigin()
{
    if (m_origin >= 0)
        m_context.descriptors.close(m_origin);
    m_origin = -1;
    m_originReusable = false;
    m_originIdle = false;
}

bool HttpSession::useOrigin(const QByteArray &host, quint16 port)
{
    if (m_origin >= 0
        && (!m_originIdle || host != m_originHost || port != m_originPort || originSpokeUnasked()))
        closeOrigin();
    m_originKept = m_origin >= 0;
    if (m_origin < 0) {
        m_origin = m_context.connector.connect(host, port);
        if (m_origin < 0)
            return false;
    }
    m_originHost = host;
    m_originPort = port;
    m_originReusable = false; // until a response allows it
    m_originIdle = false;
    return true;
}

bool HttpSession::serveRequest()
{
    compactInput();
    const qsizetype headEnd
        = SocketIo::readHead(m_client, m_in, m_inEnd, m_clientEnded, m_context.idleTimeoutMsecs);
    if (m_inEnd == 0)
        return false;

    const std::optional<QString> text
        = HttpFraming::decodeUtf8(QByteArrayView(m_in, headEnd < 0 ? m_inEnd : headEnd));
    if (!text)
        return false;
    const QString line = HttpFraming::firstLine(*text);
    // A tunnel is asked for on a connection of its own.
    if (m_served > 0 && line.startsWith(QLatin1String("CONNECT ")))
        return false;
    if (line.contains(QLatin1String("/proxy.pac"))) {
        send(m_client, m_context.pacReply());
        return false;
    }
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return false;

    // The host decided on is the one connected to.
    const HttpFraming::AbsoluteTarget target = HttpFraming::parseAbsoluteTarget(words[1]);
    const QByteArray host = target.valid ? DomainPolicy::normalizedHost(target.urlHost) : QByteArray();
    // A host that is no host name is neither matched nor looked up.
    if (target.valid && !DomainPolicy::isValidHost(host))
        return false;
    const QString writtenHost = target.valid ? target.writtenHost : HttpFraming::hostHeaderValue(*text);
    if (target.valid ? m_context.domains.isBlockedNormalized(host)
                     : m_context.domains.isBlocked(writtenHost)) {
        m_context.logger.log(QStringLiteral("BLOCKED HTTP  ") + DomainPolicy::escapedForLog(writtenHost));
        send(m_client, ProxyContext::redirectReply());
        return false;
    }
    // A request in origin form names its host only in a header; it is not forwarded.
    if (!target.valid || headEnd < 0)
        return false;

    const HttpFraming::Head head = HttpFraming::parseHead(QByteArrayView(m_in, headEnd));
    if (!head.valid) {
        m_context.logger.log(
            QStringLiteral("Closed a request with an invalid head: ") + QString::fromLatin1(head.reason));
        return false;
    }
    const HttpFraming::Framing framing = HttpFraming::requestFraming(head);
    if (!framing.valid)
        return false;
    // A request whose length a transfer coding overrides may have been meant
    // otherwise: nothing more is taken from its connection.
    const bool close = HttpFraming::endsConnection(head) || framing.lengthOverridden;
    m_clientHttp10 = head.http10;
    m_upgradeAsked = HttpFraming::upgradeProtocols(head);
    // The origin connection serves this client connection only: it ends
    // with it.
    const bool originCloses = close;
    const QByteArray forward = HttpFraming::forwardRequestHead(head, target, originCloses);
    const QByteArray method = head.words[0].toByteArray();
    m_inStart = headEnd;

    // A kept origin connection may have been let go meanwhile: a request that
    // can be sent again is sent again at most once.
    for (;;) {
        if (!useOrigin(host, target.port))
            return false;
        // Of what came behind the head, only this request's body goes on now.
        HttpFraming::BodyReader request(framing);
        const qsizetype bodyBytes = request.take(m_in + m_inStart, m_inEnd - m_inStart);
        if (bodyBytes < 0)
            return false;
        const bool sent = send(m_origin, forward)
            && (bodyBytes == 0 || send(m_origin, QByteArrayView(m_in + m_inStart, bodyBytes)));
        // An origin may let a kept connection go at any time, even as a
        // request is sent: a request without a body whose repetition changes
        // nothing at the origin is sent again, once, on a new connection.
        const bool mayRetry = m_originKept && framing.kind == HttpFraming::BodyKind::None
            && HttpFraming::isIdempotent(method);
        if (!sent) {
            if (!mayRetry)
                return false;
            closeOrigin();
            continue;
        }
        m_inStart += bodyBytes;
        ++m_served;
        switch (exchange(request, method, close, originCloses, mayRetry)) {
        case Outcome::Next:
            return true;
        case Outcome::End:
            return false;
        case Outcome::Retry:
            closeOrigin();
            break;
        }
    }
}

HttpSession::Outcome HttpSession::exchange(
    HttpFraming::BodyReader &request, const QByteArray &method, bool close, bool originCloses, bool mayRetry)
{
    m_outStart = m_outEnd = 0;
    m_inHead = true;
    m_response = {};
    bool originHalfClosed = false;
    RelayFlow download(m_context, m_origin, m_client);

    while (m_inHead || !m_response.isComplete()) {
        // The client is read while its request's body is coming, and ahead
        // (a pipelined request, its end) while there is room.
        if (m_inEnd == kBufferSize)
            compactInput();
        const bool readClient = !m_clientEnded && m_inEnd < kBufferSize;
        // A client not read is not watched either: its hang-up would wake
        // the poll again and again.
        pollfd fds[2] = {{readClient ? m_client : -1, short(POLLIN | POLLRDHUP), 0},
            {m_origin, short(POLLIN | POLLRDHUP), 0}};
        if (!waitForEither(fds))
            return Outcome::End;

        Turn turn = fds[0].revents ? takeClientInput(request, originHalfClosed) : Turn::Continue;
        if (turn == Turn::Continue && fds[1].revents) {
            const bool peerClosed = fds[1].revents & (POLLRDHUP | POLLHUP);
            turn = takeOriginInput(request, method, close, mayRetry, download, peerClosed);
        }
        if (turn == Turn::End)
            return Outcome::End;
        if (turn == Turn::Retry)
            return Outcome::Retry;
        if (turn == Turn::Finished)
            break;
    }
    // The origin sent more than its response, or was told to close: its
    // connection is not used again.
    if (m_outStart != m_outEnd || originCloses || originHalfClosed)
        m_originReusable = false;
    m_originIdle = m_originReusable && request.isComplete();
    return request.isComplete() && !close ? Outcome::Next : Outcome::End;
}

bool HttpSession::waitForEither(pollfd (&fds)[2]) const
{
    for (;;) {
        const int ready = ::poll(fds, 2, m_context.idleTimeoutMsecs);
        if (ready < 0 && errno == EINTR)
            continue;
        // Silent for the idle time, a failed wait or a descriptor gone bad.
        return ready > 0 && !((fds[0].revents | fds[1].revents) & POLLNVAL);
    }
}

HttpSession::Turn HttpSession::takeClientInput(HttpFraming::BodyReader &request, bool &originHalfClosed)
{
    const ssize_t n = receive(m_client, m_in + m_inEnd, kBufferSize - m_inEnd);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return Turn::End;
    if (n == 0)
        m_clientEnded = true;
    if (n > 0) {
        m_inEnd += n;
        if (!sendRequestBody(request))
            return Turn::End;
    }
    // The client has said all it will: so is the origin told, as a tunnel
    // would, and the connection is not used again.
    if (m_clientEnded && !originHalfClosed) {
        ::shutdown(m_origin, SHUT_WR);
        originHalfClosed = true;
    }
    return Turn::Continue;
}

bool HttpSession::sendRequestBody(HttpFraming::BodyReader &request)
{
    if (request.isComplete())
        return true;
    const qsizetype body = request.take(m_in + m_inStart, m_inEnd - m_inStart);
    if (body < 0 || !send(m_origin, QByteArrayView(m_in + m_inStart, body)))
        return false;
    m_inStart += body;
    if (m_inStart == m_inEnd)
        m_inStart = m_inEnd = 0;
    return true;
}

HttpSession::Turn HttpSession::takeOriginInput(HttpFraming::BodyReader &request, const QByteArray &method,
    bool &close, bool &mayRetry, RelayFlow &download, bool peerClosed)
{
    using HttpFraming::BodyKind;
    const BodyKind kind = m_response.kind();
    if (!m_inHead && m_outStart == m_outEnd && (kind == BodyKind::Length || kind == BodyKind::UntilClose))
        return passBody(download, peerClosed);
    if (m_outStart == m_outEnd)
        m_outStart = m_outEnd = 0;
    const ssize_t n = receive(m_origin, m_out + m_outEnd, kBufferSize - m_outEnd);
    const bool failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    // Not a byte of an answer on a kept connection: it had been let go.
    if ((failed || n == 0) && mayRetry && m_inHead && m_outEnd == 0)
        return Turn::Retry;
    if (failed)
        return Turn::End;
    if (n == 0) {
        // The end of a response that runs until then; any other response is
        // cut short.
        m_response.finish();
        return m_inHead || !m_response.isComplete() ? Turn::End : Turn::Finished;
    }
    if (n > 0) {
        m_outEnd += n;
        if (!takeResponse(request, method, close))
            return Turn::End;
        mayRetry = false;
    }
    return Turn::Continue;
}

bool HttpSession::refuseResponse()
{
    send(m_client, ProxyContext::kBadGatewayReply);
    return false;
}

HttpSession::Turn HttpSession::passBody(RelayFlow &download, bool peerClosed)
{
    // A body of known extent, or the rest of the connection: it goes
    // straight through, through a pipe when it is large.
    const qint64 limit = m_response.kind() == HttpFraming::BodyKind::Length
        ? m_response.remaining()
        : std::numeric_limits<qint64>::max();
    qint64 moved = 0;
    const RelayFlow::Result result = download.move(m_out, peerClosed, limit, moved);
    m_response.skip(moved);
    if (result == RelayFlow::Result::Failed)
        return Turn::End;
    if (result == RelayFlow::Result::Ended) {
        m_response.finish();
        if (!m_response.isComplete())
            return Turn::End;
    }
    return Turn::Continue;
}

bool HttpSession::takeResponse(HttpFraming::BodyReader &request, const QByteArray &method, bool &close)
{
    using HttpFraming::BodyKind;
    while (m_outStart < m_outEnd) {
        if (!m_inHead) {
            const qsizetype body = m_response.take(m_out + m_outStart, m_outEnd - m_outStart);
            if (body < 0 || !send(m_client, QByteArrayView(m_out + m_outStart, body)))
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
            if (m_outStart == 0 && m_outEnd == kBufferSize)
                return refuseResponse(); // a head longer than the proxy reads
            std::memmove(m_out, m_out + m_outStart, size_t(pending.size()));
            m_outEnd = pending.size();
            m_outStart = 0;
            return true;
        }
        // Framing headers are read strictly; other lines go on as they came.
        HttpFraming::blankBareCarriageReturns(m_out + m_outStart, headEnd);
        const HttpFraming::Head head
            = HttpFraming::parseHead(pending.first(headEnd), HttpFraming::HeaderSyntax::Lenient);
        const int status = HttpFraming::statusCode(head);
        if (!head.valid) {
            m_context.logger.log(
                QStringLiteral("Refused a response with an invalid head from %1: %2")
                    .arg(QString::fromLatin1(m_originHost), QString::fromLatin1(head.reason)));
            return refuseResponse();
        }
        if (status < 0)
            return refuseResponse();
        m_outStart += headEnd;
        if (status < 200 && status != 101) {
            // An interim response goes through, but not to an HTTP/1.0
            // client, which knows none; the final one follows.
            if (!m_clientHttp10 && !send(m_client, HttpFraming::forwardResponseHead(head, false)))
                return false;
            continue;
        }
        if (status == 101) {
            // A switch nobody asked for would make the client's connection a
            // pipe to this origin for whatever the client sends next.
            if (!HttpFraming::switchesAsAsked(head, m_upgradeAsked))
                return refuseResponse();
            // A switch of protocols: from here on both sides talk through,
            // as in a tunnel, and like a tunnel it is cut when its host
            // becomes blocked.
            m_context.tunnels.add(m_originHost, m_client, m_origin);
            const auto unregister
                = qScopeGuard([&] { m_context.tunnels.remove(m_originHost, m_client, m_origin); });
            // A change of the blocked set before the relay was registered
            // could not find it.
            if (m_context.domains.isBlockedNormalized(m_originHost))
                return false;
            if (!send(m_client, pending.first(headEnd))
                || !send(m_client, QByteArrayView(m_out + m_outStart, m_outEnd - m_outStart))
                || !send(m_origin, QByteArrayView(m_in + m_inStart, m_inEnd - m_inStart)))
                return false;
            RelayFlow::relay(m_context, m_client, m_origin, m_out);
            return false;
        }
        const HttpFraming::Framing framing = HttpFraming::responseFraming(head, method);
        if (!framing.valid)
            return refuseResponse();
        // A response that runs until the origin closes, or that came before
        // the whole request was sent, ends the client's connection too.
        // An HTTP/1.0 client finds the end of a chunked body only at the end
        // of the connection.
        close = close || framing.kind == BodyKind::UntilClose || !request.isComplete()
            || (m_clientHttp10 && framing.kind == BodyKind::Chunked);
        m_originReusable = !HttpFraming::endsConnection(head) && framing.kind != BodyKind::UntilClose
            && !framing.lengthOverridden;
        m_inHead = false;
        m_response = HttpFraming::BodyReader(framing);
        // The head and what has come of the body go out in one write, so
        // that a small response reaches the client in one piece.
        QByteArray out = HttpFraming::forwardResponseHead(head, close, m_clientHttp10);
        const qsizetype body = m_response.take(m_out + m_outStart, m_outEnd - m_outStart);
        if (body < 0)
            return false;
        out.append(m_out + m_outStart, body);
        m_outStart += body;
        if (!send(m_client, out))
            return false;
        if (m_response.isComplete())
            return true;
    }
    return true;
}
