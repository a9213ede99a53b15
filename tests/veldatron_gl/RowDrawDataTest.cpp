#include "FakeGpuDevice.h"
#include "GlyphFakes.h"
#include "ImageTextures.h"
#include "OutlineGlyphs.h"
#include "RecordMatchers.h"
#include "RowDrawBuilder.h"
#include "TextDecorations.h"
#include "ViewFixture.h"
#include "ViewRendererHost.h"

#include "BoxDrawingRenderer.h"
#include "KittyPlacementImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace veldatron {
namespace {

using testing::ViewFixture;

TerminalOptions tenByThree()
{
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = 10;
    options.rows = 3;
    return options;
}

class FixedImages : public IImageTextureSource {
public:
    std::shared_ptr<GpuTexture> texture(const std::shared_ptr<TerminalImage>& image,
                                        const KittyGraphicsState&, int) override
    {
        auto found = textures.find(image.get());
        return found == textures.end() ? nullptr : found->second;
    }
    std::shared_ptr<GpuTexture> kittyTexture(uint32_t imageId, const KittyGraphicsState&, QSize,
                                             int) override
    {
        auto found = kittyTextures.find(imageId);
        return found == kittyTextures.end() ? nullptr : found->second;
    }
    std::map<const TerminalImage*, std::shared_ptr<GpuTexture>> textures;
    std::map<uint32_t, std::shared_ptr<GpuTexture>> kittyTextures;
};

// A host whose row layout can be edited after the view built it (the view has no selection of
// its own to set).
class EditedHost : public ViewRendererHost {
public:
    using ViewRendererHost::ViewRendererHost;
    ViewLineInfo buildAttributedString(int row, const BufferLine& line, int cols) override
    {
        ViewLineInfo info = ViewRendererHost::buildAttributedString(row, line, cols);
        if (edit)
            edit(info);
        return info;
    }
    const std::vector<CellShaper::Glyph>& shapedCell(const QString& text, FontStyle style,
                                                     int columnWidth) const override
    {
        if (auto found = shaped.find(text); found != shaped.end())
            return found->second;
        return ViewRendererHost::shapedCell(text, style, columnWidth);
    }
    std::function<void(ViewLineInfo&)> edit;
    // Cells of these texts shaped as given rather than by the view.
    std::map<QString, std::vector<CellShaper::Glyph>> shaped;
};

// Row 0 of a 10 × 3 view, built with a rasteriser that draws every glyph as a 6 × 12 block
// with bearing (1, -2), so every record can be worked out by hand from the pinned font's metrics (checked first, in
// ThePinnedFontHasTheMetricsTheNumbersComeFrom): cells of 8 × 17 px, the baseline of row 0 at
// 2 × 17 + 4 = 38 px (y up), underlines 1 px thick, 0.28125 px below the baseline.
//
// The two wide characters' cells are shaped as real glyphs of that font, whose advances and ink
// its slot fit reads: "中" as "M" (advance 8.421875, ink 8 × 11: it fits) and "⚡" as "█" (advance
// 8.421875, ink 10 × 18 from (-1, -14): taller than the cell).
class RowDrawDataTest : public ::testing::Test {
protected:
    static constexpr quint32 glyphM = 48;
    static constexpr quint32 glyphFullBlock = 2527;
    // A size of the font whose full block is taller than a cell of its 14 pixels.
    static constexpr double largeSize = 16;

    void SetUp() override
    {
        rasterizer.colorGlyphs = {glyphFullBlock};
        shapeAs(QString::fromUtf8("\xe4\xb8\xad"), glyphM, QPointF(3.7890625, 0));
        shapeAs(QString::fromUtf8("\xe2\x9a\xa1"), glyphFullBlock, QPointF(3.5, -0.5), largeSize);
        glyphs = GlyphProvider::create(device, rasterizer, log, 1024);
        builder = std::make_unique<RowDrawBuilder>(host, *glyphs, &images);
        w = f.view().cellDimension().width();
        h = f.view().cellDimension().height();
        host.size = QSizeF(10 * w, 3 * h);
    }

