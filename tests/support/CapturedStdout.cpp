#include "support/CapturedStdout.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

CapturedStdout::CapturedStdout()
{
    m_file.open();
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(m_file.handle(), STDOUT_FILENO);
}

CapturedStdout::~CapturedStdout()
{
    std::fflush(stdout);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
}

QStringList CapturedStdout::lines()
{
    std::fflush(stdout);
    QFile reader(m_file.fileName());
    reader.open(QIODevice::ReadOnly);
    return QString::fromUtf8(reader.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
