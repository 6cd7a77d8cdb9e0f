#pragma once

#include <QObject>

#include <memory>

class TessarwindApp;

// The program's face, over the composition root.
namespace Ui {

// The application icon, and modal alerts as message boxes (without a
// display they are printed and count as dismissed). Needs the QApplication;
// runs before AppState starts, so the start-up's own alerts show.
void installPlatform(TessarwindApp &app);
// The main window and the tray icon with its popup; they live as long as
// the returned object.
std::unique_ptr<QObject> createScenes(TessarwindApp &app);

} // namespace Ui
