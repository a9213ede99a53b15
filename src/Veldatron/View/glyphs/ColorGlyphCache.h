#pragma once

#include "ByteBoundedCache.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QRawFont>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <tuple>

class QPainter;

namespace veldatron {

/// Pictures of colour glyphs (the PNG bitmaps of a colour emoji font), made once at the size and
/// scale they are drawn at and then copied onto the frame. Qt's raster engine decodes such a
/// glyph anew at every drawing: a screen of 1000 emoji cost 140-175 ms a frame, against 2-4 ms
/// for 1000 CJK glyphs. The pictures are kept within a bound of bytes, the least recently drawn
/// going first, as the GPU keeps its colour glyphs in an atlas of bounded size.
///
/// Owned by the view; GUI thread only.
class ColorGlyphCache {
public:
    static constexpr std::size_t defaultCapacity = 16 * 1024 * 1024;

    /// A glyph's picture and where its top-left corner lies from the glyph origin, in device
    /// pixels; null when the glyph has no ink or its box is out of bounds.
    struct Picture {
        QImage image;
        QPoint origin;
    };
    /// Makes the picture of `glyph`, whose ink box (y down from the baseline) is `box`, at device
    /// scales `scaleX` and `scaleY`, with the pen and render hints of `painter`.
    using Decode =
        std::function<Picture(const QPainter& painter, const QRawFont& font, quint32 glyph,
                              const QRectF& box, double scaleX, double scaleY)>;
    /// Has the font engine draw the glyph, which decodes its picture.
    static Picture decode(const QPainter& painter, const QRawFont& font, quint32 glyph,
                          const QRectF& box, double scaleX, double scaleY);

    explicit ColorGlyphCache(std::size_t capacityBytes = defaultCapacity,
                             Decode decodeWith = decode)
        : m_pictures(capacityBytes), m_decode(std::move(decodeWith)) {}

    /// Whether the glyphs of `font` are pictures of their own (bitmap, layered or SVG colour
    /// glyphs). Read once per font engine.
    static bool isColorFont(const QRawFont& font);

    /// Draws glyphs of a colour font at their positions (baseline origins, in the painter's
    /// coordinates), each picture on whole device pixels. A painter that rotates or shears
    /// draws the glyphs directly.
    void draw(QPainter& painter, const QRawFont& font, const QList<quint32>& indexes,
              const QList<QPointF>& positions);

    /// The ink box (y down from the baseline) and the advance of a glyph of a colour font. The
    /// font engine decodes a glyph's picture to tell them, at every asking: they are read once.
    struct Metrics {
        QRectF box;
        double advance = 0;
    };
    const Metrics& metrics(const QRawFont& font, quint32 glyph);

    /// Decodes with `decodeWith` from now on; what was decoded before is forgotten.
    void setDecoder(Decode decodeWith) {
        clear();
        m_decode = std::move(decodeWith);
    }
    std::size_t bytes() const { return m_pictures.bytes(); }
    std::size_t capacity() const { return m_pictures.capacity(); }
    void clear() {
        m_pictures.clear();
        m_metrics.clear();
    }

private:
    struct Key {
        QString family;
        QString style;
        int weight;
        int slant;
        double pixelSize;
        quint32 glyph;
        double scaleX;
        double scaleY;
        /// The pen's colour for fonts whose layers may take it; 0 for bitmap fonts.
        QRgb tint;
        bool operator<(const Key& other) const {
            return std::tie(glyph, pixelSize, scaleX, scaleY, tint, weight, slant, family, style) <
                   std::tie(other.glyph, other.pixelSize, other.scaleX, other.scaleY, other.tint,
                            other.weight, other.slant, other.family, other.style);
        }
    };
    static Key keyOf(const QRawFont& font, quint32 glyph, double scaleX, double scaleY, QRgb tint);

    ByteBoundedCache<Key, Picture> m_pictures;
    /// At most `metricsLimit` glyphs, emptied whole when full.
    static constexpr std::size_t metricsLimit = 8192;
    std::map<Key, Metrics> m_metrics;
    Decode m_decode;
};

} // namespace veldatron