    RowDrawData build(int row = 0)
    {
        return builder->buildRowDrawData(row, f.terminal().buffer(), 0, w, h, yOffset,
                                         host.size.width() * scale, scale, placements());
    }

    // The virtual placements of the terminal's store, as a frame of the normal screen sees them.
    VirtualPlacements placements()
    {
        return VirtualPlacements(f.terminal().kittyGraphicsState().placementsByKey, false);
    }
    // The records of the store become `records`.
    void place(const std::vector<KittyPlacementRecord>& records)
    {
        KittyGraphicsState& state = f.terminal().kittyGraphicsState();
        state.placementsByKey.clear();
        for (const KittyPlacementRecord& record : records)
            state.storeRecord(record);
    }

    // Row 0's band.
    double rowBottom() const { return 2 * h; }
    double baseline() const { return rowBottom() + yOffset; }
    const FontSet& fonts() { return f.view().fontSet(); }
    Float4 fg() { return colorToSIMD(f.view().effectiveNativeForegroundColor()); }
    Float4 bg() { return colorToSIMD(f.view().effectiveNativeBackgroundColor()); }
    Float4 ansi(int index) { return colorToSIMD(PlatformColor::make(f.terminal().ansiColors()[index])); }

    // A cell of `text` (one character) shaped as `glyph` of the normal font at `offset` from
    // the cell's pen position (y down), at `pixelSize` if given.
    void shapeAs(const QString& text, quint32 glyph, QPointF offset = {}, double pixelSize = 0)
    {
        QRawFont font = fonts().rawFont(FontStyle::normal);
        if (pixelSize > 0)
            font.setPixelSize(pixelSize);
        host.shaped[text] = {{font, glyph, offset}};
    }

    // The atlas entry of the glyph of character `index` of `runText` (a cell shaped as another
    // glyph by shapeAs gives that one).
    GlyphEntry entryOf(const QString& runText, int index, FontStyle style = FontStyle::normal)
    {
        const QString character = runText.mid(index, 1);
        if (auto shaped = host.shaped.find(character); shaped != host.shaped.end()) {
            const CellShaper::Glyph& glyph = shaped->second[0];
            return *glyphs->glyphEntry(glyphs->scaledFontFor(glyph.font, scale), glyph.index);
        }
        const QRawFont& font = fonts().rawFont(style);
        return *glyphs->glyphEntry(glyphs->scaledFontFor(font, scale),
                                   font.glyphIndexesForString(character).value(0));
    }
    // A glyph cell whose glyph origin is at (x, y) device pixels.
    TextCell glyphCell(const GlyphEntry& e, double x, double y, Float4 color, double fit = 1)
    {
        const float size = float(glyphs->atlas(e.atlasKind).size());
        return {{float(x + e.bearing.x() * fit), float(y + e.bearing.y() * fit)},
                {float(e.size.width() * fit), float(e.size.height() * fit)},
                {float(e.region.x) / size, float(e.region.y) / size},
                {float(e.region.width) / size, float(e.region.height) / size},
                color};
    }

