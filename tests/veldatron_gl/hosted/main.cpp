#include "TestFonts.h"

#include <QApplication>

#include <gmock/gmock.h>

#include <memory>

// Terminal views drawn by the GPU in real windows (xvfb-run gives them an X server): always on
// the xcb platform, whatever platform the run names for the other tests (GL widgets need a
// platform that composites them). Without a display the program still lists its tests, and each
// of them skips.
int main(int argc, char** argv) {
    cavrel::testing::pinTestFonts();
    ::testing::InitGoogleMock(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!::testing::GTEST_FLAG(list_tests) && qEnvironmentVariableIsSet("DISPLAY")) {
        // The GPU renderer's context shares its objects with the GL widget it draws into. CTest
        // also runs the tests of an application that forgot to ask for that.
        if (!qEnvironmentVariableIsSet("VELDATRON_TEST_UNSHARED_GL_CONTEXTS")) {
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
