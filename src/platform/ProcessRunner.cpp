#include "platform/ProcessRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

QString pathFromEnvironment(const char *variable, const QString &builtIn)
{
    const QString fromEnvironment = qEnvironmentVariable(variable);
    return fromEnvironment.isEmpty() ? builtIn : fromEnvironment;
}

#if !defined(Q_OS_MACOS)
// The folder of this process's executable. Read from the system rather than
// from QCoreApplication: tools and tests run the blocking machinery without
// an application object.
QString programFolder()
{
    static const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return folder;
}
#endif

} // namespace

ProcessResult ProcessRunner::run(const QString &program, const QStringList &arguments, int capture)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!(capture & CaptureOutput))
        process.setStandardOutputFile(QProcess::nullDevice());
    if (!(capture & CaptureError))
        process.setStandardErrorFile(QProcess::nullDevice());

    process.start();
    if (!process.waitForStarted(-1)) {
        result.outcome = ProcessResult::Outcome::FailedToStart;
        result.errorString = process.errorString();
        return result;
    }
    // The tools are waited for as long as they take: the callers depend on
    // each command having run before the next one starts.
    process.waitForFinished(-1);
    if (capture & CaptureOutput)
        result.standardOutput = process.readAllStandardOutput();
    if (capture & CaptureError)
        result.standardError = process.readAllStandardError();

    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = ProcessResult::Outcome::Crashed;
        result.errorString = process.errorString();
    } else {
        result.outcome = ProcessResult::Outcome::Finished;
        result.exitCode = process.exitCode();
    }
    return result;
}

QString ProcessRunner::networksetupPath()
{
#if defined(Q_OS_MACOS)
    const QString builtIn = QStringLiteral("/usr/sbin/networksetup");
#else
    // Linux has no such tool: the program built with this one carries out the
    // same commands.
    const QString builtIn = helperPath(QStringLiteral("networksetup"), programFolder());
#endif
    return pathFromEnvironment("TESSARWIND_NETWORKSETUP", builtIn);
}

QString ProcessRunner::killallPath()
{
#if defined(Q_OS_MACOS)
    const QString builtIn = QStringLiteral("/usr/bin/killall");
#else
    const QString builtIn = helperPath(QStringLiteral("killall"), programFolder());
#endif
    return pathFromEnvironment("TESSARWIND_KILLALL", builtIn);
}

QString ProcessRunner::helperPath(const QString &name, const QString &programFolder)
{
    // An installed program uses the helpers installed with it, even where the
    // tree it was built in is still there.
    if (programFolder.isEmpty())
        return QStringLiteral(TESSARWIND_STANDIN_DIR "/") + name;
    const QFileInfo installed(
        QDir::cleanPath(programFolder + QStringLiteral("/" TESSARWIND_HELPER_DIR_FROM_BINDIR "/") + name));
    if (installed.isFile() && installed.isExecutable())
        return installed.filePath();
    return QStringLiteral(TESSARWIND_STANDIN_DIR "/") + name;
}
