#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Threads that each serve one connection at a time, for as long as it lives.
// Every dispatched connection gets a thread of its own at once: a parked
// idle thread when there is one, else a new one, without a fixed limit, so
// connections that stay open (tunnels) never stall new ones. A thread whose
// connection has ended parks for the next one instead of ending: creating a
// thread, with its stack, costs more than serving a small request. Idle
// threads beyond a number, or idle for longer than a while, end.
//
// Each thread owns a buffer of bufferSize bytes on the heap, handed to the
// handler with every connection; threads run on small stacks, so the handler
// keeps large data off the stack.
class ConnectionWorkerPool final
{
public:
    using Handler = std::function<void(int fd, char *buffer)>;
    // Asked by a thread whose connection has ended, before it parks: a
    // connection that is already waiting (its descriptor), or -1. Taking it
    // there saves handing it over from the accepting thread.
    using NextConnection = std::function<int()>;

    struct Settings
    {
        std::size_t bufferSize = 65536;
        std::size_t stackSize = 256 * 1024;
        int maxIdleThreads = 64;
        std::chrono::milliseconds idleLifetime{10000};
    };

    ConnectionWorkerPool(Handler handler, Settings settings, NextConnection next = {});
    // Waits for every thread to end (see stop()).
    ~ConnectionWorkerPool();

    Q_DISABLE_COPY_MOVE(ConnectionWorkerPool)

    // Hands the descriptor to a thread, which runs the handler on it. False
    // when the pool is stopping or no thread could be started: the caller
    // still owns the descriptor.
    bool dispatch(int fd);

    // Refuses further work, ends the idle threads and waits until every
    // thread has ended. The handlers still running must be brought to their
    // end by the caller (by shutting their descriptors down).
    void stop();

    int busyCount() const;   // connections being served
    int threadCount() const; // threads alive, busy or idle
    int idleCount() const;   // threads parked

private:
    struct Worker;
    struct Start;
    static void *threadMain(void *start);
    void run(int fd);

    const Handler m_handler;
    const NextConnection m_next;
    const Settings m_settings;

    mutable std::mutex m_mutex;
    std::condition_variable m_threadsDone;
    std::vector<Worker *> m_idle; // last parked first: its stack and buffer are warm
    int m_threads = 0;
    int m_busy = 0;
    bool m_stopping = false;
};
