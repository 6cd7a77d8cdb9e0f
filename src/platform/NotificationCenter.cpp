#include "platform/NotificationCenter.h"

#include "platform/DBusNotificationCenter.h"

#include <atomic>

namespace {
std::atomic<NotificationCenter *> replacement {nullptr};
}

NotificationCenter &NotificationCenter::current()
{
    if (NotificationCenter *center = replacement.load())
        return *center;
    static DBusNotificationCenter desktop;
    return desktop;
}

void NotificationCenter::setCurrent(NotificationCenter *center)
{
    replacement.store(center);
}
