// Turning GPU drawing on in an application made without Qt::AA_ShareOpenGLContexts cannot work:
// the GPU renderer shares its objects with its GL view through the application's shared context.
// The error names what the application must set, and the view keeps drawing itself. CTest runs
// these tests only in such an application. Needs GL (Xvfb).

#include "HostedGpuFrames.h"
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
    REQUIRE_GPU_FRAMES();
    if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) {
        GTEST_SKIP() << "runs in an application made without Qt::AA_ShareOpenGLContexts";
    }
    QWidget window;
    auto* view = fillWindow(window, QSize(320, 200), 12);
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
