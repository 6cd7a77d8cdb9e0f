// Futures and what waits on them (settled(), PendingWork, OrderedWork), for
// each way a promise can end: resolved, or dropped unresolved, directly or
// with what held it. A dropped promise must never leave a waiter hanging.

#include "platform/Future.h"
#include "platform/OrderedWork.h"
#include "platform/PendingWork.h"
#include "platform/Result.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <optional>

// How endPromise finishes the promise. The first three endings resolve it; the last three drop it
// unresolved, so its waiters are told it was abandoned.
enum class Ending
{
    Resolved,
    ResolvedThenDropped,
    OneCopyDroppedTheOtherResolves,
    Dropped,
    DroppedWithTheConnectionHoldingIt,
    DroppedByAContinuationWhoseContextIsGone,
};
Q_DECLARE_METATYPE(Ending)

namespace {

// Value passed through resolved promises and checked on the waiters' side.
constexpr int kValue = 7;

// Called with the future before the promise ends, so the test can attach its waiters while the
// future is still pending.
template <typename T> using Waiters = std::function<void(const Future<T> &)>;

// Makes a promise, lets the waiters take its future, then ends it as told.
template <typename T> Future<T> endPromise(Ending ending, const T &value, const Waiters<T> &wait)
{
    // Every case calls wait before ending the promise, so the waiters see the change happen rather
    // than a future that was already over.
    switch (ending) {
    case Ending::Resolved: {
        Promise<T> promise;
        wait(promise.future());
        promise.resolve(value);
        return promise.future();
    }
    case Ending::ResolvedThenDropped: {
        // Held in an optional so reset() can destroy the promise in the middle of the scope.
        std::optional<Promise<T>> promise(std::in_place);
        const Future<T> future = promise->future();
        wait(future);
        promise->resolve(value);
        // Dropping a promise that is already resolved must leave the future ready with its value.
        promise.reset();
        return future;
    }
    case Ending::OneCopyDroppedTheOtherResolves: {
        Promise<T> promise;
        // The copy shares its state with the original; dropping one copy while another lives must
        // not abandon the future.
        std::optional<Promise<T>> copy(promise);
        wait(promise.future());
        copy.reset();
        promise.resolve(value);
        return promise.future();
    }
    case Ending::Dropped: {
        std::optional<Promise<T>> promise(std::in_place);
        const Future<T> future = promise->future();
        wait(future);
        // The only promise is destroyed unresolved, so the future becomes abandoned.
        promise.reset();
        return future;
    }
    case Ending::DroppedWithTheConnectionHoldingIt: {
        // As a network reply deleted before it finished.
        auto *reply = new QObject;
        // The local promise dies when this lambda returns, so only the copy captured by the
        // connected lambda keeps the state alive.
        Future<T> future = [&] {
            Promise<T> promise;
            QObject::connect(
                reply, &QObject::objectNameChanged, reply, [promise, value] { promise.resolve(value); });
            return promise.future();
        }();
        wait(future);
        // Deleting the sender removes the connection and its lambda, which drops the last promise
        // unresolved.
        delete reply;
        return future;
    }
    case Ending::DroppedByAContinuationWhoseContextIsGone: {
        // A request passed on by an object closed before the answer came.
        Promise<T> answer;
        auto *screen = new QObject;
        Future<T> future = [&] {
            Promise<T> passedOn;
            // The continuation is tied to screen and holds the only copy of passedOn.
            answer.future().then(screen, [passedOn](const T &v) { passedOn.resolve(v); });
            return passedOn.future();
        }();
        wait(future);
        // Deleting screen drops the continuation before answer resolves, so passedOn is abandoned
        // even though answer gets a value.
        delete screen;
        answer.resolve(value);
        return future;
    }
    }
    // Reached only for a value outside the enum; it gives the function a return on every path.
    return Future<T>::ready(value);
}

// Shared by the four data functions; the resolved column says whether waiters expect kValue (true)
// or abandonment (false).
void addEndings()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("resolved");

