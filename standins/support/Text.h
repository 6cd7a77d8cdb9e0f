#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text as the tools read their arguments, environment and files: bytes,
// with ASCII spaces, cases and digits.

// Without the spaces, tabs and line breaks at either end.
std::string trimmed(std::string_view text);
// The parts between the separators; empty parts are kept only when asked.
std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty = true);
std::string join(const std::vector<std::string> &parts, char separator);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// A decimal int, with an optional sign and spaces around it; nothing when
// the text is anything else or out of range.
std::optional<int> toInt(std::string_view text);
