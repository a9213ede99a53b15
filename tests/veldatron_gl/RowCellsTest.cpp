// What the GPU's row builder draws of cells that the raster view draws in a way of its own: the
// decorations of wide characters, which span their whole slot, concealed cells, which show only
// their background, and emoji sequences, which are one picture.

#include "CellShaper.h"
#include "ClusterCases.h"
#include "FakeGpuDevice.h"
#include "GlyphFakes.h"
#include "PngDecodes.h"
#include "QtGlyphRasterizer.h"
#include "RowDrawBuilder.h"
#include "ViewFixture.h"
#include "ViewRendererHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <tuple>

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

// Row 0 of a 10 x 3 view, built with a shaper of one glyph per UTF-16 unit and a rasteriser of
// blocks (the glyphs' looks do not matter here).
class RowCells : public ::testing::Test {
protected:
    void SetUp() override
    {
        glyphs = GlyphProvider::create(device, rasterizer, log, 1024);
        builder = std::make_unique<RowDrawBuilder>(host, *glyphs);
        w = f.view().cellDimension().width();
        h = f.view().cellDimension().height();
        host.size = QSizeF(10 * w, 3 * h);
    }

    RowDrawData build(double scale)
    {
        return builder->buildRowDrawData(0, f.terminal().buffer(), 0, w, h, 4,
                                         host.size.width() * scale, scale, {});
    }

    ViewFixture f{tenByThree()};
    ViewRendererHost host{f.view()};
    FakeGpuDevice device;
    FakeRasterizer rasterizer;
    RecordingLogSink log;
    std::unique_ptr<GlyphProvider> glyphs;
    std::unique_ptr<RowDrawBuilder> builder;
    double w = 0;
    double h = 0;
};

// Underlined CJK text must read as one line, as the raster view draws it: each bar runs from the
// character's first column across both of its cells.
TEST_F(RowCells, DecorationsOfAWideCharacterSpanItsTwoCells)
{
    const struct {
        const char* name;
        const char* sgr;
        std::size_t bars;
    } cases[] = {
        {"single underline", "4", 1},
        {"double underline", "4:2", 2},
        {"strike-through", "9", 1},
    };
    for (const auto& c : cases) {
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            f.feed("\x1b[m\x1b[2J\x1b[Hab\x1b[");
            f.feed(c.sgr);
            f.feed("m\xe4\xb8\xad\x1b[m"); // U+4E2D in columns 2 and 3
            const RowDrawData row = build(scale);
            ASSERT_EQ(row.decorationCells.size(), c.bars);
            for (const ColorCell& bar : row.decorationCells) {
                EXPECT_FLOAT_EQ(bar.position.x, float(scale * 2 * w));
                EXPECT_FLOAT_EQ(bar.size.x, float(scale * std::ceil(2 * w)));
            }
        }
    }
}

// Concealed text (SGR 8) is a secret the program chose not to show: its cells are blank in their
// background, whatever else their attribute holds; the selection highlight still shows.
TEST_F(RowCells, ConcealedCellsShowOnlyTheirBackground)
{
    const Float4 red = colorToSIMD(PlatformColor::make(f.terminal().ansiColors()[1]));
    const Float4 selection = colorToSIMD(f.view().selectedTextBackgroundColor());
    const struct {
        const char* name;
        const char* bytes;
        bool selectAll;
        std::optional<Float4> background;
    } cases[] = {
        {"letters on a red background", "\x1b[8;41mpass\x1b[m", false, red},
        {"underlined and struck through", "\x1b[8;4;9mpass\x1b[m", false, std::nullopt},
        {"wide, box drawing, block and powerline",
         "\x1b[8m\xe4\xb8\xad\xe2\x94\x80\xe2\x96\x88\xee\x82\xb0\x1b[m", false, std::nullopt},
        {"a colour emoji", "\x1b[8m\xe2\x9a\xa1\x1b[m", false, std::nullopt},
        {"selected", "\x1b[8mpass\x1b[m", true, selection},
    };
    rasterizer.colorGlyphs = {0x26A1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.view().selectNone();
        f.feed("\x1b[m\x1b[2J\x1b[H");
        f.feed(c.bytes);
        if (c.selectAll)
            f.view().selectAll();
        const RowDrawData row = build(1);
        EXPECT_TRUE(row.glyphCellsGray.empty());
        EXPECT_TRUE(row.glyphCellsColor.empty());
        EXPECT_TRUE(row.decorationCells.empty());
        EXPECT_TRUE(row.powerlineJoinCells.empty());
        if (c.background) {
            ASSERT_FALSE(row.backgroundCells.empty());
            EXPECT_EQ(row.backgroundCells[0].color, *c.background);
        } else {
            EXPECT_TRUE(row.backgroundCells.empty());
        }
    }
}

} // namespace

// Row 0 built with the glyphs Qt rasterises, colour emoji among them.
class RowPictures : public RowCells {
protected:
    void SetUp() override
    {
        RowCells::SetUp();
        ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
            << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
        provider = GlyphProvider::create(device, colours, log, 1024);
        ASSERT_TRUE(provider);
        pictures = std::make_unique<RowDrawBuilder>(host, *provider);
    }

