#pragma once

#include <QDateTime>

// The one source of "now" for every time rule, timer check and time stamp.
// Tests pin it to a fixed moment and move it by hand; otherwise it follows
// the system clock. Safe to call from any thread.
class Clock final
{
public:
    Clock() = delete;

    static QDateTime now();
    static qint64 nowMSecsSinceEpoch();

    // Test controls: pin the clock, move a pinned clock, or follow the system again.
    static void setNow(const QDateTime &moment);
    static void advance(qint64 msecs);
    static void reset();
    static bool isPinned();
};
