/*
 * Picks Qt Quick's software renderer when OpenGL is absent or rasterises on the CPU. apply skips
 * the offscreen platform and any backend the user named in the environment. Otherwise it asks a
 * throwaway offscreen context for GL_RENDERER and passes that name to prefersSoftware, which
 * matches it against known CPU rasteriser names.
 */
#include "ui/platform/RendererChoice.h"

#include "platform/Console.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

bool RendererChoice::isSoftwareOpenGl(const QString &renderer)
{
    // Mesa's CPU rasterisers, and Google's.
    static const char *const kSoftware[]
        = {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"};
    for (const char *name : kSoftware) {
        // A case-insensitive substring match, so a name such as "Mesa llvmpipe" counts as
        // software.
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool RendererChoice::prefersSoftware(bool userNamedRenderer, const QString &openGlRenderer)
{
    if (userNamedRenderer)
        return false;
    // An empty name comes from a failed probe and is treated as no OpenGL, which also chooses
    // software.
    return openGlRenderer.isEmpty() || isSoftwareOpenGl(openGlRenderer);
}

QString RendererChoice::openGlRenderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    // If any step fails (surface, context or making it current), the result is an empty name,
    // which prefersSoftware reads as no OpenGL.
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return {};
    // glGetString may return null. The name is copied into a QString before doneCurrent, while the
    // context is still current.
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

bool RendererChoice::apply()
{
    // Offscreen there is no OpenGL to ask, and Qt Quick draws in software.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    // Either variable set to a non-empty value counts as the user's choice, and then no OpenGL
    // probe is made.
    const bool userNamed
        = !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
    const QString renderer = userNamed ? QString() : openGlRenderer();
    if (!prefersSoftware(userNamed, renderer))
        return false;
    // This affects only windows created afterwards, which is why apply must run before the first
    // window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    Console::debug(
        QStringLiteral("Tessarwind: OpenGL renders on the CPU here (%1): the screens use the software "
                       "renderer")
            .arg(renderer.isEmpty() ? QStringLiteral("no OpenGL") : renderer));
    return true;
}
