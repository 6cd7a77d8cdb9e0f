#include "blocking/DescriptorRegistry.h"

#include <sys/socket.h>
#include <unistd.h>

bool DescriptorRegistry::track(int fd)
{
    // shutDownAll() sets the flag before it takes any of these locks, so a
    // descriptor is either seen by its pass or refused here.
    Shard &shard = shardOf(fd);
    std::lock_guard lock(shard.mutex);
    if (m_shutDown)
        return false;
    shard.fds.insert(fd);
    return true;
}

bool DescriptorRegistry::reserve(int count)
{
    int reserved = m_reserved.load();
    do {
        if (reserved > m_limit.load() - count)
            return false;
    } while (!m_reserved.compare_exchange_weak(reserved, reserved + count));
    return true;
}

void DescriptorRegistry::close(int fd)
{
    {
        Shard &shard = shardOf(fd);
        std::lock_guard lock(shard.mutex);
        shard.fds.remove(fd);
    }
    ::close(fd);
}

void DescriptorRegistry::shutDownAll()
{
    m_shutDown = true;
    for (Shard &shard : m_shards) {
        std::lock_guard lock(shard.mutex);
        for (const int fd : std::as_const(shard.fds))
            ::shutdown(fd, SHUT_RDWR);
    }
}
