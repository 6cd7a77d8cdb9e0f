#include "IconProvider.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

QString iconPath(const QString &symbol)
{
    return QStringLiteral(":/qt/qml/Tessarwind/icons/") + symbol + QStringLiteral(".svg");
}

} // namespace

IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype slash = id.lastIndexOf(u'/');
    // Without a slash the whole id is the symbol, drawn in black; "bolt.fill/ff22c55e" gives the
    // symbol "bolt.fill" and the colour "#ff22c55e", which QColor reads alpha first.
    const QString symbol = slash < 0 ? id : id.left(slash);
    const QColor colour = slash < 0 ? QColor(Qt::black) : QColor(QStringLiteral("#") + id.mid(slash + 1));

    QSvgRenderer renderer(iconPath(symbol));
    // No size or an empty one asked gives 32×32.
    QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    if (renderer.isValid()) {
        // Keep the drawing's proportions inside the requested box.
        const QSizeF natural = renderer.defaultSize();
        if (!natural.isEmpty())
            target = natural.scaled(target, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
    }
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // SourceIn puts the colour only where the drawing left alpha, keeping its shape and soft
        // edges. A file that cannot be read gives a transparent image.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    if (size)
        *size = image.size();
    return image;
}
