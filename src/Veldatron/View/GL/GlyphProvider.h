#pragma once

#include "GlyphAtlas.h"
#include "IGlyphRasterizer.h"

#include "FontSet.h"
#include "RunAttributes.h"
#include "ViewLineSegment.h"

#include <QFont>
#include <QRawFont>
#include <QSizeF>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace veldatron {

enum class GlyphAtlasKind { grayscale, color };

/// A font glyph's place: its region in one of the atlases and where its bitmap sits against
/// the glyph origin (pixels of the scaled font, y up).
struct GlyphEntry {
    AtlasRegion region;
    QSizeF size;
    QPointF bearing;
    bool isColor = false;
    GlyphAtlasKind atlasKind = GlyphAtlasKind::grayscale;
};

struct CustomGlyphKey {
    uint32_t codePoint = 0;
    int cellWidthPx = 0;
    int cellHeightPx = 0;
    int baseThicknessPx = 0;
    int scale = 1;
    bool antiAlias = false;
    bool operator==(const CustomGlyphKey&) const = default;
};

/// A painted geometric glyph (box drawing, block element, powerline separator), one cell large,
/// in the grayscale atlas.
struct CustomGlyphEntry {
    AtlasRegion region;
    QSizeF size;
};

/// Turns glyphs into atlas rectangles for the GPU renderer: rasterises font glyphs into the
/// grayscale or colour atlas, paints geometric glyphs into the grayscale atlas, and remembers
/// where each went. When an atlas is wiped every entry is dropped; when
/// it grows, texture coordinates computed from its old side are stale: either way the renderer
/// learns it through `onRowCacheInvalidated` and `atlasInvalidatedDuringBuild()`.
///
/// Owned by the renderer; GUI thread only.
class GlyphProvider {
public:
    /// Nothing when either atlas cannot be made.
    static std::unique_ptr<GlyphProvider> create(IGpuDevice& device, IGlyphRasterizer& rasterizer,
                                                 ILogSink& log = defaultLogSink(),
                                                 int startSize = 1024);

    /// Scaled fonts kept at most; past it they are made anew (each holds a font engine).
    static constexpr std::size_t maxScaledFonts = 64;

    /// The font at `scale` times its pixel size; the same object for the same font and size
    /// until the next call.
    const QRawFont& scaledFontFor(const QRawFont& font, double scale);
    /// `font` is already at device-pixel size. Nothing for an empty glyph, when no atlas room
    /// is left, or when the preparation budget is spent. Glyphs that give no bitmap (a space, a
    /// glyph the font has nothing for) are remembered too, at most `maxEmptyGlyphs` of them, so
    /// that a frame full of them asks the rasteriser nothing; a lack of room or budget is not
    /// remembered.
    std::optional<GlyphEntry> glyphEntry(const QRawFont& font, quint32 glyph);
    std::optional<CustomGlyphEntry> customGlyphEntry(uint32_t codePoint, int cellWidthPx,
                                                     int cellHeightPx, double scale,
                                                     int baseThicknessPx, bool antiAlias);
    /// After every atlas request, with the atlas's side from before it.
    void handleAtlasChange(GlyphAtlas& atlas, int previousSize);

    GlyphAtlas& grayscaleAtlas() { return *m_grayscaleAtlas; }
    GlyphAtlas& colorAtlas() { return *m_colorAtlas; }
    GlyphAtlas& atlas(GlyphAtlasKind kind)
    {
        return kind == GlyphAtlasKind::color ? *m_colorAtlas : *m_grayscaleAtlas;
    }
    IGlyphRasterizer& rasterizer() { return m_rasterizer; }

    /// Bounds the glyphs rasterised or painted from now on to `budget` (nothing: no bound) and
    /// counts deferred glyphs afresh. Preparing a glyph costs the processor far more than
    /// drawing it, so a frame prepares a bounded number and leaves the rest to later frames.
    void limitPreparation(std::optional<std::size_t> budget);
    /// Glyphs asked for since limitPreparation and left unprepared for want of budget; they
    /// were given as nothing (not drawn) and are prepared when asked for again.
    std::size_t deferredGlyphCount() const { return m_deferredGlyphs; }
    /// The glyphs prepared and held in the atlases now (a wiped atlas holds none).
    std::size_t heldGlyphCount() const { return m_glyphCache.size() + m_customGlyphCache.size(); }

