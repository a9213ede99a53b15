#include "GlyphProvider.h"

#include "BlockElementMapping.h"
#include "BoxDrawingRenderer.h"
#include "CustomGlyphPainter.h"
#include "OutlineGlyphs.h"
#include "PowerlineRenderer.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace veldatron {

// ---- Glyph provider -------------------------------------------------------------------------

namespace {

constexpr double largestEmboldenedSize = 64;

// The raster view draws a font at scale s by scaling the painter, and Qt then draws the
// outlines unhinted; a hinted font at s times the size puts stems and the baseline on other
// pixels. So a scaled copy is made unhinted, for both renderers to show the same glyphs. At
// scale 1 both use the font as it is.
QRawFont scaledCopy(const QRawFont& font, double scale)
{
    if (scale == 1 || !font.isValid())
        return font;
    QRawFont scaled = font;
    // Without any usable font Qt draws boxes from an engine with no tables and no family, whose
    // family name Qt 6.4 cannot even read, and which tells no pixel size (-1): its boxes are as
    // high as its ascent. It is only resized (fonts without tables have no hinting to leave out).
    if (font.fontTable("head").isEmpty()) {
        const double height =
            font.pixelSize() > 0 ? font.pixelSize() : font.ascent() + font.descent();
        scaled.setPixelSize(scale * height);
        return scaled;
    }
    const double size = scale * font.pixelSize();
    scaled.setPixelSize(size);
    // A font asked for anew at 64 pixels or more would not be emboldened, where the raster view
    // fills the emboldened outline at the painter's scale: a resized copy stays emboldened.
    if (size >= largestEmboldenedSize && font.pixelSize() < largestEmboldenedSize
        && emboldenedFace(font))
        return scaled;
    QFont request(font.familyName());
    request.setStyleName(font.styleName());
    request.setWeight(QFont::Weight(font.weight()));
    request.setStyle(font.style());
    request.setPixelSize(std::max(1, int(std::lround(size))));
    request.setHintingPreference(QFont::PreferNoHinting);
    QRawFont unhinted = QRawFont::fromFont(request);
    if (unhinted.isValid() && unhinted.familyName() == font.familyName()
        && unhinted.styleName() == font.styleName()) {
        unhinted.setPixelSize(size);
        return unhinted;
    }
    return scaled;
}

} // namespace

std::unique_ptr<GlyphProvider> GlyphProvider::create(IGpuDevice& device,
                                                     IGlyphRasterizer& rasterizer, ILogSink& log,
                                                     int startSize)
{
    auto grayscale = GlyphAtlas::create(
        device, startSize,
        GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::grayscale),
        GlyphAtlasFormat::grayscale, log);
    auto color = GlyphAtlas::create(device, startSize,
                                    GlyphAtlas::recommendedMaxSize(device, GlyphAtlasFormat::bgra),
                                    GlyphAtlasFormat::bgra, log);
    if (!grayscale || !color)
        return nullptr;
    return std::unique_ptr<GlyphProvider>(
        new GlyphProvider(rasterizer, std::move(grayscale), std::move(color)));
}

GlyphProvider::GlyphProvider(IGlyphRasterizer& rasterizer,
                             std::unique_ptr<GlyphAtlas> grayscale,
                             std::unique_ptr<GlyphAtlas> color)
    : m_rasterizer(rasterizer),
      m_grayscaleAtlas(std::move(grayscale)),
      m_colorAtlas(std::move(color))
{
}

const QRawFont& GlyphProvider::scaledFontFor(const QRawFont& font, double scale)
{
    const double size = scale * font.pixelSize();
    if (auto found = m_scaledFontCache.find(ScaledFontKeyRef{&font, size});
        found != m_scaledFontCache.end())
        return found->second;
    if (m_scaledFontCache.size() >= maxScaledFonts)
        m_scaledFontCache.clear();
    return m_scaledFontCache.emplace(ScaledFontKey{font, size}, scaledCopy(font, scale))
        .first->second;
}

std::optional<GlyphEntry> GlyphProvider::glyphEntry(const QRawFont& font, quint32 glyph)
{
    if (auto found = m_glyphCache.find(GlyphKeyRef{&font, glyph}); found != m_glyphCache.end())
        return found->second;
    if (m_emptyGlyphs.find(GlyphKeyRef{&font, glyph}) != m_emptyGlyphs.end())
        return std::nullopt;
    if (!mayPrepare())
        return std::nullopt;
    std::optional<GlyphBitmap> bitmap = m_rasterizer.rasterize(font, glyph);
    if (!bitmap) {
        if (m_emptyGlyphs.size() >= maxEmptyGlyphs)
            m_emptyGlyphs.clear();
        m_emptyGlyphs.insert(GlyphKey{font, glyph});
        return std::nullopt;
    }
    prepared();
    const GlyphAtlasKind kind = bitmap->isColor ? GlyphAtlasKind::color : GlyphAtlasKind::grayscale;
    GlyphAtlas& target = atlas(kind);
    const int previousSize = target.size();
    std::optional<AtlasRegion> region = target.ensureRegion(bitmap->width, bitmap->height);
    handleAtlasChange(target, previousSize);
    if (!region)
        return std::nullopt;
    target.write(*region, bitmap->pixels.data(), bitmap->width, bitmap->height);
    GlyphEntry entry{*region, QSizeF(bitmap->width, bitmap->height), bitmap->bearing,
                     bitmap->isColor, kind};
    m_glyphCache.emplace(GlyphKey{font, glyph}, entry);
    return entry;
}

