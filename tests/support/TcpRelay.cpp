#include "support/TcpRelay.h"

#include <QHostAddress>
#include <QTcpSocket>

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
        m_pairs.append(Pair {client, target});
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
    (fromClient ? pair->target : pair->client)->write(bytes);
    pair->awaitingAnswer = fromClient;
    if (!fromClient && pair->closing)
        closePair(from);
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
