/*
 * Builds the GPU draw lists of one terminal row. buildRowDrawData works out a Row of shared
 * geometry: pixel cell sizes, vertical edges, baseline, underline metrics, and the transform and
 * clip for double-size lines. It then asks the host for the row's attributed segments and appends
 * layers in a fixed order: custom box, block and powerline glyphs, backgrounds, line images, text
 * glyphs with their decorations, and placeholder images. Positions are y-up in points and are
 * multiplied by scale into device pixels; every quad goes through the row transform and its clip
 * before it is stored. Glyph bitmaps come from the GlyphProvider's atlases and pictures from the
 * optional image texture source.
 */
#include "RowDrawBuilder.h"

#include "TextDecorations.h"

#include "BoxDrawingRenderer.h"
#include "KittyPlacementImage.h"
#include "PictureCover.h"
#include "PowerlineRenderer.h"
#include "Terminal.h"
#include "TerminalView.h"

#include <algorithm>
#include <cmath>

namespace veldatron {

// The values one row shares between its layers.
struct RowDrawBuilder::Row {
    double cellWidth;
    double cellHeight;
    double scale;
    // In points, y-up from the view's bottom edge; rowTop is one cell height above it.
    double rowBottom;
    double rowTop;
    // The exact device-pixel cell width and its rounded form, which is never below 1. Custom glyph
    // bitmaps use the rounded form; backgrounds, text and decorations use the exact one.
    double cellWidthPxF;
    int cellWidthPx;
    double cellHeightPxF;
    int cellHeightPx;
    // Device-pixel bottom and top of the row, left unrounded.
    double y0;
    double y1;
    // Point y of the text baseline: rowBottom raised by yOffset.
    double baseline;
    double underlineThickness;
    double underlinePosition;
    RowTransform transform;
    int bufferRow;
};

namespace {

// The cell ordinal of a UTF-16 index of a segment: past the end, the last cell.
int cellOrdinal(const ViewLineSegment& segment, int index)
{
    const std::vector<int>& ordinals = segment.utf16ToCellOrdinal;
    if (index >= 0 && std::size_t(index) < ordinals.size())
        return ordinals[std::size_t(index)];
    // A negative index or one past the end maps to the last ordinal when that is valid, else to 0.
    // Example: ordinals {0, 0, 1} and index 5 give 1.
    if (!ordinals.empty() && ordinals.back() >= 0)
        return ordinals.back();
    return 0;
}

int columnOf(const ViewLineSegment& segment, int ordinal)
{
    // Example: segment column 10, ordinal 3 and column width 2 give column 16.
    return segment.column + ordinal * segment.columnWidth;
}

PixelRect atlasTexture(const AtlasRegion& region, int atlasSize)
{
    // Normalised texture coordinates of a region. Example: x 64 and width 16 in a 256 atlas give
    // 0.25 to 0.3125.
    const float size = float(atlasSize);
    return {float(region.x) / size, float(region.y) / size,
            float(region.x + region.width) / size, float(region.y + region.height) / size};
}

} // namespace

RowDrawBuilder::RowDrawBuilder(IRendererHost& host, GlyphProvider& glyphs,
                               IImageTextureSource* images)
    : m_host(host), m_glyphs(glyphs), m_images(images)
{
}

RowDrawData RowDrawBuilder::buildRowDrawData(int row, Buffer& buffer, int yDisp,
                                             double cellWidth, double cellHeight, double yOffset,
                                             double viewWidthPx, double scale,
                                             const VirtualPlacements& virtualPlacementsByImageId)
{
    RowDrawData out;
    // A missing terminal, or a row outside the buffer, yields empty data.
    if (!m_host.terminal() || row < 0 || row >= buffer.lines().count())
        return out;
    const BufferLine& line = buffer.lines()[row];
    const QRawFont& normal = m_host.fontSet().rawFont(FontStyle::normal);

    Row r{};
    r.cellWidth = cellWidth;
    r.cellHeight = cellHeight;
    r.scale = scale;
    r.bufferRow = row;
    // Rows count down from the top, with row yDisp at the top. Example: view height 600,
    // cellHeight 20 and row == yDisp give rowBottom 580 and rowTop 600.
    r.rowBottom = m_host.bounds().height() - cellHeight * (row - yDisp + 1);
    r.rowTop = r.rowBottom + cellHeight;
    r.cellWidthPxF = cellWidth * scale;
    r.cellWidthPx = std::max(int(std::lround(r.cellWidthPxF)), 1);
    r.cellHeightPxF = cellHeight * scale;
    r.cellHeightPx = std::max(int(std::lround(r.cellHeightPxF)), 1);
    r.y0 = scale * r.rowBottom;
    r.y1 = r.y0 + r.cellHeightPxF;
    r.baseline = r.rowBottom + yOffset;
    // In points, rounded to whole device pixels and at least 0.5. Example: lineThickness 1.2 at
    // scale 2 gives round(2.4) = 2, then 2 / 2 = 1.0.
    r.underlineThickness = std::max(std::round(scale * normal.lineThickness()) / scale, 0.5);
    // Qt measures the underline position downwards from the baseline.
    r.underlinePosition = -normal.underlinePosition();
    using Mode = BufferLine::RenderLineMode;
    r.transform.renderMode = line.renderMode();
    // Single and double-width lines have a pivot of 0 and no clip. The top half of a double-height
    // line pivots on the row top, the lower half on the row bottom, and both are clipped to this
    // row's own pixel band.
    switch (line.renderMode()) {
    case Mode::single:
    case Mode::doubleWidth:
        r.transform.pivotY = 0;
        break;
    case Mode::doubledTop:
        r.transform.pivotY = scale * r.rowTop;
        r.transform.clip = ClipRect{{0, float(r.y0)}, {float(viewWidthPx), float(r.y1)}};
        break;
    case Mode::doubledDown:
        r.transform.pivotY = r.y0;
        r.transform.clip = ClipRect{{0, float(r.y0)}, {float(viewWidthPx), float(r.y1)}};
        break;
    }

    const ViewLineInfo info = m_host.buildAttributedString(row, line, buffer.cols());
    // The layers are filled in this order. Custom glyphs therefore come before text glyphs in the
    // grayscale glyph list.
    appendCustomGlyphs(r, info, out);
    appendBackgrounds(r, info.segments, out);
    appendLineImages(r, info, out);
    appendTextGlyphs(r, info.segments, out);
    appendPlaceholderImages(row, r, info, virtualPlacementsByImageId, out);
    return out;
}

void RowDrawBuilder::appendCustomGlyphs(const Row& r, const ViewLineInfo& info, RowDrawData& out)
{
    if (info.boxDrawings.empty() && info.blockElements.empty() && info.powerlineGlyphs.empty())
        return;
    const int baseThicknessPx = BoxDrawingRenderer::baseThicknessPx(
        r.scale, m_host.fontSet().rawFont(FontStyle::normal).lineThickness());
    const bool antiAlias = m_host.antiAliasCustomBlockGlyphs();
    GlyphAtlas& atlas = m_glyphs.grayscaleAtlas();
    // Top edge snapped to a whole pixel, used by box drawings, powerline glyphs and blocks drawn
    // without antialiasing.
    const double roundedY0 = std::round(r.y0);

    auto place = [&](const CustomGlyphEntry& entry, const PixelRect& quad, const Float4& color) {
        const TexturedRect textured{quad, atlasTexture(entry.region, atlas.size())};
        if (auto clipped = clipRect(textured, r.transform.clip))
            out.glyphCellsGray.push_back(makeTextCell(*clipped, color));
    };

    for (const BoxDrawingRenderItem& item : info.boxDrawings) {
        const int width = r.cellWidthPx * item.columnWidth;
        auto entry = m_glyphs.customGlyphEntry(item.codePoint, width, r.cellHeightPx, r.scale,
                                               baseThicknessPx, false);
        if (!entry)
            continue;
        const double x0 = double(item.column) * r.cellWidthPx;
        // With antialiasing the quad takes the exact pixel height; without it, the rounded height.
        const double y1 = roundedY0 + (antiAlias ? r.cellHeightPxF : double(r.cellHeightPx));
        place(*entry, r.transform.transformRect(x0, roundedY0, x0 + width, y1),
              colorToSIMD(item.foregroundColor));
    }
    for (const BlockElementRenderItem& item : info.blockElements) {
        // Antialiased blocks round the exact width over the whole span; the others multiply the
        // rounded cell width. Example: cellWidthPxF 7.6 over two columns gives 15 antialiased and
        // 16 otherwise.
        const int width = antiAlias
                              ? std::max(int(std::lround(r.cellWidthPxF * item.columnWidth)), 1)
                              : r.cellWidthPx * item.columnWidth;
        auto entry = m_glyphs.customGlyphEntry(item.codePoint, width, r.cellHeightPx, r.scale, 0,
                                               antiAlias);
        if (!entry)
            continue;
        double x0, y0, x1;
        if (antiAlias) {
            x0 = r.cellWidthPxF * item.column;
            y0 = r.y0;
            x1 = x0 + r.cellWidthPxF * item.columnWidth;
        } else {
            x0 = double(item.column) * r.cellWidthPx;
            y0 = roundedY0;
            x1 = x0 + width;
        }
        // Both branches take the rounded cell height for the quad.
        place(*entry, r.transform.transformRect(x0, y0, x1, y0 + r.cellHeightPx),
              colorToSIMD(item.foregroundColor));
    }
    for (const PowerlineRenderItem& item : info.powerlineGlyphs) {
        auto entry = m_glyphs.customGlyphEntry(item.codePoint, r.cellWidthPx * item.columnWidth,
                                               r.cellHeightPx, r.scale, 0, true);
        if (!entry)
            continue;
        const double x0 = double(item.column) * r.cellWidthPx;
        // Powerline quads take the bitmap's own size, not the cell's.
        const PixelRect quad = r.transform.transformRect(
            x0, roundedY0, x0 + entry->size.width(), roundedY0 + entry->size.height());
        const Float4 color = colorToSIMD(item.foregroundColor);
        place(*entry, quad, color);
        const GlyphRect cellRect{quad.x0, quad.y0, quad.x1 - quad.x0, quad.y1 - quad.y0};
        // For code points where devicePixelJoinRect gives a strip, that strip is added as a solid
        // cell in the glyph's colour to the powerline join list.
        if (auto strip = PowerlineRenderer::devicePixelJoinRect(item.codePoint, cellRect)) {
            const PixelRect stripRect{float(strip->x), float(strip->y),
                                      float(strip->x + strip->width),
                                      float(strip->y + strip->height)};
            if (auto clipped = clipRect(stripRect, r.transform.clip))
                out.powerlineJoinCells.push_back(makeColorCell(*clipped, color));
        }
    }
}

void RowDrawBuilder::appendBackgrounds(const Row& r, const std::vector<ViewLineSegment>& segments,
                                       RowDrawData& out)
{
    const PlatformColor defaultBackground = m_host.effectiveNativeBackgroundColor();
    for (const ViewLineSegment& segment : segments) {
        for (const AttributedText::Run& run : segment.attributedString.runs()) {
            if (run.length <= 0 || !run.attributes)
                continue;
            const std::optional<PlatformColor>& color = run.attributes->drawnBackground();
            // Runs with no background, or with the default one, are skipped; the frame's clear
            // colour already paints that.
            if (!color || *color == defaultBackground)
                continue;
            // Every cell of the run, whatever its glyphs: one drawing nothing keeps its colour.
            const int start = columnOf(segment, cellOrdinal(segment, run.start));
            // Example: segment column 4, width 1, and a run over ordinals 2 to 5 give columns 6 up
            // to 10.
            const int end =
                columnOf(segment, cellOrdinal(segment, run.start + run.length - 1))
                + segment.columnWidth;
            if (end <= start)
                continue;
            // Edges use the exact pixel cell width.
            const PixelRect quad = r.transform.transformRect(r.cellWidthPxF * start, r.y0,
                                                             r.cellWidthPxF * end, r.y1);
            if (auto clipped = clipRect(quad, r.transform.clip))
                out.backgroundCells.push_back(makeColorCell(*clipped, colorToSIMD(*color)));
        }
    }
}

void RowDrawBuilder::appendLineImages(const Row& r, const ViewLineInfo& info, RowDrawData& out)
{
    Terminal* terminal = m_host.terminal();
    if (!info.images || !m_images || !terminal)
        return;
    struct Placed {
        const KittyPlacementImage* image;
        std::shared_ptr<TerminalImage> handle;
        std::vector<ImageDraw>* target;
    };
    std::vector<Placed> under, over, other;
    for (const auto& image : *info.images) {
        // Only KittyPlacementImage entries are placed; every other image type is skipped.
        const auto* slice = dynamic_cast<const KittyPlacementImage*>(image.get());
        if (!slice)
            continue;
        // Entries with kittyIsKitty false go to other, negative z goes to under, and everything
        // else goes to over. Only under and over are sorted.
        if (!slice->kittyIsKitty)
            other.push_back({slice, image, &out.otherImageDraws});
        else if (slice->kittyZIndex < 0)
            under.push_back({slice, image, &out.underImageDraws});
        else
            over.push_back({slice, image, &out.overImageDraws});
    }
    auto byZThenId = [](const Placed& a, const Placed& b) {
        if (a.image->kittyZIndex != b.image->kittyZIndex)
            return a.image->kittyZIndex < b.image->kittyZIndex;
        // Equal z values are ordered by image id, an absent id counting as 0. stable_sort keeps
        // the input order for equal keys.
        return a.image->kittyImageId.value_or(0) < b.image->kittyImageId.value_or(0);
    };
    std::stable_sort(under.begin(), under.end(), byZThenId);
    std::stable_sort(over.begin(), over.end(), byZThenId);
    // In the order they are drawn.
    std::vector<Placed> stack = std::move(under);
    stack.insert(stack.end(), over.begin(), over.end());
    stack.insert(stack.end(), other.begin(), other.end());

    const KittyGraphicsState& kitty = terminal->kittyGraphicsState();
    const double backing = m_host.backingScaleFactor();
    // From the top down: what opaque pictures above cover is never made nor drawn.
    PictureCover cover(r.rowBottom, r.cellHeight, r.cellWidth);
    std::vector<std::pair<const Placed*, ImageDraw>> shown;
    // Walked from the last drawn to the first, so an opaque picture joins the cover before any
    // picture beneath it is tested.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const KittyPlacementImage& image = *it->image;
        double x = r.cellWidth * image.col();
        // The picture hangs down from the top of its row; a kitty offset moves it right and
        // down, as in the raster view and the protocol.
        double y = r.rowTop - image.pixelHeight();
        if (image.kittyIsKitty) {
            // Offsets are in backing pixels, and dividing by the factor gives points. Example: an
            // offset of 10 at backing 2 moves the picture 5 points.
            x += double(image.kittyPixelOffsetX) / backing;
            y -= double(image.kittyPixelOffsetY) / backing;
        }
        const QRectF rect(x, y, image.pixelWidth(), image.pixelHeight());
        if (cover.hides(rect))
            continue;
        // A hidden picture skips this call, so its texture is never made.
        auto texture = m_images->texture(it->handle, kitty, r.bufferRow);
        if (!texture)
            continue;
        // Only opaque textures hide what lies beneath them.
        if (texture->isOpaque())
            cover.add(rect);
        if (auto quad = imageDraw(texture, rect, QRectF(0, 0, 1, 1), r.transform, r.scale))
            shown.emplace_back(&*it, std::move(*quad));
    }
    // shown was filled from the top down; walking it backwards restores drawing order in each
    // target list.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        it->first->target->push_back(std::move(it->second));
}

