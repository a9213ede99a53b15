// A terminal view drawn by the GPU in a shown window under output whose glyphs take the
// processor long to prepare: every frame is slow, yet the GPU did nothing wrong, so the view
// keeps its GPU renderer. Needs GL (Xvfb); skips without a display.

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

// A screen of random emoji, some of them joined by zero-width joiners into sequences of two or
// three, from the top-left corner on, `columns` wide and `rows` high.
std::string emojiScreen(std::mt19937& random, int columns, int rows) {
    // Blocks of the emoji planes that are assigned throughout.
    const std::pair<char32_t, char32_t> blocks[] = {
        {0x1F400, 0x1F4FC}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F910, 0x1F93A}};
    std::uniform_int_distribution<int> blockOf(0, int(std::size(blocks)) - 1);
    std::uniform_int_distribution<int> joined(1, 3);
    const auto emoji = [&] {
        const auto [first, last] = blocks[blockOf(random)];
        return char32_t(std::uniform_int_distribution<uint32_t>(first, last)(random));
    };
    std::string out = "\x1b[H";
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column + 2 <= columns; column += 2) {
            const int parts = joined(random) == 1 ? joined(random) : 1;
            for (int part = 0; part < parts; ++part) {
                if (part > 0) {
                    UnicodeUtil::appendUtf8(out, U'\u200D');
                }
                UnicodeUtil::appendUtf8(out, emoji());
            }
        }
        if (row + 1 < rows) {
            out += "\r\n";
        }
    }
    return out;
}

TEST(GpuHeavyOutput, ThirtyScreensOfRandomEmojiKeepTheGpuRendererHealthy) {
    REQUIRE_GPU_FRAMES();
    auto window = std::make_unique<QWidget>();
    window->resize(1300, 760);
    auto* view = new TerminalView(window.get(), QFont(QStringLiteral("DejaVu Sans Mono"), 7),
                                  TerminalView::defaultStartupOptions());
    view->setGeometry(window->rect());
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
