#pragma once

// What the tests of terminal views drawn by the GPU in shown windows share: whether GPU frames
// can be had here, and the GPU's frame of a view once its screen has settled.

#include "GlMetalRenderer.h"
#include "GlTestContext.h"
#include "TerminalView.h"
#include "TerminalViewMetalHost.h"

#include <QApplication>
#include <QFont>
#include <QWidget>
#include <QTest>

#include <gtest/gtest.h>

// Ends the test (from its body or SetUp) where no GPU frames can be had: it skips only without
// an application on a display, and fails where a display gives no GL context (see
// REQUIRE_GL_CONTEXT).
#define REQUIRE_GPU_FRAMES()                                                                       \
    do {                                                                                           \
        if (qApp == nullptr) {                                                                     \
            GTEST_SKIP() << "no display";                                                          \
        }                                                                                          \
        REQUIRE_GL_CONTEXT(::veldatron::testing::GlTestContext::make());                           \
    } while (false)

namespace veldatron::testing {

// A terminal view of DejaVu Sans Mono at `points` filling `window`, which is resized to `size`
// first and shown by the caller.
template <typename View = TerminalView> View* fillWindow(QWidget& window, QSize size, int points) {
    window.resize(size);
    auto* view = new View(&window, QFont(QStringLiteral("DejaVu Sans Mono"), points),
                          TerminalView::defaultStartupOptions());
    view->setGeometry(window.rect());
    return view;
}

// The GPU's frame of `view`, in device pixels, drawn once the screen has settled and read when
// no frame is in flight and no glyph waits for a later frame.
inline QImage settledGpuFrame(TerminalView& view, int patienceMs) {
    view.displayImmediately();
    TerminalViewMetalHost& host = TerminalViewMetalHost::of(view);
    auto* metalView = static_cast<MetalView*>(host.metalView());
    const auto idle = [&] {
        auto* hosted = dynamic_cast<GlMetalRenderer*>(host.metalRenderer());
        return !host.metalRenderer()->frameCoordinator().activeFrame() &&
               (hosted == nullptr || hosted->renderer().deferredGlyphCount() == 0);
    };
    EXPECT_TRUE(QTest::qWaitFor(idle, patienceMs));
    const QImage frame = metalView->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(QTest::qWaitFor(idle, patienceMs));
    return frame;
}

} // namespace veldatron::testing
