// A terminal view drawn by the GPU in a shown window under output whose glyphs take the
// processor long to prepare: every frame is slow, yet the GPU did nothing wrong, so the view
// keeps its GPU renderer. Needs GL (Xvfb); skips without a display.

#include "HeavyScreens.h"
#include "HostedGpuFrames.h"
#include "UnicodeUtil.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr int patience = 60000; // ms

TEST(GpuHeavyOutput, ThirtyScreensOfRandomEmojiKeepTheGpuRendererHealthy) {
    REQUIRE_GPU_FRAMES();
    auto window = std::make_unique<QWidget>();
    auto* view = fillWindow(*window, QSize(1300, 760), 7);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    view->setUseMetal(true);
    ASSERT_TRUE(view->isUsingMetalRenderer());
    ASSERT_GE(view->terminal().cols(), 200);
    ASSERT_GE(view->terminal().rows(), 60);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->metalRendererStatus().state == MetalRendererStatus::State::healthy; },
        patience));
    std::vector<MetalRendererStatus::State> states;
    QObject::connect(view, &TerminalView::metalRendererStatusChanged,
                     [&](const MetalRendererStatus& status) { states.push_back(status.state); });
    const auto recovered = [&] {
        return std::find_if(states.begin(), states.end(), [](MetalRendererStatus::State state) {
                   return state != MetalRendererStatus::State::healthy;
               }) != states.end();
    };

    std::mt19937 random(58);
    for (int screen = 0; screen < 30 && !recovered(); ++screen) {
        SCOPED_TRACE(screen);
        const uint64_t presented = view->metalRendererStatus().presentedFrameCount;
        view->feed(QString::fromStdString(emojiScreen(random, 200, 60)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return view->metalRendererStatus().presentedFrameCount > presented || recovered();
            },
            patience));
    }
    EXPECT_FALSE(recovered()) << "the renderer was never replaced nor left for the raster view";
    EXPECT_TRUE(view->isUsingMetalRenderer());
    EXPECT_EQ(view->metalRendererStatus().state, MetalRendererStatus::State::healthy);
}

} // namespace
