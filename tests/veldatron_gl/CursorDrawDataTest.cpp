/*
 * Builds the cursor's vertex data for a small view and compares it with hand-computed rectangles
 * and glyph quads. The fixture feeds escape sequences into a ViewFixture terminal (cursor style,
 * position, line mode, attributes), sets focus and blink state on the ViewRendererHost, and calls
 * buildCursorDrawData with fixed metrics. At scale 2 the first row spans y 646 to 680, that is 2 ×
 * (340 − 17) to 2 × 340, and column n starts at x = 2 × 8 × n. Shape quads go to colorVertices.
 * When a block covers a glyph, the glyph is drawn again in the caret text colour into
 * glyphVerticesGray, or into glyphVerticesColor when it comes from the colour atlas.
 */
#include "CursorDrawBuilder.h"
#include "FakeGpuDevice.h"
#include "GlyphFakes.h"
#include "RecordMatchers.h"
#include "RowGeometry.h"
#include "ViewFixture.h"
#include "ViewRendererHost.h"

#include <gtest/gtest.h>

namespace veldatron {
namespace {

using testing::ViewFixture;

// The cursor of a 10 × 3 view drawn at scale 2 with cells of 8 × 17 logical pixels in a view
// 340 high, with fake shaping (one glyph per unit) and glyphs (6 × 12 blocks, bearing (1, -2)).
class CursorDrawDataTest : public ::testing::Test {
protected:
    // A grid of 10 columns by 3 rows, which fills the 80 logical pixels of width at 8 per cell.
    static TerminalOptions options()
    {
        TerminalOptions options = TerminalView::defaultStartupOptions();
        options.cols = 10;
        options.rows = 3;
        return options;
    }
    void SetUp() override
    {
        // The glyph provider gets a 1024-wide atlas, which is why texture coordinates are divided
        // by 1024 below.
        glyphs = GlyphProvider::create(device, rasterizer, log, 1024);
        host.size = QSizeF(80, 340);
    }
    CursorDrawData build(bool blinkOn = true, int firstRow = 0, int lastRow = 2)
    {
        // The arguments are the blink phase, scale 2, the 8 × 17 cell, and the 3 that is added to
        // a row's bottom to find the baseline. firstRow and lastRow are inclusive; rows outside
        // them get no cursor.
        return buildCursorDrawData(host, *glyphs, blinkOn, 2, 8, 17, 3, 0, 0, firstRow, lastRow);
    }
    // The expected vertices are built with the same appendQuad as the builder, so the comparison
    // covers corner values and not the vertex layout. Corners are x0, y0, x1, y1 in device pixels.
    static std::vector<ColorVertex> rects(const std::vector<QuadCorners>& corners, Float4 color)
    {
        std::vector<ColorVertex> out;
        for (const QuadCorners& c : corners)
            appendQuad(out, c, color);
        return out;
    }
    Float4 caret() { return colorToSIMD(f.view().effectiveCaretColor()); }

