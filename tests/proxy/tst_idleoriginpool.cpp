/*
 * Tests a pool that holds idle origin sockets keyed by host and port, using Unix socket pairs in
 * place of real origins. The tests keep sockets, take them back, and read the close callback's
 * record to see which ones the pool closed itself. They cover a wrong host or port,
 * last-in-first-out order, origins that closed or sent data, the capacity limit, close(), and
 * expiry after the idle time.
 */
#include "blocking/IdleOriginPool.h"

#include <QList>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {

// One end of a connected pair stands for an origin connection; the other is
// the origin.
struct Pair
{
    int ours = -1;
    int origin = -1;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            origin = fds[1];
        }
    }
    // Only the origin end is closed here, because the test or the pool closes ours, and closing it
    // again would be a double close.
    ~Pair()
    {
        if (origin >= 0)
            ::close(origin);
    }
};

struct Pool
{
    QList<int> closed;
    IdleOriginPool pool;
    explicit Pool(int capacity = IdleOriginPool::kDefaultCapacity,
        std::chrono::milliseconds maxIdle = IdleOriginPool::kDefaultMaxIdle)
        : pool(
            [this](int fd) {
                // Each fd is recorded before it is closed, so tests can check which sockets the
                // pool closed and in what order.
                closed.append(fd);
                ::close(fd);
            },
            capacity, maxIdle)
    { }
};

} // namespace

class TestIdleOriginPool : public QObject
{
    Q_OBJECT

private slots:
    void keptConnectionGoesToTheSameHostAndPortOnly();
    void closedOrTalkingOriginsAreNotHandedOut();
    void limitsCloseTheOldest();
};

void TestIdleOriginPool::keptConnectionGoesToTheSameHostAndPortOnly()
{
    Pool p;
    Pair a1, a2;
    p.pool.keep(a1.ours, "a.example", 80);
    p.pool.keep(a2.ours, "a.example", 80);
    QCOMPARE(p.pool.take("a.example", 8080), -1);
    QCOMPARE(p.pool.take("b.example", 80), -1);
    // The one kept last comes first.
    QCOMPARE(p.pool.take("a.example", 80), a2.ours);
    QCOMPARE(p.pool.take("a.example", 80), a1.ours);
    QCOMPARE(p.pool.take("a.example", 80), -1);
    QVERIFY(p.closed.isEmpty());
    ::close(a1.ours);
    ::close(a2.ours);
}

void TestIdleOriginPool::closedOrTalkingOriginsAreNotHandedOut()
{
    Pool p;
    Pair quiet, closedByOrigin, talking;
    p.pool.keep(quiet.ours, "a.example", 80);
    p.pool.keep(closedByOrigin.ours, "a.example", 80);
    p.pool.keep(talking.ours, "a.example", 80);
    ::close(std::exchange(closedByOrigin.origin, -1));
    QCOMPARE(::write(talking.origin, "x", 1), 1);
    QCOMPARE(p.pool.take("a.example", 80), quiet.ours);
    // take passes over the two newer sockets and closes them, newest first, before it returns
    // quiet.
    QCOMPARE(p.closed, QList<int>({talking.ours, closedByOrigin.ours}));
    QCOMPARE(p.pool.size(), 0);
    ::close(quiet.ours);
}

void TestIdleOriginPool::limitsCloseTheOldest()
{
    {
        Pool p(2);
        Pair first, second, third;
        p.pool.keep(first.ours, "a.example", 80);
        p.pool.keep(second.ours, "a.example", 80);
        // With capacity 2, keeping a third socket evicts and closes the oldest one, first.
        p.pool.keep(third.ours, "a.example", 80);
        QCOMPARE(p.closed, QList<int>({first.ours}));
        QCOMPARE(p.pool.size(), 2);
        // Closed with the pool; kept after that, closed at once.
        p.pool.close();
        QCOMPARE(p.pool.size(), 0);
        Pair late;
        p.pool.keep(late.ours, "a.example", 80);
        QCOMPARE(p.closed, QList<int>({first.ours, second.ours, third.ours, late.ours}));
    }
    {
        Pool p(8, std::chrono::milliseconds(50));
        Pair old;
        p.pool.keep(old.ours, "a.example", 80);
        // closeExpired runs on each retry, so the check passes once old has been idle for more
        // than 50 ms.
        QTRY_VERIFY((p.pool.closeExpired(), p.pool.size() == 0));
        QCOMPARE(p.closed, QList<int>({old.ours}));
    }
}

QTEST_GUILESS_MAIN(TestIdleOriginPool)
#include "tst_idleoriginpool.moc"
