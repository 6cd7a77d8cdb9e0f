#pragma once

class AudioService;
class TessarwindApp;

// The screens' one way into the program. View-models are made by QML, which
// can hand them nothing: the scenes (or a test) set the composition root
// here before any screen loads, and every view-model made in QML reads it
// when it is made. Asking while none is set, or after the root it names has
// ended, is a fault and ends the process.
namespace UiContext {
TessarwindApp &app();
void setApp(TessarwindApp *app);
// The ambient sound player of the screens: made for the root on first use,
// and ending with it (before the multimedia back end does).
AudioService &audio();
} // namespace UiContext
