#pragma once

#include <QString>

// Which renderer draws the screens. Qt Quick's own choice is OpenGL, and
// where the OpenGL driver rasterises on the CPU (Mesa's llvmpipe, what a
// machine without a GPU driver gets) every frame redraws the whole window in
// software: a one-second countdown then costs several times what Qt Quick's
// software renderer, which redraws only what changed, costs. There the
// software renderer draws. A renderer the user names (QT_QUICK_BACKEND,
// QSG_RHI_BACKEND) is kept.
class RendererChoice final
{
public:
    RendererChoice() = delete;

    // Whether an OpenGL renderer name (GL_RENDERER) is a rasteriser that runs
    // on the CPU.
    static bool isSoftwareOpenGl(const QString &renderer);
    // Whether the software renderer should draw: not when the user named a
    // renderer; else when OpenGL is missing (empty name) or rasterises in
    // software.
    static bool prefersSoftware(bool userNamedRenderer, const QString &openGlRenderer);

    // The OpenGL renderer's name on this display, empty without OpenGL.
    static QString openGlRenderer();
    // Decides and, where it says so, makes the software renderer draw every
    // window created after it. Needs the QGuiApplication; runs before the
    // first window. Answers whether the software renderer was chosen.
    static bool apply();
};
