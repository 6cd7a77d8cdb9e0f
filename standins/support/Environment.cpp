/*
 * Reads the environment variables the tools are set up through, treating unset, empty and
 * malformed values alike as absent.
 */
#include "Environment.h"

#include "Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool environmentIsSet(const char *name)
{
    return std::getenv(name) != nullptr;
}

std::optional<int> environmentInt(const char *name)
{
    const std::string text = trimmed(environmentValue(name));
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    // Base 0 after trimming: " 16 " is 16, "0x10" is 16, "010" is 8, and "12abc" leaves end on 'a'
    // and is refused.
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

std::string homePath()
{
    std::string home = environmentValue("HOME");
    // A lone "/" is kept: "/home/u//" becomes "/home/u".
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home.empty() ? std::string("/") : home;
}
