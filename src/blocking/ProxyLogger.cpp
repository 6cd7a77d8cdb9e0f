#include "blocking/ProxyLogger.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/ExitDeadline.h"
#include "platform/PrivateFiles.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The message as logged: a longer one keeps its beginning and says how much
// was cut (never half of a character).
QString bounded(const QString &message)
{
    if (message.size() <= ProxyLogger::maxMessageLength)
        return message;
    qsizetype cut = ProxyLogger::maxMessageLength;
    if (message.at(cut - 1).isHighSurrogate())
        --cut;
    return message.first(cut) + QStringLiteral("… (%1 more characters)").arg(message.size() - cut);
}

// The time stamp of a line: what lies between its brackets.
QByteArray stampOf(const QByteArray &line)
{
    return line.mid(1, line.indexOf(']') - 1);
}

// Writes all of text to fd; false with errno set when it could not.
bool writeAll(int fd, QByteArrayView text)
{
    while (!text.isEmpty()) {
        const ssize_t written = ::write(fd, text.data(), size_t(text.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text = text.sliced(written);
    }
    return true;
}

// The whole file behind fd, read without moving its offset (none is needed
// to append). Nothing when it cannot be read.
std::optional<QByteArray> readAll(int fd)
{
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, off_t(content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return content;
        content.append(buffer, got);
    }
}

} // namespace

ProxyLogger &ProxyLogger::shared()
{
    // Never destroyed: a proxy connection thread that the end of the program
    // could not wait for (one in a name look-up) may still log while the
    // process exits. Lines logged by then are written out at exit, within
    // what is left of the program's exit deadline.
    static ProxyLogger *const instance = [] {
        auto *logger = new ProxyLogger(QDir::homePath() + QStringLiteral("/.tessarwind/proxy.log"));
        std::atexit([] {
            ExitDeadline &deadline = ExitDeadline::process();
            deadline.begin();
            ProxyLogger::shared().waitUntilWritten(deadline.left());
        });
        return logger;
    }();
    return *instance;
}

ProxyLogger::ProxyLogger(QString logPath)
    : ProxyLogger(std::move(logPath), std::make_shared<SerialQueue>("com.tessarwind.proxylogger"))
{ }

ProxyLogger::ProxyLogger(QString logPath, std::shared_ptr<SerialQueue> queue)
    : m_logPath(std::move(logPath))
    , m_queue(std::move(queue))
{
    // It lists the sites the user tried to open: only the user reads it. A
    // folder that cannot be made is not an error here: lines are then only
    // echoed.
    PrivateFiles::makeFolder(QFileInfo(m_logPath).absolutePath());
    PrivateFiles::narrow(m_logPath);
}

ProxyLogger::~ProxyLogger()
{
    // Every write still queued refers to this logger.
    m_queue->waitUntilIdle();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ProxyLogger::log(const QString &message)
{
    Console::info(QStringLiteral("TessarwindProxy: ") + append(message));
}

void ProxyLogger::logFailure(const QString &message)
{
    Console::warning(QStringLiteral("TessarwindProxy: ") + append(message));
}

QString ProxyLogger::append(const QString &message)
{
    const QString text = bounded(message);
    // The time stamp is taken on the caller's thread, at the moment of the call.
    const QString stamp = Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QByteArray line = '[' + stamp.toUtf8() + "] " + text.toUtf8() + '\n';
    bool startWriter = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.size() >= maxQueuedLines) {
            if (m_dropped++ == 0)
                m_firstDroppedStamp = stampOf(m_waiting.front());
            m_waiting.pop_front();
        }
        m_waiting.push_back(std::move(line));
        ++m_logged;
        startWriter = !std::exchange(m_writeQueued, true);
    }
    if (startWriter)
        m_queue->async([this] { writeWaiting(); });
    return text;
}

bool ProxyLogger::waitUntilWritten(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    const quint64 logged = m_logged;
    const auto written = [this, logged] { return m_written >= logged; };
    if (limit == std::chrono::milliseconds::max()) {
        m_writtenChanged.wait(lock, written);
        return true;
    }
    return m_writtenChanged.wait_for(lock, limit, written);
}