    bool atlasInvalidatedDuringBuild() const { return m_atlasInvalidatedDuringBuild; }
    void setAtlasInvalidatedDuringBuild(bool value) { m_atlasInvalidatedDuringBuild = value; }
    /// Called when the renderer's row cache must be emptied.
    std::function<void()> onRowCacheInvalidated;

    static constexpr std::size_t maxEmptyGlyphs = 4096;

    /// Glyph records hold a rectangle of an atlas each: the atlases' largest sides bound them.
    std::size_t glyphCacheSize() const { return m_glyphCache.size(); }
    std::size_t emptyGlyphCount() const { return m_emptyGlyphs.size(); }
    std::size_t scaledFontCacheSize() const { return m_scaledFontCache.size(); }
    std::size_t customGlyphCacheSize() const { return m_customGlyphCache.size(); }

    /// The custom-glyph key's scale: the nearest integer (halves away from zero), at least 1.
    static int customGlyphKeyScale(double scale);

private:
    GlyphProvider(IGlyphRasterizer& rasterizer,
                  std::unique_ptr<GlyphAtlas> grayscale, std::unique_ptr<GlyphAtlas> color);

    // Keys hold their font; lookups borrow one (a QRawFont copy costs more than the lookup).
    struct GlyphKey {
        QRawFont font;
        quint32 glyph = 0;
    };
    struct GlyphKeyRef {
        const QRawFont* font;
        quint32 glyph;
    };
    struct GlyphKeyHash {
        using is_transparent = void;
        std::size_t operator()(const GlyphKey& key) const { return qHash(key.font, key.glyph); }
        std::size_t operator()(const GlyphKeyRef& key) const
        {
            return qHash(*key.font, key.glyph);
        }
    };
    struct GlyphKeyEqual {
        using is_transparent = void;
        static GlyphKeyRef ref(const GlyphKey& key) { return {&key.font, key.glyph}; }
        static GlyphKeyRef ref(const GlyphKeyRef& key) { return key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return ref(a).glyph == ref(b).glyph && *ref(a).font == *ref(b).font;
        }
    };
    struct ScaledFontKey {
        QRawFont font;
        double size = 0;
    };
    struct ScaledFontKeyRef {
        const QRawFont* font;
        double size;
    };
    struct ScaledFontKeyHash {
        using is_transparent = void;
        std::size_t operator()(const ScaledFontKey& key) const
        {
            return qHash(key.font, qHash(key.size));
        }
        std::size_t operator()(const ScaledFontKeyRef& key) const
        {
            return qHash(*key.font, qHash(key.size));
        }
    };
    struct ScaledFontKeyEqual {
        using is_transparent = void;
        static ScaledFontKeyRef ref(const ScaledFontKey& key) { return {&key.font, key.size}; }
        static ScaledFontKeyRef ref(const ScaledFontKeyRef& key) { return key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return ref(a).size == ref(b).size && *ref(a).font == *ref(b).font;
        }
    };
    struct CustomGlyphKeyHash {
        std::size_t operator()(const CustomGlyphKey& key) const;
    };

    IGlyphRasterizer& m_rasterizer;
    std::unique_ptr<GlyphAtlas> m_grayscaleAtlas;
    std::unique_ptr<GlyphAtlas> m_colorAtlas;
    std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash, GlyphKeyEqual> m_glyphCache;
    // Emptied whole when full.
    std::unordered_set<GlyphKey, GlyphKeyHash, GlyphKeyEqual> m_emptyGlyphs;
    std::unordered_map<ScaledFontKey, QRawFont, ScaledFontKeyHash, ScaledFontKeyEqual>
        m_scaledFontCache;
    std::unordered_map<CustomGlyphKey, CustomGlyphEntry, CustomGlyphKeyHash> m_customGlyphCache;
    // Whether one more glyph may be prepared now; counts it as deferred when not.
    bool mayPrepare();
    void prepared();

    bool m_atlasInvalidatedDuringBuild = false;
    std::optional<std::size_t> m_preparationBudget;
    std::size_t m_deferredGlyphs = 0;
};

/// Paints a geometric glyph in white on a cell of `cellWidthPx` × `cellHeightPx` device pixels
/// (the bitmap layout of IGlyphRasterizer) with the raster view's own painters: powerline
/// separators antialiased, box drawing never antialiased, block elements antialiased only when
/// asked. Nothing for other code points or an empty cell.
std::optional<GlyphBitmap> paintCustomGlyph(uint32_t codePoint, int cellWidthPx, int cellHeightPx,
                                            double scale, int baseThicknessPx, bool antiAlias);

} // namespace veldatron
