#pragma once

#include <QObject>

#include <memory>

class QQmlEngine;
class TessarwindApp;

// The program's face, over the composition root.
namespace Ui {

// The application icon, the font, the renderer (RendererChoice), and modal
// alerts as message boxes (without a display they are printed and count as
// dismissed). Needs the QApplication; runs before the first window and before
// AppState starts, so the start-up's own alerts show.
void installPlatform(TessarwindApp &app);
// The screens' QML module, the symbol set and the font on an engine; the
// program and the tests call it before loading a screen.
void prepareEngine(QQmlEngine &engine);
// The main window and the tray icon with its popup; they live as long as
// the returned object.
std::unique_ptr<QObject> createScenes(TessarwindApp &app);

} // namespace Ui
