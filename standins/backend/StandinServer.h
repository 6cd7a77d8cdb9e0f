#pragma once

#include "AuthApi.h"
#include "Context.h"
#include "PaymentFunction.h"
#include "RestApi.h"

#include <QAbstractHttpServer>
#include <QJsonObject>
#include <QList>

class QTcpSocket;

// Serves the stand-in on 127.0.0.1: checks the publishable key where the
// hosted gateway does, records each request in a log (secrets left out),
// applies injected faults, and dispatches by method and path. The routes
// under /__standin/ are for tests and need the service key.
class StandinServer final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit StandinServer(Context &context);

    // Opens the database and the listening socket; returns the port or 0.
    quint16 start(QString *error);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Fault
    {
        int id = 0;
        QByteArray method; // empty: any
        QString path;
        bool prefix = false;
        QString action; // empty: any; else the JSON body's "action" must be this
        int status = 0; // 0: only the delay, then the normal answer
        QByteArray body;
        QByteArray contentType;
        int delayMs = 0;
        bool holdReply = false; // carried out at once, only the answer waits
        // Carried out after the delay even when its client stopped waiting
        // and went, as a hosted server finishes a request it has begun.
        bool carryOutLate = false;
        // With a status: carried out at once all the same, and answered
        // with that status, as a gateway's 502 or 504 after the commit.
        bool carryOut = false;
        int remaining = -1; // -1: every time
    };

    // Watches a connection's bytes before the server reads them and refuses
    // a body over the limit before it is read whole.
    void guardBodySize(QTcpSocket *socket);
    // closing: the connection ends after this answer, and the answer says so.
    void refuseTooLarge(QTcpSocket *socket, const Request &request, qint64 bodySize, bool closing);
    Reply dispatch(const Request &request);
    Reply serviceRoute(const Request &request);
    std::optional<Reply> checkApiKey(const Request &request) const;
    const Fault *takeFault(const Request &request);
    QJsonObject logEntry(const Request &request) const;
    void finishLog(qint64 seq, const Reply &reply, bool faulted, bool late = false);
    void write(QTcpSocket *socket, const Request &request, Reply reply);

    Context &m_ctx;
    AuthApi m_auth;
    RestApi m_rest;
    PaymentFunction m_payment;
    QList<QJsonObject> m_log;
    qint64 m_nextSeq = 1;
    QList<Fault> m_faults;
    Fault m_firedFault;
    int m_nextFaultId = 1;
};
