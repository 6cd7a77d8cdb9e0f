#include "platform/Console.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdio>
#include <mutex>

namespace {

struct Output
{
    // Which levels are shown: info and warning unless the logging rules
    // switch them off, debug only when they switch it on.
    QLoggingCategory category {"tessarwind.console", QtInfoMsg};
    std::mutex mutex; // one line at a time
};

// Never destroyed: a proxy thread that the end of the program could not wait
// for may still report while the process exits.
Output &output()
{
    static Output *const instance = new Output;
    return *instance;
}

const QLoggingCategory &lcConsole()
{
    return output().category;
}

void writeLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard lock(output().mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

namespace Console {

void info(const QString &line)
{
    if (lcConsole().isInfoEnabled())
        writeLine(line);
}

void warning(const QString &line)
{
    if (lcConsole().isWarningEnabled())
        writeLine(line);
}

void debug(const QString &line)
{
    qCDebug(lcConsole).noquote() << line;
}

} // namespace Console
