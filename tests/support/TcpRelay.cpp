#include "support/TcpRelay.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

TcpRelay::TcpRelay(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::accept);
}

TcpRelay::~TcpRelay()
{
    m_server.close();
    for (const Pair &pair : std::exchange(m_pairs, {})) {
        for (QTcpSocket *socket : {pair.client.data(), pair.target.data()}) {
            if (socket) {
                socket->disconnect(this);
                socket->abort();
            }
        }
    }
}

bool TcpRelay::listen()
{
    if (m_server.isListening())
        return true;
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void TcpRelay::switchOff()
{
    m_server.close();
    const QList<Pair> pairs = m_pairs;
    for (const Pair &pair : pairs) {
        if (pair.awaitingAnswer) {
            if (Pair *open = pairOf(pair.client))
                open->closing = true;
        } else {
            closePair(pair.client);
        }
    }
}

void TcpRelay::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *target = new QTcpSocket(this);
        client->setParent(this);
        Pair pair;
        pair.client = client;
        pair.target = target;
        m_pairs.append(pair);
        // What the client sends before the target took the connection waits
        // in the target socket's buffer.
        target->connectToHost(QHostAddress::LocalHost, m_targetPort);
        for (QTcpSocket *socket : {client, target}) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { forward(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { closePair(socket); });
            connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { closePair(socket); });
        }
        if (client->bytesAvailable() > 0)
            forward(client);
    }
}

TcpRelay::Pair *TcpRelay::pairOf(QTcpSocket *either)
{
    for (Pair &pair : m_pairs) {
        if (either && (pair.client == either || pair.target == either))
            return &pair;
    }
    return nullptr;
}

void TcpRelay::forward(QTcpSocket *from)
{
    Pair *pair = pairOf(from);
    if (!pair || !pair->client || !pair->target)
        return;
    const QByteArray bytes = from->readAll();
    if (bytes.isEmpty())
        return;
    const bool fromClient = from == pair->client;
    if (!fromClient && pair->fault) {
        cutAnswer(*pair, bytes);
        return;
    }
    (fromClient ? pair->target : pair->client)->write(bytes);
    pair->awaitingAnswer = fromClient;
    if (fromClient && !m_rules.isEmpty()) {
        pair->request += bytes;
        if (!takeRequests(*pair))
            return;
    }
    if (!fromClient && pair->closing)
        closePair(from);
}

namespace {

// The length of the whole HTTP request at the start of bytes, or 0 while
// it has not all come.
qsizetype wholeRequestLength(const QByteArray &bytes)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    qsizetype length = 0;
    for (const QByteArray &line : bytes.left(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    return bytes.size() >= headEnd + 4 + length ? headEnd + 4 + length : 0;
}

} // namespace

bool TcpRelay::takeRequests(Pair &pair)
{
    while (const qsizetype length = wholeRequestLength(pair.request)) {
        const QByteArray request = pair.request.left(length);
        pair.request.remove(0, length);
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray target = line.value(1);
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
        pair.fault.reset();
        for (qsizetype i = 0; i < m_rules.size(); ++i) {
            FaultRule &rule = m_rules[i];
            if (rule.method != line.value(0) || rule.path != path || !body.contains(rule.bodyContains))
                continue;
            pair.fault = rule.fault;
            if (--rule.times <= 0)
                m_rules.removeAt(i);
            break;
        }
        if (pair.fault == Fault::ClosedAfterRequest) {
            // The request goes on to be carried out; the client hears
            // nothing more. The target's answer is read and dropped.
            ++m_faultsMet;
            QTcpSocket *client = pair.client;
            QTcpSocket *target = pair.target;
            m_pairs.removeIf([client](const Pair &p) { return p.client == client; });
            client->disconnect(this);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            client->disconnectFromHost();
            target->disconnect(this);
            connect(target, &QTcpSocket::readyRead, target, [target] {
                target->readAll();
                target->disconnectFromHost();
            });
            connect(target, &QTcpSocket::disconnected, target, &QObject::deleteLater);
            return false;
        }
    }
    return true;
}

bool TcpRelay::cutAnswer(Pair &pair, const QByteArray &bytes)
{
    pair.answer += bytes;
    const qsizetype headEnd = pair.answer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return true;
    QByteArray passed = pair.answer.left(headEnd + 4);
    if (pair.fault == Fault::CutMidBody) {
        // Half of a body of at least two bytes: wait for them.
        qsizetype announced = 2;
        for (const QByteArray &line : passed.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                announced = std::min<qsizetype>(2, line.mid(colon + 1).trimmed().toLongLong());
        }
        const QByteArray body = pair.answer.mid(headEnd + 4);
        if (body.size() < announced)
            return true;
        passed += body.left(body.size() / 2);
    }
    ++m_faultsMet;
    QTcpSocket *client = pair.client;
    client->write(passed);
    // Nothing more of it goes on: what the target still sends is dropped.
    pair.target->readAll();
    closePair(client);
    return false;
}

void TcpRelay::closePair(QTcpSocket *either)
{
    Pair *found = pairOf(either);
    if (!found)
        return;
    const Pair pair = *found;
    m_pairs.removeIf([either](const Pair &p) { return p.client == either || p.target == either; });
    // What the closing end still holds goes on; the other end gets it, then
    // the close.
    if (either->bytesAvailable() > 0) {
        QTcpSocket *other = either == pair.client ? pair.target : pair.client;
        if (other)
            other->write(either->readAll());
    }
    for (QTcpSocket *socket : {pair.client.data(), pair.target.data()}) {
        if (!socket)
            continue;
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        } else {
            socket->deleteLater();
        }
    }
}
