#pragma once

#include "ByteBoundedCache.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRawFont>

#include <cstddef>
#include <functional>

class QPainter;

namespace veldatron {

/// The coverage of glyphs the raster view fills from their outlines (those of
/// drawsFromOutlines()), made once per font, device scale and sub-pixel position and then
/// coloured in the pen's colour onto the frame. Filling a glyph's outline at every drawing read
/// it from the font engine again whenever the glyph had left the outline cache, which a screen
/// of ideographs does every few thousand glyphs; a cluster is now drawn from glyphs already
/// rasterised. A glyph comes out pixel for pixel as filling its outline there draws it: the
/// coverage is that of the same fill, and blending it in the pen's colour is the blend the fill
/// does. Kept within a bound of bytes, the least recently drawn going first.
///
/// Owned by the view; GUI thread only.
class OutlineGlyphCache {
public:
    static constexpr std::size_t defaultCapacity = 32 * 1024 * 1024;

    /// A glyph's coverage (alpha only) and where its top-left corner lies from the whole device
    /// pixel the glyph's origin falls in.
    struct Mask {
        QImage coverage;
        QPoint origin;
    };
    /// Makes the mask of `glyph` drawn with device scales `scaleX` and `scaleY`, its origin at
    /// `fraction` (each in [0, 1)) past a whole device pixel.
    using Rasterize = std::function<Mask(const QRawFont& font, quint32 glyph, double scaleX,
                                         double scaleY, QPointF fraction)>;
    /// Fills the glyph's outline, antialiased, as drawGlyphs() does.
    static Mask rasterize(const QRawFont& font, quint32 glyph, double scaleX, double scaleY,
                          QPointF fraction);

    explicit OutlineGlyphCache(std::size_t capacityBytes = defaultCapacity,
                               Rasterize rasterizeWith = rasterize)
        : m_masks(capacityBytes), m_rasterize(std::move(rasterizeWith)) {}

    /// Draws glyphs of one font at their positions (baseline origins, in the painter's
    /// coordinates) in the pen's colour, as drawGlyphs() does. Fonts drawn otherwise than from
    /// outlines, and painters that rotate, shear, blend otherwise or are translucent, go to
    /// drawGlyphs().
    void draw(QPainter& painter, const QRawFont& font, const QList<quint32>& indexes,
              const QList<QPointF>& positions);

    /// Rasterises with `rasterizeWith` from now on; what was rasterised before is forgotten.
    void setRasterizer(Rasterize rasterizeWith) {
        clear();
        m_rasterize = std::move(rasterizeWith);
    }
    void clear() { m_masks.clear(); }
    std::size_t bytes() const { return m_masks.bytes(); }
    std::size_t capacity() const { return m_masks.capacity(); }

private:
    struct Key {
        /// Held, so that no other font engine takes its address while the mask is kept.
        QRawFont font;
        quint32 glyph;
        double scaleX;
        double scaleY;
        double fractionX;
        double fractionY;
    };
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const;
    };

    ByteBoundedCache<Key, Mask, KeyLess> m_masks;
    Rasterize m_rasterize;
};

} // namespace veldatron