    ViewFixture f{tenByThree()};
    EditedHost host{f.view()};
    FakeGpuDevice device;
    FakeRasterizer rasterizer;
    RecordingLogSink log;
    FixedImages images;
    std::unique_ptr<GlyphProvider> glyphs;
    std::unique_ptr<RowDrawBuilder> builder;
    double w = 0;
    double h = 0;
    double yOffset = 4;
    double scale = 1;
};

TEST_F(RowDrawDataTest, RowsBecomeRecords)
{
    struct Case {
        const char* name;
        const char* bytes;
        std::function<RowDrawData()> expected;
    };
    const QString pad8(8, QLatin1Char(' '));
    const double y0 = rowBottom() * scale;
    const Case cases[] = {
        {"blank row: no background, no glyph for spaces", "", [] { return RowDrawData{}; }},
        {"colours", "\x1b[31;42mAB",
         [&] {
             RowDrawData row;
             row.backgroundCells = {{{0, float(y0)}, {float(2 * w), float(h)}, ansi(2)}};
             row.glyphCellsGray = {glyphCell(entryOf("AB", 0), 0, baseline(), ansi(1)),
                                   glyphCell(entryOf("AB", 1), w, baseline(), ansi(1))};
             return row;
         }},
        {"inverse: background in the former foreground", "\x1b[7mA",
         [&] {
             RowDrawData row;
             row.backgroundCells = {{{0, float(y0)}, {float(w), float(h)}, fg()}};
             row.glyphCellsGray = {glyphCell(entryOf("A", 0), 0, baseline(), bg())};
             return row;
         }},
        // A wide cell's glyphs go where its shaping put them in the two-column slot (the
        // shaping centres and fits the cluster), not fitted once more.
        {"wide character: where its shaping put it in the slot", "\xe4\xb8\xad",
         [&] {
             RowDrawData row;
             row.glyphCellsGray = {glyphCell(entryOf(QString::fromUtf8("\xe4\xb8\xad"), 0),
                                             3.7890625, 38, fg())};
             return row;
         }},
        // Its 16 px glyph is taller than the 17 px cell: still drawn as shaped (0.5 px up),
        // unscaled.
        {"colour emoji: colour atlas, untinted, as shaped", "\xe2\x9a\xa1",
         [&] {
             RowDrawData row;
             row.glyphCellsColor = {glyphCell(entryOf(QString::fromUtf8("\xe2\x9a\xa1"), 0),
                                              3.5, 38 + 0.5, {1, 1, 1, 1})};
             return row;
         }},
        // Not the run's shaping, which puts the mark 10 px on, in the next cell: the glyphs the
        // raster view draws for the cell, at their offsets from its pen position.
        {"combining mark: drawn as the raster view shapes its cell", "e\xcc\x81",
         [&] {
             RowDrawData row;
             for (const CellShaper::Glyph& glyph :
                  f.view().shapedCell(QString::fromUtf8("e\xcc\x81"), FontStyle::normal, 1)) {
                 const auto entry =
                     glyphs->glyphEntry(glyphs->scaledFontFor(glyph.font, scale), glyph.index);
                 if (entry)
                     row.glyphCellsGray.push_back(glyphCell(*entry, glyph.offset.x(),
                                                            baseline() - glyph.offset.y(), fg()));
             }
             EXPECT_FALSE(row.glyphCellsGray.empty());
             return row;
         }},
        {"single underline: one cell wide under each glyph", "\x1b[4mA",
         [&] {
             RowDrawData row;
             row.glyphCellsGray = {glyphCell(entryOf("A", 0), 0, baseline(), fg())};
             // 1 px centred 0.28125 px below the baseline at 38: from 37.21875 up, a cell wide.
             row.decorationCells = {{{0, 37.21875f}, {8, 1}, fg()}};
             return row;
         }},
        {"box drawing: a painted cell from the grayscale atlas", "\xe2\x94\x80",
         [&] {
             const int cw = std::max(int(std::lround(w)), 1);
             const int ch = std::max(int(std::lround(h)), 1);
             const int thickness = BoxDrawingRenderer::baseThicknessPx(
                 1, fonts().rawFont(FontStyle::normal).lineThickness());
             const auto entry = *glyphs->customGlyphEntry(0x2500, cw, ch, 1, thickness, false);
             RowDrawData row;
             row.glyphCellsGray = {{{0, float(std::round(y0))},
                                    {float(cw), float(ch)},
                                    {float(entry.region.x) / 1024, float(entry.region.y) / 1024},
                                    {float(cw) / 1024, float(ch) / 1024},
                                    fg()}};
             return row;
         }},
        {"powerline separator at column 3: glyph and a seam strip left of its cell",
         "abc\xee\x82\xb0",
         [&] {
             const int cw = std::max(int(std::lround(w)), 1);
             const int ch = std::max(int(std::lround(h)), 1);
             const auto entry = *glyphs->customGlyphEntry(0xE0B0, cw, ch, 1, 0, true);
             const QString text = QStringLiteral("abc ") + QString(6, QLatin1Char(' '));
             RowDrawData row;
             row.glyphCellsGray = {
                 {{float(3 * cw), float(std::round(y0))},
                  {float(cw), float(ch)},
                  {float(entry.region.x) / 1024, float(entry.region.y) / 1024},
                  {float(cw) / 1024, float(ch) / 1024},
                  fg()},
                 glyphCell(entryOf(text, 0), 0, baseline(), fg()),
                 glyphCell(entryOf(text, 1), w, baseline(), fg()),
                 glyphCell(entryOf(text, 2), 2 * w, baseline(), fg())};
             row.powerlineJoinCells = {
                 {{float(3 * cw - 1), float(std::round(y0))}, {1, float(ch)}, fg()}};
             return row;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.feed("\x1b[m\x1b[2J\x1b[H");
        f.feed(c.bytes);
        const RowDrawData actual = build();
        expectSameRow(actual, c.expected());
    }
}

TEST_F(RowDrawDataTest, EveryUnderlineStyleGivesItsPattern)
{
    // Bars 1 px thick centred at 37.71875 (0.28125 px below the baseline at 38) across the
    // 8 px cell: dots 1 px every 3 px, dashes 2 px every 4 px, the curl 1 px steps on a sine
    // of amplitude 1 and wavelength 4, the second bar of a double underline 1 px below the
    // first's thickness.
    const auto bars = [&](std::vector<std::pair<float, float>> xAndLength,
                          std::vector<float> tops) {
        std::vector<ColorCell> out;
        for (std::size_t i = 0; i < xAndLength.size(); ++i) {
            out.push_back({{xAndLength[i].first, tops[i]}, {xAndLength[i].second, 1}, fg()});
        }
        return out;
    };
    const float top = 37.21875f;
    const struct {
        const char* sgr;
        std::vector<ColorCell> expected;
    } cases[] = {
        {"4", bars({{0, 8}}, {top})},
        {"4:2", bars({{0, 8}, {0, 8}}, {top, top - 2})},
        {"4:3", bars({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}},
                     {top, top + 1, top, top - 1, top, top + 1, top, top - 1})},
        {"4:4", bars({{0, 1}, {3, 1}, {6, 1}}, {top, top, top})},
        {"4:5", bars({{0, 2}, {4, 2}}, {top, top})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sgr);
        f.feed("\x1b[m\x1b[2J\x1b[H");
        f.feed(std::string("\x1b[") + c.sgr + "mA");
        expectSameRecords(build().decorationCells, c.expected, "decorationCells");
    }
}

TEST_F(RowDrawDataTest, StrikeThroughSitsHalfwayUpTheXHeight)
{
    f.feed("\x1b[9mA");
    // x-height 8, 1 px thick: centred (8 + 1) / 2 = 4.5 px above the baseline at 38.
    expectSameRecords(build().decorationCells, {{{0, 42}, {8, 1}, fg()}}, "decorationCells");
}

// The premises of the numbers worked out by hand in these tests.
TEST_F(RowDrawDataTest, ThePinnedFontHasTheMetricsTheNumbersComeFrom)
{
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 17);
    EXPECT_EQ(baseline(), 38);
    const QRawFont& normal = fonts().rawFont(FontStyle::normal);
    EXPECT_EQ(normal.lineThickness(), 1);
    EXPECT_EQ(normal.underlinePosition(), 0.28125);
    EXPECT_EQ(normal.xHeight(), 8);
    EXPECT_EQ(normal.glyphIndexesForString(QStringLiteral("M")).value(0), glyphM);
    EXPECT_EQ(normal.glyphIndexesForString(QString::fromUtf8("\xe2\x96\x88")).value(0),
              glyphFullBlock);
    for (quint32 glyph : {glyphM, glyphFullBlock}) {
        EXPECT_EQ(normal.advancesForGlyphIndexes(QList<quint32>{glyph}).value(0).x(), 8.421875);
    }
    EXPECT_EQ(normal.boundingRect(glyphM), QRectF(0, -11, 8, 11));
    EXPECT_EQ(normal.boundingRect(glyphFullBlock), QRectF(-1, -14, 10, 18));
    QRawFont large = normal;
    large.setPixelSize(largeSize);
    EXPECT_EQ(large.advancesForGlyphIndexes(QList<quint32>{glyphFullBlock}).value(0).x(), 9.625);
    EXPECT_EQ(outlineBounds(large, glyphFullBlock),
              QRectF(-0.15625, -15.015625, 9.953125, 19.015625));
}

TEST_F(RowDrawDataTest, SelectionWinsOverTheBackgroundUnlessItIsTheDefaultBackground)
{
    f.feed("\x1b[42mAB");
    const PlatformColor selection(0.2, 0.4, 0.6, 1);
    host.edit = [&](ViewLineInfo& info) {
        AttributedText edited;
        for (const auto& run : info.segments[0].attributedString.runs()) {
            RunAttributes attributes = *run.attributes;
            attributes.selectionBackground = selection;
            edited.append(info.segments[0].attributedString.string().mid(run.start, run.length),
                          std::make_shared<const RunAttributes>(attributes));
        }
        info.segments[0].attributedString = edited;
    };
    auto row = build();
    // Every run of the row is selected: the whole row is one colour.
    ASSERT_EQ(row.backgroundCells.size(), 2u);
    EXPECT_EQ(row.backgroundCells[0].color, colorToSIMD(selection));
    EXPECT_EQ(row.backgroundCells[1].position.x, float(2 * w));

    const PlatformColor defaultBackground = f.view().effectiveNativeBackgroundColor();
    host.edit = [&](ViewLineInfo& info) {
        AttributedText edited;
        for (const auto& run : info.segments[0].attributedString.runs()) {
            RunAttributes attributes = *run.attributes;
            attributes.selectionBackground = defaultBackground;
            edited.append(info.segments[0].attributedString.string().mid(run.start, run.length),
                          std::make_shared<const RunAttributes>(attributes));
        }
        info.segments[0].attributedString = edited;
    };
    EXPECT_TRUE(build().backgroundCells.empty());
}

TEST_F(RowDrawDataTest, DoubleHeightTopRowIsStretchedAboutItsTopAndClippedToItsBand)
{
    scale = 2;
    f.feed("\x1b#3A");
    auto row = build();
    ASSERT_EQ(row.glyphCellsGray.size(), 1u);
    const TextCell& cell = row.glyphCellsGray[0];
    const double top = 2 * 3 * h;
    const double bottom = 2 * rowBottom();
    // Glyph origin at 2 × baseline, x doubled, y doubled about the top edge.
    const double glyphY0 = top + 2 * (2 * baseline() - 2 - top);
    EXPECT_FLOAT_EQ(cell.position.x, 2 * (0 + 1));
    EXPECT_FLOAT_EQ(cell.size.x, 12);
    EXPECT_NEAR(cell.position.y, std::max(glyphY0, bottom), 1e-3);
    EXPECT_LE(cell.position.y + cell.size.y, top + 1e-3);
    // The part below the band is cut away with its texture.
    if (glyphY0 < bottom) {
        EXPECT_LT(cell.size.y, 24);
        EXPECT_GT(cell.texOrigin.y, 0);
    }
}

TEST_F(RowDrawDataTest, ImageSlicesAreSortedByZAndIdAndHangFromTheRowTop)
{
    auto make = [&](bool kitty, int64_t z, uint32_t id, int col) {
        auto image = std::make_shared<KittyPlacementImage>(20, 10, col);
        image->kittyIsKitty = kitty;
        image->kittyZIndex = z;
        image->kittyImageId = id;
        images.textures[image.get()] = device.makeTexture(GpuPixelFormat::rgba8, 20, 10);
        return image;
    };
    auto overLate = make(true, 0, 7, 0);
    auto under = make(true, -1, 3, 1);
    auto overEarly = make(true, 0, 2, 2);
    auto sixel = make(false, 0, 0, 3);
    auto noTexture = make(true, 5, 1, 0);
    images.textures.erase(noTexture.get());
    overLate->kittyPixelOffsetX = 4;
    overLate->kittyPixelOffsetY = 6;
    host.backing = 2;
    f.terminal().buffer().lines()[0].setImages(
        BufferLine::Images{overLate, under, overEarly, sixel, noTexture});

    auto row = build();
    ASSERT_EQ(row.underImageDraws.size(), 1u);
    ASSERT_EQ(row.overImageDraws.size(), 2u);
    ASSERT_EQ(row.otherImageDraws.size(), 1u);
    EXPECT_EQ(row.underImageDraws[0].texture, images.textures[under.get()]);
    EXPECT_EQ(row.overImageDraws[0].texture, images.textures[overEarly.get()]);
    EXPECT_EQ(row.overImageDraws[1].texture, images.textures[overLate.get()]);

    // The offset moves the picture right and down (device pixels over the backing scale).
    const double top = 3 * h;
    std::vector<GlyphVertex> expected;
    appendQuad(expected, {2, float(top - 10 - 3), 22, float(top - 3)}, {0, 0, 1, 1}, {1, 1, 1, 1});
    expectSameRecords(row.overImageDraws[1].vertices, expected, "offset kitty image");
    expected.clear();
    appendQuad(expected, {float(3 * w), float(top - 10), float(3 * w + 20), float(top)},
               {0, 0, 1, 1}, {1, 1, 1, 1});
    expectSameRecords(row.otherImageDraws[0].vertices, expected, "sixel slice");
}

// Image 9 shown through a 2 x 2 grid of placeholder cells in columns 1-2 of rows 0-1.
class PlaceholderDrawDataTest : public RowDrawDataTest {
protected:
    void SetUp() override
    {
        RowDrawDataTest::SetUp();
        // Ten times as wide as tall: fitted to the grid's width, centred on the rows' border.
        images.kittyTextures[9] = device.makeTexture(GpuPixelFormat::rgba8, 100, 10);
        host.edit = [this](ViewLineInfo& info) {
            for (int64_t col : {1, 2})
                info.kittyPlaceholders.push_back(
                    {currentRow, col, 9, cellPlacementId, currentRow, col - 1, 0});
        };
    }

