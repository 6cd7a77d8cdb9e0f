#pragma once

#include <QUrl>

enum class TabSelection;
enum class SessionSubTab;

// Where each screen's QML file lives in the module; the window loads the
// selected one with a Loader, so it is built anew each time it is shown.
namespace ScreenSources {
QUrl forTab(TabSelection tab);
QUrl forSubTab(SessionSubTab tab);
QUrl activeSessions();
QUrl login();
QUrl signup();
// A file of the module by its path inside it ("main/MainWindow.qml").
QUrl moduleFile(const QString &path);
} // namespace ScreenSources
