#include "platform/SentOnceBody.h"

#include <algorithm>
#include <cstring>

SentOnceBody::SentOnceBody(QByteArray bytes, QObject *parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SentOnceBody::reset()
{
    return !m_read && QIODevice::reset();
}

bool SentOnceBody::seek(qint64 pos)
{
    // Back to the start is a rewind for a resend; forward is a read.
    if (m_read && pos < QIODevice::pos())
        return false;
    return QIODevice::seek(pos);
}

qint64 SentOnceBody::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    const qint64 count = std::clamp<qint64>(m_bytes.size() - at, 0, maxSize);
    if (count > 0) {
        std::memcpy(data, m_bytes.constData() + at, size_t(count));
        m_read = true;
    }
    return count;
}