void RowDrawBuilder::appendTextGlyphs(const Row& r, const std::vector<ViewLineSegment>& segments,
                                      RowDrawData& out)
{
    const PlatformColor defaultForeground = m_host.effectiveNativeForegroundColor();
    std::vector<int> decoratedColumns;
    for (const ViewLineSegment& segment : segments) {
        const QString& text = segment.attributedString.string();
        // A glyph of `font` (at its logical size) whose origin lies `offset` from the pen
        // position of the cell at `column`, y up; fitted into a wide slot unless the cell
        // shaping put it there.
        const auto place = [&](const QRawFont& font, quint32 glyph, int column, QPointF offset,
                               const Float4& runColor, bool fitted = false) {
            auto entry = m_glyphs.glyphEntry(m_glyphs.scaledFontFor(font, r.scale), glyph);
            if (!entry || !(entry->size.width() > 0) || !(entry->size.height() > 0))
                return;
            double dx = 0, dy = 0, fit = 1;
            // In a wide cell, a font glyph is fitted into the slot with glyphSlotFit. Glyphs from
            // cell shaping are passed as fitted and keep their offsets unchanged.
            if (segment.columnWidth >= 2 && !fitted) {
                const auto slot = m_host.glyphSlotFit(font, glyph, segment.columnWidth);
                dx = slot.dx;
                dy = slot.dy;
                fit = slot.scale;
            }
            // The pen position is in points and is multiplied by scale. Entry bearing and size
            // come from the font scaled by r.scale, so they are added unscaled and multiplied only
            // by fit.
            const double x0 = r.scale * (r.cellWidth * column + offset.x() + dx)
                              + entry->bearing.x() * fit;
            const double y0 = r.scale * (r.baseline + offset.y() + dy) + entry->bearing.y() * fit;
            const PixelRect quad = r.transform.transformRect(
                x0, y0, x0 + entry->size.width() * fit, y0 + entry->size.height() * fit);
            GlyphAtlas& atlas = m_glyphs.atlas(entry->atlasKind);
            const TexturedRect textured{quad, atlasTexture(entry->region, atlas.size())};
            auto clipped = clipRect(textured, r.transform.clip);
            if (!clipped)
                return;
            // Colour glyphs show their own colours.
            const TextCell cell =
                makeTextCell(*clipped, entry->isColor ? Float4{1, 1, 1, 1} : runColor);
            // The atlas holding the glyph chooses the list; isColor only chooses the tint.
            if (entry->atlasKind == GlyphAtlasKind::color)
                out.glyphCellsColor.push_back(cell);
            else
                out.glyphCellsGray.push_back(cell);
        };
        for (const AttributedText::Run& run : segment.attributedString.runs()) {
            const FontStyle style = run.attributes ? run.attributes->font : FontStyle::normal;
            const QRawFont& cellFont = m_host.fontSet().rawFont(style);
            const Float4 runColor = colorToSIMD(
                run.attributes && run.attributes->foreground ? *run.attributes->foreground
                                                             : defaultForeground);
            decoratedColumns.clear();
            // Each cell as the raster view draws it, inside its own slot: a character the cell
            // font has is its glyph; any other cell (fallback fonts, marks, conjuncts, emoji) the
            // glyphs of its own shaping, each at its offset from the cell's pen position. The
            // shaping of a whole run gave a cell's glyphs to the cell before (Thai SARA AM after
            // a tone mark), put marks the font cannot attach on the next cell and an emoji
            // sequence in pieces, and decoded every colour glyph's picture anew for each new row.
            const int runEnd = std::min(run.start + run.length, int(text.size()));
            for (int unit = std::max(run.start, 0); unit < runEnd;) {
                const int ordinal = cellOrdinal(segment, unit);
                int next = unit + 1;
                // Consecutive UTF-16 units mapping to the same cell, such as a surrogate pair,
                // form one cell string.
                while (next < runEnd && cellOrdinal(segment, next) == ordinal)
                    ++next;
                const int column = columnOf(segment, ordinal);
                const QStringView cell = QStringView(text).mid(unit, next - unit);
                unit = next;
                // A space draws no glyph but still receives decorations.
                if (cell == QLatin1String(" ")) {
                    decoratedColumns.push_back(column);
                } else if (const quint32 glyph = TerminalView::cellFontGlyph(cell, cellFont)) {
                    place(cellFont, glyph, column, QPointF(), runColor);
                    decoratedColumns.push_back(column);
                } else {
                    const std::vector<CellShaper::Glyph>& glyphs =
                        m_host.shapedCell(cell.toString(), style, segment.columnWidth);
                    for (const CellShaper::Glyph& glyph : glyphs)
                        place(glyph.font, glyph.index, column,
                              QPointF(glyph.offset.x(), -glyph.offset.y()), runColor,
                              /*fitted=*/true);
                    // A cell whose shaping gives no glyphs is left undecorated.
                    if (!glyphs.empty())
                        decoratedColumns.push_back(column);
                }
            }
            // Decorations are appended once per run, after its glyphs, over the columns collected
            // for that run.
            appendDecorations(r, segment, run, decoratedColumns, out);
        }
    }
}