    RowDrawData buildPictures(double scale)
    {
        return pictures->buildRowDrawData(0, f.terminal().buffer(), 0, w, h, 4,
                                          host.size.width() * scale, scale, {});
    }

    QtGlyphRasterizer colours;
    std::unique_ptr<GlyphProvider> provider;
    std::unique_ptr<RowDrawBuilder> pictures;
};

// An emoji sequence the core stores as one cluster is one colour glyph inside its slot, whatever
// the run's shaping made of it (the rainbow flag was a white flag and a rainbow, the victory
// hand with a skin tone a text glyph and a brown square).
TEST_F(RowPictures, AnEmojiSequenceIsOneColourGlyphInItsSlot)
{
    for (const testing::ClusterCase& c : testing::clusterCases) {
        if (!c.emoji)
            continue;
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
            f.feed("\x1b[m\x1b[2J\x1b[H");
            f.feed(c.text);
            const int end = f.terminal().buffer().x();
            const RowDrawData row = buildPictures(scale);
            EXPECT_TRUE(row.glyphCellsGray.empty());
            ASSERT_EQ(row.glyphCellsColor.size(), 1u);
            const TextCell& glyph = row.glyphCellsColor[0];
            EXPECT_GE(glyph.position.x, -1);
            EXPECT_LE(glyph.position.x + glyph.size.x, scale * end * w + 1);
        }
    }
}

// A row of emoji never seen together costs the glyphs it needs, not a decoding of each emoji's
// picture: the shaping of a whole row decoded the picture of every colour glyph in it to learn
// its advance, for every new row.
TEST_F(RowPictures, NewRowsOfEmojiAlreadyDrawnDecodeNoPicture)
{
    const char* const emoji[] = {"\U0001F600", "\U0001F680", "\U0001F431", "\u26A1",
                                 "\U0001F34E"};
    const auto buildRow = [&](const std::string& text) {
        f.feed("\x1b[m\x1b[2J\x1b[H" + text);
        return buildPictures(1);
    };
    buildRow(std::string(emoji[0]) + emoji[1] + emoji[2] + emoji[3] + emoji[4]);
    std::mt19937 random(3);
    for (int row = 0; row < 20; ++row) {
        std::string text;
        for (int i = 0; i < 5; ++i)
            text += emoji[random() % 5];
        SCOPED_TRACE(text);
        const std::size_t before = testing::pngDecodes();
        EXPECT_EQ(buildRow(text).glyphCellsColor.size(), 5u);
        EXPECT_EQ(testing::pngDecodes() - before, 0u);
    }
}

// Clusters never seen before, made of glyphs already drawn, cost the GPU no rasterisation: its
// atlas holds glyphs, not clusters, so each glyph of a font at a size is rasterised once, however
// many clusters it turns up in. Only a glyph not yet seen costs one (a letter and its first mark
// may become one precomposed glyph). Each kind has 26 bases and marks from U+0300 on.
TEST_F(RowPictures, EachGlyphOfNewClustersIsRasterisedOnce)
{
    struct Counting : IGlyphRasterizer {
        std::optional<GlyphBitmap> rasterize(const QRawFont& font, quint32 glyph) override
        {
            ++times[{font.familyName(), font.styleName(), font.pixelSize(), glyph}];
            return qt.rasterize(font, glyph);
        }
        void setFontSmoothing(bool smoothing) override { qt.setFontSmoothing(smoothing); }
        QtGlyphRasterizer qt;
        std::map<std::tuple<QString, QString, double, quint32>, int> times;
    };
    const struct {
        const char* name;
        char32_t firstBase;
        char32_t baseStep;
        int minMarks;
        int maxMarks;
    } kinds[] = {
        {"ideographs with one or two marks", 0x4E00, 7, 1, 2},
        {"letters with several marks", U'a', 1, 3, 8},
        {"emoji with many marks", 0x1F600, 1, 10, 30},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Counting counting;
        const auto counted = GlyphProvider::create(device, counting, log, 1024);
        ASSERT_TRUE(counted);
        RowDrawBuilder rows(host, *counted);
        std::mt19937 random(79);
        for (int row = 0; row < 100; ++row) {
            std::u32string text;
            for (int cell = 0; cell < 5; ++cell) {
                text += char32_t(kind.firstBase + kind.baseStep * (random() % 26));
                const int marks =
                    kind.minMarks + int(random() % (kind.maxMarks - kind.minMarks + 1));
                for (int i = 0; i < marks; ++i)
                    text += char32_t(0x0300 + random() % 0x40);
            }
            f.feed("\x1b[m\x1b[2J\x1b[H" + QString::fromStdU32String(text).toStdString());
            const RowDrawData drawn = rows.buildRowDrawData(0, f.terminal().buffer(), 0, w, h, 4,
                                                            host.size.width(), 1, {});
            ASSERT_FALSE(drawn.glyphCellsGray.empty() && drawn.glyphCellsColor.empty());
        }
        ASSERT_FALSE(counting.times.empty());
        for (const auto& [glyph, times] : counting.times) {
            EXPECT_EQ(times, 1) << std::get<0>(glyph).toStdString() << " glyph "
                                << std::get<3>(glyph);
        }
        f.view().cellShaper().clear();
    }
}

} // namespace veldatron
