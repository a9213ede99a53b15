#include "QtGlyphRasterizer.h"

#include "OutlineGlyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>

namespace veldatron {

bool QtGlyphRasterizer::hasColor(const std::vector<uint8_t>& pixels)
{
    // White drawn at coverage a is (a, a, a, a) premultiplied. Comparing the colour channels
    // alone took a colour font's grey picture (the family emoji of a joiner sequence) for an
    // outline, which was then tinted into a grey square.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const uint8_t alpha = pixels[i + 3];
        if (pixels[i] != alpha || pixels[i + 1] != alpha || pixels[i + 2] != alpha)
            return true;
    }
    return false;
}

std::optional<GlyphBitmap> QtGlyphRasterizer::rasterize(const QRawFont& font, quint32 glyph)
{
    if (!font.isValid())
        return std::nullopt;
    // Qt's bounding rectangle is y-down from the baseline; ours is y-up. A glyph filled from its
    // outline covers the outline's box, which the engine's (darkened) box need not hold.
    QRectF bounds = font.boundingRect(glyph);
    if (drawsFromOutlines(font))
        bounds = bounds.united(font.pathForGlyph(glyph).boundingRect());
    if (!(bounds.width() > 0) || !(bounds.height() > 0))
        return std::nullopt;
    const double minY = -bounds.bottom();
    const double maxY = -bounds.top();
    const int x0 = int(std::floor(bounds.left()));
    const int y0 = int(std::floor(minY));
    const int width = int(std::ceil(bounds.right())) - x0;
    const int height = int(std::ceil(maxY)) - y0;
    // A glyph larger than any atlas could hold is not drawn (a broken font's metrics must not
    // make us allocate gigabytes).
    constexpr int largestSide = 16384;
    if (width <= 0 || height <= 0 || width > largestSide || height > largestSide)
        return std::nullopt;

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setPen(Qt::white);
        // The glyph origin lies -x0 from the left edge and y0 below the bottom edge.
        drawGlyphs(painter, font, {glyph}, {QPointF(-x0, height + y0)});
    }

    GlyphBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bearing = QPointF(x0, y0);
    bitmap.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (int row = 0; row < height; ++row)
        std::memcpy(bitmap.pixels.data() + std::size_t(row) * std::size_t(width) * 4,
                    image.constScanLine(row), std::size_t(width) * 4);
    bitmap.isColor = hasColor(bitmap.pixels);
    return bitmap;
}

} // namespace veldatron
