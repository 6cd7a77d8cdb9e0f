/*
 * Makes the tray icon as a mask. It tries the PNG artwork scaled to fit 36 × 36, then the SVG
 * symbol drawn into 36 × 36, and otherwise returns an empty QIcon. Both drawn results are marked
 * as masks, so the desktop may recolour them.
 */
#include "ui/platform/MenuBarIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace MenuBarIcon {

namespace {
constexpr int kSide = 18;
}

QIcon make()
{
    return make(QStringLiteral(":/resources/MenuBarIcon.png"),
        QStringLiteral(":/qt/qml/Tessarwind/icons/shield.checkered.svg"));
}

QIcon make(const QString &imagePath, const QString &symbolPath)
{
    const QImage image(imagePath);
    if (!image.isNull()) {
        QIcon icon(QPixmap::fromImage(
            image.scaled(kSide * 2, kSide * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        icon.setIsMask(true);
        return icon;
    }
    QSvgRenderer symbol(symbolPath);
    if (symbol.isValid()) {
        QImage drawn(kSide * 2, kSide * 2, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        // Rendering without a target rectangle stretches the symbol over the whole 36 × 36 image.
        symbol.render(&painter);
        painter.end();
        QIcon icon(QPixmap::fromImage(drawn));
        icon.setIsMask(true);
        return icon;
    }
    return QIcon();
}

} // namespace MenuBarIcon
