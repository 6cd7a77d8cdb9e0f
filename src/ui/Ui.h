#pragma once

#include <QObject>

#include <memory>

class QQmlEngine;
class TessarwindApp;

// The program's face, over the composition root.
namespace Ui {

// Modal alerts as message boxes, the application icon and the font. Needs
// the QApplication.
void installPlatform();
// The screens' QML module, the symbol set and the font on an engine; the
// program and the tests call it before loading a screen.
void prepareEngine(QQmlEngine &engine);
// The main window and the tray icon with its popup; they live as long as
// the returned object.
std::unique_ptr<QObject> createScenes(TessarwindApp &app);

} // namespace Ui
