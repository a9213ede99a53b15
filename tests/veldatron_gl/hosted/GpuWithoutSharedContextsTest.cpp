// Turning GPU drawing on in an application made without Qt::AA_ShareOpenGLContexts: the GPU
// renderer needs the application's shared GL context, and the error says exactly that, where it
// used to claim that the machine had no GPU. CTest runs these tests in such an application (they
// skip in the others). Needs GL (Xvfb); skips without it.

#include "GlTestContext.h"
#include "MetalError.h"
#include "TerminalView.h"

#include <QCoreApplication>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

TEST(GpuWithoutSharedContexts, TurningOnNamesWhatTheApplicationMustSetAndKeepsTheRasterView) {
    if (qApp == nullptr) {
        GTEST_SKIP() << "no display";
    }
    if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) {
        GTEST_SKIP() << "runs in an application made without Qt::AA_ShareOpenGLContexts";
    }
    if (!GlTestContext::make()) {
        GTEST_SKIP() << GlTestContext::whyUnavailable();
    }
    QWidget window;
    window.resize(320, 200);
    auto* view = new TerminalView(&window, QFont(QStringLiteral("DejaVu Sans Mono"), 12),
                                  TerminalView::defaultStartupOptions());
    view->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    try {
        view->setUseMetal(true);
        ADD_FAILURE() << "the GPU renderer cannot share its objects here";
    } catch (const MetalError& error) {
        EXPECT_EQ(error.kind(), MetalError::Kind::deviceUnavailable);
        EXPECT_THAT(error.description().toStdString(),
                    ::testing::HasSubstr("Qt::AA_ShareOpenGLContexts"));
    }
    EXPECT_FALSE(view->isUsingMetalRenderer());
    EXPECT_EQ(view->metalRendererStatus().state, MetalRendererStatus::State::disabled);
    EXPECT_FALSE(view->grab().isNull());
}

} // namespace
