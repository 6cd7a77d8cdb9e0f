/*
 * Builds the 512-pixel application icon by clipping the logo to a rounded square. When the logo
 * resource cannot be loaded, it returns whatever window icon is already set.
 */
#include "ui/platform/AppIcon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace AppIcon {

QIcon make()
{
    const QImage logo(QStringLiteral(":/resources/Tessarwind_logo.png"));
    if (logo.isNull())
        return QGuiApplication::windowIcon();

    constexpr qreal side = 512.0;
    // The inset is 51.2 on each side, which leaves an inner square of 409.6. The corner radius is
    // 0.22 of that, about 90.1.
    constexpr qreal inset = side / 10.0;
    constexpr qreal inner = side - 2 * inset;
    QImage icon(512, 512, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(inset, inset, inner, inner);
    QPainterPath clip;
    clip.addRoundedRect(square, 0.22 * inner, 0.22 * inner);
    painter.setClipPath(clip);
    painter.drawImage(square, logo);
    painter.end();
    return QIcon(QPixmap::fromImage(icon));
}

} // namespace AppIcon
