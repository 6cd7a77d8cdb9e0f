#pragma once

#include "blocking/HttpFraming.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Follows the requests on one connection as their bytes arrive, with the
// local proxy's framing rules, so that a body over the limit is refused
// before it is read whole: at its declared Content-Length, or, for a chunked
// body, once its bytes on the wire pass the limit. Pure: no sockets.
class BodyLimit final
{
public:
    explicit BodyLimit(qint64 maxBodyBytes)
        : m_max(maxBodyBytes)
    { }

    // Looks at the next bytes of the connection; true once a request's body
    // is over the limit (and from then on).
    bool exceeded(QByteArrayView bytes);

    // The request that went over: its method and target as written, and the
    // body's size as far as it is known (declared, or read so far).
    const QByteArray &method() const { return m_method; }
    const QByteArray &target() const { return m_target; }
    qint64 size() const { return m_size; }

private:
    const qint64 m_max;
    QByteArray m_head; // of the request whose head has not ended yet
    bool m_inBody = false;
    HttpFraming::BodyReader m_body;
    bool m_over = false;
    bool m_lost = false; // bytes it cannot follow: left to the server's own parser
    QByteArray m_method;
    QByteArray m_target;
    qint64 m_size = 0;
};