void ProxyLogger::writeWaiting()
{
    std::deque<QByteArray> lines;
    quint64 dropped = 0;
    QByteArray droppedStamp;
    quint64 upTo = 0;
    {
        std::lock_guard lock(m_mutex);
        lines.swap(m_waiting);
        dropped = std::exchange(m_dropped, 0);
        droppedStamp = m_firstDroppedStamp;
        upTo = m_logged;
        m_writeQueued = false;
    }
    QByteArray text;
    if (dropped > 0) {
        text += '[' + droppedStamp + "] " + QByteArray::number(dropped)
            + " lines dropped: they came faster than the log file could take them\n";
    }
    for (const QByteArray &line : lines)
        text += line;
    appendToFile(text, text.count('\n'));

    std::lock_guard lock(m_mutex);
    m_written = upTo;
    m_writtenChanged.notify_all();
}

std::optional<QString> ProxyLogger::openLog()
{
    const QByteArray path = QFile::encodeName(m_logPath);
    struct stat named = {};
    const bool exists = ::stat(path.constData(), &named) == 0;
    if (m_fd >= 0) {
        struct stat held = {};
        if (exists && ::fstat(m_fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return std::nullopt;
        // Removed or replaced behind the logger's back: the log is the file
        // at the path now.
        ::close(m_fd);
        m_fd = -1;
    }
    m_knownSize = -1;
    // Only the user reads it: it lists the sites the user tried to open.
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return qt_error_string(errno);
    m_fd = fd;
    return std::nullopt;
}

void ProxyLogger::appendToFile(const QByteArray &text, qsizetype lineFeeds)
{
    // The file stays open from one write to the next: a shortage of
    // descriptors (the proxy's connections use them all) does not keep
    // lines out of it.
    std::optional<QString> error = openLog();
    if (!error) {
        struct stat status = {};
        const qint64 before = ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
        if (before != m_knownSize) {
            // Not as this logger left it (its first write, or another writer):
            // counted once.
            m_knownLineFeeds = readAll(m_fd).value_or(QByteArray()).count('\n');
        }
        const bool complete = before >= 0 && writeAll(m_fd, text);
        if (!complete)
            error = qt_error_string(errno);
        m_knownSize = complete ? before + text.size() : -1;
        m_knownLineFeeds += lineFeeds;
    }
    // Said once, and again only after a write has worked in between: a log
    // that cannot be written would otherwise say so with every line.
    if (error && !std::exchange(m_failureSaid, true))
        Console::warning(QStringLiteral("ProxyLogger: cannot write %1: %2").arg(m_logPath, *error));
    else if (!error)
        m_failureSaid = false;
    // The text after the last line feed counts as a line of its own.
    if (m_knownSize >= 0 && m_knownLineFeeds + 1 > maxLines)
        trimLog();
}

void ProxyLogger::trimLog()
{
    const std::optional<QByteArray> content = readAll(m_fd);
    m_knownSize = -1;
    if (!content)
        return;
    m_knownSize = content->size();
    m_knownLineFeeds = content->count('\n');

    // Lines are cut as bytes, so a file that is not valid UTF-8 is still kept
    // small. The text after the last line feed counts as a line of its own.
    const QList<QByteArray> segments = content->split('\n');
    if (segments.size() <= maxLines)
        return;
    const QByteArray kept = segments.mid(segments.size() - 500).join('\n');

    // The cut is written beside the log and takes its place whole (mkostemp
    // makes it 0600); the logger goes on with it open. When no descriptor
    // is free for it, the log stays longer until a later write.
    QByteArray cutPath = QFile::encodeName(m_logPath) + ".XXXXXX";
    const int cut = ::mkostemp(cutPath.data(), O_APPEND | O_CLOEXEC);
    if (cut < 0)
        return;
    if (!writeAll(cut, kept) || ::fdatasync(cut) != 0
        || ::rename(cutPath.constData(), QFile::encodeName(m_logPath).constData()) != 0) {
        ::close(cut);
        ::unlink(cutPath.constData());
        return;
    }
    ::dup3(cut, m_fd, O_CLOEXEC);
    ::close(cut);
    m_knownSize = kept.size();
    m_knownLineFeeds = kept.count('\n');
}
