#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace PrivateFiles {

bool makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir()) {
        narrow(path);
        return true;
    }
    // The parents as usual, the folder itself private from the start.
    const QByteArray encoded = QFile::encodeName(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())
        || (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST))
        return false;
    return QFileInfo(path).isDir();
}

void narrow(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(encoded.constData(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(encoded.constData(), st.st_mode & 07700);
}

} // namespace PrivateFiles