    QTest::addRow("resolved") << Ending::Resolved << true;
    QTest::addRow("resolved, then dropped") << Ending::ResolvedThenDropped << true;
    QTest::addRow("one copy dropped, the other resolves") << Ending::OneCopyDroppedTheOtherResolves << true;
    QTest::addRow("dropped") << Ending::Dropped << false;
    QTest::addRow("dropped with the connection holding it")
        << Ending::DroppedWithTheConnectionHoldingIt << false;
    QTest::addRow("dropped by a continuation whose context is gone")
        << Ending::DroppedByAContinuationWhoseContextIsGone << false;
}

// What one waiter was told.
struct Told
{
    QList<int> values;
    int abandoned = 0;
    // A total of exactly 1 means the waiter was told once, by either a value or an abandonment.
    int total() const { return int(values.size()) + abandoned; }
};

} // namespace

class TestPendingWork : public QObject
{
    Q_OBJECT

private slots:
    void futureTellsEachWaiterHowItEnded_data() { addEndings(); }
    void futureTellsEachWaiterHowItEnded();
    void settledEndsEitherWay_data() { addEndings(); }
    void settledEndsEitherWay();
    void pendingWorkDrainsEitherWay_data() { addEndings(); }
    void pendingWorkDrainsEitherWay();
    void waitingLastsThroughWorkThatFollowsOn();
    void orderedWorkMovesOnEitherWay_data() { addEndings(); }
    void orderedWorkMovesOnEitherWay();
    void abandonedWaitersRunOutsideTheDestructor();
};

void TestPendingWork::futureTellsEachWaiterHowItEnded()
{
    QFETCH(Ending, ending);
    QFETCH(bool, resolved);

    Told plain;
    Told guarded;
    Told valueOnly;
    Told afterItEnded;
    QObject context;
    // Returns a value callback and an abandon callback, both writing into the given Told.
    const auto tell = [](Told &told) {
        return std::pair {[&told](const int &v) { told.values << v; }, [&told] { ++told.abandoned; }};
    };
    const Future<int> future = endPromise<int>(ending, kValue, [&](const Future<int> &f) {
        f.then(tell(plain).first, tell(plain).second);
        f.then(&context, tell(guarded).first, tell(guarded).second);
        // Attached with no abandon callback, so on abandonment it just hears nothing.
        f.then(tell(valueOnly).first);
    });
    // Polled because an abandonment may only arrive once the event loop runs.
    QTRY_COMPARE(plain.total(), 1);
    QTRY_COMPARE(guarded.total(), 1);
    future.then(tell(afterItEnded).first, tell(afterItEnded).second);
    QCOMPARE(afterItEnded.total(), 1); // at once

    QCOMPARE(future.isReady(), resolved);
    QCOMPARE(future.isAbandoned(), !resolved);
    for (const Told *told : {&plain, &guarded, &afterItEnded}) {
        QCOMPARE(told->values, resolved ? QList<int> {kValue} : QList<int> {});
        QCOMPARE(told->abandoned, resolved ? 0 : 1);
    }
    // valueOnly has no abandon count, so only its values are checked.
    QCOMPARE(valueOnly.values, resolved ? QList<int> {kValue} : QList<int> {});

    // Nothing more comes later.
    QCoreApplication::processEvents();
    QCOMPARE(plain.total(), 1);
    QCOMPARE(guarded.total(), 1);
}

void TestPendingWork::settledEndsEitherWay()
{
    QFETCH(Ending, ending);

    // Optional because settled() is only called inside the waiter, once the future exists.
    std::optional<Future<Nothing>> done;
    endPromise<int>(ending, kValue, [&](const Future<int> &f) { done = settled(f); });
    // settled() must become ready whether the future was resolved or abandoned.
    QTRY_VERIFY(done->isReady());
}

