#pragma once

#include "blocking/HttpFraming.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

class RelayFlow;
struct ProxyContext;
struct pollfd;

// A plain HTTP client connection, served request by request: each request is
// read to the end of its head, decided on, and sent to its own origin; its
// body and the response go through framed, so that no byte of one request
// or response reaches the next. The next request is read only once the
// response has ended, so pipelined requests are answered in order. A
// connection to an origin is kept for this client connection's next request
// to the same host and port while both sides allow it, and never serves
// another client connection: no byte an origin sends on it can reach
// another client.
//
// The worker's buffer holds the client's bytes in its first half and the
// origin's in its second.
class HttpSession final
{
public:
    HttpSession(ProxyContext &context, int clientFd, char *buffer, qsizetype length);
    ~HttpSession();
    Q_DISABLE_COPY_MOVE(HttpSession)

    static constexpr qsizetype kBufferSize = 65536;

    void run();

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
    // What one turn of an exchange leads to.
    enum class Turn
    {
        Continue,
        Finished, // the response ended with the origin's connection
        End,
        Retry,
    };
    // Waits for input on either descriptor, at most the idle time-out.
    bool waitForEither(pollfd (&fds)[2]) const;
    // Reads the client: the request's body goes on to the origin.
    Turn takeClientInput(HttpFraming::BodyReader &request, bool &originHalfClosed);
    bool sendRequestBody(HttpFraming::BodyReader &request);
    // Reads the origin: its response goes on to the client.
    Turn takeOriginInput(HttpFraming::BodyReader &request, const QByteArray &method, bool &close,
        bool &mayRetry, RelayFlow &download, bool peerClosed);
    // Moves a body of known extent, or one that runs until the origin
    // closes, without looking at it.
    Turn passBody(RelayFlow &download, bool peerClosed);
    // Takes the origin's bytes that have arrived: interim responses, the
    // response head and body. False on a failure.
    bool takeResponse(HttpFraming::BodyReader &request, const QByteArray &method, bool &close);
    // A response head that is not to be passed on: the client gets a 502
    // instead, and the connection ends. Returns false.
    bool refuseResponse();
    // A connection to the origin: the kept one when it is to the same host
    // and port, may be used again and has sent nothing since its response,
    // else a new one. False when it cannot be reached.
    bool useOrigin(const QByteArray &host, quint16 port);
    bool originSpokeUnasked() const;
    // Writes all of it; false on a failure or when the side takes nothing
    // for the idle time-out.
    bool send(int fd, QByteArrayView bytes) const;
    void closeOrigin();
    void compactInput();

    ProxyContext &m_context;
    const int m_client;
    char *const m_in;
    qsizetype m_inStart = 0;
    qsizetype m_inEnd;
    bool m_clientEnded = false;
    char *const m_out;
    qsizetype m_outStart = 0;
    qsizetype m_outEnd = 0;
    int m_served = 0;
    bool m_clientHttp10 = false; // the request being served is HTTP/1.0
    QList<QByteArray> m_upgradeAsked; // the protocols it asks to switch to

    int m_origin = -1;
    QByteArray m_originHost;
    quint16 m_originPort = 0;
    bool m_originReusable = false;
    // The connection finished its last response and may carry another.
    bool m_originIdle = false;
    bool m_originKept = false; // the connection served an earlier request

    // The response being read.
    bool m_inHead = true;
    HttpFraming::BodyReader m_response;
};
