#include "platform/Bundle.h"

#include <QFileInfo>
#include <QStandardPaths>

QString Bundle::desktopEntryId()
{
    return QStringLiteral("com.tessarwind.Tessarwind");
}

QString Bundle::identifier()
{
    const QString entry = QStandardPaths::locate(
        QStandardPaths::ApplicationsLocation, desktopEntryId() + QStringLiteral(".desktop"));
    if (entry.isEmpty() || !QFileInfo(entry).isFile())
        return {};
    return desktopEntryId();
}
