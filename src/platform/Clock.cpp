#include "platform/Clock.h"

#include <atomic>
#include <limits>

namespace {
constexpr qint64 kFollowSystem = std::numeric_limits<qint64>::min();
std::atomic<qint64> g_pinned {kFollowSystem};
} // namespace

QDateTime Clock::now()
{
    return QDateTime::fromMSecsSinceEpoch(nowMSecsSinceEpoch());
}

qint64 Clock::nowMSecsSinceEpoch()
{
    const qint64 pinned = g_pinned.load(std::memory_order_acquire);
    return pinned == kFollowSystem ? QDateTime::currentMSecsSinceEpoch() : pinned;
}

void Clock::setNow(const QDateTime &moment)
{
    g_pinned.store(moment.toMSecsSinceEpoch(), std::memory_order_release);
}

void Clock::advance(qint64 msecs)
{
    qint64 current = g_pinned.load(std::memory_order_acquire);
    if (current == kFollowSystem)
        current = QDateTime::currentMSecsSinceEpoch();
    g_pinned.store(current + msecs, std::memory_order_release);
}

void Clock::reset()
{
    g_pinned.store(kFollowSystem, std::memory_order_release);
}

bool Clock::isPinned()
{
    return g_pinned.load(std::memory_order_acquire) != kFollowSystem;
}