    KittyPlacementRecord grid(uint32_t placementId, int64_t cols = 2, int64_t rows = 2)
    {
        KittyPlacementRecord record;
        record.imageId = 9;
        record.placementId = placementId;
        record.cols = cols;
        record.rows = rows;
        record.isVirtual = true;
        return record;
    }

    // Each cell's piece: its quad in points and its texture rectangle, left to right.
    std::vector<ImageDraw> pieces(const std::vector<std::pair<QuadCorners, QuadCorners>>& quads)
    {
        std::vector<ImageDraw> draws;
        for (const auto& [rect, tex] : quads) {
            ImageDraw draw{images.kittyTextures[9], {}};
            appendQuad(draw.vertices, rect, tex, {1, 1, 1, 1});
            draws.push_back(std::move(draw));
        }
        return draws;
    }

    RowDrawData buildRow(int row)
    {
        currentRow = row;
        return build(row);
    }

    int64_t currentRow = 0;
    uint32_t cellPlacementId = 0;
};

TEST_F(PlaceholderDrawDataTest, EachCellDrawsItsOwnPieceOfTheFittedPicture)
{
    place({grid(5)});
    const float fitHalf = float(2 * w / 10 / 2);
    const float mid = float(2 * h);
    // The picture's upper half lies in the upper row; t counts from its bottom edge.
    expectSameImageDraws(buildRow(0).placeholderImageDraws,
                         pieces({{{float(w), mid, float(2 * w), mid + fitHalf}, {0, 0.5f, 0.5f, 1}},
                                 {{float(2 * w), mid, float(3 * w), mid + fitHalf},
                                  {0.5f, 0.5f, 1, 1}}}),
                         "upper row");
    expectSameImageDraws(buildRow(1).placeholderImageDraws,
                         pieces({{{float(w), mid - fitHalf, float(2 * w), mid}, {0, 0, 0.5f, 0.5f}},
                                 {{float(2 * w), mid - fitHalf, float(3 * w), mid},
                                  {0.5f, 0, 1, 0.5f}}}),
                         "lower row");
}

TEST_F(PlaceholderDrawDataTest, PixelOffsetsMoveThePictureRightAndDown)
{
    KittyPlacementRecord record = grid(5);
    record.pixelOffsetX = 4;
    record.pixelOffsetY = 6;
    place({record});
    host.backing = 2;
    // 2 points right and 3 points down: the thin picture now lies inside the lower row only,
    // and its right 2 points fall into column 3, which holds no placeholder cell.
    const float fitHalf = float(2 * w / 10 / 2);
    const float mid = float(2 * h - 3);
    const float split = float((w - 2) / (2 * w));
    EXPECT_TRUE(buildRow(0).placeholderImageDraws.empty());
    expectSameImageDraws(
        buildRow(1).placeholderImageDraws,
        pieces({{{float(w + 2), mid - fitHalf, float(2 * w), mid + fitHalf}, {0, 0, split, 1}},
                {{float(2 * w), mid - fitHalf, float(3 * w), mid + fitHalf},
                 {split, 0, float((2 * w - 2) / (2 * w)), 1}}}),
        "offset grid");
}

TEST_F(PlaceholderDrawDataTest, CellsTakeTheFirstVirtualPlacementThatHasTheirPart)
{
    struct Case {
        const char* name;
        uint32_t cellPlacementId;
        std::vector<KittyPlacementRecord> records;
        bool texture;
        std::size_t pieces;
    };
    const Case cases[] = {
        {"placement id 0 skips a grid too small for the cell", 0, {grid(3, 1, 1), grid(5)}, true, 2},
        {"a placement id picks its own placement", 5, {grid(3), grid(5)}, true, 2},
        {"no placement with that id", 4, {grid(3), grid(5)}, true, 0},
        {"an empty grid", 0, {grid(3, 0, 2)}, true, 0},
        {"no placement of the image", 0, {}, true, 0},
        {"no texture", 0, {grid(5)}, false, 0},
    };
    const auto texture = images.kittyTextures[9];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cellPlacementId = c.cellPlacementId;
        place(c.records);
        if (c.texture)
            images.kittyTextures[9] = texture;
        else
            images.kittyTextures.erase(9);
        EXPECT_EQ(buildRow(0).placeholderImageDraws.size(), c.pieces);
    }
}

