#include "platform/ExitDeadline.h"

#include <algorithm>

ExitDeadline::ExitDeadline(std::chrono::milliseconds total)
    : m_total(total)
{ }

void ExitDeadline::begin()
{
    std::lock_guard lock(m_mutex);
    if (m_begun)
        return;
    m_begun = true;
    m_end = std::chrono::steady_clock::now() + m_total;
}

std::chrono::milliseconds ExitDeadline::left() const
{
    using namespace std::chrono;
    std::lock_guard lock(m_mutex);
    if (!m_begun)
        return m_total;
    return std::max(duration_cast<milliseconds>(m_end - steady_clock::now()), milliseconds(0));
}

ExitDeadline &ExitDeadline::process()
{
    // Never destroyed: the waits that use it run while statics go.
    static ExitDeadline *const instance = new ExitDeadline(processTotal);
    return *instance;
}
