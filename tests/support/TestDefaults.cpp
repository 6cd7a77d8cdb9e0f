/*
 * Holds one UserDefaults under a mutex, opened on first use from the standard file path of the
 * environment at that moment; reset drops it so the next call reads the environment again.
 */
#include "support/TestDefaults.h"

#include "platform/UserDefaults.h"

#include <memory>
#include <mutex>

namespace {
std::mutex g_mutex;
std::unique_ptr<UserDefaults> g_defaults;
} // namespace

namespace TestDefaults {

UserDefaults &standard()
{
    std::lock_guard lock(g_mutex);
    if (!g_defaults)
        g_defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    return *g_defaults;
}

void reset()
{
    std::lock_guard lock(g_mutex);
    g_defaults.reset();
}

} // namespace TestDefaults