// The renderer's own textures: a large picture is made a texture at the size of the grid on the
// screen.
TEST_F(PlaceholderDrawDataTest, ThePictureIsMadeATextureAtTheSizeItIsShown)
{
    ImageTextures textures(device, &f.view().kittyPictures());
    RowDrawBuilder rows(host, *glyphs, &textures);
    f.terminal().kittyGraphicsState().imagesById[9] = {
        KittyGraphicsPayload::rgba({400, 40, std::vector<uint8_t>(400 * 40 * 4, 200)}), 0, 0};
    place({grid(5)});
    for (const double backing : {1.0, 2.0}) {
        SCOPED_TRACE(backing);
        scale = backing;
        currentRow = 0;
        const auto build = [&] {
            return rows.buildRowDrawData(0, f.terminal().buffer(), 0, w, h, yOffset,
                                         host.size.width() * scale, scale, placements());
        };
        EXPECT_TRUE(build().placeholderImageDraws.empty()) << "decoded in the background";
        ASSERT_TRUE(f.finishPictureDecodes());
        const RowDrawData row = build();
        ASSERT_EQ(row.placeholderImageDraws.size(), 2u);
        const std::shared_ptr<GpuTexture>& texture = row.placeholderImageDraws[0].texture;
        EXPECT_LE(texture->width(), std::ceil(2 * w * scale));
        EXPECT_LE(texture->height(), std::ceil(2 * h * scale));
        EXPECT_EQ(row.placeholderImageDraws[1].texture, texture) << "one texture for both cells";
    }
}

