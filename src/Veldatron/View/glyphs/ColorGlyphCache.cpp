/*
 * Draws colour glyphs from pictures decoded once and reused. `draw` reads the painter's device
 * scale and keys each glyph by font identity, glyph index, scale and tint. It looks the picture up
 * in the byte-bounded cache, and on a miss has `m_decode` make it from the ink box that `metrics`
 * keeps. Each picture is placed on whole device pixels and mapped back through the inverse device
 * transform. `metrics` keeps boxes and advances in a map that is emptied whole when full.
 */
#include "ColorGlyphCache.h"
#include "CellShaper.h"
#include "OutlineGlyphs.h"

#include <QGlyphRun>
#include <QPainter>

#include <cmath>

namespace veldatron {

bool ColorGlyphCache::isColorFont(const QRawFont& font) {
    return colorGlyphsOf(font) != ColorGlyphs::none;
}

// The same fields `draw` builds inline. Here `metrics` passes scale 1, 1 and tint 0, so one
// glyph's metrics are shared by every painter scale and pen colour.
ColorGlyphCache::Key ColorGlyphCache::keyOf(const QRawFont& font, quint32 glyph, double scaleX,
                                            double scaleY, QRgb tint) {
    return {CellShaper::familyOf(font),
            font.styleName(),
            font.weight(),
            int(font.style()),
            font.pixelSize(),
            glyph,
            scaleX,
            scaleY,
            tint};
}

const ColorGlyphCache::Metrics& ColorGlyphCache::metrics(const QRawFont& font, quint32 glyph) {
    const Key key = keyOf(font, glyph, 1, 1, 0);
    if (const auto found = m_metrics.find(key); found != m_metrics.end()) {
        return found->second;
    }
    // Emptied whole at `metricsLimit` entries, so the next glyphs read their metrics from the font
    // again.
    if (m_metrics.size() >= metricsLimit) {
        m_metrics.clear();
    }
    const QList<QPointF> advances = font.advancesForGlyphIndexes(QList<quint32>{glyph});
    // The advance is the x of the one-glyph advance list, or 0 when the font returns none.
    Metrics read{font.boundingRect(glyph), advances.isEmpty() ? 0 : advances.first().x()};
    return m_metrics.emplace(key, read).first->second;
}

ColorGlyphCache::Picture ColorGlyphCache::decode(const QPainter& painter, const QRawFont& font,
                                                 quint32 glyph, const QRectF& box, double scaleX,
                                                 double scaleY) {
    const std::optional<QRect> pixels = glyphPixels(box.left() * scaleX, box.top() * scaleY,
                                                    box.right() * scaleX, box.bottom() * scaleY);
    // An empty Picture has a null image, which `draw` skips.
    if (!pixels) {
        return {};
    }
    Picture made{QImage(pixels->size(), QImage::Format_ARGB32_Premultiplied), pixels->topLeft()};
    made.image.fill(Qt::transparent);
    QPainter glyphPainter(&made.image);
    glyphPainter.setRenderHints(painter.renderHints());
    glyphPainter.setPen(painter.pen());
    // Translating by minus the origin puts the picture's top-left corner at image pixel (0,0).
    // With origin (-2,-30), the glyph's origin lands at pixel (2,30).
    glyphPainter.translate(-made.origin.x(), -made.origin.y());
    glyphPainter.scale(scaleX, scaleY);
    drawGlyphs(glyphPainter, font, {glyph}, {QPointF(0, 0)});
    return made;
}

void ColorGlyphCache::draw(QPainter& painter, const QRawFont& font, const QList<quint32>& indexes,
                           const QList<QPointF>& positions) {
    const QTransform device = painter.deviceTransform();
    const double scaleX = device.m11();
    const double scaleY = device.m22();
    // A picture can only be copied under translation and scaling. Rotation, shear, or a scale that
    // is zero, negative or NaN (the `!(x > 0)` form rejects NaN too) draws directly.
    if (device.type() > QTransform::TxScale || !(scaleX > 0) || !(scaleY > 0)) {
        drawGlyphs(painter, font, indexes, positions);
        return;
    }
    const QTransform logical = device.inverted();
    // Only layered fonts take the pen colour into the key, since `decode` draws with the painter's
    // pen. Bitmap fonts keep tint 0 and share one picture per colour.
    const QRgb tint =
        colorGlyphsOf(font) == ColorGlyphs::layered ? painter.pen().color().rgba() : 0;
    const QString family = CellShaper::familyOf(font);
    // Stops at the shorter of the two lists.
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
        const Key key{family,
                      font.styleName(),
                      font.weight(),
                      int(font.style()),
                      font.pixelSize(),
                      indexes[i],
                      scaleX,
                      scaleY,
                      tint};
        const Picture* picture = m_pictures.find(key);
        if (picture == nullptr) {
            Picture made =
                m_decode(painter, font, indexes[i], metrics(font, indexes[i]).box, scaleX, scaleY);
            // Each entry is charged its image bytes plus the struct. A null picture is stored too,
            // so a glyph without ink is not decoded again.
            const std::size_t bytes = std::size_t(made.image.sizeInBytes()) + sizeof(Picture);
            picture = &m_pictures.put(key, std::move(made), bytes);
        }
        if (picture->image.isNull()) {
            continue;
        }
        // On whole device pixels, so that the picture is copied as it was made.
        const QPointF pen = device.map(positions[i]);
        // Pen (10.6, 20.4) rounds to (11, 20). With origin (-1, -18), the picture's corner goes to
        // device pixel (10, 2).
        const QRectF target(std::round(pen.x()) + picture->origin.x(),
                            std::round(pen.y()) + picture->origin.y(), picture->image.width(),
                            picture->image.height());
        painter.drawImage(logical.mapRect(target), picture->image);
    }
}

} // namespace veldatron
