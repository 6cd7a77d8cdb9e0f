#include "blocking/ConnectionWorkerPool.h"

#include <QFile>
#include <QSet>
#include <QTest>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Handlers that stay busy until released, as connections that stay open.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
    int done = 0;
    QSet<pthread_t> threads;
    QSet<char *> buffers;
    size_t smallestStack = size_t(-1);

    void enter(char *buffer)
    {
        pthread_attr_t attributes;
        size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        std::unique_lock lock(mutex);
        threads.insert(pthread_self());
        buffers.insert(buffer);
        smallestStack = std::min(smallestStack, stack);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --inside;
        ++done;
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool waitFor(int count, bool finished)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return (finished ? done : inside) >= count; });
    }
};

// Stands in for the listening socket: connections queue up, and whoever
// waits takes the next one.
struct Listener
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> queue;
    bool closed = false;
    std::chrono::milliseconds idleLifetime {10000};

    void connect(int fd)
    {
        std::lock_guard lock(mutex);
        queue.push_back(fd);
        changed.notify_one();
    }
    void close()
    {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
    // -1 after the idle lifetime, or once closed.
    int accept()
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, idleLifetime, [this] { return closed || !queue.empty(); }) || closed)
            return -1;
        const int fd = queue.front();
        queue.pop_front();
        return fd;
    }
};

// A pool with an accept thread as the proxy runs it.
struct Pool
{
    Listener listener;
    ConnectionWorkerPool pool;
    std::thread acceptThread;
    std::atomic<bool> stopping {false};
    // The stopping thread has reached the pool's own stop().
    std::atomic<bool> insidePoolStop {false};

    Pool(Gate &gate, int maxIdle, std::chrono::milliseconds idleLifetime)
        : pool([&gate](int, char *buffer) { gate.enter(buffer); }, [this] { return listener.accept(); },
            settings(maxIdle))
    {
        listener.idleLifetime = idleLifetime;
        acceptThread = std::thread([this] {
            for (;;) {
                pool.waitForNeed();
                if (stopping)
                    return;
                const int fd = listener.accept();
                if (fd >= 0 && !pool.dispatch(fd))
                    return;
            }
        });
    }
    ~Pool() { stop(); }
    void stop()
    {
        if (stopping.exchange(true))
            return;
        listener.close();
        pool.refuseWork();
        acceptThread.join();
        insidePoolStop = true;
        pool.stop();
    }

    static ConnectionWorkerPool::Settings settings(int maxIdle)
    {
        ConnectionWorkerPool::Settings s;
        s.bufferSize = 65536;
        s.stackSize = 256 * 1024;
        s.maxIdleThreads = maxIdle;
        return s;
    }
};

// Whether a thread of this process is asleep (waiting on a lock, a condition
// or a system call), as the system reports it.
bool isSleeping(pid_t thread)
{
    if (thread == 0)
        return false;
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "tid (name) state ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && line.mid(end + 2, 1) == "S";
}

} // namespace

class TestConnectionWorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void finishedThreadServesTheNextConnection();
    void everyOpenConnectionHoldsAThread();
    void idleThreadsEnd();
    void stopWaitsForRunningHandlers();
};

void TestConnectionWorkerPool::finishedThreadServesTheNextConnection()
{
    Gate gate;
    gate.release();
    Pool p(gate, 8, 10s);
    for (int i = 0; i < 200; ++i) {
        p.listener.connect(i);
        QVERIFY(gate.waitFor(i + 1, true));
        // Every thread back to waiting before the next one comes.
        QTRY_COMPARE(p.pool.idleCount(), p.pool.threadCount());
    }
    // The accept thread may start a second thread while the first one is
    // on its way back to waiting; no more.
    QVERIFY(p.pool.threadCount() <= 2);
    QVERIFY(gate.threads.size() <= 2);
    QVERIFY(gate.buffers.size() <= 2);
    // Small stacks, not the default of several MiB.
    QVERIFY2(gate.smallestStack >= 256 * 1024 && gate.smallestStack < 1024 * 1024,
        QByteArray::number(qulonglong(gate.smallestStack)).constData());
}

void TestConnectionWorkerPool::everyOpenConnectionHoldsAThread()
{
    Gate gate;
    Pool p(gate, 8, 10s);
    // Far more than the idle threads kept: open connections never wait for a thread.
    for (int i = 0; i < 100; ++i)
        p.listener.connect(i);
    QVERIFY(gate.waitFor(100, false));
    QCOMPARE(p.pool.busyCount(), 100);
    QCOMPARE(p.pool.threadCount(), 100);
    QCOMPARE(gate.buffers.size(), 100);

    gate.release();
    QVERIFY(gate.waitFor(100, true));
    // Only as many as may idle stay.
    QTRY_COMPARE(p.pool.threadCount(), 8);
    QCOMPARE(p.pool.idleCount(), 8);
    QCOMPARE(p.pool.busyCount(), 0);

    // The idle ones serve what comes next.
    for (int i = 0; i < 8; ++i)
        p.listener.connect(100 + i);
    QVERIFY(gate.waitFor(108, true));
    QVERIFY(p.pool.threadCount() <= 9);
}

void TestConnectionWorkerPool::idleThreadsEnd()
{
    Gate gate;
    gate.release();
    Pool p(gate, 8, 200ms);
    for (int i = 0; i < 3; ++i)
        p.listener.connect(i);
    QVERIFY(gate.waitFor(3, true));
    QTRY_COMPARE(p.pool.threadCount(), 0);
    QCOMPARE(p.pool.idleCount(), 0);
    // A new connection after that starts a thread again.
    p.listener.connect(3);
    QVERIFY(gate.waitFor(4, true));
}

void TestConnectionWorkerPool::stopWaitsForRunningHandlers()
{
    Gate gate;
    Pool p(gate, 8, 10s);
    p.listener.connect(1);
    QVERIFY(gate.waitFor(1, false));

    std::atomic<bool> stopped {false};
    std::atomic<pid_t> stopperThread {0};
    int doneWhenStopped = -1;
    std::thread stopper([&] {
        stopperThread = pid_t(::gettid());
        p.stop();
        std::lock_guard lock(gate.mutex);
        doneWhenStopped = gate.done;
        stopped = true;
    });
    // Until the stop waits: its thread sleeps inside the pool's stop(), the
    // accept thread already joined. One that returned at once would have
    // ended instead.
    QTRY_VERIFY(stopped || (p.insidePoolStop && isSleeping(stopperThread)));
    QVERIFY(!stopped);
    QVERIFY(!p.pool.dispatch(2)); // refused while stopping
    gate.release();
    stopper.join();
    QVERIFY(stopped);
    // It returned only after the handler had.
    QCOMPARE(doneWhenStopped, 1);
    QCOMPARE(p.pool.threadCount(), 0);
    QCOMPARE(gate.done, 1);
}

QTEST_GUILESS_MAIN(TestConnectionWorkerPool)
#include "tst_connectionworkerpool.moc"
