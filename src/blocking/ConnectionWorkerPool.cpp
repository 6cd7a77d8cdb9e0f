/*
 * Runs each dispatched connection on its own detached thread, with one mutex guarding the counts
 * of threads alive, busy and idle. dispatch counts a thread before creating it and undoes the
 * counts if creation fails; threadMain unpacks the start record and enters run. run serves the
 * connection, then either ends or turns idle and asks the acceptor for the next descriptor,
 * looping until stopping, the idle limit, or a negative descriptor. One condition variable wakes
 * both waitForNeed and the stop calls.
 */
#include "blocking/ConnectionWorkerPool.h"

#include "platform/Console.h"

#include <QString>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

struct ConnectionWorkerPool::Start
{
    ConnectionWorkerPool *pool;
    int fd;
};

ConnectionWorkerPool::ConnectionWorkerPool(Handler handler, Acceptor acceptor, Settings settings)
    : m_handler(std::move(handler))
    , m_acceptor(std::move(acceptor))
    , m_settings(settings)
{ }

ConnectionWorkerPool::~ConnectionWorkerPool()
{
    stop();
}

bool ConnectionWorkerPool::dispatch(int fd)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        // Counted before the thread exists, so a stop() running meanwhile still waits for it.
        ++m_busy;
        ++m_threads;
    }

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, so a smaller setting is
    // raised to it.
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(m_settings.stackSize, PTHREAD_STACK_MIN));
    // On the heap because it must outlive this call; the new thread frees it.
    auto *start = new Start {this, fd};
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, &ConnectionWorkerPool::threadMain, start);
    pthread_attr_destroy(&attributes);
    if (error == 0)
        return true;

    delete start;
    Console::warning(QStringLiteral("ConnectionWorkerPool: cannot start a connection thread: ")
        + QString::fromLocal8Bit(std::strerror(error)));
    std::lock_guard lock(m_mutex);
    --m_busy;
    --m_threads;
    // Wakes a stop() that may now see zero threads.
    m_changed.notify_all();
    return false;
}

void *ConnectionWorkerPool::threadMain(void *start)
{
    // Copied and freed at once, since run lasts as long as the thread.
    const Start s = *static_cast<Start *>(start);
    delete static_cast<Start *>(start);
    s.pool->run(s.fd);
    return nullptr;
}

void ConnectionWorkerPool::run(int fd)
{
    const std::unique_ptr<char[]> buffer(new char[m_settings.bufferSize]);
    std::unique_lock lock(m_mutex);
    for (;;) {
        lock.unlock();
        m_handler(fd, buffer.get());
        lock.lock();
        --m_busy;
        // With maxIdleThreads 64 and 64 threads already idle, this thread ends instead of becoming
        // the 65th.
        if (m_stopping || m_idle >= m_settings.maxIdleThreads)
            break;
        ++m_idle;
        lock.unlock();
        // Called unlocked, since it blocks until a connection arrives.
        fd = m_acceptor();
        lock.lock();
        // The last idle thread leaving: the accept thread takes over.
        if (--m_idle == 0)
            m_changed.notify_all();
        if (fd < 0)
            break;
        ++m_busy;
    }
    --m_threads;
    // Lets stop() see the thread count fall.
    m_changed.notify_all();
}

void ConnectionWorkerPool::waitForNeed()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_idle == 0 || m_stopping; });
}

void ConnectionWorkerPool::refuseWork()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
}

void ConnectionWorkerPool::stop()
{
    refuseWork();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_threads == 0; });
}

bool ConnectionWorkerPool::stop(std::chrono::milliseconds timeout)
{
    refuseWork();
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_threads == 0; });
}

int ConnectionWorkerPool::busyCount() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

int ConnectionWorkerPool::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

int ConnectionWorkerPool::idleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_idle;
}