TEST_F(RowDrawDataTest, RowsOutsideTheBufferAreEmpty)
{
    f.feed("\x1b[42mAB");
    for (int row : {-1, 100000}) {
        RowDrawData data = build(row);
        EXPECT_TRUE(data.backgroundCells.empty() && data.glyphCellsGray.empty()) << row;
    }
}

TEST(TextDecorations, PatternsFollowThicknessAndScale)
{
    RowTransform single;
    auto bars = [&](UnderlineStyle style, double th, double p) {
        std::vector<ColorCell> out;
        appendUnderlineSegments(0, 16, 10, th, {1, 1, 1, 1}, style, p, single, out);
        return out;
    };
    // Curly at 1 px and scale 2: bars 2 px long on a sine of amplitude 2 and wavelength 8.
    auto curly = bars(UnderlineStyle::curly, 1, 2);
    ASSERT_EQ(curly.size(), 8u);
    EXPECT_FLOAT_EQ(curly[0].size.x, 2);
    EXPECT_FLOAT_EQ(curly[0].position.y, 9.5f);
    EXPECT_FLOAT_EQ(curly[1].position.y + 0.5f, 10 + 2 * std::sin(2 * M_PI * 2 / 8));
    EXPECT_FLOAT_EQ(curly[2].position.y, 9.5f);
    // Dotted at scale 1, 1 px: dots of 1 px every 3 px; dashed: 2 px every 4 px.
    auto dotted = bars(UnderlineStyle::dotted, 1, 1);
    ASSERT_EQ(dotted.size(), 6u);
    EXPECT_FLOAT_EQ(dotted[1].position.x, 3);
    EXPECT_FLOAT_EQ(dotted[1].size.x, 1);
    auto dashed = bars(UnderlineStyle::dashed, 1, 1);
    ASSERT_EQ(dashed.size(), 4u);
    EXPECT_FLOAT_EQ(dashed[1].position.x, 4);
    EXPECT_FLOAT_EQ(dashed[1].size.x, 2);
    EXPECT_TRUE(bars(UnderlineStyle::none, 1, 1).empty());
    // A zero thickness and pattern scale would never advance: nothing instead of a hang.
    EXPECT_TRUE(bars(UnderlineStyle::dotted, 0, 0).empty());
    EXPECT_TRUE(bars(UnderlineStyle::curly, 0, 0).empty());
}

