/*
 * Renders a rounded card's drop shadow as an image for QML. The card shape is drawn anti-aliased
 * into an alpha mask and blurred with a separable Gaussian. It is then painted in the palette's
 * shadow colour, with alpha scaled by the blurred coverage. requestImage reads the corner radius
 * from the image id.
 */
#include "ui/main/ShadowProvider.h"

#include "ui/main/Palette.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>
#include <vector>

namespace {

// One pass of a Gaussian blur along rows (horizontal) or columns of a
// side × side grid of coverage values; outside the grid counts as 0.
std::vector<float> blurPass(const std::vector<float> &in, int side, bool horizontal)
{
    constexpr int reach = ShadowProvider::kSpread;
    // The standard deviation is half the blur radius, and the kernel reaches kSpread pixels to
    // each side.
    constexpr double deviation = ShadowProvider::kBlurRadius / 2.0;
    std::array<float, 2 * reach + 1> kernel {};
    double sum = 0;
    for (int i = -reach; i <= reach; ++i) {
        kernel[i + reach] = float(std::exp(-(i * i) / (2 * deviation * deviation)));
        sum += kernel[i + reach];
    }
    // Normalised so the weights sum to 1, which keeps a fully covered interior at coverage 1.
    for (float &k : kernel)
        k = float(k / sum);

    std::vector<float> out(in.size(), 0.f);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            float value = 0;
            for (int i = -reach; i <= reach; ++i) {
                const int sx = horizontal ? x + i : x, sy = horizontal ? y : y + i;
                // Samples off the grid add nothing, so the outer margin fades out instead of
                // wrapping around.
                if (sx >= 0 && sx < side && sy >= 0 && sy < side)
                    value += kernel[i + reach] * in[size_t(sy * side + sx)];
            }
            out[size_t(y * side + x)] = value;
        }
    }
    return out;
}

} // namespace

ShadowProvider::ShadowProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

QImage ShadowProvider::make(int cornerRadius)
{
    // Clamping the radius to 0..64 bounds the image: at 64 the side is 2·(64 + kSpread) + 1.
    const int radius = qBound(0, cornerRadius, 64);
    // The side is odd, and a kSpread margin on every side leaves room for the blur to spread past
    // the shape.
    const int side = 2 * (radius + kSpread) + 1;

    // The card's shape, anti-aliased, as coverage from 0 to 1.
    QImage shape(side, side, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(kSpread, kSpread, side - 2 * kSpread, side - 2 * kSpread), radius, radius);
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> coverage(size_t(side * side));
    for (int y = 0; y < side; ++y) {
        const uchar *line = shape.constScanLine(y);
        for (int x = 0; x < side; ++x)
            coverage[size_t(y * side + x)] = float(line[x]) / 255.f;
    }
    // A horizontal pass followed by a vertical one equals the 2-D Gaussian, at far lower cost than
    // a full 2-D kernel.
    coverage = blurPass(blurPass(coverage, side, true), side, false);

    const QColor colour = Palette::shadow();
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // The colour's own alpha is scaled by coverage: an alpha of 0.3 with coverage 0.5
            // gives round(38.25) = 38.
            const int alpha = qRound(colour.alphaF() * 255 * coverage[size_t(y * side + x)]);
            line[x] = qRgba(colour.red(), colour.green(), colour.blue(), qBound(0, alpha, 255));
        }
    }
    return image;
}

QImage ShadowProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    Q_UNUSED(requestedSize);
    // A non-numeric id makes toInt() return 0, which gives a square-cornered shadow.
    const QImage image = make(id.toInt());
    // The requested size is ignored; the size actually rendered is reported back.
    if (size)
        *size = image.size();
    return image;
}
