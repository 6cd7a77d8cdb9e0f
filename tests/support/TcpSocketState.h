#pragma once

#include <QtGlobal>

#include <optional>

// One end of a TCP connection on 127.0.0.1 as the system reports it
// (/proc/net/tcp), so that a test can see what a program at the other end
// has done with the bytes it was sent, without access to its sockets.
struct TcpSocketState
{
    qint64 sendQueue = 0; // written and not yet acknowledged by the peer
    qint64 receiveQueue = 0; // arrived and not yet read by the program
    // Data waits to be sent while the peer's receive window is closed.
    bool peerWindowClosed = false;

    // The established end with this local port and remote port (0: any).
    static std::optional<TcpSocketState> find(quint16 localPort, quint16 remotePort = 0);
};
