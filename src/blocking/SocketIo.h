#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <sys/types.h>

// Reads and writes on the proxy's non-blocking sockets, as blocking calls
// would do them: a full output is waited for, an interrupted call repeated.
namespace SocketIo {

// Waits until the socket takes more output, at most `timeoutMsecs`; false on
// time-out or failure. Woken by a shutdown() from another thread.
bool waitForOutput(int fd, int timeoutMsecs);
// Writes all of it, repeating partial writes; fails when the socket takes
// nothing for `timeoutMsecs` (a peer that stopped reading). A peer that has
// gone away makes the write fail with EPIPE instead of raising SIGPIPE.
bool sendAll(int fd, const char *data, qsizetype length, int timeoutMsecs);
bool sendAll(int fd, QByteArrayView bytes, int timeoutMsecs);
// recv(), repeated when interrupted.
ssize_t receive(int fd, char *buffer, qsizetype capacity, int flags = 0);
// Waits for input on one descriptor; false on time-out or failure.
bool waitForInput(int fd, int timeoutMsecs);
// Reads on until the head that starts the buffer has its blank line, at most
// HttpFraming::kMaxHead bytes; the head's end, or -1 when the client stopped
// (`ended`), went silent for `idleMsecs`, sent too much, or had not sent the
// whole head `idleMsecs` after its first byte.
qsizetype readHead(int fd, char *buffer, qsizetype &length, bool &ended, int idleMsecs);

} // namespace SocketIo