TEST(TextDecorations, StretchedAndClippedWithTheRow)
{
    RowTransform top;
    top.renderMode = BufferLine::RenderLineMode::doubledTop;
    top.pivotY = 40;
    top.clip = ClipRect{{0, 20}, {100, 40}};
    std::vector<ColorCell> out;
    appendUnderlineSegments(2, 10, 30, 2, {1, 1, 1, 1}, UnderlineStyle::single, 1, top, out);
    ASSERT_EQ(out.size(), 1u);
    // 29...31 doubled about 40 is 18...22; the band keeps 20...22.
    EXPECT_EQ(out[0].position, (Float2{4, 20}));
    EXPECT_EQ(out[0].size, (Float2{16, 2}));
    out.clear();
    // Stretched below the band: dropped.
    appendUnderlineSegments(2, 10, 22, 2, {1, 1, 1, 1}, UnderlineStyle::single, 1, top, out);
    EXPECT_TRUE(out.empty());
}

TEST(TextDecorations, TheTerminalStyleWinsOverTheUnderlineBits)
{
    const struct {
        std::optional<int> custom;
        std::optional<int> bits;
        UnderlineStyle expected;
    } cases[] = {
        {5, UnderlineBits::single, UnderlineStyle::dashed},
        {3, UnderlineBits::single, UnderlineStyle::curly},
        {9, UnderlineBits::double_, UnderlineStyle::double_},
        {std::nullopt, UnderlineBits::double_, UnderlineStyle::double_},
        {std::nullopt, UnderlineBits::single | UnderlineBits::patternDot, UnderlineStyle::dotted},
        {std::nullopt, UnderlineBits::single | UnderlineBits::patternDashDot,
         UnderlineStyle::dotted},
        {std::nullopt, UnderlineBits::single | UnderlineBits::patternDash, UnderlineStyle::dashed},
        {std::nullopt, UnderlineBits::single, UnderlineStyle::single},
        {std::nullopt, 0, UnderlineStyle::none},
        {std::nullopt, std::nullopt, UnderlineStyle::none},
    };
    for (const auto& c : cases) {
        RunAttributes attributes;
        attributes.veldatronUnderlineStyle = c.custom;
        attributes.underlineStyle = c.bits;
        EXPECT_EQ(resolveUnderlineStyle(attributes), c.expected)
            << c.custom.value_or(-1) << " " << c.bits.value_or(-1);
    }
}

} // namespace
} // namespace veldatron
