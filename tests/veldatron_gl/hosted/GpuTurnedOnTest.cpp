// Turning GPU drawing on in a window already shown changes only how the view draws: the native
// window stays the same one, with its keyboard focus and its maximised state (without a window
// manager, a recreated window gets no keys at all). Needs GL (Xvfb); skips without a display.

#include "HostedGpuFrames.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr int patience = 20000; // ms

TEST(GpuTurnedOn, AShownWindowKeepsItsIdentityFocusAndState) {
    REQUIRE_GPU_FRAMES();
    QWidget window;
    auto* view = fillWindow(window, QSize(640, 400), 12);
    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->setFocus();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(view->hasFocus());
    const WId identity = window.winId();
    const QWindow* handle = window.windowHandle();

    view->setUseMetal(true);
    ASSERT_TRUE(view->isUsingMetalRenderer());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->metalRendererStatus().state == MetalRendererStatus::State::healthy; },
        patience))
        << "frames are presented";

    EXPECT_EQ(window.winId(), identity) << "the native window was not made anew";
    EXPECT_EQ(window.windowHandle(), handle);
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_TRUE(window.isActiveWindow());
    EXPECT_TRUE(view->hasFocus()) << "typed keys still reach the view";
    EXPECT_EQ(QApplication::focusWidget(), view);
}

} // namespace
