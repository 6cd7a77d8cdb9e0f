#pragma once

#include <QByteArray>
#include <QString>

// A failure of the backend client, with a readable description: the
// backend's own message where it sent one, else what went wrong in transit.
class BackendError final
{
public:
    enum class Kind
    {
        NotSent, // the request never left: no connection, name not found, TLS
                 // failure, or a time-out before it was written
        Network, // sent, and no answer came (connection lost, timed out)
        Http, // an answer with an error status
        InvalidResponse, // an answer that is not what the protocol promises
        SessionMissing, // the operation needs a signed-in session
        InvalidCallback, // a sign-in callback address without a usable code
        Cancelled, // the user closed the sign-in page
    };

    BackendError(Kind kind, QString message, int httpStatus = 0, QString code = QString());

    // An error reply of the auth API, the REST API or the gateway in front of
    // them, read into a readable message. Accepts every error body shape the
    // protocol uses: {"msg"}, {"message", "details", "hint"},
    // {"error", "error_description"}; a body of another kind is shown as text.
    static BackendError fromHttpReply(int status, const QByteArray &body);

    // This failure as the failure of a request that waited on it (for its
    // session to be made valid) and so never left: not sent, whatever went
    // wrong before. A missing session stays one.
    BackendError beforeSending() const;

    Kind kind() const { return m_kind; }
    int httpStatus() const { return m_httpStatus; }
    // The protocol's machine-readable code where one came ("invalid_credentials",
    // "23505", "PGRST116", ...).
    const QString &code() const { return m_code; }
    QString description() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
    int m_httpStatus;
    QString m_code;
};
