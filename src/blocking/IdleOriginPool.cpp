/*
 * Keeps idle origin descriptors in a deque, oldest first, under one mutex. keep appends each one
 * with the time it was kept and pushes out the oldest when the pool is full. take searches from
 * the newest end, removes each entry for the host and port it meets, and returns the first one
 * that poll finds quiet. Both first close the entries past the idle limit. Every descriptor that
 * leaves the pool other than through take goes to the closer.
 */
#include "blocking/IdleOriginPool.h"

#include <poll.h>

namespace {

// Open, and nothing to read: an origin that has closed, or that sent bytes
// no request asked for, is not used again.
bool isQuiet(int fd)
{
    pollfd p {fd, POLLIN | POLLRDHUP, 0};
    // A zero time-out checks without waiting. Pending data, a hang-up or an error each make poll
    // return 1, so the connection is not reused.
    return ::poll(&p, 1, 0) == 0;
}

} // namespace

IdleOriginPool::IdleOriginPool(Closer closer, int capacity, std::chrono::milliseconds maxIdle)
    : m_closer(std::move(closer))
    , m_capacity(capacity)
    , m_maxIdle(maxIdle)
{ }

IdleOriginPool::~IdleOriginPool()
{
    close();
}

int IdleOriginPool::take(const QByteArray &host, quint16 port)
{
    std::lock_guard lock(m_mutex);
    closeExpiredLocked(std::chrono::steady_clock::now());
    // The most recently used first: the likeliest still to be open.
    for (auto it = m_entries.end(); it != m_entries.begin();) {
        --it;
        if (it->port != port || it->host != host)
            continue;
        const int fd = it->fd;
        // erase returns the entry after the removed one, and the next pass steps back from it. A
        // match that is not quiet is gone for good, and the search goes on to older entries.
        it = m_entries.erase(it);
        if (isQuiet(fd))
            return fd;
        m_closer(fd);
    }
    return -1;
}

void IdleOriginPool::keep(int fd, const QByteArray &host, quint16 port)
{
    std::lock_guard lock(m_mutex);
    // A capacity below 1 keeps nothing: each fd is closed as soon as it arrives.
    if (m_closed || m_capacity < 1) {
        m_closer(fd);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    closeExpiredLocked(now);
    // With capacity 2 and two entries kept, a third keep closes the front entry, the oldest, and
    // then appends the new one.
    if (int(m_entries.size()) >= m_capacity) {
        m_closer(m_entries.front().fd);
        m_entries.pop_front();
    }
    m_entries.push_back({fd, host, port, now});
}

void IdleOriginPool::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (const Entry &entry : m_entries)
        m_closer(entry.fd);
    m_entries.clear();
}

int IdleOriginPool::size() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

void IdleOriginPool::closeExpired()
{
    std::lock_guard lock(m_mutex);
    closeExpiredLocked(std::chrono::steady_clock::now());
}

void IdleOriginPool::closeExpiredLocked(std::chrono::steady_clock::time_point now)
{
    // Entries are appended with the steady clock's time, so they stay in order of age and the loop
    // can stop at the first one still young.
    while (!m_entries.empty() && now - m_entries.front().since >= m_maxIdle) {
        m_closer(m_entries.front().fd);
        m_entries.pop_front();
    }
}
