#include "blocking/ProxyLogger.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>

ProxyLogger &ProxyLogger::shared()
{
    // Never destroyed: the proxy's connection threads run until the process
    // ends and may log while it exits. Lines logged by then are written out
    // at exit.
    static ProxyLogger *const instance = [] {
        auto *logger = new ProxyLogger(QDir::homePath() + QStringLiteral("/.tessarwind/proxy.log"));
        std::atexit([] { ProxyLogger::shared().waitUntilWritten(); });
        return logger;
    }();
    return *instance;
}

ProxyLogger::ProxyLogger(QString logPath)
    : m_logPath(std::move(logPath))
    , m_queue(std::make_unique<SerialQueue>("com.tessarwind.proxylogger"))
{
    // A folder that cannot be made is not an error here: lines are then only echoed.
    QDir().mkpath(QFileInfo(m_logPath).absolutePath());
}

ProxyLogger::~ProxyLogger() = default;

void ProxyLogger::log(const QString &message)
{
    // The time stamp is taken on the caller's thread, at the moment of the call.
    const QString stamp = Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QByteArray line = '[' + stamp.toUtf8() + "] " + message.toUtf8() + '\n';
    m_queue->async([this, line = std::move(line)] { appendLine(line); });
    Console::print(QStringLiteral("TessarwindProxy: ") + message);
}

void ProxyLogger::waitUntilWritten()
{
    m_queue->waitUntilIdle();
}

void ProxyLogger::appendLine(const QByteArray &line)
{
    QFile file(m_logPath);
    if (file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line);
        file.close();
    } else {
        QSaveFile fresh(m_logPath);
        if (fresh.open(QIODevice::WriteOnly)) {
            fresh.write(line);
            fresh.commit();
        }
    }
    trimLog();
}

void ProxyLogger::trimLog()
{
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
    const QList<QByteArray> kept = segments.mid(segments.size() - 500);
    QSaveFile out(m_logPath);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(kept.join('\n'));
        out.commit();
    }
}
