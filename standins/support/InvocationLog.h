#pragma once

#include <string>

// For tests: when the given environment variable names a file, every run of
// a tool is appended to it as one line, a JSON array of the tool's name and
// its arguments: ["networksetup","-getinfo","Wi-Fi"]. Both tools may be given
// one file, so that the order of their runs can be read back. Without the
// variable nothing is recorded: an installed tool keeps no record of its runs.
void logInvocation(const char *logVariable, const char *tool, int argc, char *argv[]);
