/*
 * When the named variable is set, appends one compact JSON line per run, with argv[0] replaced by
 * the tool's name; the run goes on whether or not the line is written.
 */
#include "InvocationLog.h"

#include "Environment.h"
#include "Files.h"

#include <nlohmann/json.hpp>

void logInvocation(const char *logVariable, const char *tool, int argc, char *argv[])
{
    const std::string path = environmentValue(logVariable);
    if (path.empty())
        return;
    nlohmann::json line = nlohmann::json::array({tool});
    for (int i = 1; i < argc; ++i)
        line.push_back(argv[i]);
    makePath(folderOf(path));
    // Bytes that are not UTF-8 are logged as U+FFFD.
    appendToFile(path, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}
