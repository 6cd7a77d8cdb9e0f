#include "blocking/ConnectionWorkerPool.h"

#include <QSet>
#include <QTest>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

ConnectionWorkerPool::Settings settings(int maxIdle, std::chrono::milliseconds lifetime)
{
    ConnectionWorkerPool::Settings s;
    s.bufferSize = 65536;
    s.stackSize = 256 * 1024;
    s.maxIdleThreads = maxIdle;
    s.idleLifetime = lifetime;
    return s;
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
    ConnectionWorkerPool pool([&](int, char *buffer) { gate.enter(buffer); }, settings(8, 10s));
    for (int i = 0; i < 200; ++i) {
        QVERIFY(pool.dispatch(i));
        QVERIFY(gate.waitFor(i + 1, true));
        // Parked again before the next one comes.
        QTRY_COMPARE(pool.idleCount(), 1);
    }
    QCOMPARE(pool.threadCount(), 1);
    QCOMPARE(gate.threads.size(), 1);
    QCOMPARE(gate.buffers.size(), 1);
    // Small stacks, not the default of several MiB.
    QVERIFY2(gate.smallestStack >= 256 * 1024 && gate.smallestStack < 1024 * 1024,
             QByteArray::number(qulonglong(gate.smallestStack)).constData());
}

void TestConnectionWorkerPool::everyOpenConnectionHoldsAThread()
{
    Gate gate;
    ConnectionWorkerPool pool([&](int, char *buffer) { gate.enter(buffer); }, settings(8, 10s));
    // Far more than the idle threads kept: open connections never wait for a thread.
    for (int i = 0; i < 100; ++i)
        QVERIFY(pool.dispatch(i));
    QVERIFY(gate.waitFor(100, false));
    QCOMPARE(pool.busyCount(), 100);
    QCOMPARE(pool.threadCount(), 100);
    QCOMPARE(gate.buffers.size(), 100);

    gate.release();
    QVERIFY(gate.waitFor(100, true));
    // Only as many as may idle stay.
    QTRY_COMPARE(pool.threadCount(), 8);
    QCOMPARE(pool.idleCount(), 8);
    QCOMPARE(pool.busyCount(), 0);
}

void TestConnectionWorkerPool::idleThreadsEnd()
{
    Gate gate;
    gate.release();
    ConnectionWorkerPool pool([&](int, char *buffer) { gate.enter(buffer); }, settings(8, 200ms));
    for (int i = 0; i < 3; ++i)
        QVERIFY(pool.dispatch(i));
    QVERIFY(gate.waitFor(3, true));
    QTRY_COMPARE(pool.threadCount(), 0);
    QCOMPARE(pool.idleCount(), 0);
    // A new connection after that starts a thread again.
    QVERIFY(pool.dispatch(3));
    QVERIFY(gate.waitFor(4, true));
}

void TestConnectionWorkerPool::stopWaitsForRunningHandlers()
{
    Gate gate;
    auto pool = std::make_unique<ConnectionWorkerPool>([&](int, char *buffer) { gate.enter(buffer); },
                                                       settings(8, 10s));
    QVERIFY(pool->dispatch(1));
    QVERIFY(gate.waitFor(1, false));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pool->stop();
        stopped = true;
    });
    std::this_thread::sleep_for(200ms);
    QVERIFY(!stopped);
    QVERIFY(!pool->dispatch(2)); // refused while stopping
    gate.release();
    stopper.join();
    QVERIFY(stopped);
    QCOMPARE(pool->threadCount(), 0);
    QCOMPARE(gate.done, 1);
}

QTEST_GUILESS_MAIN(TestConnectionWorkerPool)
#include "tst_connectionworkerpool.moc"
