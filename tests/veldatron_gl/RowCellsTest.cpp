// What the GPU's row builder draws of cells that the raster view draws in a way of its own: the
// decorations of wide characters, which span their whole slot.

#include "FakeGpuDevice.h"
#include "GlyphFakes.h"
#include "RowDrawBuilder.h"
#include "ViewFixture.h"
#include "ViewRendererHost.h"

#include <gtest/gtest.h>

#include <cmath>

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
        glyphs = GlyphProvider::create(device, shaper, rasterizer, log, 1024);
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
    FakeShaper shaper;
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

} // namespace
} // namespace veldatron
