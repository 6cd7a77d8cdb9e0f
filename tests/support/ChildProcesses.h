#pragma once

#include <functional>

// Runs body(0) ... body(count - 1) each in a process of its own, forked from
// this one, all at the same time, and waits for them. True when every child
// ran body to its end and it returned true. For tests of what several processes do to one file.
bool runInChildProcesses(int count, const std::function<bool(int index)> &body);