int GlyphProvider::customGlyphKeyScale(double scale)
{
    const double rounded = std::round(scale);
    if (!(rounded >= 1))
        return 1;
    return rounded > 1024 ? 1024 : int(rounded);
}

std::size_t GlyphProvider::CustomGlyphKeyHash::operator()(const CustomGlyphKey& key) const
{
    std::size_t h = key.codePoint;
    for (int part : {key.cellWidthPx, key.cellHeightPx, key.baseThicknessPx, key.scale,
                     int(key.antiAlias)})
        h = h * 1000003u ^ std::size_t(part);
    return h;
}

std::optional<CustomGlyphEntry> GlyphProvider::customGlyphEntry(uint32_t codePoint,
                                                                int cellWidthPx, int cellHeightPx,
                                                                double scale, int baseThicknessPx,
                                                                bool antiAlias)
{
    const CustomGlyphKey key{codePoint, cellWidthPx, cellHeightPx, baseThicknessPx,
                             customGlyphKeyScale(scale), antiAlias};
    if (auto found = m_customGlyphCache.find(key); found != m_customGlyphCache.end())
        return found->second;
    if (!mayPrepare())
        return std::nullopt;
    std::optional<GlyphBitmap> bitmap =
        paintCustomGlyph(codePoint, cellWidthPx, cellHeightPx, scale, baseThicknessPx, antiAlias);
    if (!bitmap)
        return std::nullopt;
    prepared();
    GlyphAtlas& target = *m_grayscaleAtlas;
    const int previousSize = target.size();
    std::optional<AtlasRegion> region = target.ensureRegion(cellWidthPx, cellHeightPx);
    handleAtlasChange(target, previousSize);
    if (!region)
        return std::nullopt;
    target.write(*region, bitmap->pixels.data(), cellWidthPx, cellHeightPx);
    CustomGlyphEntry entry{*region, QSizeF(cellWidthPx, cellHeightPx)};
    m_customGlyphCache.emplace(key, entry);
    return entry;
}

void GlyphProvider::limitPreparation(std::optional<std::size_t> budget)
{
    m_preparationBudget = budget;
    m_deferredGlyphs = 0;
}

bool GlyphProvider::mayPrepare()
{
    if (!m_preparationBudget || *m_preparationBudget > 0)
        return true;
    ++m_deferredGlyphs;
    return false;
}

// Only glyphs with pixels are charged: an empty one (a space) is found out before any drawing.
void GlyphProvider::prepared()
{
    if (m_preparationBudget && *m_preparationBudget > 0)
        --*m_preparationBudget;
}

void GlyphProvider::handleAtlasChange(GlyphAtlas& atlas, int previousSize)
{
    if (atlas.didReset()) {
        m_glyphCache.clear();
        m_customGlyphCache.clear();
    } else if (atlas.size() == previousSize) {
        return;
    }
    if (onRowCacheInvalidated)
        onRowCacheInvalidated();
    m_atlasInvalidatedDuringBuild = true;
}

// ---- Painting geometric glyphs --------------------------------------------------------------

std::optional<GlyphBitmap> paintCustomGlyph(uint32_t codePoint, int cellWidthPx, int cellHeightPx,
                                            double scale, int baseThicknessPx, bool antiAlias)
{
    // A cell larger than any atlas could hold is not painted.
    constexpr int largestSide = 16384;
    if (cellWidthPx <= 0 || cellHeightPx <= 0 || cellWidthPx > largestSide
        || cellHeightPx > largestSide || !(scale > 0))
        return std::nullopt;
    const bool powerline = PowerlineRenderer::glyph(codePoint).has_value();
    const bool box = codePoint >= 0x2500 && codePoint <= 0x257F;
    std::optional<std::span<const BlockElementRect>> blockRects;
    if (!powerline && !box && codePoint >= 0x2580 && codePoint <= 0x259F)
        blockRects = BlockElementMapping::rects(codePoint);
    if (!powerline && !box && !blockRects)
        return std::nullopt;

    QImage image(cellWidthPx, cellHeightPx, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(scale, scale);
        // The cell in points, top-left origin (Qt's y-down coordinates are the bitmap's).
        const QRectF cell(0, 0, cellWidthPx / scale, cellHeightPx / scale);
        const PlatformColor white(1, 1, 1, 1);
        if (powerline) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            // Its join strip lies outside the cell: the row draws it as a flat rectangle.
            CustomGlyphPainter::drawPowerlineGlyph(codePoint, painter, cell, scale, scale, white);
        } else if (box) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            BoxDrawingRenderer::draw(codePoint, painter, QPointF(0, 0), cell.size(), scale, white,
                                     baseThicknessPx);
        } else {
            painter.setRenderHint(QPainter::Antialiasing, antiAlias);
            CustomGlyphPainter::drawBlockElement(*blockRects, painter, cell, scale, antiAlias,
                                                 white);
        }
    }
    GlyphBitmap bitmap;
    bitmap.width = cellWidthPx;
    bitmap.height = cellHeightPx;
    bitmap.pixels.resize(std::size_t(cellWidthPx) * std::size_t(cellHeightPx) * 4);
    for (int row = 0; row < cellHeightPx; ++row)
        std::memcpy(bitmap.pixels.data() + std::size_t(row) * std::size_t(cellWidthPx) * 4,
                    image.constScanLine(row), std::size_t(cellWidthPx) * 4);
    return bitmap;
}

} // namespace veldatron
