// A terminal view drawn by the GPU in a shown window at a scale override other than the
// window's: the frame is drawn at the override's scale and shown over the whole view, as the
// raster view draws the same screen. CTest runs these tests on a screen of one device pixel per
// pixel and again on one of two (QT_SCALE_FACTOR=2), so that each override is once above and
// once below the window's; VELDATRON_TEST_WINDOW_SCALE says which run this is (1 when unset),
// and the window must have that scale. Needs GL (Xvfb); skips without it.

#include "FrameComparison.h"
#include "HostedGpuFrames.h"

#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr int patience = 20000; // ms

// Rows of coloured blocks with text between them, the cursor hidden: most of the frame is
// flat colour, where a frame shown at the wrong size cannot agree.
std::string colourRows() {
    std::string out = "\x1b[?25l";
    for (int row = 0; row < 12; ++row) {
        for (int block = 0; block < 8; ++block) {
            out += "\x1b[4" + std::to_string((row + block) % 8) + "m  row " + std::to_string(row) +
                   " ";
        }
        out += "\x1b[m\r\n";
    }
    return out;
}

class GpuScaleOverride : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU_FRAMES();
        window = std::make_unique<QWidget>();
        view = fillWindow(*window, QSize(640, 400), 12);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view->setUseMetal(true);
        ASSERT_TRUE(view->isUsingMetalRenderer());
        view->feed(QString::fromStdString(colourRows()));
    }

    // The raster view's frame of the same screen at the window's scale.
    QImage rasterFrame() {
        const double scale = view->devicePixelRatioF();
        QImage image(view->size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        view->drawTerminalContents(QRectF(view->rect()), painter,
                                   view->terminal().buffer().yDisp());
        painter.end();
        image.setDevicePixelRatio(1);
        return image.convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<QWidget> window;
    TerminalView* view = nullptr;
};

TEST_F(GpuScaleOverride, TheFrameFillsTheViewAtEveryOverride) {
    const double windowScale = view->devicePixelRatioF();
    bool told = false;
    const int expectedScale = qEnvironmentVariableIntValue("VELDATRON_TEST_WINDOW_SCALE", &told);
    ASSERT_EQ(windowScale, double(told ? expectedScale : 1))
        << "the window is not at the scale this run tests";
    for (double override : {1.0, 2.0}) {
        SCOPED_TRACE("override " + std::to_string(override) + " on a window of scale " +
                     std::to_string(windowScale));
        view->setMetalScaleFactorOverride(override);
        const QImage gpu = settledGpuFrame(*view, patience);
        const QImage raster = rasterFrame();
        ASSERT_EQ(gpu.size(), raster.size());
        const QRect text(0, 0, int(view->scroller()->geometry().left() * windowScale),
                         raster.height());
        const Comparison result = compare(gpu, raster, 48, text);
        EXPECT_GT(result.compared, text.width() * text.height() / 2);
        // A frame drawn at another scale is resampled onto the view: glyph edges soften.
        EXPECT_LE(result.differing, result.compared / 50) << result.firstDifference;
    }
}

} // namespace
