#pragma once

#include <QObject>

#include <memory>

class TessarwindApp;

// The program's face, over the composition root.
namespace Ui {

// Modal alerts as message boxes and the application icon. Needs the
// QApplication.
void installPlatform();
// The main window and the tray icon with its popup; they live as long as
// the returned object.
std::unique_ptr<QObject> createScenes(TessarwindApp &app);

} // namespace Ui