void RowDrawBuilder::appendDecorations(const Row& r, const ViewLineSegment& segment,
                                       const AttributedText::Run& run,
                                       const std::vector<int>& columns, RowDrawData& out)
{
    if (!run.attributes || !run.attributes->hasDecorations())
        return;
    const RunAttributes& attributes = *run.attributes;
    const PlatformColor defaultForeground = m_host.effectiveNativeForegroundColor();
    // Each cell's bar spans its character's slot from the slot's first column: both cells of a
    // wide character, as the raster view draws it (underlined CJK text is one line).
    const double slotWidth = std::ceil(r.cellWidth * segment.columnWidth);
    auto forEachCell = [&](auto&& draw) {
        for (int column : columns)
            draw(r.scale * r.cellWidth * column, r.scale * (r.cellWidth * column + slotWidth));
    };

    if (attributes.underlineStyle && *attributes.underlineStyle != 0) {
        const UnderlineStyle style = resolveUnderlineStyle(attributes);
        const Float4 color = colorToSIMD(attributes.underlineColor.value_or(defaultForeground));
        const double thickness = r.scale * r.underlineThickness;
        // In points, y-up, relative to the view bottom: the baseline plus the font's underline
        // offset.
        const double base = r.underlinePosition + r.baseline;
        forEachCell([&](double x0, double x1) {
            appendUnderlineSegments(x0, x1, r.scale * base, thickness, color, style, r.scale,
                                    r.transform, out.decorationCells);
            if (style == UnderlineStyle::double_) {
                // The second line of a double underline is a plain single line, one thickness plus
                // one point below the first.
                appendUnderlineSegments(x0, x1, r.scale * (base - r.underlineThickness - 1),
                                        thickness, color, UnderlineStyle::single, r.scale,
                                        r.transform, out.decorationCells);
            }
        });
    }
    if (attributes.strikethroughStyle && *attributes.strikethroughStyle != 0) {
        const int value = *attributes.strikethroughStyle;
        const UnderlineStyle style = strikethroughPatternStyle(value);
        // A double strikethrough repeats the same pattern style for its second line.
        const bool isDouble = (value & UnderlineBits::double_) == UnderlineBits::double_;
        const Float4 color = colorToSIMD(attributes.strikethroughColor.value_or(defaultForeground));
        const QRawFont& font = m_host.fontSet().rawFont(attributes.font);
        // Uses the same rounding as the row's underline thickness, but with the run's own font.
        const double th = std::max(std::round(r.scale * font.lineThickness()) / r.scale, 0.5);
        // Centred halfway up the x-height. Example: xHeight 8 and thickness 1 give 4.5 points
        // above the baseline.
        const double base = (font.xHeight() + th) / 2 + r.baseline;
        forEachCell([&](double x0, double x1) {
            appendUnderlineSegments(x0, x1, r.scale * base, r.scale * th, color, style, r.scale,
                                    r.transform, out.decorationCells);
            if (isDouble) {
                appendUnderlineSegments(x0, x1, r.scale * (base - th - 1), r.scale * th, color,
                                        style, r.scale, r.transform, out.decorationCells);
            }
        });
    }
}