void TestPendingWork::pendingWorkDrainsEitherWay()
{
    QFETCH(Ending, ending);

    PendingWork work;
    QSignalSpy drained(&work, &PendingWork::drained);
    std::optional<Future<Nothing>> whenDrained;
    const auto waitForIt = [&](const Future<Nothing> &f) {
        work.track(f);
        // Counted right after tracking, while the promise is still pending.
        QCOMPARE(work.count(), 1);
        whenDrained = work.whenDrained();
    };
    endPromise<Nothing>(ending, Nothing(), waitForIt);
    QTRY_COMPARE(work.count(), 0);
    QCOMPARE(drained.count(), 1);
    QTRY_VERIFY(whenDrained->isReady());
    // Nothing is pending any more, so a zero timeout still succeeds.
    QVERIFY(work.waitUntilDone(0));

    // Work already over when it is handed in is not counted.
    const Future<Nothing> over = endPromise<Nothing>(ending, Nothing(), [](const Future<Nothing> &) {});
    QTRY_VERIFY(over.isReady() || over.isAbandoned());
    // Already ready or abandoned, so tracking it changes nothing.
    work.track(over);
    QCOMPARE(work.count(), 0);
}

// One piece of work ends and, as it ends, the next begins (the journal's
// next operation after the one before): a wait lasts until both are over.
void TestPendingWork::waitingLastsThroughWorkThatFollowsOn()
{
    PendingWork work;
    Promise<Nothing> first;
    Promise<Nothing> second;
    work.track(first.future());
    first.future().then([&](const Nothing &) {
        // The second piece is tracked from inside the first's continuation. The count can touch
        // zero here, and the wait must still go on.
        work.track(second.future());
        QTimer::singleShot(50, [second] { second.resolve(Nothing()); });
    });
    // With a zero delay, first resolves only when events are processed, that is, inside
    // waitUntilDone.
    QTimer::singleShot(0, [first] { first.resolve(Nothing()); });
    QVERIFY(work.waitUntilDone(10000));
    // The wait returned only after the second piece had resolved too.
    QVERIFY(second.future().isReady());
}

void TestPendingWork::orderedWorkMovesOnEitherWay()
{
    QFETCH(Ending, ending);

    OrderedWork steps;
    bool secondRan = false;
    endPromise<Nothing>(ending, Nothing(), [&](const Future<Nothing> &f) {
        // The first step hands back the future under test; the second step must wait until it
        // ends.
        steps.enqueue([f] { return f; });
        steps.enqueue([&] {
            secondRan = true;
            return Future<Nothing>::ready(Nothing());
        });
        // The second step must not start while the first step's future is still pending.
        QVERIFY(!secondRan);
    });
    QTRY_VERIFY(secondRan);
    // Both steps are done and nothing is left queued.
    QVERIFY(!steps.isBusy());
}

// A promise dropped while its owner is taken down: the waiter runs only once
// that is over, and not at all when its context went with it.
void TestPendingWork::abandonedWaitersRunOutsideTheDestructor()
{
    struct Owner
    {
        Promise<int> promise;
    };
    auto owner = std::make_unique<Owner>();
    bool told = false;
    owner->promise.future().then([](const int &) {}, [&] { told = true; });
    auto *closed = new QObject;
    bool toldTheClosed = false;
    owner->promise.future().then(
        closed, [](const int &) {}, [&] { toldTheClosed = true; });
    // Destroying the owner drops the promise unresolved; told stays false here, showing that
    // abandon callbacks are not run inside the destructor.
    owner.reset();
    QVERIFY(!told);
    // closed is deleted before events are processed, so its waiter must never run.
    delete closed;
    // Polling runs the event loop, where the deferred abandonment reaches the waiter that has no
    // context.
    QTRY_VERIFY(told);
    QVERIFY(!toldTheClosed);
}

QTEST_GUILESS_MAIN(TestPendingWork)
#include "tst_pendingwork.moc"