    ViewFixture f{options()};
    ViewRendererHost host{f.view()};
    FakeGpuDevice device;
    FakeRasterizer rasterizer;
    RecordingLogSink log;
    std::unique_ptr<GlyphProvider> glyphs;
};

// With the cursor at column 3 (x 48): a bar is 4 pixels wide, an underline is 4 pixels high, and a
// block fills the 16 × 34 cell. Unfocused, both the bar and the block become the same hollow box,
// made of four rectangles with stroke 3.
TEST_F(CursorDrawDataTest, EachStyleFocusedAndUnfocused)
{
    const struct {
        const char* name;
        const char* decscusr;
        bool focused;
        std::vector<QuadCorners> rectangles;
    } cases[] = {
        {"steady bar", "\x1b[6 q", true, {{48, 646, 52, 680}}},
        {"blinking bar", "\x1b[5 q", true, {{48, 646, 52, 680}}},
        {"steady underline", "\x1b[4 q", true, {{48, 646, 64, 650}}},
        {"blinking underline", "\x1b[3 q", true, {{48, 646, 64, 650}}},
        {"steady block", "\x1b[2 q", true, {{48, 646, 64, 680}}},
        {"blinking block", "\x1b[1 q", true, {{48, 646, 64, 680}}},
        {"unfocused bar: hollow box of stroke 3", "\x1b[6 q", false,
         {{48, 646, 64, 649}, {48, 677, 64, 680}, {48, 649, 51, 677}, {61, 649, 64, 677}}},
        {"unfocused block", "\x1b[2 q", false,
         {{48, 646, 64, 649}, {48, 677, 64, 680}, {48, 649, 51, 677}, {61, 649, 64, 677}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so each one sets its style and moves to row 1, column 4
        // (index 3) again.
        f.feed(c.decscusr);
        f.feed("\x1b[1;4H");
        host.focused = c.focused;
        const CursorDrawData data = build();
        expectSameRecords(data.colorVertices, rects(c.rectangles, caret()), "colorVertices");
        // The cell is empty, so no glyph is repainted.
        EXPECT_TRUE(data.glyphVerticesGray.empty());
    }
}

TEST_F(CursorDrawDataTest, BlinkOffPhaseHidesOnlyAFocusedBlinkingCursor)
{
    f.feed("\x1b[1 q");
    // A focused blinking block in its off phase draws nothing.
    EXPECT_TRUE(build(false).colorVertices.empty());
    host.focused = false;
    // Unfocused, the hollow box is drawn even in the off phase: four quads of 6 vertices each, 24
    // in all.
    EXPECT_EQ(build(false).colorVertices.size(), 24u);
    host.focused = true;
    // A host that does not track focus counts as focused, so the off phase hides the cursor again.
    host.tracksFocus = false;
    EXPECT_TRUE(build(false).colorVertices.empty());
    f.feed("\x1b[2 q");
    // A steady block ignores the phase: one quad, 6 vertices.
    EXPECT_EQ(build(false).colorVertices.size(), 6u);
}

TEST_F(CursorDrawDataTest, NoCursorWhenHiddenOrOffTheDrawnRows)
{
    f.feed("\x1b[2 q");
    // The cursor is on row 0, which is outside the drawn rows 1 to 2.
    EXPECT_TRUE(build(true, 1, 2).colorVertices.empty());
    f.feed("\x1b[?25l");
    const CursorDrawData data = build();
    EXPECT_TRUE(data.colorVertices.empty() && data.glyphVerticesGray.empty()
                && data.glyphVerticesColor.empty());
}

// Waiting at the right margin to wrap, the cursor stands on the last column, over the letter
// written there, as xterm shows it; it drew nothing.
TEST_F(CursorDrawDataTest, ACursorWaitingToWrapStandsOnTheLastColumn)
{
    f.feed("\x1b[2 q0123456789");
    // After ten letters, x is 10, one past the last column index.
    ASSERT_EQ(f.terminal().buffer().x(), 10);
    const CursorDrawData data = build();
    // The block is drawn on column 9: 2 × 8 × 9 = 144 to 160.
    expectSameRecords(data.colorVertices, rects({{144, 646, 160, 680}}, caret()), "colorVertices");
    EXPECT_EQ(data.glyphVerticesGray.size(), 6u) << "the 9 under the block";
}

TEST_F(CursorDrawDataTest, BlockRepaintsTheGlyphInTheCaretTextColourCutToTheBlock)
{
    f.feed("\x1b[2 qA\x1b[1;1H");
    const CursorDrawData data = build();
    ASSERT_EQ(data.colorVertices.size(), 6u);
    const QRawFont& normal = f.view().fontSet().rawFont(FontStyle::normal);
    // This is the atlas entry of "A" at scale 2, the one the block's glyph quad must sample.
    const auto entry = *glyphs->glyphEntry(glyphs->scaledFontFor(normal, 2),
                                           normal.glyphIndexesForString(QStringLiteral("A"))[0]);
    // Baseline: 2 × (rowBottom 323 + ceil(3)); the bitmap (6 × 12 at bearing (1, -2)) fits.
    std::vector<GlyphVertex> expected;
    const float s = 1024;
    // x runs from the cell's 0 plus bearing 1 to 7 (6 wide). y runs from baseline 652 minus 2 to
    // 662 (12 high). The texture covers the entry's 6 × 12 region.
    appendQuad(expected, {1, 650, 7, 662},
               {float(entry.region.x) / s, float(entry.region.y) / s,
                float(entry.region.x + 6) / s, float(entry.region.y + 12) / s},
               colorToSIMD(f.view().effectiveCaretTextColor()));
    expectSameRecords(data.glyphVerticesGray, expected, "glyphVerticesGray");

    // A glyph reaching below the block is cut, its texture in proportion.
    rasterizer.height = 40;
    // The provider is made again so that "A" is rasterised afresh at the new height of 40.
    glyphs = GlyphProvider::create(device, rasterizer, log, 1024);
    const CursorDrawData tall = build();
    ASSERT_EQ(tall.glyphVerticesGray.size(), 6u);
    // Vertex 4 is the far corner. Uncut, the bitmap would reach 650 + 40 = 690, but it stops at
    // the block's edge, 680.
    EXPECT_FLOAT_EQ(tall.glyphVerticesGray[4].position.y, 680);
    // Only 30 of the 40 rows (650 to 680) are kept, so the texture coordinate stops 30 texels into
    // the entry rather than 40.
    EXPECT_NEAR(tall.glyphVerticesGray[4].texCoord.y, (1 + 30.0) / 1024, 1e-6);
}

TEST_F(CursorDrawDataTest, BlockOverAColourGlyphUsesTheColourAtlasUntinted)
{
    // The fake rasterizer reports the glyph of "E" as a colour glyph.
    rasterizer.colorGlyphs = {f.view().fontSet().rawFont(FontStyle::normal)
                                  .glyphIndexesForString(QStringLiteral("E"))[0]};
    f.feed("\x1b[2 qE\x1b[1;1H");
    const CursorDrawData data = build();
    ASSERT_EQ(data.glyphVerticesColor.size(), 6u);
    EXPECT_TRUE(data.glyphVerticesGray.empty());
    // A colour glyph keeps its own colours: the vertex colour is opaque white, not the caret text
    // colour.
    EXPECT_EQ(data.glyphVerticesColor[0].color, (Float4{1, 1, 1, 1}));
}

TEST_F(CursorDrawDataTest, BlockOverABlinkingCellInItsHiddenPhaseHasNoGlyph)
{
    f.feed("\x1b[2 q\x1b[5mA\x1b[1;1H");
    // This forces the hidden phase of blinking text.
    host.textBlinkVisibleOverride = false;
    const CursorDrawData data = build();
    EXPECT_EQ(data.colorVertices.size(), 6u);
    EXPECT_TRUE(data.glyphVerticesGray.empty());
}

// A program hides what it asks for (a password echoed as typed): the block over such a cell
// shows nothing of it.
TEST_F(CursorDrawDataTest, BlockOverAConcealedCellHasNoGlyph)
{
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"a letter", "\x1b[8mA"},
        {"a colour emoji", "\x1b[8m\xe2\x9a\xa1"},
        {"a powerline separator", "\x1b[8m\xee\x82\xb0"},
    };
    // U+26A1 is in the colour-glyph set, so the emoji case would take the colour path if it were
    // drawn.
    rasterizer.colorGlyphs = {0x26A1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting attributes, clearing, homing and setting the block before each case keeps the
        // previous case's conceal attribute and text from carrying over.
        f.feed("\x1b[m\x1b[2J\x1b[H\x1b[2 q");
        f.feed(c.bytes);
        f.feed("\x1b[1;1H");
        const CursorDrawData data = build();
        EXPECT_EQ(data.colorVertices.size(), 6u) << "the block";
        EXPECT_TRUE(data.glyphVerticesGray.empty());
        EXPECT_TRUE(data.glyphVerticesColor.empty());
    }
}

TEST_F(CursorDrawDataTest, BlockOverAPowerlineSeparatorShowsThePaintedShape)
{
    // The separator is painted as a shape without the rasterizer. Its quad fills the whole cell, 0
    // to 16 by 646 to 680, in the caret text colour.
    f.feed("\x1b[2 q\xee\x82\xb0\x1b[1;1H");
    const CursorDrawData data = build();
    ASSERT_EQ(data.glyphVerticesGray.size(), 6u);
    EXPECT_EQ(rasterizer.calls, 0);
    EXPECT_EQ(data.glyphVerticesGray[0].position, (Float2{0, 646}));
    EXPECT_EQ(data.glyphVerticesGray[4].position, (Float2{16, 680}));
    EXPECT_EQ(data.glyphVerticesGray[0].color, colorToSIMD(f.view().effectiveCaretTextColor()));
}

TEST_F(CursorDrawDataTest, WidthFollowsTheLineModeAndTheCell)
{
    // The line becomes double-width with the cursor on column index 3. The block set next keeps
    // that position.
    f.feed("\x1b[6 q\x1b#6\x1b[1;4H");
    f.feed("\x1b[2 q");
    CursorDrawData data = build();
    ASSERT_FALSE(data.colorVertices.empty());
    // Double-width line at column 3: x = 2 × 8 × 2 × 3, two cells wide.
    EXPECT_EQ(data.colorVertices[0].position, (Float2{96, 646}));
    EXPECT_EQ(data.colorVertices[4].position, (Float2{128, 680}));

    // A wide character: two cells; its second half (width 0): one cell.
    f.feed("\x1b#5\x1b[1;1H\xe4\xb8\xad\x1b[1;1H");
    data = build();
    // The block over the wide character spans two cells and ends at 32.
    EXPECT_EQ(data.colorVertices[4].position.x, 32);
    f.feed("\x1b[1;2H");
    data = build();
    // On the character's second half (column index 1), the block is one cell wide, from 16 to 32.
    EXPECT_EQ(data.colorVertices[0].position.x, 16);
    EXPECT_EQ(data.colorVertices[4].position.x, 32);
}

TEST_F(CursorDrawDataTest, ARowWithoutCellsDrawsABlankOneColumnCursor)
{
    f.feed("\x1b[2 q\x1b[1;4H");
    // Row 0 becomes a line with no cells, so the cursor at column index 3 lies beyond its end.
    f.terminal().buffer().lines().set(0, BufferLine::create(0));
    const CursorDrawData data = build();
    // The block still fills the full cell at 48 to 64, with nothing to repaint inside it.
    expectSameRecords(data.colorVertices, rects({{48, 646, 64, 680}}, caret()), "colorVertices");
    EXPECT_TRUE(data.glyphVerticesGray.empty());
    EXPECT_TRUE(data.glyphVerticesColor.empty());
}

// Under the block a cluster's glyphs keep their places in the cell, as the row draws them:
// the accent over its letter, not at the cell's left edge.
TEST_F(CursorDrawDataTest, GlyphsOfAClusterKeepTheirPlacesInTheCell)
{
    // The font composes "é" and has no place for the circumflex, which the cell's shaping
    // stacks over it.
    f.feed("\x1b[2 q\x1b[1;4He\xcc\x81\xcc\x82\x1b[1;4H");
    const CursorDrawData data = build();
    // These are the shaped glyphs and offsets that the row drawing uses for the same cell, so the
    // cursor must place its glyphs the same way.
    const std::vector<CellShaper::Glyph>& cell =
        f.view().shapedCell(QString::fromUtf8("e\xcc\x81\xcc\x82"), FontStyle::normal, 1);
    ASSERT_EQ(cell.size(), 2u);
    ASSERT_NE(cell[1].offset, cell[0].offset) << "the accent sits apart from its letter";
    // Cell at x = 2 × 8 × 3, baseline at 2 × (323 + 3); bitmaps at bearing (1, -2).
    ASSERT_EQ(data.glyphVerticesGray.size(), 12u);
    for (std::size_t i = 0; i < cell.size(); ++i) {
        SCOPED_TRACE(i);
        // x = the cell's left 48 + 2 × offset.x (scale) + bearing 1. y = baseline 652 − 2 ×
        // offset.y − bearing 2, because y increases the other way from the offset.
        EXPECT_NEAR(data.glyphVerticesGray[6 * i].position.x, 48 + 2 * cell[i].offset.x() + 1,
                    1e-3);
        EXPECT_NEAR(data.glyphVerticesGray[6 * i].position.y, 652 - 2 * cell[i].offset.y() - 2,
                    1e-3);
    }
}

} // namespace
} // namespace veldatron
