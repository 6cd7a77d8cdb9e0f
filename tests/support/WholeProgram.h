#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// The whole program, started as a user starts it, for the tests that run the
// real binary.

// The program of the build tree.
QString buildTreeProgram();

// Starts the program offscreen with its runtime folder in `home`, the
// credential store in a file and no backend unless one is given: everything
// stays local. Its output goes to the test's. Nothing when it did not start.
std::unique_ptr<QProcess> startWholeProgram(
    const QString &home, const QString &program = buildTreeProgram(), const QString &backendUrl = QString());

// Stores a running 25-minute focus session on "Social Media" in the store of
// the current HOME, as the focus screen stores it: a history record, then
// the session. Returns the record's id.
QString seedRunningSession();
