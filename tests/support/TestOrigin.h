#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small origin server on 127.0.0.1 (any free port) for proxy tests. Each
// connection is served by a thread of its own, and everything it receives is
// recorded, so a test can check byte for byte what reached the origin.
class TestOrigin final
{
public:
    enum class Mode
    {
        Echo, // sends back what it reads; ends its side when the client does
        Http, // answers every request head with the reply; after a request
              // with "Connection: close" it ends its side and reads to the end
        ReplyAtEnd, // reads until the client's end of input, then replies and closes
        Silent, // reads and never answers
        Scripted, // answers every whole request with what the responder gives
    };

    struct Reply
    {
        Reply(QByteArray bytes = {}, bool close = false, bool readsBody = true, int delayMsecs = 0,
            QByteArray later = {})
            : bytes(std::move(bytes))
            , close(close)
            , readsBody(readsBody)
            , delayMsecs(delayMsecs)
            , later(std::move(later))
        { }

        QByteArray bytes;
        bool close = false; // the origin ends the connection after it
        bool readsBody = true; // false: the request's body is read as the next request
        int delayMsecs = 0; // waited before the reply is sent
        QByteArray later; // sent unasked 300 ms after the reply
    };
    // Gets the request line of each request (its body skipped by its framing).
    // Whatever the request says, the connection stays open until the client
    // ends it or a reply closes it.
    using Responder = std::function<Reply(const QByteArray &requestLine)>;

    explicit TestOrigin(Mode mode, QByteArray reply = defaultReply());
    explicit TestOrigin(Responder responder);
    ~TestOrigin();

    TestOrigin(const TestOrigin &) = delete;
    TestOrigin &operator=(const TestOrigin &) = delete;

    static QByteArray defaultReply(); // "HTTP/1.1 200 OK", a length of 2, body "ok"

    quint16 port() const { return m_port; }
    int connectionCount() const;
    bool waitForConnections(int count, int timeoutMsecs = 5000) const;
    // True once the origin has finished with connection `index` (0 first).
    bool waitUntilClosed(int index, int timeoutMsecs = 5000) const;
    QByteArray received(int index) const;
    // How many bytes connection `index` has received so far: read while the
    // connection runs, without sharing its buffer with the reading thread.
    qsizetype receivedSize(int index) const;

private:
    TestOrigin(Mode mode, QByteArray reply, Responder responder);

    struct Connection
    {
        int fd = -1;
        QByteArray received;
        bool closed = false;
    };

    void acceptLoop();
    void serve(size_t index);

    void answerScripted(int fd, const QByteArray &seen, qsizetype &scanned, bool &answering);

    const Mode m_mode;
    const QByteArray m_reply;
    const Responder m_responder;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_acceptThread;
    std::vector<std::thread> m_threads;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Connection> m_connections;
    bool m_stopping = false;
};
