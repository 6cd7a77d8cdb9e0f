#pragma once

#include <QQuickImageProvider>

// The program's own symbol set: SVG files under icons/ named like the
// symbols they stand for ("bolt.fill"), drawn in one colour.
// Address: image://icons/<symbol>/<colour as aarrggbb>.
class IconProvider final : public QQuickImageProvider
{
public:
    IconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
