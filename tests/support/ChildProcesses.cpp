#include "support/ChildProcesses.h"

#include <QList>

#include <sys/wait.h>
#include <unistd.h>

bool runInChildProcesses(int count, const std::function<bool(int index)> &body)
{
    QList<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const bool ok = body(i);
            // No exit handlers: they belong to the parent's test run.
            ::_exit(ok ? 0 : 1);
        }
        if (pid < 0)
            return false;
        children.append(pid);
    }
    bool allDone = true;
    for (const pid_t pid : children) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            allDone = false;
    }
    return allDone;
}
