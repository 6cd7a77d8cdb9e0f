#pragma once

#include <string>

// Every run of a tool is appended to a log as one line, a JSON array of the
// tool's name and its arguments: ["networksetup","-getinfo","Wi-Fi"]. The
// log is named by the given environment variable, or is
// ~/.tessarwind-standin/invocations.log, which both tools share so that the
// order of their runs can be read back.
void logInvocation(const char *logVariable, const char *tool, int argc, char *argv[]);
