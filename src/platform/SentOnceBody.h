#pragma once

#include <QByteArray>
#include <QIODevice>

// A request body that can be read out once only. Over HTTP/1.1 the network
// stack sends a request again by itself when its connection closed before
// any byte of the answer came, rewinding the body first; a body that will
// not rewind once it was read stops that resend, and the request ends with
// an error instead. A request that changes something is then never carried
// out twice behind the caller's back.
class SentOnceBody final : public QIODevice
{
public:
    explicit SentOnceBody(QByteArray bytes, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    // Refused once any of the body was read: it may have left.
    bool reset() override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    bool m_read = false;
};
