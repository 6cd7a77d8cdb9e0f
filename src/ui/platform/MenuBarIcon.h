#pragma once

#include <QIcon>
#include <QString>

// The tray's icon: the "MenuBarIcon" artwork as an 18 × 18 mask the desktop
// may tint; else the "shield.checkered" symbol; else an empty icon. The tray
// is shown in every case.
namespace MenuBarIcon {
QIcon make();
// The same, from a named resource (tests point it at a missing one).
QIcon make(const QString &imagePath, const QString &symbolPath);
} // namespace MenuBarIcon
