#include "CursorDrawBuilder.h"

#include "RowGeometry.h"

#include "PowerlineRenderer.h"
#include "Terminal.h"
#include "UnicodeUtil.h"

#include <algorithm>
#include <cmath>

namespace veldatron {

namespace {

enum class Shape { block, underline, bar };

Shape shapeOf(CursorStyle style)
{
    switch (style) {
    case CursorStyle::blinkBlock:
    case CursorStyle::steadyBlock:
        return Shape::block;
    case CursorStyle::blinkUnderline:
    case CursorStyle::steadyUnderline:
        return Shape::underline;
    case CursorStyle::blinkBar:
    case CursorStyle::steadyBar:
        return Shape::bar;
    }
    return Shape::block;
}

bool blinks(CursorStyle style)
{
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline
           || style == CursorStyle::blinkBar;
}

struct Box {
    double x0, y0, x1, y1;
};

// A glyph quad cut to the cursor rectangle, its texture coordinates interpolated at the cut.
void appendCutGlyph(std::vector<GlyphVertex>& out, const Box& quad, const AtlasRegion& region,
                    int atlasSize, const Box& cursor, const Float4& tint)
{
    const double cx0 = std::max(quad.x0, cursor.x0);
    const double cx1 = std::min(quad.x1, cursor.x1);
    const double cy0 = std::max(quad.y0, cursor.y0);
    const double cy1 = std::min(quad.y1, cursor.y1);
    if (!(cx0 < cx1) || !(cy0 < cy1))
        return;
    const double size = atlasSize;
    const double uL = region.x / size;
    const double uR = (region.x + region.width) / size;
    const double vB = region.y / size;
    const double vT = (region.y + region.height) / size;
    auto u = [&](double x) { return uL + (uR - uL) * (x - quad.x0) / (quad.x1 - quad.x0); };
    auto v = [&](double y) { return vB + (vT - vB) * (y - quad.y0) / (quad.y1 - quad.y0); };
    appendQuad(out, {float(cx0), float(cy0), float(cx1), float(cy1)},
               {float(u(cx0)), float(v(cy0)), float(u(cx1)), float(v(cy1))}, tint);
}

} // namespace

CursorDrawData buildCursorDrawData(IRendererHost& host, GlyphProvider& glyphs, bool cursorBlinkOn,
                                   double scale, double cellWidth, double cellHeight,
                                   double lineDescent, double lineLeading, int yDisp,
                                   int firstRow, int lastRow)
{
    CursorDrawData result;
    Terminal* terminal = host.terminal();
    if (!terminal || terminal->isCursorHidden())
        return result;
    // Where the row shows the cursor's letter: its visual column in a laid-out row, the last
    // column while the cursor waits there to wrap.
    const std::optional<TerminalView::CaretCell> caret = host.caretCell();
    if (!caret || caret->row < firstRow || caret->row > lastRow)
        return result;
    const int row = caret->row;
    const CursorStyle style = terminal->cursorStyle();
    const bool focused = !host.caretTracksFocus() || host.hasFocus();
    if (focused && blinks(style) && !cursorBlinkOn)
        return result;

    const double rowBottom = host.bounds().height() - cellHeight * (row - yDisp + 1);
    const double w = caret->lineScale;
    const CharData& cell = caret->cell;
    const int columns = caret->columns;
    const int x = caret->column;
    const Box cursor{scale * cellWidth * w * x, scale * rowBottom,
                     scale * cellWidth * w * x + scale * cellWidth * w * columns,
                     scale * rowBottom + scale * cellHeight};
    const Float4 caretColor = colorToSIMD(host.effectiveCaretColor());
    auto rect = [&](double x0, double y0, double x1, double y1) {
        appendQuad(result.colorVertices, {float(x0), float(y0), float(x1), float(y1)}, caretColor);
    };

    if (!focused) {
        const double t = std::max(1.5 * scale, 1.0);
        rect(cursor.x0, cursor.y0, cursor.x1, cursor.y0 + t);
        rect(cursor.x0, cursor.y1 - t, cursor.x1, cursor.y1);
        rect(cursor.x0, cursor.y0 + t, cursor.x0 + t, cursor.y1 - t);
        rect(cursor.x1 - t, cursor.y0 + t, cursor.x1, cursor.y1 - t);
        return result;
    }
    const double t = std::max(2 * scale, 1.0);
    switch (shapeOf(style)) {
    case Shape::underline:
        rect(cursor.x0, cursor.y0, cursor.x1, cursor.y0 + t);
        return result;
    case Shape::bar:
        rect(cursor.x0, cursor.y0, cursor.x0 + t, cursor.y1);
        return result;
    case Shape::block:
        rect(cursor.x0, cursor.y0, cursor.x1, cursor.y1);
        break;
    }

    // The glyph under the block.
    const PlatformColor caretText = host.effectiveCaretTextColor();
    const Float4 textTint = colorToSIMD(caretText);
    if (TerminalView::drawsCellBlank(cell.attribute(), host.textBlinkVisible()))
        return result;
    // The row's character for the cell: what it draws there instead (a shaped or mirrored
    // form), else the cell's own; code 0 is a cell nothing was written to, blank like a space.
    const std::u32string character = caret->display     ? *caret->display
                                     : cell.code() == 0 ? std::u32string(U" ")
                                                        : terminal->character(cell.code());
    const uint32_t code = character.size() == 1 ? uint32_t(character[0]) : uint32_t(cell.code());
    if (host.customBlockGlyphs() && PowerlineRenderer::glyph(code)) {
        const int cellWidthPx = std::max(int(std::lround(scale * cellWidth * w * columns)), 1);
        const int cellHeightPx = std::max(int(std::lround(scale * cellHeight)), 1);
        auto entry = glyphs.customGlyphEntry(code, cellWidthPx, cellHeightPx, scale, 0, true);
        if (entry) {
            const Box quad{cursor.x0, cursor.y0, cursor.x0 + entry->size.width(),
                           cursor.y0 + entry->size.height()};
            appendCutGlyph(result.glyphVerticesGray, quad, entry->region,
                           glyphs.grayscaleAtlas().size(), cursor, textTint);
        }
        return result;
    }

    const std::u32string adjusted = UnicodeUtil::textPresentationAdjusted(character);
    const QString text = QString::fromUcs4(adjusted.data(), qsizetype(adjusted.size()));
    // A blank cell shows the block alone, as in the row.
    if (text.isEmpty() || text == QLatin1String(" "))
        return result;
    const RunAttributes attributes =
        host.getAttributedValue(cell.attribute(), host.effectiveCaretColor(), caretText);
    // The glyphs the row draws for the cell, where the row draws them: the cell font's glyph, or
    // the cell's own shaping with every glyph at its offset from the cell's pen position (a
    // keycap's digit, the parts of a sequence the font does not join, a stacked accent).
    // The cell font's glyph is fitted into a wide slot as the row fits it; the shaping already
    // put its glyphs where they belong in the slot.
    struct Placed {
        QRawFont font;
        quint32 index;
        QPointF offset; // y down
        bool fitted;
    };
    std::vector<Placed> placed;
    const QRawFont& cellFont = host.fontSet().rawFont(attributes.font);
    if (const quint32 glyph = TerminalView::cellFontGlyph(text, cellFont)) {
        placed.push_back({cellFont, glyph, QPointF(), false});
    } else {
        for (const CellShaper::Glyph& glyph : host.shapedCell(text, attributes.font, columns))
            placed.push_back({glyph.font, glyph.index, glyph.offset, true});
    }
    const double baselineOffset = std::ceil(lineDescent + lineLeading);
    for (const Placed& glyph : placed) {
        auto entry = glyphs.glyphEntry(glyphs.scaledFontFor(glyph.font, scale), glyph.index);
        if (!entry || !(entry->size.width() > 0) || !(entry->size.height() > 0))
            continue;
        const auto fit = glyph.fitted ? TerminalView::GlyphSlotFit{}
                                      : host.glyphSlotFit(glyph.font, glyph.index, columns);
        const double x0 = scale * (w * fit.dx + cellWidth * w * x + glyph.offset.x())
                          + entry->bearing.x() * fit.scale;
        const double y0 = scale * (rowBottom + baselineOffset - glyph.offset.y() + fit.dy)
                          + entry->bearing.y() * fit.scale;
        const Box quad{x0, y0, x0 + entry->size.width() * fit.scale,
                       y0 + entry->size.height() * fit.scale};
        if (!(quad.x1 - quad.x0 > 0) || !(quad.y1 - quad.y0 > 0))
            continue;
        const bool color = entry->atlasKind == GlyphAtlasKind::color;
        appendCutGlyph(color ? result.glyphVerticesColor : result.glyphVerticesGray, quad,
                       entry->region, glyphs.atlas(entry->atlasKind).size(), cursor,
                       color ? Float4{1, 1, 1, 1} : textTint);
    }
    return result;
}

} // namespace veldatron
