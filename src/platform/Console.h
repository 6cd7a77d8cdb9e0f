#pragma once

class QString;

// The system's own console lines: written verbatim to standard output, one
// line per call, flushed at once, never interleaved between threads.
namespace Console {
void print(const QString &line);
}
