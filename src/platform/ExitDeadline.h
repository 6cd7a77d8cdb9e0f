#pragma once

#include <QtGlobal>

#include <chrono>
#include <mutex>

// One deadline for the end of the program. Every wait on the way out (the
// log reaching its file, the proxy's connection threads ending) takes what
// is left of it, so the waits do not add up one after another.
class ExitDeadline final
{
public:
    explicit ExitDeadline(std::chrono::milliseconds total);
    Q_DISABLE_COPY_MOVE(ExitDeadline)

    // Starts the count; later calls change nothing.
    void begin();
    // What is left: the whole time until begin(), nothing once it has passed.
    std::chrono::milliseconds left() const;

    // The program's: begun once the proxy settings are restored at the end,
    // or by the first wait after main() has returned.
    static ExitDeadline &process();
    static constexpr std::chrono::milliseconds processTotal {2000};

private:
    const std::chrono::milliseconds m_total;
    mutable std::mutex m_mutex;
    bool m_begun = false;
    std::chrono::steady_clock::time_point m_end;
};
