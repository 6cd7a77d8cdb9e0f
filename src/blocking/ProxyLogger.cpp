#include "blocking/ProxyLogger.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/ExitDeadline.h"
#include "platform/PrivateFiles.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>
#include <optional>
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

// Writes the whole file atomically, readable by its owner only. The error,
// or nothing when it worked.
std::optional<QString> replaceFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(content) != content.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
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

void ProxyLogger::appendToFile(const QByteArray &text, qsizetype lineFeeds)
{
    std::optional<QString> error;
    QFile file(m_logPath);
    if (file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const qint64 before = file.size();
        if (before != m_knownSize) {
            // Not as this logger left it (its first write, or another writer):
            // counted once.
            QFile current(m_logPath);
            m_knownLineFeeds = current.open(QIODevice::ReadOnly) ? current.readAll().count('\n') : 0;
        }
        const bool complete = file.write(text) == text.size() && file.flush();
        if (!complete)
            error = file.errorString();
        m_knownSize = complete ? before + text.size() : -1;
        m_knownLineFeeds += lineFeeds;
        file.close();
    } else {
        error = replaceFile(m_logPath, text);
        m_knownSize = error ? -1 : text.size();
        m_knownLineFeeds = lineFeeds;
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
    m_knownSize = -1;
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    file.close();

    // Lines are cut as bytes, so a file that is not valid UTF-8 is still kept
    // small. The text after the last line feed counts as a line of its own.
    const QList<QByteArray> segments = content.split('\n');
    if (segments.size() <= maxLines)
        return;
    const QByteArray kept = segments.mid(segments.size() - 500).join('\n');
    if (!replaceFile(m_logPath, kept)) {
        m_knownSize = kept.size();
        m_knownLineFeeds = kept.count('\n');
    }
}
