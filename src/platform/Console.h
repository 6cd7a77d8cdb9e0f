#pragma once

class QString;

// The program's one way to report: one line per call, at the level of what
// happened.
//
//   info     routine events ("Tessarwind: Stake 7 resolved as completed");
//   warning  failures: something the program meant to do did not happen;
//   debug    details for whoever works on the program.
//
// The levels are those of the logging category "tessarwind.console": info and
// warning are shown unless the logging rules switch them off, debug only when
// they switch it on (QT_LOGGING_RULES="tessarwind.console.debug=true").
//
// Info and warning lines are the console lines a user sees: written verbatim
// to standard output, one line per call, flushed at once, never interleaved
// between threads. Debug lines go through Qt's message handler. A line names
// its part of the program first ("UserDefaults: ...").
namespace Console {
void info(const QString &line);
void warning(const QString &line);
void debug(const QString &line);
} // namespace Console
