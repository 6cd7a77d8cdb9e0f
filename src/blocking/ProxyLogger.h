#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class SerialQueue;

// A small rolling log of what the blocking machinery does. Each message
// becomes one time-stamped line in ~/.tessarwind/proxy.log and is echoed
// through Console as "TessarwindProxy: <message>". The file is cut back to
// its newest lines before it reaches 1000 lines.
//
// Logging never waits for the file and never holds much: a message longer
// than maxMessageLength is cut, and at most maxQueuedLines lines wait for the
// file; when more come before the writer takes them, the oldest waiting ones
// give way (the file would keep only the newest anyway) and one line says how
// many. The writer takes every waiting line at once, and keeps count of the
// file's lines itself: the file is read only to cut it, or when something
// else changed it. The file stays open between writes, so that lines still
// reach it when the process has no descriptor to spare; lines are only ever
// appended, whole (a write cut short by a full disk is taken back to its last
// whole line), and a cut replaces the file with its newest lines, or, where
// no file can be made beside it (a read-only folder), rewrites it with them
// in place. Only the end of a log that has grown past its bound is read.
class ProxyLogger final
{
public:
    // The program's log (~/.tessarwind/proxy.log): made once and never
    // freed, like the proxy that writes to it.
    static ProxyLogger &shared();

    // A logger writing to another file; the shared one uses the home folder.
    explicit ProxyLogger(QString logPath);
    // The same with its file work on this queue (tests hold it to stand for
    // a slow disk).
    ProxyLogger(QString logPath, std::shared_ptr<SerialQueue> queue);
    // Writes what is still waiting.
    ~ProxyLogger();

    ProxyLogger(const ProxyLogger &) = delete;
    ProxyLogger &operator=(const ProxyLogger &) = delete;

    // Callable from any thread; returns without waiting for the file. The
    // echo is at info level (Console).
    void log(const QString &message);
    // The same line for a failure, its echo at warning level.
    void logFailure(const QString &message);

    // Waits until every line logged before this call is in the file, or
    // given up, but no longer than limit. Returns whether they all are.
    bool waitUntilWritten(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

    const QString &logPath() const { return m_logPath; }

    static constexpr int maxLines = 1000;
    // Every line of the log fits easily: a host name has at most 253 characters.
    static constexpr qsizetype maxMessageLength = 1024;
    // A cut keeps 499 lines: more waiting lines would mostly go with the next one.
    static constexpr int maxQueuedLines = 500;

private:
    // Queues the line for the file; returns the text as logged.
    QString append(const QString &message);
    // On the queue.
    void writeWaiting();
    // Makes m_fd the file at the log's path, opened once and again only when
    // it was removed or replaced. The error, or nothing when it is open.
    std::optional<QString> openLog();
    void appendToFile(const QByteArray &text, qsizetype lineFeeds);
    void trimLog();
    // Each makes the log the text kept by a cut; false when the log stays
    // as it was.
    bool cutBeside(const QByteArray &kept);
    bool cutInPlace(const QByteArray &kept);

    const QString m_logPath;

    std::mutex m_mutex;
    std::condition_variable m_writtenChanged;
    std::deque<QByteArray> m_waiting;
    quint64 m_logged = 0; // lines logged so far
    quint64 m_written = 0; // of those, written or given up
    quint64 m_dropped = 0; // given up since the last write
    QByteArray m_firstDroppedStamp;
    bool m_writeQueued = false;

    int m_fd = -1; // the log, for appending and reading (on the queue)
    // The file as this logger last left it (on the queue): a size that
    // differs means someone else changed it, and its lines are counted again.
    qint64 m_knownSize = -1;
    qsizetype m_knownLineFeeds = 0;
    // A failed write has been said on the console, and none has worked since.
    bool m_failureSaid = false;

    std::shared_ptr<SerialQueue> m_queue;
};
