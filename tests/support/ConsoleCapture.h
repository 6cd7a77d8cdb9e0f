#pragma once

#include <QStringList>
#include <QTemporaryFile>

// Catches what the program writes to standard output (Console::print and the
// proxy log's echo) while it lives; lines() reads it back.
class ConsoleCapture final
{
public:
    ConsoleCapture();
    ~ConsoleCapture();

    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // The lines written so far.
    QStringList lines();

private:
    QTemporaryFile m_file;
    int m_savedStdout = -1;
};
