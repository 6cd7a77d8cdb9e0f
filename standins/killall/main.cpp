// A recording stand-in for the killall tool: it ends nothing, it only notes
// what it was asked.
//
//   TESSARWIND_KILLALL_LOG      for tests: every invocation is appended here
//                               as one JSON array ["killall", arg, ...] (the
//                               networksetup stand-in's log may be the same
//                               file, so the order of both tools' runs can be
//                               read back); unset, nothing is recorded
//   TESSARWIND_KILLALL_RUNNING  comma-separated process names that count as
//                               running; asking for one of them succeeds
//
// Asked for a process that is not running, it answers as the real tool does:
// "No matching processes belonging to you were found" and exit status 1.

#include "Environment.h"
#include "InvocationLog.h"
#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    logInvocation("TESSARWIND_KILLALL_LOG", "killall", argc, argv);

    // Signal options ("-9", "-TERM") come first; the rest are process names.
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            names.emplace_back(argv[i]);
    }
    if (names.empty()) {
        std::fputs("usage: killall [-delmsvz] [-help] [-I] [-u user] [-t tty] [-c cmd] [-SIGNAL] [cmd]...\n",
            stderr);
        return 1;
    }
    const std::vector<std::string> running
        = split(environmentValue("TESSARWIND_KILLALL_RUNNING"), ',', false);
    for (const std::string &name : names) {
        if (std::find(running.begin(), running.end(), name) != running.end())
            return 0;
    }
    std::fputs("No matching processes belonging to you were found\n", stderr);
    return 1;
}
