#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <optional>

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
//
// It can also break the way back of chosen requests, as a network between a
// user and a server does: every such request reaches the server whole, the
// server carries it out and answers, and the client gets its answer cut
// after the head or in the middle of its body, or no answer at all (the
// connection closed right after the request went on: an HTTP/1.1 client may
// send it again).
//
//   relay.addFault({TcpRelay::Fault::CutAfterHead, "PATCH", "/rest/v1/stakes"});
class TcpRelay final : public QObject
{
    Q_OBJECT

public:
    enum class Fault
    {
        CutAfterHead, // the answer's status line and headers, then the close
        CutMidBody, // the head and half of the body that came, then the close
        ClosedAfterRequest, // the close as soon as the request went on whole
    };
    // A fault for the next `times` requests with this method whose path
    // (without the query) is `path` and whose body contains `bodyContains`.
    struct FaultRule
    {
        Fault fault;
        QByteArray method;
        QByteArray path;
        QByteArray bodyContains;
        int times = 1;
    };

    explicit TcpRelay(quint16 targetPort, QObject *parent = nullptr);
    ~TcpRelay() override;

    // Listens on a free port (the first time) or the one it had.
    bool listen();
    quint16 port() const { return m_port; }
    bool isOn() const { return m_server.isListening(); }
    void switchOff();
    bool switchOn() { return listen(); }
    void addFault(const FaultRule &rule) { m_rules.append(rule); }
    void clearFaults() { m_rules.clear(); }
    // Requests a fault was applied to so far.
    int faultsMet() const { return m_faultsMet; }

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> target;
        bool awaitingAnswer = false; // the client's bytes went on, none came back since
        bool closing = false; // switched off while awaiting the answer
        QByteArray request; // what came of the client's request in flight
        std::optional<Fault> fault; // for the answer awaited
        QByteArray answer; // what came of an answer to be cut
    };

    void accept();
    void forward(QTcpSocket *from);
    Pair *pairOf(QTcpSocket *either);
    void closePair(QTcpSocket *either);
    // The client's whole requests in pair.request: each is matched with the
    // rules. False once the pair was closed.
    bool takeRequests(Pair &pair);
    // An answer to be cut: passed on as far as its fault lets, then both
    // ends closed. False once the pair was closed.
    bool cutAnswer(Pair &pair, const QByteArray &bytes);

    QTcpServer m_server;
    quint16 m_targetPort;
    quint16 m_port = 0;
    QList<Pair> m_pairs;
    QList<FaultRule> m_rules;
    int m_faultsMet = 0;
};
