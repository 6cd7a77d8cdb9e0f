// A recording stand-in for the killall tool: it ends nothing, it only notes
// what it was asked.
//
//   TESSARWIND_KILLALL_LOG      every invocation is appended here as one JSON
//                               array ["killall", arg, ...]
//                               (default ~/.tessarwind-standin/invocations.log,
//                               shared with the networksetup stand-in so the
//                               order of both tools' runs can be read back)
//   TESSARWIND_KILLALL_RUNNING  comma-separated process names that count as
//                               running; asking for one of them succeeds
//
// Asked for a process that is not running, it answers as the real tool does:
// "No matching processes belonging to you were found" and exit status 1.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QString logPath = qEnvironmentVariable("TESSARWIND_KILLALL_LOG");
    if (logPath.isEmpty())
        logPath = QDir::homePath() + QStringLiteral("/.tessarwind-standin/invocations.log");
    QJsonArray line {QStringLiteral("killall")};
    for (const QString &argument : arguments)
        line.append(argument);
    QDir().mkpath(QFileInfo(logPath).absolutePath());
    QFile log(logPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');

    // Signal options ("-9", "-TERM") come first; the rest are process names.
    QStringList names;
    for (const QString &argument : arguments) {
        if (!argument.startsWith('-'))
            names.append(argument);
    }
    if (names.isEmpty()) {
        std::fputs("usage: killall [-delmsvz] [-help] [-I] [-u user] [-t tty] [-c cmd] [-SIGNAL] [cmd]...\n",
            stderr);
        return 1;
    }
    const QStringList running
        = qEnvironmentVariable("TESSARWIND_KILLALL_RUNNING").split(',', Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (running.contains(name))
            return 0;
    }
    std::fputs("No matching processes belonging to you were found\n", stderr);
    return 1;
}
