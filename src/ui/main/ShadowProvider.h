#pragma once

#include <QImage>
#include <QQuickImageProvider>

// The cards' shadow: the palette's shadow colour under a rounded rectangle,
// blurred with a radius of 4 (a Gaussian of standard deviation 2), drawn as
// a nine-patch a BorderImage stretches to any card. The image is square,
// 2 × (corner radius + kSpread) + 1 wide: its corners hold the blurred
// corners of the card, its middle row and column stretch.
// Address: image://shadow/<corner radius>.
class ShadowProvider final : public QQuickImageProvider
{
public:
    static constexpr int kBlurRadius = 4;
    // How far the blur reaches beyond the card's edge (four deviations).
    static constexpr int kSpread = 2 * kBlurRadius;

    ShadowProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static QImage make(int cornerRadius);
};
