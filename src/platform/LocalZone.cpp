#include "platform/LocalZone.h"

#include <QByteArray>
#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace {

// What says which zone is the system's: the TZ variable and the file the C
// library reads without it.
struct ZoneSource
{
    QByteArray tz;
    bool tzSet = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 modified = 0;
    qint64 size = 0;

    bool operator==(const ZoneSource &) const = default;
};

class Zone final
{
public:
    // The zone, or nothing when Qt cannot read it (conversions then go
    // through the C library).
    std::optional<QTimeZone> current()
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        // The variable is cheap to read each time; the file's state at most
        // once a second.
        const bool tzSet = qEnvironmentVariableIsSet("TZ");
        const QByteArray tz = tzSet ? qgetenv("TZ") : QByteArray();
        const bool look = !m_read || tz != m_source.tz || tzSet != m_source.tzSet || now >= m_nextLook;
        if (!look)
            return m_zone;
        ZoneSource source {tz, tzSet};
        struct stat info
        {
        };
        if (::stat("/etc/localtime", &info) == 0) {
            source.device = info.st_dev;
            source.inode = info.st_ino;
            source.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            source.size = info.st_size;
        }
        m_nextLook = now + std::chrono::seconds(1);
        if (m_read && source == m_source)
            return m_zone;
        m_source = source;
        m_read = true;
        const QTimeZone zone = QTimeZone::systemTimeZone();
        m_zone = zone.isValid() ? std::optional(zone) : std::nullopt;
        return m_zone;
    }

private:
    std::mutex m_mutex;
    bool m_read = false;
    ZoneSource m_source;
    std::chrono::steady_clock::time_point m_nextLook;
    std::optional<QTimeZone> m_zone;
};

Zone &zone()
{
    static Zone instance;
    return instance;
}

} // namespace

namespace LocalZone {

QDate date(const QDateTime &moment)
{
    if (const std::optional<QTimeZone> local = zone().current())
        return moment.toTimeZone(*local).date();
    return moment.toLocalTime().date();
}

QDateTime startOfDay(const QDate &date)
{
    if (const std::optional<QTimeZone> local = zone().current())
        return date.startOfDay(*local);
    return date.startOfDay();
}

} // namespace LocalZone
