// Loaded into the program ahead of its libraries (LD_PRELOAD): sends the
// program the signal numbered in TESSARWIND_RAISE_AT_LOAD while the
// libraries are being initialised, before main(), as a log-out that comes in
// the program's first moments would. The programs it starts run without it.

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

[[gnu::constructor]] void raiseAtLoad()
{
    const char *number = std::getenv("TESSARWIND_RAISE_AT_LOAD");
    if (!number)
        return;
    const int signalNumber = std::atoi(number);
    ::unsetenv("TESSARWIND_RAISE_AT_LOAD");
    ::unsetenv("LD_PRELOAD");
    ::kill(::getpid(), signalNumber);
}

} // namespace
