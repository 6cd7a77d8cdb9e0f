/*
 * Checks SerialQueue for ordering, for tasks never overlapping, for a sync call nested inside
 * another, and for draining its work on destruction, then checks the pinned Clock. Each queue test
 * makes its own named queue and queues closures that capture local state by reference. It waits
 * with waitUntilIdle, or lets the destructor finish the work, before reading that state.
 */
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QTest>

#include <atomic>
#include <vector>

class TestSerialQueue : public QObject
{
    Q_OBJECT

private slots:
    void runsTasksInOrderFromManyThreads();
    void syncFromInsideTheQueueDoesNotDeadlock();
    void destructorRunsWhatIsQueued();
    void pinnedClockMovesOnlyByHand();
};

void TestSerialQueue::runsTasksInOrderFromManyThreads()
{
    SerialQueue queue("test.queue");
    std::vector<int> seen;
    // One thousand tasks queued from this thread must run in the order they were queued.
    for (int i = 0; i < 1000; ++i)
        queue.async([&seen, i] { seen.push_back(i); });
    queue.waitUntilIdle();
    QCOMPARE(int(seen.size()), 1000);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(seen[size_t(i)], i);

    // Tasks queued from several threads never run at the same time.
    std::atomic<int> inside {0};
    std::atomic<bool> overlapped {false};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        // Each of four producer threads queues 200 tasks; inside counts how many tasks are
        // running, and a task that finds it nonzero on entry records an overlap.
        producers.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                queue.async([&] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    inside.fetch_sub(1);
                });
        });
    }
    for (auto &p : producers)
        p.join();
    queue.waitUntilIdle();
    QVERIFY(!overlapped);
}

void TestSerialQueue::syncFromInsideTheQueueDoesNotDeadlock()
{
    SerialQueue queue("test.queue");
    bool ran = false;
    // A sync call issued from a task already running on the queue must finish, not wait on itself,
    // or this test hangs.
    queue.sync([&] { queue.sync([&] { ran = true; }); });
    QVERIFY(ran);
}

void TestSerialQueue::destructorRunsWhatIsQueued()
{
    std::atomic<int> count {0};
    {
        SerialQueue queue("test.queue");
        // The queue is destroyed at the closing brace with tasks perhaps still pending, and all 50
        // must have run by then.
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++count; });
    }
    QCOMPARE(count.load(), 50);
}

void TestSerialQueue::pinnedClockMovesOnlyByHand()
{
    const QDateTime moment = QDateTime::fromString(QStringLiteral("2025-03-09T01:59:00Z"), Qt::ISODate);
    Clock::setNow(moment);
    QVERIFY(Clock::isPinned());
    QCOMPARE(Clock::now(), moment);
    // advance takes milliseconds, so 60000 moves the pinned clock by exactly one minute.
    Clock::advance(60'000);
    QCOMPARE(Clock::now(), moment.addSecs(60));
    Clock::reset();
    QVERIFY(!Clock::isPinned());
    // After reset, now follows the system clock again, checked to within five seconds.
    QVERIFY(qAbs(Clock::nowMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 5000);
}

QTEST_GUILESS_MAIN(TestSerialQueue)
#include "tst_serialqueue.moc"
