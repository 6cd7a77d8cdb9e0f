#pragma once

#include <QSet>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>

// Every descriptor of the connections a proxy serves, so that its end can
// shut them all down and wake the threads that wait on them. A descriptor is
// forgotten before it is closed, so a shutdown never reaches a number the
// system has meanwhile given to another connection.
//
// It also keeps count of the descriptors the connections may hold at once:
// each connection and each pipe takes its share before it is served or
// opened, and what does not fit under the limit is not taken.
class DescriptorRegistry final
{
public:
    DescriptorRegistry() = default;
    Q_DISABLE_COPY_MOVE(DescriptorRegistry)

    // The descriptors the connections may hold at once; no bound unless set.
    void setLimit(int count) { m_limit = count; }
    int limit() const { return m_limit; }
    // Counts `count` more as held when they fit under the limit; false, and
    // nothing counted, when they do not.
    bool reserve(int count);
    void release(int count) { m_reserved -= count; }
    int reservedCount() const { return m_reserved; }

    // False once refuseNew() or shutDownAll() was called: the caller still
    // owns fd.
    bool track(int fd);
    // Forgets fd, then closes it.
    void close(int fd);
    // Refuses further descriptors.
    void refuseNew() { m_shutDown = true; }
    // Refuses further descriptors and shuts down every tracked one for
    // reading and writing; they stay open until their owners close them.
    void shutDownAll();
    bool isShutDown() const { return m_shutDown; }

private:
    // Spread over several locks by descriptor number: every connection adds
    // and removes two descriptors, from many threads at once.
    struct alignas(64) Shard
    {
        std::mutex mutex;
        QSet<int> fds;
    };
    static constexpr int kShards = 32;
    Shard &shardOf(int fd) { return m_shards[size_t(fd) % kShards]; }

    std::array<Shard, kShards> m_shards;
    std::atomic<bool> m_shutDown {false};
    std::atomic<int> m_limit {std::numeric_limits<int>::max()};
    std::atomic<int> m_reserved {0};
};
