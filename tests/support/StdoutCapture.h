#pragma once

#include <QString>
#include <QTemporaryFile>

// Catches what the process writes to standard output (the system's console
// lines) while it lives, so a test can check the lines printed; passes it
// all on to standard output when it ends.
class StdoutCapture final
{
public:
    StdoutCapture();
    ~StdoutCapture();

    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything written so far.
    QString text();
    QStringList lines();

private:
    QTemporaryFile m_file;
    int m_savedFd = -1;
};
