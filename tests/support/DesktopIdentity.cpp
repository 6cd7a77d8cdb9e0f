#include "support/DesktopIdentity.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QFile>

DesktopIdentity::DesktopIdentity(const QString &home, bool installed)
    : m_oldDataHome(qgetenv("XDG_DATA_HOME"))
    , m_oldDataDirs(qgetenv("XDG_DATA_DIRS"))
    , m_hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    , m_hadDataDirs(qEnvironmentVariableIsSet("XDG_DATA_DIRS"))
{
    const QString dataHome = home + QStringLiteral("/.local/share");
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qputenv("XDG_DATA_DIRS", (home + QStringLiteral("/no-system-data")).toUtf8());
    const QString entry = dataHome + QStringLiteral("/applications/") + Bundle::desktopEntryId() + ".desktop";
    if (installed) {
        QDir().mkpath(dataHome + QStringLiteral("/applications"));
        QFile file(entry);
        if (file.open(QIODevice::WriteOnly))
            file.write("[Desktop Entry]\nType=Application\nName=Tessarwind\nExec=tessarwind %u\n");
    } else {
        QFile::remove(entry);
    }
}

DesktopIdentity::~DesktopIdentity()
{
    if (m_hadDataHome)
        qputenv("XDG_DATA_HOME", m_oldDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
    if (m_hadDataDirs)
        qputenv("XDG_DATA_DIRS", m_oldDataDirs);
    else
        qunsetenv("XDG_DATA_DIRS");
}
