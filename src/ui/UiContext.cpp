/*
 * Keeps the composition root and its sound player in guarded pointers that go null when their
 * objects end; audio() makes the player under the root on first use.
 */
#include "ui/UiContext.h"

#include "app/TessarwindApp.h"
#include "ui/main/AudioService.h"

#include <QPointer>
#include <QtGlobal>

namespace {
QPointer<TessarwindApp> g_app;
QPointer<AudioService> g_audio;
} // namespace

namespace UiContext {

TessarwindApp &app()
{
    if (!g_app)
        qFatal("The screens were made without the program's composition root, or after it ended");
    return *g_app;
}

void setApp(TessarwindApp *app)
{
    // A different root drops the old player, so audio() makes one for the new root.
    if (g_app != app)
        g_audio.clear();
    g_app = app;
}

AudioService &audio()
{
    TessarwindApp &root = app();
    if (!g_audio)
        g_audio = new AudioService(QStringLiteral(":/resources/sounds"), &root);
    return *g_audio;
}

} // namespace UiContext