void RowDrawBuilder::appendPlaceholderImages(int row, const Row& r, const ViewLineInfo& info,
                                             const VirtualPlacements& placements,
                                             RowDrawData& out)
{
    Terminal* terminal = m_host.terminal();
    if (info.kittyPlaceholders.empty() || !m_images || !terminal)
        return;
    const KittyGraphicsState& kitty = terminal->kittyGraphicsState();
    const double backing = m_host.backingScaleFactor();
    for (const KittyPlaceholderCell& cell : info.kittyPlaceholders) {
        // Noted before matching, so the image counts as shown even when no placement fits.
        m_images->noteShown(cell.imageId, row);
        // The first virtual placement of the image that has this cell's part.
        const KittyPlacementRecord* record =
            placements.find(cell.imageId, [&](const KittyPlacementRecord& p) {
                // A placementId of 0 matches any placement. The cell's part must lie inside the
                // placement's cols × rows, and both counts must be positive.
                return (cell.placementId == 0 || cell.placementId == p.placementId) && p.cols > 0
                       && p.rows > 0 && cell.placeholderCol < p.cols
                       && cell.placeholderRow < p.rows;
            });
        if (!record)
            continue;
        // The whole placement as if this cell held its part of it; the pixel offsets move it
        // right and down, as in the raster view.
        const QRectF whole(
            double(record->pixelOffsetX) / backing
                + r.cellWidth * double(cell.col - cell.placeholderCol),
            r.rowBottom + r.cellHeight * double(cell.placeholderRow)
                - r.cellHeight * double(record->rows - 1)
                - double(record->pixelOffsetY) / backing,
            r.cellWidth * double(record->cols), r.cellHeight * double(record->rows));
        if (!(whole.width() > 0) || !(whole.height() > 0))
            continue;
        // Asks for the placement's device-pixel size, with each side capped at 1e9 before the int
        // conversion.
        auto texture = m_images->kittyTexture(
            cell.imageId, kitty,
            QSize(int(std::min(std::ceil(whole.width() * r.scale), 1e9)),
                  int(std::min(std::ceil(whole.height() * r.scale), 1e9))),
            row);
        if (!texture)
            continue;
        // The picture keeps its aspect ratio inside the whole placement; only the part over this
        // cell is drawn.
        const QRectF fit = TerminalView::kittyAspectFitRect(
            QSizeF(texture->width() / r.scale, texture->height() / r.scale), whole);
        const QRectF piece =
            fit.intersected(QRectF(r.cellWidth * double(cell.col), r.rowBottom, r.cellWidth,
                                   r.cellHeight));
        if (piece.isEmpty() || !(fit.width() > 0) || !(fit.height() > 0))
            continue;
        // t counts from the picture's bottom edge, as the texture does.
        const double s0 = (piece.left() - fit.left()) / fit.width();
        const double t0 = (piece.top() - fit.top()) / fit.height();
        // Example: fit spanning 0 to 30 and piece spanning 10 to 20 give s from 1/3 to 2/3.
        const QRectF uv(s0, t0, (piece.right() - fit.left()) / fit.width() - s0,
                        (piece.bottom() - fit.top()) / fit.height() - t0);
        if (auto quad = imageDraw(texture, piece, uv, r.transform, r.scale))
            out.placeholderImageDraws.push_back(std::move(*quad));
    }
}

} // namespace veldatron
