#pragma once

#include <QString>
#include <QTemporaryFile>

// Collects what the process writes to standard output while it lives (the
// system's console lines), for tests that check those lines.
class CapturedStdout final
{
public:
    CapturedStdout();
    ~CapturedStdout();

    CapturedStdout(const CapturedStdout &) = delete;
    CapturedStdout &operator=(const CapturedStdout &) = delete;

    // The lines written so far.
    QStringList lines();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
