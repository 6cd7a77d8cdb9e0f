#include "blocking/ConnectionWorkerPool.h"

#include <QLoggingCategory>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(lcWorkers, "tessarwind.proxy.workers")
}

// A parked thread, waiting for its next descriptor. It lives on that
// thread's stack and is in m_idle only while the thread waits.
struct ConnectionWorkerPool::Worker
{
    std::condition_variable wake;
    int fd = -1;
};

struct ConnectionWorkerPool::Start
{
    ConnectionWorkerPool *pool;
    int fd;
};

ConnectionWorkerPool::ConnectionWorkerPool(Handler handler, Settings settings, NextConnection next)
    : m_handler(std::move(handler))
    , m_next(std::move(next))
    , m_settings(settings)
{
}

ConnectionWorkerPool::~ConnectionWorkerPool()
{
    stop();
}

bool ConnectionWorkerPool::dispatch(int fd)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return false;
    ++m_busy;
    if (!m_idle.empty()) {
        Worker *worker = m_idle.back();
        m_idle.pop_back();
        worker->fd = fd;
        // Under the lock: once it runs, the thread may serve the connection
        // and end before a later notify, taking its Worker with it.
        worker->wake.notify_one();
        return true;
    }
    ++m_threads;
    lock.unlock();

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(m_settings.stackSize, PTHREAD_STACK_MIN));
    auto *start = new Start{this, fd};
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, &ConnectionWorkerPool::threadMain, start);
    pthread_attr_destroy(&attributes);
    if (error == 0)
        return true;

    delete start;
    qCWarning(lcWorkers) << "cannot start a connection thread:" << std::strerror(error);
    lock.lock();
    --m_busy;
    --m_threads;
    m_threadsDone.notify_all();
    return false;
}

void *ConnectionWorkerPool::threadMain(void *start)
{
    const Start s = *static_cast<Start *>(start);
    delete static_cast<Start *>(start);
    s.pool->run(s.fd);
    return nullptr;
}

void ConnectionWorkerPool::run(int fd)
{
    const std::unique_ptr<char[]> buffer(new char[m_settings.bufferSize]);
    Worker self;
    std::unique_lock lock(m_mutex);
    for (;;) {
        lock.unlock();
        do {
            m_handler(fd, buffer.get());
        } while (m_next && (fd = m_next()) >= 0);
        lock.lock();
        --m_busy;
        if (m_stopping || int(m_idle.size()) >= m_settings.maxIdleThreads)
            break;
        self.fd = -1;
        m_idle.push_back(&self);
        self.wake.wait_for(lock, m_settings.idleLifetime, [&] { return self.fd >= 0 || m_stopping; });
        if (self.fd < 0) {
            // Idle too long, or stopping: nobody may hand this thread work now.
            m_idle.erase(std::find(m_idle.begin(), m_idle.end(), &self));
            break;
        }
        fd = self.fd;
    }
    --m_threads;
    m_threadsDone.notify_all();
}

void ConnectionWorkerPool::stop()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    for (Worker *worker : m_idle)
        worker->wake.notify_one();
    m_threadsDone.wait(lock, [this] { return m_threads == 0; });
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
    return int(m_idle.size());
}
