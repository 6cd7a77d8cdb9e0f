#pragma once

#include <QString>

#include <memory>

class SerialQueue;

// A small rolling log of what the blocking machinery does. Each message
// becomes one time-stamped line in ~/.tessarwind/proxy.log and is echoed to
// standard output as "TessarwindProxy: <message>". The file is cut back to
// its newest lines before it reaches 1000 lines.
class ProxyLogger final
{
public:
    static ProxyLogger &shared();

    // A logger writing to another file; the shared one uses the home folder.
    explicit ProxyLogger(QString logPath);
    ~ProxyLogger();

    ProxyLogger(const ProxyLogger &) = delete;
    ProxyLogger &operator=(const ProxyLogger &) = delete;

    // Callable from any thread; returns without waiting for the file.
    void log(const QString &message);

    // Waits until every line logged before this call is in the file.
    void waitUntilWritten();

    const QString &logPath() const { return m_logPath; }

    static constexpr int maxLines = 1000;

private:
    void appendLine(const QByteArray &line);
    void trimLog();

    const QString m_logPath;
    std::unique_ptr<SerialQueue> m_queue;
};
