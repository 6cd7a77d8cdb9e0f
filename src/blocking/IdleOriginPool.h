#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

// Connections to origins that have finished a response and may carry
// another: kept a short while for later requests to the same host and port,
// from whichever client connection asks next. Safe to use from any thread.
class IdleOriginPool final
{
public:
    using Closer = std::function<void(int fd)>;
    static constexpr int kDefaultCapacity = 128;
    static constexpr std::chrono::milliseconds kDefaultMaxIdle {10000};

    explicit IdleOriginPool(
        Closer closer, int capacity = kDefaultCapacity, std::chrono::milliseconds maxIdle = kDefaultMaxIdle);
    ~IdleOriginPool();
    Q_DISABLE_COPY_MOVE(IdleOriginPool)

    // A kept connection to host:port that is still open and has sent nothing
    // since its response, or -1. The caller owns it from then on.
    int take(const QByteArray &host, quint16 port);
    // The pool owns fd from now on. The oldest connection makes room when
    // the pool is full; after close(), fd is closed at once.
    void keep(int fd, const QByteArray &host, quint16 port);
    // Closes the connections kept longer than the idle limit (taking and
    // keeping do so too; a proxy without traffic calls it now and then).
    void closeExpired();
    // Closes every kept connection; later ones are not kept.
    void close();
    int size() const;

private:
    struct Entry
    {
        int fd;
        QByteArray host;
        quint16 port;
        std::chrono::steady_clock::time_point since;
    };
    // With m_mutex held.
    void closeExpiredLocked(std::chrono::steady_clock::time_point now);

    const Closer m_closer;
    const int m_capacity;
    const std::chrono::milliseconds m_maxIdle;
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries; // oldest first
    bool m_closed = false;
};
