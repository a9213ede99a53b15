#pragma once

#include "ByteBoundedCache.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

namespace veldatron {

/// The coverage of glyphs the raster view fills from their outlines (those of
/// drawsFromOutlines()), made once per font, device scale and sub-pixel position and then
/// coloured in the pen's colour onto the frame. Filling a glyph's outline at every drawing read
/// it from the font engine again whenever the glyph had left the outline cache, which a screen
/// of ideographs does every few thousand glyphs; a cluster is now drawn from glyphs already
/// rasterised. A glyph comes out pixel for pixel as filling its outline there draws it: the
/// coverage is that of the same fill, and blending it in the pen's colour is the blend the fill
/// does. Kept within a bound of bytes, the least recently drawn going first; the bound counts
/// the font engines the masks are of, each held once while a mask of it is kept.
///
/// The masks and the cache's nodes take their memory from a pool of the cache's own. Tens of
/// thousands of small blocks kept long, strewn through the heap where FreeType and Qt build and
/// free an outline's pieces for every new glyph, made those allocations look far for room: a
/// screen of new ideographs took 30 % longer than filling their outlines on the frame did.
///
/// Owned by the view; GUI thread only.
class OutlineGlyphCache {
public:
    static constexpr std::size_t defaultCapacity = 32 * 1024 * 1024;
    /// What a mask costs besides its coverage's bytes: the cache's nodes, the pool's rounding
    /// (256 to 401 bytes measured, ideographs at 12 to 32 px).
    static constexpr std::size_t maskOverhead = 448;
    /// What a font engine held for the masks costs: 4.2 to 4.5 KB measured for each engine of a
    /// CFF or TrueType face at 16 px once a glyph's outline, box and advance were read from it.
    static constexpr std::size_t fontBytes = 8 * 1024;

    /// A glyph's coverage (alpha only) and where its top-left corner lies from the whole device
    /// pixel the glyph's origin falls in, as a rasteriser makes it.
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
                               Rasterize rasterizeWith = rasterize);
    // The masks' release hook refers to the cache.
    OutlineGlyphCache(const OutlineGlyphCache&) = delete;
    OutlineGlyphCache& operator=(const OutlineGlyphCache&) = delete;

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
    /// Forgets every mask and font, and gives the pool's memory back.
    void clear();
    /// The bytes counted against the bound: masks and the fonts held for them.
    std::size_t bytes() const { return m_masks.bytes(); }
    std::size_t capacity() const { return m_masks.capacity(); }

private:
    struct Key {
        /// The font's number in m_fonts: a key holds no font engine of its own.
        uint64_t font;
        quint32 glyph;
        double scaleX;
        double scaleY;
        double fractionX;
        double fractionY;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    /// A mask as kept: its coverage in rows of `width` bytes, in the pool's memory.
    struct Kept {
        std::pmr::vector<uchar> coverage;
        int width = 0;
        int height = 0;
        QPoint origin;
    };
    /// A font the masks are of, held once for all of them.
    struct HeldFont {
        QRawFont font;
        std::size_t masks = 0;
    };
    struct FontHash {
        std::size_t operator()(const QRawFont& font) const { return qHash(font); }
    };

    /// The number of `font` among those held, holding it if it is not yet.
    uint64_t hold(const QRawFont& font);
    /// Lets a mask of the font numbered `font` go, and the font with its last mask.
    void release(uint64_t font);

    std::pmr::unsynchronized_pool_resource m_memory;
    ByteBoundedCache<Key, Kept, std::less<>, KeyHash> m_masks;
    Rasterize m_rasterize;
    // By number, and the numbers by font. QRawFont compares and hashes by its font engine, which
    // is everything that shapes a glyph (face, size, hinting, synthetic oblique and bold).
    std::unordered_map<uint64_t, HeldFont> m_fonts;
    std::unordered_map<QRawFont, uint64_t, FontHash> m_fontNumbers;
    uint64_t m_nextFont = 1;
    // The pen's colour at each coverage, premultiplied, as the fill blends it; for m_tintColor.
    std::array<QRgb, 256> m_tint{};
    std::optional<QRgb> m_tintColor;
    // The mask being drawn in the pen's colour, in its top-left corner.
    QImage m_tinted;
};

} // namespace veldatron
