#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// Forwards every connection made to it on 127.0.0.1 to a port there, byte for
// byte, so that a test can cut one program's way to a server without
// touching the server: switched off, it stops listening and closes every
// connection, and the program's next connection is refused. A connection
// whose request has left but whose answer has not come closes once the
// answer passed: a client whose connection closes before any answer may send
// the request again on a new one, and that one would be refused although the
// first reached the server.
//
//   TcpRelay relay(standinPort);
//   QVERIFY(relay.listen());     // relay.port() is where the program goes
//   relay.switchOff();           // connections refused, open ones closed
//   relay.switchOn();            // the same port again
class TcpRelay final : public QObject
{
    Q_OBJECT

public:
    explicit TcpRelay(quint16 targetPort, QObject *parent = nullptr);
    ~TcpRelay() override;

    // Listens on a free port (the first time) or the one it had.
    bool listen();
    quint16 port() const { return m_port; }
    bool isOn() const { return m_server.isListening(); }
    void switchOff();
    bool switchOn() { return listen(); }

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> target;
        bool awaitingAnswer = false; // the client's bytes went on, none came back since
        bool closing = false; // switched off while awaiting the answer
    };

    void accept();
    void forward(QTcpSocket *from);
    Pair *pairOf(QTcpSocket *either);
    void closePair(QTcpSocket *either);

    QTcpServer m_server;
    quint16 m_targetPort;
    quint16 m_port = 0;
    QList<Pair> m_pairs;
};
