#pragma once

class TessarwindApp;

// The program the screens show: set once the composition root exists (by
// the scenes, or by a test), read by every view-model when it is made.
namespace UiContext {
TessarwindApp &app();
bool hasApp();
void setApp(TessarwindApp *app);
} // namespace UiContext
