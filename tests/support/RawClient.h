#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// A plain TCP client for proxy tests: it sends exactly the bytes it is given
// and reads exactly what comes back, with no HTTP library in between.
class RawClient final
{
public:
    explicit RawClient(quint16 port); // connects to 127.0.0.1:port
    ~RawClient();

    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool isConnected() const { return m_fd >= 0; }
    bool send(QByteArrayView bytes);
    void shutdownWrite();
    // Caps what the system holds for this client to read, so that once it
    // stops reading its peer's writes stall soon.
    void limitReceiveBuffer(int bytes);
    // True once the program at the other end has read every byte sent so
    // far (not only its system received them), or false when the time ran
    // out: a test that sends in parts knows each part was a read of its own.
    bool waitUntilPeerHasRead(int timeoutMsecs = 5000) const;
    quint16 localPort() const;

    // Reads until the peer ends the connection or the time runs out.
    QByteArray readAll(int timeoutMsecs = 5000);
    // Reads until at least `count` bytes came, the peer ended, or the time ran out.
    QByteArray read(qsizetype count, int timeoutMsecs = 5000);
    // True once a read met the end of the connection (end of input or reset).
    bool sawEnd() const { return m_sawEnd; }

private:
    int m_fd = -1;
    bool m_sawEnd = false;
};
