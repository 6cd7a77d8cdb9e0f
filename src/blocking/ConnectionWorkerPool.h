#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// Threads that each serve one connection at a time, for as long as it lives.
// Every dispatched connection gets a new thread at once, so connections that
// stay open (tunnels) do not stall new ones; the owner bounds the connections
// it dispatches (by the descriptors they hold) and answers those past its
// bound itself. A thread whose connection has ended does not end: it waits
// for the next connection itself (through the acceptor, in accept()), so
// that under load a connection wakes only the thread that serves it, with no
// hand-over. Idle threads beyond a number, or whose acceptor gives up, end.
//
// The owner's accept thread covers the time when no thread is idle: it waits
// (waitForNeed()) while idle threads are waiting, then accepts and
// dispatches itself.
//
// Each thread owns a buffer of bufferSize bytes on the heap, handed to the
// handler with every connection; threads run on small stacks, so the handler
// keeps large data off the stack.
class ConnectionWorkerPool final
{
public:
    using Handler = std::function<void(int fd, char *buffer)>;
    // Called by an idle thread: waits for the next connection and returns its
    // descriptor, or -1 when the thread should end (idle too long, stopping,
    // or accepting failed).
    using Acceptor = std::function<int()>;

    struct Settings
    {
        std::size_t bufferSize = 65536;
        std::size_t stackSize = 256 * 1024;
        int maxIdleThreads = 64;
    };

    ConnectionWorkerPool(Handler handler, Acceptor acceptor, Settings settings);
    // Waits for every thread to end (see stop()).
    ~ConnectionWorkerPool();

    Q_DISABLE_COPY_MOVE(ConnectionWorkerPool)

    // Serves the descriptor on a new thread. False when the pool is stopping
    // or no thread could be started: the caller still owns the descriptor.
    bool dispatch(int fd);

    // Returns once no thread waits in the acceptor, or on stop().
    void waitForNeed();

    // Refuses further work and wakes waitForNeed(); threads end once their
    // handler or acceptor returns.
    void refuseWork();
    // Refuses further work and waits until every thread has ended. Handlers
    // still running, and threads waiting in the acceptor, must be brought to
    // their end by the caller (by shutting their descriptors down).
    void stop();
    // The same, waiting at most `timeout`; false when threads are left.
    bool stop(std::chrono::milliseconds timeout);

    int busyCount() const; // connections being served
    int threadCount() const; // threads alive, busy or idle
    int idleCount() const; // threads waiting in the acceptor

private:
    struct Start;
    static void *threadMain(void *start);
    void run(int fd);

    const Handler m_handler;
    const Acceptor m_acceptor;
    const Settings m_settings;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_threads = 0;
    int m_busy = 0;
    int m_idle = 0;
    bool m_stopping = false;
};
