#pragma once

#include <QSet>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <mutex>

// Every descriptor of the connections a proxy serves, so that its end can
// shut them all down and wake the threads that wait on them. A descriptor is
// forgotten before it is closed, so a shutdown never reaches a number the
// system has meanwhile given to another connection.
class DescriptorRegistry final
{
public:
    DescriptorRegistry() = default;
    Q_DISABLE_COPY_MOVE(DescriptorRegistry)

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
};
