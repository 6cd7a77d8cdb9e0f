#pragma once

#include <QtGlobal>

struct ProxyContext;

// One direction of a relay: what arrives on `from` goes to `to`. Bytes are
// copied through the relay's buffer; once a read fills the whole buffer (a
// bulk transfer), they move through a pipe with splice() instead, inside the
// kernel, when splicing is on and the proxy's descriptor limit leaves room
// for the pipe. The bytes spliced are added to the context's count when the
// flow ends. Both sockets are non-blocking: a
// turn moves what is there and stops when input runs dry, while a full
// output is waited for, as a blocking write would, but for no longer than
// the idle time-out: a side that stops reading fails the direction.
class RelayFlow final
{
public:
    static constexpr qsizetype kBufferSize = 65536;

    enum class Result
    {
        Moved,
        Ended,
        Failed
    };

    // Takes the idle time-out and whether to splice from the context.
    RelayFlow(ProxyContext &context, int from, int to);
    ~RelayFlow();
    Q_DISABLE_COPY_MOVE(RelayFlow)

    bool isOpen() const { return m_open; }
    // End of input: the other side is told no more comes.
    void end();

    // Moves what has arrived, at most about kTurn bytes, so that the other
    // direction gets its turn, and at most `limit` bytes (the rest of a
    // message body). `moved` counts what went on. `peerClosed`: the peer
    // has ended its side, so what is there ends with the end of input; read
    // on to it. `buffer` holds kBufferSize bytes.
    Result move(char *buffer, bool peerClosed, qint64 limit, qint64 &moved);
    Result move(char *buffer, bool peerClosed);

    // Relays both ways, waiting on both descriptors with one poll. End of
    // input from one side ends that direction only: the other side gets a
    // write shutdown and the opposite direction goes on, so a client that
    // half-closes after its request still gets the whole response. The relay
    // ends when both directions have ended, on any failure, after the idle
    // time-out without input on either side, or when a side takes no output
    // for that long.
    static void relay(ProxyContext &context, int clientFd, int remoteFd, char *buffer);

private:
    static constexpr qint64 kTurn = 16 * qint64(kBufferSize);
    static constexpr int kPipeSize = 262144;

    void openPipe();
    void closePipe();
    // The pipe is empty whenever this starts and when it returns Moved.
    Result splice(qint64 &moved, qint64 limit);

    ProxyContext &m_context;
    const int m_from;
    const int m_to;
    bool m_maySplice;
    const int m_idleMsecs;
    bool m_open = true;
    qint64 m_splicedBytes = 0;
    int m_pipe[2] = {-1, -1};
    int m_pipeSize = 0;
};
