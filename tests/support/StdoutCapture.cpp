#include "support/StdoutCapture.h"

#include <QStringList>

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    if (!m_file.open())
        qFatal("StdoutCapture: cannot open a temporary file");
    std::fflush(stdout);
    m_savedFd = ::dup(STDOUT_FILENO);
    ::dup2(m_file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    const QByteArray caught = text().toUtf8();
    if (m_savedFd >= 0) {
        ::dup2(m_savedFd, STDOUT_FILENO);
        ::close(m_savedFd);
    }
    // Passed on once the capture ends, so that nothing printed meanwhile
    // (a failed check's report among it) is lost from the test's output.
    std::fwrite(caught.constData(), 1, size_t(caught.size()), stdout);
    std::fflush(stdout);
}

QString StdoutCapture::text()
{
    std::fflush(stdout);
    QFile reader(m_file.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(reader.readAll());
}

QStringList StdoutCapture::lines()
{
    return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
