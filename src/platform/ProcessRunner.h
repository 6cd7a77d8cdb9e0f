#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What became of one run of an outside program.
struct ProcessResult
{
    enum class Outcome
    {
        Finished, // the program ran and exited on its own; exitCode holds its status
        FailedToStart, // the program could not be started; errorString says why
        Crashed, // the program was started but died from a signal
    };

    Outcome outcome = Outcome::FailedToStart;
    int exitCode = -1;
    QByteArray standardOutput; // empty unless captured
    QByteArray standardError; // empty unless captured
    QString errorString; // the system's description when not started or crashed

    bool started() const { return outcome != Outcome::FailedToStart; }
    bool succeeded() const { return outcome == Outcome::Finished && exitCode == 0; }
};

// Runs an outside program with an argument list and waits for it to end. The
// arguments go to the program as they are: no shell ever sees them, so a
// service name with spaces or quotes stays one argument. Output that is not
// captured goes to the null device. Safe to call from any thread; the call
// blocks that thread until the program has ended.
class ProcessRunner final
{
public:
    ProcessRunner() = delete;

    enum Capture
    {
        CaptureNothing = 0,
        CaptureOutput = 1,
        CaptureError = 2
    };

    static ProcessResult run(
        const QString &program, const QStringList &arguments, int capture = CaptureOutput);

    // The system tools the blocking machinery runs. On macOS they are the
    // system's own; on Linux the build's own programs that stand in for them,
    // found by helperPath(). TESSARWIND_NETWORKSETUP and TESSARWIND_KILLALL
    // name other programs (tests point them at recording stand-ins or at
    // nothing).
    static QString networksetupPath();
    static QString killallPath();

    // Where the Linux build's program of this name is for a program in
    // `programFolder`: installed beside it (<bindir>/../libexec/tessarwind/),
    // else, for a program run from the build tree, in the build tree.
    static QString helperPath(const QString &name, const QString &programFolder);
};
