#include "support/TcpSocketState.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace {

// 127.0.0.1 as /proc/net/tcp writes it: the address's bytes as one number
// in the machine's order.
const QByteArray kLoopback = "0100007F";
const QByteArray kEstablished = "01";
// The timer the system runs while the peer's window is closed.
const QByteArray kZeroWindowProbe = "04";

bool sameEnd(const QByteArray &field, quint16 port)
{
    const QList<QByteArray> parts = field.split(':');
    return parts.size() == 2 && parts[0] == kLoopback && (port == 0 || parts[1].toUInt(nullptr, 16) == port);
}

} // namespace

std::optional<TcpSocketState> TcpSocketState::find(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/net/tcp");
    // The file is made as it is read: read it whole before looking.
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // sl local rem st tx_queue:rx_queue tr:tm->when ...
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 6 || fields[3] != kEstablished || !sameEnd(fields[1], localPort)
            || !sameEnd(fields[2], remotePort))
            continue;
        const QList<QByteArray> queues = fields[4].split(':');
        const QList<QByteArray> timer = fields[5].split(':');
        if (queues.size() != 2 || timer.size() != 2)
            continue;
        TcpSocketState state;
        state.sendQueue = queues[0].toLongLong(nullptr, 16);
        state.receiveQueue = queues[1].toLongLong(nullptr, 16);
        state.peerWindowClosed = timer[0] == kZeroWindowProbe;
        return state;
    }
    return std::nullopt;
}
