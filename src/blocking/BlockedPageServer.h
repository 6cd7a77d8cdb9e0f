#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include "blocking/ConnectionWorkerPool.h"
#include "blocking/DescriptorRegistry.h"
#include "blocking/DomainPolicy.h"
#include "blocking/OriginConnector.h"
#include "blocking/ProxyContext.h"
#include "blocking/TunnelRegistry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

class ProxyLogger;

// The program's own HTTP and CONNECT proxy on 127.0.0.1. A CONNECT to a
// blocked host is answered "200 Connection Established" and closed at once; a
// plain HTTP request for a blocked host is redirected to the blocked page on
// the maker's web site; a request for "/proxy.pac" gets an empty
// auto-configuration document; everything else is relayed. Open tunnels to a
// host that becomes blocked are shut down.
//
// A plain HTTP client connection is served request by request, as browsers
// expect of a proxy: every request on it is decided on by itself and goes to
// its own origin; request heads and the framing of bodies are read by
// HttpFraming.
//
// Each accepted connection is served by a thread of its own for as long as it
// lives (tunnels stay open for minutes), so a small fixed pool would stall new
// connections behind open ones; threads whose connection has ended wait in
// accept() for the next ones. Connections are bounded by the descriptors the
// process may open, counted as they are held: two sockets a connection, and
// a pipe's two for each direction that splices. A connection past the bound
// is answered at once as one whose origin cannot be reached (a 502 to a
// CONNECT, a request closed unanswered), which is logged once.
// Sockets are plain POSIX sockets: the relay moves bulk transfers with
// splice(), and a tunnel is ended by shutdown() from another thread.
//
// The parts: DomainPolicy decides, TunnelRegistry holds the open tunnels,
// OriginConnector resolves and connects, RelayFlow relays, HttpSession
// serves a plain HTTP client connection, DescriptorRegistry lets stop()
// reach every open descriptor.
class BlockedPageServer final
{
public:
    // The program's proxy on 127.0.0.1:19384, logging through
    // ProxyLogger::shared(): made once and never freed, since a connection
    // thread may outlive everything else. Only the program's entry point
    // takes it and hands it to the composition root.
    static BlockedPageServer &shared();

    // port 0 binds any free port (see port() once listening).
    BlockedPageServer(quint16 port, ProxyLogger &logger);
    // Stops (see stop()).
    ~BlockedPageServer();

    Q_DISABLE_COPY_MOVE(BlockedPageServer)

    static constexpr quint16 defaultPort = 19384;
    static constexpr int bufferSize = 65536;
    // A thread whose connection has ended waits this long for the next one.
    static constexpr int kIdleThreadLifetimeSecs = 10;

    // Raises the open-files limit, binds, listens and starts the accept
    // thread. Does nothing once listening; a failed start is logged and
    // leaves the server down, and may be tried again (another program may
    // hold the port for a while). Called on one thread only.
    void start();
    // Why the last start failed, in the system's words ("Address already in
    // use"); empty once listening or before any start.
    QString startError() const;
    // Stops accepting, shuts every open connection down and waits for their
    // threads; the server does not start again. The shared instance is
    // stopped at exit, before the statics its threads use are gone, and
    // waits only for what is left of the program's exit deadline (a thread
    // may be in a name look-up); its memory is never freed, so a thread left
    // behind still finds it.
    void stop();
    // The same, waiting at most `wait`; false when threads are left.
    bool stop(std::chrono::milliseconds wait);
    quint16 port() const;
    bool isListening() const;

    // Replaces the whole set; tunnels to newly added domains are shut down.
    void setBlockedDomains(const QSet<QString> &domains);
    QSet<QString> blockedDomains() const;
    // True when the host, or one of its parent domains, is in the set.
    // Letter case, trailing dots and IDN spelling do not matter.
    bool isBlocked(const QString &host) const;

    // The host of the blocked page: TESSARWIND_WEB_HOST, else "tessarwind.app".
    static QString makerWebHost();

    // Open tunnels per host (lower-cased), for diagnosis and tests.
    QHash<QString, int> openTunnels() const;
    // Connections currently served.
    int openConnectionCount() const;
    // Failed accepts since start (each one backs the accept loop off).
    int acceptFailureCount() const;

    // The descriptors connections may hold at once. Unless set, start()
    // derives it from the open-files limit, keeping some for the rest of
    // the program.
    void setDescriptorLimit(int count);
    static constexpr int kDescriptorsPerConnection = 2; // the client's socket and its origin's
    // Settings read when a connection needs them; tests shorten them.
    void setIdleTimeout(int msecs); // relay without input on either side: 30 s
    void setConnectTimeout(int msecs); // per resolved address: 10 s
    // Bulk transfers move through a pipe with splice(), inside the kernel
    // (the default); off, every byte is copied through the relay's buffer,
    // as where splice() is refused.
    void setSpliceEnabled(bool enabled);
    // Bytes relayed through pipes so far, for diagnosis and tests.
    qint64 splicedByteCount() const;

    using Address = OriginConnector::Address;
    using Resolver = OriginConnector::Resolver;
    // Replaces the system resolver (getaddrinfo), so tests can hand out
    // several addresses for one name. Set before start().
    void setResolver(Resolver resolver);
    // Runs on a CONNECT's worker after the origin is reached and before the
    // tunnel is registered: lets tests change the blocked set at that moment.
    // Set before start().
    void setTunnelConnectedHook(std::function<void(const QString &host)> hook);

private:
    bool stopWithin(std::optional<std::chrono::milliseconds> wait);
    void acceptLoop();
    int acceptForWorker();
    // Takes an accepted connection's descriptors from the limit; past it the
    // client is turned away and false returned.
    bool admit(int clientFd);
    // Answers a client that is not served as when its origin cannot be
    // reached, without waiting for it, and closes it.
    void turnAway(int clientFd);
    void handleClient(int clientFd, char *buffer);
    void handleConnect(int clientFd, char *buffer, qsizetype length);
    void failStart(const QString &line, int error);

    ProxyLogger &m_logger;
    const quint16 m_requestedPort;
    std::atomic<quint16> m_port {0};
    int m_listenFd = -1;
    // Written and read by start()'s thread.
    bool m_startTried = false;
    QString m_startError;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_acceptThread;
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_stopping {false};

    DescriptorRegistry m_descriptors;
    DomainPolicy m_domains;
    TunnelRegistry m_tunnels;
    OriginConnector m_connector;
    ProxyContext m_context;
    ConnectionWorkerPool m_workers;

    std::atomic<int> m_acceptFailures {0};
    bool m_descriptorLimitGiven = false;
    // Connections are being turned away, and that has been logged.
    std::atomic<bool> m_turningAway {false};
    std::function<void(const QString &)> m_tunnelConnectedHook;
};
