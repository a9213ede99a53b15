#pragma once

// A GL 3.3 core context on an offscreen surface, for tests that need the real driver (Mesa's
// software renderer under Xvfb in CI):
//
//   auto gl = GlTestContext::make();
//   REQUIRE_GL_CONTEXT(gl);
//   gl->functions()->glClear(...);
//
// The context is current from make() until the object is destroyed.

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>
#include <QtGlobal>

#include <memory>
#include <string>

// Ends the test (from its body or SetUp) when `gl` holds no context. Only a machine without any
// X display skips, and says so: where a display is named (scripts/test runs every test under
// Xvfb, whose software GL always makes a 3.3 core context) a missing context is a broken driver,
// build or test, and fails.
#define REQUIRE_GL_CONTEXT(gl)                                                                     \
    do {                                                                                           \
        if (!(gl)) {                                                                               \
            if (!::veldatron::testing::GlTestContext::displayNamed()) {                            \
                GTEST_SKIP() << "no X display (DISPLAY is not set): the GL tests need one, "       \
                                "scripts/test runs them under xvfb-run";                           \
            }                                                                                      \
            FAIL() << ::veldatron::testing::GlTestContext::whyUnavailable();                       \
        }                                                                                          \
    } while (false)

namespace veldatron::testing {

class GlTestContext {
public:
    static std::unique_ptr<GlTestContext> make()
    {
        auto gl = std::unique_ptr<GlTestContext>(new GlTestContext);
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        gl->m_surface.setFormat(format);
        gl->m_surface.create();
        gl->m_context.setFormat(format);
        if (!gl->m_surface.isValid())
            return unavailable("the offscreen surface is not valid");
        if (!gl->m_context.create())
            return unavailable("the context cannot be created");
        if (!gl->m_context.makeCurrent(&gl->m_surface))
            return unavailable("the context cannot be made current");
        const QSurfaceFormat made = gl->m_context.format();
        if (made.version() < qMakePair(3, 3) || made.profile() != QSurfaceFormat::CoreProfile)
            return unavailable("the context is version " + std::to_string(made.version().first)
                               + "." + std::to_string(made.version().second)
                               + (made.profile() == QSurfaceFormat::CoreProfile ? " core" : ""));
        gl->m_functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&gl->m_context);
        if (!gl->m_functions || !gl->m_functions->initializeOpenGLFunctions())
            return unavailable("the 3.3 core functions cannot be resolved");
        return gl;
    }

    static bool displayNamed() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

    // Why the last make() gave no context.
    static std::string whyUnavailable()
    {
        return "no OpenGL 3.3 core context on display " + qEnvironmentVariable("DISPLAY").toStdString()
               + ": " + s_failure;
    }

    ~GlTestContext() { m_context.doneCurrent(); }

    QOpenGLContext& context() { return m_context; }
    QOffscreenSurface& surface() { return m_surface; }
    QOpenGLFunctions_3_3_Core* functions() { return m_functions; }

private:
    GlTestContext() = default;

    static std::unique_ptr<GlTestContext> unavailable(std::string why)
    {
        s_failure = std::move(why);
        return nullptr;
    }

    inline static std::string s_failure;

    QOffscreenSurface m_surface;
    QOpenGLContext m_context;
    QOpenGLFunctions_3_3_Core* m_functions = nullptr;
};

} // namespace veldatron::testing
