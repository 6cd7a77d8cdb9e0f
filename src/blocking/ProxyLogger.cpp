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

// The longest line this logger writes: a message of maxMessageLength
// characters (three bytes each at most), the word on how much was cut, and
// the time stamp. A message with line feeds makes shorter lines.
constexpr qint64 kLongestLine = 3 * ProxyLogger::maxMessageLength + 64;
// A log of its own lines below the limit is never longer than this: a longer
// one has grown past its bound (while it could not be cut, or another writer
// grew it), and is cut without being counted.
constexpr qint64 kBoundBytes = ProxyLogger::maxLines * kLongestLine;
// The newest 500 lines, which a cut keeps, lie within this much of the end.
constexpr qint64 kKeptBytes = 500 * kLongestLine;

// Writes as much of text to fd as it takes; returns how much that was, all of
// it unless a write failed (errno set).
qsizetype writeAll(int fd, QByteArrayView text)
{
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, size_t(text.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return done;
        }
        done += written;
    }
    return done;
}

// length bytes of the file behind fd from offset, read without moving its
// offset (none is needed to append). Nothing when they cannot be read.
std::optional<QByteArray> readRange(int fd, qint64 offset, qint64 length)
{
    QByteArray content(length, Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, content.data() + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    content.truncate(got);
    return content;
}

// The line feeds in the first size bytes of the file behind fd, read a piece
// at a time. Nothing when it cannot be read.
std::optional<qsizetype> countLineFeeds(int fd, qint64 size)
{
    qsizetype count = 0;
    constexpr qint64 kPiece = 65536;
    for (qint64 offset = 0; offset < size; offset += kPiece) {
        const std::optional<QByteArray> piece = readRange(fd, offset, std::min(kPiece, size - offset));
        if (!piece)
            return std::nullopt;
        count += piece->count('\n');
        if (piece->size() < std::min(kPiece, size - offset))
            break;
    }
    return count;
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
        if (before >= 0 && before != m_knownSize) {
            // Not as this logger left it (its first write, or another writer):
            // counted once, unless it has grown past any count that matters.
            if (before > kBoundBytes)
                m_knownLineFeeds = maxLines;
            else
                m_knownLineFeeds = countLineFeeds(m_fd, before).value_or(0);
        }
        const qsizetype written = before >= 0 ? writeAll(m_fd, text) : 0;
        if (before < 0 || written < text.size()) {
            error = qt_error_string(errno);
            m_knownSize = -1;
            // A write cut short (a full disk) leaves no partial line for the
            // next one to be glued to: the file goes back to the end of the
            // last whole line written.
            const qsizetype whole = text.first(written).lastIndexOf('\n') + 1;
            if (before >= 0 && ::ftruncate(m_fd, off_t(before + whole)) == 0) {
                m_knownSize = before + whole;
                m_knownLineFeeds += text.first(whole).count('\n');
            }
        } else {
            m_knownSize = before + text.size();
            m_knownLineFeeds += lineFeeds;
        }
    }
    // Said once, and again only after a write has worked in between: a log
    // that cannot be written would otherwise say so with every line.
    if (error && !std::exchange(m_failureSaid, true))
        Console::warning(QStringLiteral("ProxyLogger: cannot write %1: %2").arg(m_logPath, *error));
    else if (!error)
        m_failureSaid = false;
    // The text after the last line feed counts as a line of its own.
    if (m_knownSize >= 0 && (m_knownLineFeeds + 1 > maxLines || m_knownSize > kBoundBytes))
        trimLog();
}

void ProxyLogger::trimLog()
{
    struct stat status = {};
    const qint64 size = ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
    m_knownSize = -1;
    if (size < 0)
        return;
    // Counted again: another writer may have changed it. One that has grown
    // past its bound is cut without a count, and never read whole.
    if (size <= kBoundBytes) {
        const std::optional<qsizetype> lineFeeds = countLineFeeds(m_fd, size);
        if (!lineFeeds)
            return;
        m_knownSize = size;
        m_knownLineFeeds = *lineFeeds;
        // The text after the last line feed counts as a line of its own.
        if (*lineFeeds + 1 <= maxLines)
            return;
    }

    // The newest 500 pieces (the text after the last line feed is one) are
    // kept: all within kKeptBytes of the end. Lines are cut as bytes, so a
    // file that is not valid UTF-8 is still kept small.
    const qint64 window = std::min(size, kKeptBytes);
    const std::optional<QByteArray> tail = readRange(m_fd, size - window, window);
    if (!tail)
        return;
    qsizetype from = tail->size();
    int found = 0;
    for (qsizetype at; found < 500 && from > 0 && (at = tail->lastIndexOf('\n', from - 1)) >= 0; ++found)
        from = at;
    QByteArray kept;
    if (found == 500 || window == size) {
        kept = tail->mid(found == 500 ? from + 1 : 0);
    } else {
        // Lines longer than this logger writes: whole ones only, none when
        // none ends in what was read.
        const qsizetype lineStart = tail->indexOf('\n') + 1;
        kept = lineStart > 0 ? tail->mid(lineStart) : QByteArray();
    }

    if (!cutBeside(kept))
        return;
    m_knownSize = kept.size();
    m_knownLineFeeds = kept.count('\n');
}

bool ProxyLogger::cutBeside(const QByteArray &kept)
{
    // The cut is written beside the log and takes its place whole (mkostemp
    // makes it 0600); the logger goes on with it open. When no descriptor
    // is free for it, the log stays longer until a later write.
    QByteArray cutPath = QFile::encodeName(m_logPath) + ".XXXXXX";
    const int cut = ::mkostemp(cutPath.data(), O_APPEND | O_CLOEXEC);
    if (cut < 0 && (errno == EMFILE || errno == ENFILE))
        return false;
    if (cut < 0)
        return cutInPlace(kept); // the folder takes no new file (read-only)
    if (writeAll(cut, kept) < kept.size() || ::fdatasync(cut) != 0
        || ::rename(cutPath.constData(), QFile::encodeName(m_logPath).constData()) != 0) {
        ::close(cut);
        ::unlink(cutPath.constData());
        return cutInPlace(kept);
    }
    ::dup3(cut, m_fd, O_CLOEXEC);
    ::close(cut);
    return true;
}

bool ProxyLogger::cutInPlace(const QByteArray &kept)
{
    // The newest lines are written over the oldest and the rest cut off, so
    // the log keeps its bound where no file can be made beside it. A write to
    // a given place needs the file opened without O_APPEND for a while.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_APPEND) != 0)
        return false;
    qsizetype done = 0;
    while (done < kept.size()) {
        const ssize_t n = ::pwrite(m_fd, kept.constData() + done, size_t(kept.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // A write cut short leaves no part of a line: the file is then emptied.
    const bool whole = done == kept.size();
    const bool cut = ::ftruncate(m_fd, whole ? off_t(kept.size()) : 0) == 0;
    ::fcntl(m_fd, F_SETFL, flags);
    if (cut && !whole) {
        m_knownSize = 0;
        m_knownLineFeeds = 0;
    }
    return cut && whole;
}
