#include "ui/UiContext.h"

#include <QtGlobal>

namespace {
TessarwindApp *g_app = nullptr;
}

namespace UiContext {

TessarwindApp &app()
{
    Q_ASSERT_X(g_app, "UiContext::app", "the screens need the program's composition root");
    return *g_app;
}

bool hasApp()
{
    return g_app != nullptr;
}

void setApp(TessarwindApp *app)
{
    g_app = app;
}

} // namespace UiContext
