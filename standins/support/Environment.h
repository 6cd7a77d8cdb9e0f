#pragma once

#include <optional>
#include <string>

// The environment variables the tools are told things through.

// The value, or empty when the variable is not set.
std::string environmentValue(const char *name);
bool environmentIsSet(const char *name);
// A number in C's notation (decimal, 0x hexadecimal, 0 octal); nothing when
// the variable is not set or holds anything else.
std::optional<int> environmentInt(const char *name);
// $HOME without a trailing slash, or "/" without one.
std::string homePath();
