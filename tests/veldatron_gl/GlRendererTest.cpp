// The renderer on the real driver: set-up and its errors, a frame's fence, and frames of a known
// screen compared with the raster view's frame of the same screen.

#include "ExecutorClock.h"
#include "FrameComparison.h"
#include "GlyphInk.h"
#include "GlFrameBackend.h"
#include "GlGpuDevice.h"
#include "GlShaderLibraryProvider.h"
#include "GlTestContext.h"
#include "CaretView.h"
#include "CellShaper.h"
#include "ClusterCases.h"
#include "ImageInsertion.h"
#include "KittyPlaceholder.h"
#include "MetalError.h"
#include "MetalTerminalRenderer.h"
#include "TextDecoding.h"
#include "ViewFixture.h"
#include "ViewRendererHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

using namespace veldatron;
using veldatron::testing::ExecutorClock;
using veldatron::testing::compare;
using veldatron::testing::Comparison;
using veldatron::testing::GlTestContext;
using veldatron::testing::expectTheKanjiFamilyOfTheFonts;
using veldatron::testing::Ink;
using veldatron::testing::inkOf;
using veldatron::testing::referenceInk;
using veldatron::testing::slotsInk;
using veldatron::testing::keepFrames;
using veldatron::testing::RecordingView;
using veldatron::testing::ViewFixture;

namespace {

// A provider whose source is the embedded text with one edit.
class EditedLibrary : public IShaderLibraryProvider {
public:
    EditedLibrary(const QString& from, const QString& to) : m_from(from), m_to(to) {}
    std::optional<ShaderLibrary> defaultLibrary() override { return std::nullopt; }
    std::optional<QString> findCompiledLibrary() override { return std::nullopt; }
    std::variant<ShaderLibrary, QString> loadCompiledLibrary(const QString&) override
    {
        return QString();
    }
    std::optional<QString> loadShaderSource() override
    {
        auto source = m_embedded.loadShaderSource();
        if (source)
            source->replace(m_from, m_to);
        return source;
    }
    std::variant<ShaderLibrary, QString> compileSource(const QString& source) override
    {
        return m_embedded.compileSource(source);
    }

private:
    GlShaderLibraryProvider m_embedded;
    QString m_from;
    QString m_to;
};

class GlRendererTest : public ::testing::Test {
protected:
    static constexpr int kCols = 12;
    static constexpr int kRows = 4;

    void SetUp() override
    {
        m_gl = GlTestContext::make();
        REQUIRE_GL_CONTEXT(m_gl);
        makeView(16);
    }

    void TearDown() override { dropRenderer(); }

    // A new view of kCols x kRows cells of the pinned font at `pixelSize`, without a renderer.
    void makeView(int pixelSize)
    {
        dropRenderer();
        m_host.reset();
        TerminalOptions options = TerminalView::defaultStartupOptions();
        options.cols = kCols;
        options.rows = kRows;
        m_fixture = std::make_unique<ViewFixture>(options, pixelSize);
        RecordingView& view = m_fixture->view();
        const QSizeF cell = view.cellDimension();
        m_size = QSize(int(std::floor(kCols * cell.width())), int(std::round(kRows * cell.height())));
        view.resize(m_size.width() + view.scroller()->width(), m_size.height());
        m_host = std::make_unique<ViewRendererHost>(view);
        m_host->size = QSizeF(m_size);
    }

    void dropRenderer()
    {
        if (m_backend)
            m_backend->releaseGlObjects();
        m_backend.reset();
        m_renderer.reset();
        m_fbo.reset();
    }

    std::unique_ptr<MetalTerminalRenderer> makeRenderer(IShaderLibraryProvider* library = nullptr)
    {
        return MetalTerminalRenderer::create(*m_host, m_gl->context(), m_clock, m_scheduler,
                                             library);
    }

    // A frame of the view drawn at `scale`, shown on a framebuffer at `targetScale` (the same
    // unless given), read back top row first.
    QImage gpuFrame(double scale, std::optional<double> targetScale = std::nullopt)
    {
        m_host->backing = scale;
        if (!m_renderer)
            m_renderer = makeRenderer();
        const QSize pixels(int(std::lround(m_size.width() * targetScale.value_or(scale))),
                           int(std::lround(m_size.height() * targetScale.value_or(scale))));
        m_fbo = std::make_unique<QOpenGLFramebufferObject>(pixels);
        GlFrameBackend::Target target;
        target.framebuffer = [this] { return m_fbo->handle(); };
        target.framebufferSize = [this] { return m_fbo->size(); };
        target.makeCurrent = [this] { return m_gl->context().makeCurrent(&m_gl->surface()); };
        if (m_backend)
            m_backend->releaseGlObjects();
        m_backend = std::make_unique<GlFrameBackend>(*m_renderer->glDevice(),
                                                     *m_renderer->pipelines(),
                                                     m_renderer->sampler(), target);
        m_renderer->draw(*m_backend);
        m_gl->functions()->glFinish();
        QImage image = m_fbo->toImage().convertToFormat(QImage::Format_RGB32);
        // Let the frame complete, so that the next one is admitted.
        waitForIdle();
        return image;
    }

    // The first `columns` cells of the top row, in device pixels at `scale`.
    QRect topRowCells(int columns, double scale) const
    {
        const QSizeF cell = m_fixture->view().cellDimension();
        return QRect(0, 0, int(columns * cell.width() * scale), int(cell.height() * scale));
    }

    void waitForIdle()
    {
        QElapsedTimer timer;
        timer.start();
        while (m_renderer->frameCoordinator().activeFrame() && timer.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // The raster view's frame of the same screen at `scale`.
    QImage rasterFrame(double scale)
    {
        QImage image(QSize(int(std::lround(m_size.width() * scale)),
                           int(std::lround(m_size.height() * scale))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        RecordingView& view = m_fixture->view();
        view.drawTerminalContents(QRectF(QPointF(0, 0), QSizeF(m_size)), painter,
                                  m_fixture->terminal().buffer().yDisp());
        // The caret is a child widget of the view, drawn over the rows.
        CaretView& caret = view.caretView();
        if (!caret.isHidden())
            caret.drawCursor(painter, caret.frame(), m_host->focused);
        painter.end();
        image.setDevicePixelRatio(1);
        return image.convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<GlTestContext> m_gl;
    std::unique_ptr<ViewFixture> m_fixture;
    std::unique_ptr<ViewRendererHost> m_host;
    QSize m_size;
    ManualExecutor m_executor;
    ExecutorClock m_clock{m_executor};
    DispatchMetalRecoveryScheduler m_scheduler{m_executor};
    std::unique_ptr<MetalTerminalRenderer> m_renderer;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    std::unique_ptr<GlFrameBackend> m_backend;
};

TEST_F(GlRendererTest, SetUpMakesEverythingAFrameNeeds)
{
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer->pipelines());
    EXPECT_NE(renderer->sampler(), 0u);
    EXPECT_EQ(renderer->glyphs().grayscaleAtlas().size(), 1024);
    EXPECT_FALSE(renderer->hasFrameCoordinator()) << "made on the first frame";
}

TEST_F(GlRendererTest, SetUpErrorsCarryTheirMessages)
{
    {
        SCOPED_TRACE("a pipeline that does not link");
        EditedLibrary library(QStringLiteral("in vec4 v_color;\nout vec4 o_color;\nvoid main()\n{\n"
                                             "    o_color = v_color;"),
                              QStringLiteral("in vec3 v_color;\nout vec4 o_color;\nvoid main()\n{\n"
                                             "    o_color = vec4(v_color, 1.0);"));
        try {
            makeRenderer(&library);
            ADD_FAILURE() << "made";
        } catch (const MetalError& error) {
            EXPECT_EQ(error.description().toStdString(),
                      "Failed to create Metal pipeline: text/color/cell");
        }
    }
    {
        SCOPED_TRACE("a function missing from the source");
        EditedLibrary library(QStringLiteral("//! function terminal_color_fragment"),
                              QStringLiteral("//! function terminal_colour_fragment"));
        try {
            makeRenderer(&library);
            ADD_FAILURE() << "made";
        } catch (const MetalError& error) {
            EXPECT_EQ(error.kind(), MetalError::Kind::shaderFunctionMissing);
        }
    }
    {
        SCOPED_TRACE("a context that is not current");
        m_gl->context().doneCurrent();
        try {
            makeRenderer();
            ADD_FAILURE() << "made";
        } catch (const MetalError& error) {
            EXPECT_EQ(error.description().toStdString(), "Failed to create Metal command queue.");
        }
        m_gl->context().makeCurrent(&m_gl->surface());
    }
}

TEST_F(GlRendererTest, FrameFenceSignalsAndTheContextReportsNoReset)
{
    m_renderer = makeRenderer();
    EXPECT_FALSE(glContextFailure(m_gl->context(), *m_renderer->glDevice()));
    gpuFrame(1.0);
    EXPECT_FALSE(m_renderer->frameCoordinator().activeFrame()) << "the fence signalled";
    EXPECT_NE(m_renderer->frameCoordinator().beginFrame(), std::nullopt);
}

// The device refusing an allocation for want of memory (the driver's GL_OUT_OF_MEMORY) leaves
// out what needed it, as any refused buffer does: the context is not lost, the frame being drawn
// is no failed frame, and the next frame is drawn. Mesa refuses a buffer above 4 GiB that way.
TEST_F(GlRendererTest, AnAllocationRefusedForWantOfMemoryIsNoGpuError)
{
    m_fixture->feed("\x1b[41m  red  \x1b[m plain");
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    m_renderer = makeRenderer();
    int recoveries = 0;
    MetalTerminalRenderer::ViewCallbacks callbacks;
    callbacks.requiresRecovery = [&](const MetalRendererRecoveryReport&) { ++recoveries; };
    m_renderer->setViewCallbacks(callbacks);
    GlGpuDevice& device = *m_renderer->glDevice();
    constexpr std::size_t tooLarge = std::size_t(5) << 30;
    if (device.makeBuffer(tooLarge, GpuBufferUsage::streamDraw))
        GTEST_SKIP() << "this driver hands out 5 GiB buffers";
    EXPECT_FALSE(glContextFailure(m_gl->context(), device));

    // Refused while a frame is in flight: its work still completes.
    GlCommandBuffer commandBuffer(device, [this] {
        return m_gl->context().makeCurrent(&m_gl->surface());
    });
    std::optional<MetalTrackedCommandBufferStatus> completion;
    commandBuffer.addCompletedHandler(
        [&](MetalTrackedCommandBufferStatus status, std::optional<std::string>) {
            completion = status;
        });
    commandBuffer.commit();
    EXPECT_FALSE(device.makeBuffer(tooLarge, GpuBufferUsage::staticDraw));
    QElapsedTimer timer;
    timer.start();
    while (!commandBuffer.poll() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(completion, MetalTrackedCommandBufferStatus::completed);

    // Refused just before a frame: the frame is drawn all the same.
    EXPECT_FALSE(device.makeBuffer(tooLarge, GpuBufferUsage::staticDraw));
    const QImage raster = rasterFrame(1.0);
    const QImage gpu = gpuFrame(1.0);
    const Comparison result = compare(gpu, raster, 48);
    EXPECT_LE(result.differing, result.compared / 100) << result.firstDifference;
    m_executor.runReady();
    EXPECT_EQ(recoveries, 0);
}

TEST_F(GlRendererTest, FrameMatchesTheRasterViewsFrame)
{
    // Colours (fore- and background, 256-colour and direct), underlined text, a wide character.
    m_fixture->feed("\x1b[31mred\x1b[0m \x1b[42;30mgreen\x1b[0m\r\n"
                    "\x1b[4munder\x1b[0m \x1b[38;2;40;90;200m\xe4\xb8\xad\x1b[0m\r\n"
                    "\x1b[48;5;33m   \x1b[0m plain\r\n"
                    "\x1b[7minverse\x1b[0m");
    m_fixture->clock.advance(std::chrono::milliseconds(20)); // the display pass places the caret
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage raster = rasterFrame(scale);
        const QImage gpu = gpuFrame(scale);
        ASSERT_EQ(gpu.size(), raster.size());
        const Comparison result = compare(gpu, raster, 48);
        EXPECT_GT(result.compared, raster.width() * raster.height() / 2);
        EXPECT_LE(result.differing, result.compared / 100) << result.firstDifference;
        if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES")) {
            keepFrames(QStringLiteral("frame-%1").arg(scale), gpu, raster);
        }
    }
}

} // namespace

namespace {

// A scale that differs from the framebuffer's (an override of the window's scale) draws at that
// scale and is scaled onto the framebuffer when presented.
TEST_F(GlRendererTest, FrameAtAnotherScaleIsScaledOntoItsFramebuffer)
{
    m_fixture->feed("\x1b[41m      \x1b[0m\r\n\x1b[44mblue\x1b[0m");
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    const QImage raster = rasterFrame(1.0);
    const QImage gpu = gpuFrame(2.0, 1.0);
    ASSERT_EQ(gpu.size(), raster.size());
    EXPECT_EQ(m_backend->drawableSize(), QSizeF(m_size) * 2);
    const Comparison result = compare(gpu, raster, 48);
    EXPECT_LE(result.differing, result.compared / 100) << result.firstDifference;
}

// An image the core cut into row slices (no view in between) checked against its own picture:
// where the row's slices put it, at both scales.
TEST_F(GlRendererTest, ImageInARowIsDrawnAtItsCellsUprightAndOpaque)
{
    const QSizeF cell = m_fixture->view().cellDimension();
    // Top half orange, bottom half blue: shows the picture is not upside down.
    RgbaImage picture{20, 40, {}};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const bool top = y < picture.height / 2;
            picture.bytes.insert(picture.bytes.end(),
                                 {uint8_t(top ? 255 : 0), uint8_t(top ? 128 : 0),
                                  uint8_t(top ? 0 : 255), 255});
        }
    }
    Terminal& terminal = m_fixture->terminal();
    m_fixture->feed("\x1b[1;3H");
    insertRgbaImage(terminal, std::make_shared<const RgbaImage>(picture),
                    bitmapSizeRequests(terminal, m_size.width(), picture.width),
                    {int(cell.width()), int(cell.height())});
    m_fixture->clock.advance(std::chrono::milliseconds(20));

    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage gpu = gpuFrame(scale);
        const double left = 2 * cell.width() * scale;
        const QColor upper = gpu.pixelColor(int(left + 10 * scale), int(5 * scale));
        const QColor lower = gpu.pixelColor(int(left + 10 * scale), int(35 * scale));
        EXPECT_EQ(upper, QColor(255, 128, 0)) << upper.name().toStdString();
        EXPECT_EQ(lower, QColor(0, 0, 255)) << lower.name().toStdString();
        EXPECT_EQ(gpu.pixelColor(int(left - 3 * scale), int(5 * scale)), QColor(Qt::black));
    }
}

} // namespace

namespace {

// A picture of four flat quadrants: red and green above, blue and white below.
std::vector<uint8_t> quadrants(int width, int height)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor c = y < height / 2 ? (x < width / 2 ? Qt::red : Qt::green)
                                            : (x < width / 2 ? Qt::blue : Qt::white);
            bytes.insert(bytes.end(),
                         {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 255});
        }
    }
    return bytes;
}

std::string kittyCommand(const std::string& control, const std::vector<uint8_t>& payload = {})
{
    return "\x1b_G" + control + (payload.empty() ? "" : ";" + TextDecoding::base64Encode(payload))
           + "\x1b\\";
}

// A placeholder cell showing part (row, col) of the image named by the foreground colour.
std::string placeholderCell(int row, int col)
{
    const std::u32string text{KittyPlaceholder::placeholder,
                              KittyPlaceholder::diacritics[std::size_t(row)],
                              KittyPlaceholder::diacritics[std::size_t(col)]};
    return QString::fromUcs4(text.data(), qsizetype(text.size())).toStdString();
}

// A kitty picture shown in the rows and the same picture shown through a 2 x 2 grid of
// placeholder cells come out as the raster view draws them.
TEST_F(GlRendererTest, KittyPictureAndPlaceholderGridMatchTheRasterViewsFrame)
{
    m_fixture->feed("\x1b[1;2H" + kittyCommand("a=T,f=32,q=2,s=40,v=36", quadrants(40, 36)));
    m_fixture->feed(kittyCommand("a=t,f=32,q=2,i=7,s=40,v=36", quadrants(40, 36)));
    m_fixture->feed(kittyCommand("a=p,U=1,q=2,i=7,c=2,r=2"));
    m_fixture->feed("\x1b[1;9H\x1b[38;5;7m" + placeholderCell(0, 0) + placeholderCell(0, 1)
                    + "\x1b[2;9H" + placeholderCell(1, 0) + placeholderCell(1, 1) + "\x1b[m");
    m_fixture->clock.advance(std::chrono::milliseconds(20));

    const QSizeF cell = m_fixture->view().cellDimension();
    // The grid's picture is fitted to its width and centred on the border of its rows.
    const double gridMiddle = cell.height();
    const double fittedHalf = 36 * (2 * cell.width() / 40) / 2;
    struct Probe {
        const char* what;
        QPointF point;
        QColor color;
    };
    const Probe probes[] = {
        {"picture, upper left", {cell.width() + 10, 9}, Qt::red},
        {"picture, lower right", {cell.width() + 30, 27}, Qt::white},
        {"grid, upper left", {8 * cell.width() + cell.width() / 2, gridMiddle - fittedHalf / 2},
         Qt::red},
        {"grid, lower right", {9 * cell.width() + cell.width() / 2, gridMiddle + fittedHalf / 2},
         Qt::white},
    };
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // The grid's picture at this scale is decoded in the background, for both renderers:
        // the raster view asks for it at the scale of the window it takes itself to be in.
        m_fixture->view().windowScale = scale;
        rasterFrame(scale);
        ASSERT_TRUE(m_fixture->finishPictureDecodes());
        const QImage raster = rasterFrame(scale);
        const QImage gpu = gpuFrame(scale);
        ASSERT_EQ(gpu.size(), raster.size());
        for (const Probe& probe : probes) {
            const QPoint at = (probe.point * scale).toPoint();
            EXPECT_EQ(raster.pixelColor(at), probe.color) << probe.what << " (raster)";
            EXPECT_EQ(gpu.pixelColor(at), probe.color) << probe.what << " (gpu)";
        }
        const Comparison result = compare(gpu, raster, 48);
        EXPECT_GT(result.compared, raster.width() * raster.height() / 2);
        EXPECT_LE(result.differing, result.compared / 100) << result.firstDifference;
        if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES")) {
            keepFrames(QStringLiteral("kitty-frame-%1").arg(scale), gpu, raster);
        }
    }
}

} // namespace

namespace {

// A kitty transmission of a 4 x 4 picture of one colour, stored as image `id`.
std::string storedSquare(int id, const QColor& c, int alpha = 255)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16; ++i)
        bytes.insert(bytes.end(),
                     {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), uint8_t(alpha)});
    return kittyCommand("a=t,f=32,q=2,s=4,v=4,i=" + std::to_string(id), bytes);
}

// A picture stored again under the id of an image that a placement shows in the rows is drawn
// anew there by the GPU as by the raster view (both kept the first picture).
TEST_F(GlRendererTest, APictureStoredAgainUnderItsPlacementMatchesTheRasterViewsFrame)
{
    RecordingView& view = m_fixture->view();
    m_fixture->feed(storedSquare(7, Qt::red) + "\x1b[1;2H" + kittyCommand("a=p,q=2,i=7,c=6,r=3"));
    rasterFrame(1.0);
    ASSERT_TRUE(m_fixture->finishPictureDecodes());
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    const QSizeF cell = view.cellDimension();
    const QPoint inside(int(3 * cell.width()), int(1.5 * cell.height()));
    EXPECT_EQ(gpuFrame(1.0).pixelColor(inside), QColor(Qt::red));

    // The rows the view asks the GPU to build again, as it does while the GPU draws it.
    view.metalView = true;
    m_fixture->feed(storedSquare(7, Qt::green));
    m_host->dirtyRange = view.takeMetalDirtyRange();
    view.metalView = false;
    rasterFrame(1.0);
    ASSERT_TRUE(m_fixture->finishPictureDecodes());
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    const QImage raster = rasterFrame(1.0);
    const QImage gpu = gpuFrame(1.0);
    EXPECT_EQ(raster.pixelColor(inside), QColor(Qt::green));
    EXPECT_EQ(gpu.pixelColor(inside), QColor(Qt::green));
    const Comparison result = compare(gpu, raster, 48);
    EXPECT_LE(result.differing, result.compared / 100) << result.firstDifference;
    if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES"))
        keepFrames(QStringLiteral("stored-again"), gpu, raster);
}

// Placements stacked on every cell of the screen, their z-indexes spread: the GPU draws the one
// on top of each cell, opaque, and nothing under it, and its frame is the raster view's.
TEST_F(GlRendererTest, StackedPlacementsDrawOnlyWhatShowsAsTheRasterViewDoes)
{
    m_fixture->feed(storedSquare(1, Qt::red) + storedSquare(2, Qt::blue)
                    + storedSquare(3, Qt::green, 128));
    int placement = 1;
    for (int row = 0; row < kRows - 1; ++row) {
        for (int col = 0; col < kCols; ++col) {
            for (int k = 0; k < 6; ++k, ++placement) {
                // Blue on top of the left half, half-transparent green over red on the right.
                const bool top = k == 3;
                const int image = !top ? 1 : col < kCols / 2 ? 2 : 3;
                const int z = top ? 1001 : placement * 7919 % 2001 - 1000;
                m_fixture->feed("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1)
                                + "H"
                                + kittyCommand("a=p,q=2,C=1,c=1,r=1,i=" + std::to_string(image)
                                               + ",p=" + std::to_string(placement)
                                               + ",z=" + std::to_string(z)));
            }
        }
    }
    rasterFrame(1.0);
    ASSERT_TRUE(m_fixture->finishPictureDecodes());
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    const QImage raster = rasterFrame(1.0);
    const QImage gpu = gpuFrame(1.0);

    int drawn = 0;
    for (const auto& [row, entry] : m_renderer->framePass().rowCache())
        drawn += int(entry.data->underImageDraws.size() + entry.data->overImageDraws.size()
                     + entry.data->otherImageDraws.size());
    // An opaque picture alone on the left; the translucent one and the one under it on the
    // right.
    EXPECT_EQ(drawn, (kRows - 1) * (kCols / 2 + 2 * (kCols - kCols / 2)));
    const QSizeF cell = m_fixture->view().cellDimension();
    const QPoint left(int(cell.width() / 2), int(cell.height() / 2));
    const QPoint right(int((kCols - 0.5) * cell.width()), int(cell.height() / 2));
    for (const QImage* frame : {&raster, &gpu}) {
        EXPECT_EQ(frame->pixelColor(left), QColor(Qt::blue));
        EXPECT_NEAR(frame->pixelColor(right).red(), 127, 3);
        EXPECT_NEAR(frame->pixelColor(right).green(), 128, 3);
    }
    const Comparison result = compare(gpu, raster, 48);
    EXPECT_LE(result.differing, result.compared / 100) << result.firstDifference;
    if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES"))
        keepFrames(QStringLiteral("stacked"), gpu, raster);
}

} // namespace

namespace {

// Pictures from the colour emoji font look as the raster view draws them, also one in shades of
// grey: the family of a joiner sequence, beside a single emoji.
TEST_F(GlRendererTest, EmojiJoinedByJoinersMatchTheRasterViewsFrame)
{
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    m_fixture->feed("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 "
                    "\xf0\x9f\x98\x80\x1b[2;1H");
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage raster = rasterFrame(scale);
        const QImage gpu = gpuFrame(scale);
        ASSERT_EQ(gpu.size(), raster.size());
        const Comparison result = compare(gpu, raster, 48, topRowCells(5, scale));
        EXPECT_LE(result.differing, result.compared / 20) << result.firstDifference;
    }
}

// Clusters of several characters stay inside their own cells in the GPU's frame, as in the
// raster view's: the run's shaping had put marks the font does not attach on the next cell, a
// keycap one cell to the right and an emoji sequence in pieces three cells wide.
TEST_F(GlRendererTest, ClustersDrawInsideTheirCellsAsInTheRasterViewsFrame)
{
    ASSERT_TRUE(veldatron::testing::hasDevanagariFont())
        << "no Devanagari font: scripts/setup installs one";
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    using namespace veldatron::testing;
    const QRgb background = m_fixture->view().nativeBackgroundColor().toQColor().rgb();
    const QSizeF cell = m_fixture->view().cellDimension();
    for (const ClusterCase& c : clusterCases) {
        m_fixture->feed(clusterScreen(c));
        m_fixture->clock.advance(std::chrono::milliseconds(20));
        const int end = m_fixture->terminal().buffer().x();
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale));
            const QRect cells(int(std::floor(scale * cell.width())),
                              int(std::floor(scale * cell.height())),
                              int(std::ceil(scale * (end - 1) * cell.width())),
                              int(std::ceil(scale * cell.height())));
            const QImage raster = rasterFrame(scale);
            const QImage gpu = gpuFrame(scale);
            ASSERT_EQ(gpu.size(), raster.size());
            const QRect ink = inkBounds(gpu, background);
            ASSERT_FALSE(ink.isEmpty());
            EXPECT_TRUE(inkInside(ink, cells, c.staysInRow))
                << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x"
                << ink.height() << " outside cells " << cells.x() << "," << cells.y() << " "
                << cells.width() << "x" << cells.height();
            // Where the raster view put the ink, the row above included.
            const Comparison result =
                compare(gpu, raster, 48, cells.adjusted(0, -cells.height(), 0, 0));
            EXPECT_LE(result.differing, result.compared / 20) << result.firstDifference;
            if (::testing::Test::HasFailure()
                || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES"))
                keepFrames(QStringLiteral("cluster-%1-%2").arg(&c - clusterCases).arg(scale),
                           gpu, raster);
        }
    }
}

// Thai SARA AM after a tone mark takes a cell of its own, but the font's shaping merges the
// nikhahit it starts with into the cell before: the GPU drew neither it nor its cell's
// background. Every cell shows what the raster view draws for it, at every scale.
TEST_F(GlRendererTest, ThaiVowelsAfterToneMarksDrawInTheirOwnCellsAsInTheRasterViewsFrame)
{
    ASSERT_TRUE(veldatron::testing::hasThaiFont()) << "no Thai font: scripts/setup installs one";
    // น้ำ กำ ค่ำ, each followed by a bar, in white on blue.
    m_fixture->feed("\x1b[?25l\x1b[38;2;255;255;255;48;2;0;0;160m "
                    "\xe0\xb8\x99\xe0\xb9\x89\xe0\xb8\xb3|\xe0\xb8\x81\xe0\xb8\xb3|"
                    "\xe0\xb8\x84\xe0\xb9\x88\xe0\xb8\xb3|\x1b[m");
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    const int end = m_fixture->terminal().buffer().x();
    ASSERT_EQ(end, 10) << "SARA AM takes a cell of its own";
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage raster = rasterFrame(scale);
        const QImage gpu = gpuFrame(scale);
        ASSERT_EQ(gpu.size(), raster.size());
        const Comparison result = compare(gpu, raster, 48, topRowCells(end, scale));
        EXPECT_LE(result.differing, result.compared / 100) << result.firstDifference;
        if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES"))
            keepFrames(QStringLiteral("thai-%1").arg(scale), gpu, raster);
    }
}

// A block caret shows the character under it as the row draws it, in the caret's text colour:
// it drew the cell from the shaping of the whole character, every glyph at the cell's left
// edge (a keycap without its digit, a sequence the font does not join as one of its parts, a
// conjunct unshrunk and cut).
TEST_F(GlRendererTest, BlockCaretShowsTheCellAsTheRasterViewsCaretDoes)
{
    ASSERT_TRUE(veldatron::testing::hasDevanagariFont())
        << "no Devanagari font: scripts/setup installs one";
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"a vowel sign drawn before its consonant", "\u0915\u093F"},
        {"a keycap", "1\uFE0F\u20E3"},
        {"the rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308"},
        {"a heart on fire", "\u2764\uFE0F\u200D\U0001F525"},
        {"a kiss with skin tones",
         "\U0001F9D1\U0001F3FD\u200D\u2764\uFE0F\u200D\U0001F48B\u200D\U0001F9D1\U0001F3FB"},
        {"two faces the font does not join", "\U0001F600\u200D\U0001F431"},
        {"a decomposed Vietnamese letter", "e\u0302\u0301"},
    };
    const QSizeF cell = m_fixture->view().cellDimension();
    for (const auto& c : cases) {
        // On the second row, so that marks stacked above have room; a steady block caret on the
        // character.
        m_fixture->feed(std::string("\x1b[2J\x1b[2;1Hab ") + c.text + " cd\x1b[2;4H\x1b[2 q");
        m_fixture->clock.advance(std::chrono::milliseconds(20));
        const int columns = std::max(m_fixture->terminal().buffer().lines()[1][3].width(), 1);
        for (double scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale));
            const QImage raster = rasterFrame(scale);
            const QImage gpu = gpuFrame(scale);
            ASSERT_EQ(gpu.size(), raster.size());
            // The caret's cells and the row above them.
            const QRect caret(int(std::ceil(3 * cell.width() * scale)), 0,
                              int(std::floor(columns * cell.width() * scale)) - 1,
                              int(std::floor(2 * cell.height() * scale)));
            const Comparison result = compare(gpu, raster, 48, caret);
            EXPECT_GT(result.compared, caret.width() * caret.height() / 3);
            EXPECT_LE(result.differing, result.compared / 50) << result.firstDifference;
            if (::testing::Test::HasFailure()
                || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES"))
                keepFrames(QStringLiteral("caret-%1-%2").arg(&c - cases).arg(scale), gpu, raster);
        }
    }
}

// The share of the pixels of `cell` in `withCaret` that are not those of `plain` in swapped
// colours: a block caret in the default colours shows the letter in the background colour on
// the foreground colour, so each channel is foreground + background - what the row drew there.
double uninvertedShare(const QImage& plain, const QImage& withCaret, const QRect& cell,
                       const QColor& foreground, const QColor& background)
{
    int differing = 0;
    int total = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor drawn = plain.pixelColor(x, y);
            const QColor expected(
                std::clamp(foreground.red() + background.red() - drawn.red(), 0, 255),
                std::clamp(foreground.green() + background.green() - drawn.green(), 0, 255),
                std::clamp(foreground.blue() + background.blue() - drawn.blue(), 0, 255));
            ++total;
            if (veldatron::testing::channelDifference(withCaret.pixel(x, y), expected.rgb()) > 64)
                ++differing;
        }
    }
    return total > 0 ? double(differing) / total : 1.0;
}

// The caret stands on the cell where its letter is shown and shows that letter, on both
// renderers: in a right-to-left paragraph and in a left-to-right one holding an Arabic word the
// GPU drew it at the letter's stored column, over a blank cell with a stray letter in it; at a
// pending wrap the raster view drew it past the last column (over the scroll bar) and the GPU
// drew none.
TEST_F(GlRendererTest, BlockCaretStandsWhereItsLetterIsShownOnBothRenderers)
{
    const struct {
        const char* name;
        const char* text;
        const char* cursor; // moves the cursor after the text
        int shownColumn;
    } cases[] = {
        // Laid out right to left: the three blank columns, then the nine cells reversed; the
        // third letter (vav) is shown at column 9.
        {"a right-to-left paragraph",
         "שלום עולם", "\x1b[1;3H", 9},
        // "abc " then the Arabic word reversed: its second letter (reh) is shown at column 7.
        {"an Arabic word in a left-to-right row", "abc مرحبا",
         "\x1b[1;6H", 7},
        {"the cursor waiting to wrap at the right margin", "abcdefghijkl", "", 11},
    };
    const QColor foreground = m_fixture->view().nativeForegroundColor().toQColor();
    const QColor background = m_fixture->view().nativeBackgroundColor().toQColor();
    const QSizeF cell = m_fixture->view().cellDimension();
    for (const auto& c : cases) {
        m_fixture->feed(std::string("\x1b[2J\x1b[H\x1b[2 q") + c.text + c.cursor);
        m_fixture->feed("\x1b[?25l");
        m_fixture->clock.advance(std::chrono::milliseconds(20));
        std::map<double, std::pair<QImage, QImage>> plain;
        for (double scale : {1.0, 1.5, 2.0})
            plain[scale] = {rasterFrame(scale), gpuFrame(scale)};
        m_fixture->feed("\x1b[?25h");
        m_fixture->clock.advance(std::chrono::milliseconds(20));
        for (double scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale));
            const QImage raster = rasterFrame(scale);
            const QImage gpu = gpuFrame(scale);
            ASSERT_EQ(gpu.size(), raster.size());
            // Each cell of the row, a pixel in from its edges (the caret's may fall between
            // pixels).
            const auto cellAt = [&](int column) {
                return QRect(int(std::ceil(column * cell.width() * scale)) + 1, 1,
                             int(std::floor(cell.width() * scale)) - 2,
                             int(std::floor(cell.height() * scale)) - 2);
            };
            for (const auto& [renderer, frame, before] :
                 {std::tuple{"raster", &raster, &plain[scale].first},
                  std::tuple{"gpu", &gpu, &plain[scale].second}}) {
                SCOPED_TRACE(renderer);
                EXPECT_LE(uninvertedShare(*before, *frame, cellAt(c.shownColumn), foreground,
                                          background),
                          0.05)
                    << "the caret shows the letter of column " << c.shownColumn;
                for (int column = 0; column < kCols; ++column) {
                    if (column == c.shownColumn)
                        continue;
                    EXPECT_EQ(compare(*frame, *before, 0, cellAt(column)).differing, 0)
                        << "column " << column << " is drawn as without the caret";
                }
            }
            const Comparison result = compare(gpu, raster, 48, cellAt(c.shownColumn));
            EXPECT_LE(result.differing, result.compared / 50) << result.firstDifference;
            if (::testing::Test::HasFailure()
                || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES"))
                keepFrames(QStringLiteral("caret-shown-%1-%2").arg(&c - cases).arg(scale), gpu,
                           raster);
        }
    }
}

// Where the ink of `area` lies across: the mean x of its pixels weighted by how far each is
// from `paper`; none without ink.
std::optional<double> inkCentreX(const QImage& image, const QRect& area, const QColor& paper)
{
    double sum = 0;
    double sumX = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const double weight =
                veldatron::testing::channelDifference(image.pixel(x, y), paper.rgb()) / 255.0;
            sum += weight;
            sumX += weight * x;
        }
    }
    return sum > 0 ? std::optional<double>(sumX / sum) : std::nullopt;
}

// A Devanagari consonant with the vowel sign the font draws before it stands where the raster
// view draws it on the GPU too, in the row and under a block caret: at 1.5 and 2 device pixels
// per pixel the GPU drew it one to two pixels to the right.
TEST_F(GlRendererTest, DevanagariClusterStandsWhereTheRasterViewDrawsItAtEveryScale)
{
    ASSERT_TRUE(veldatron::testing::hasDevanagariFont())
        << "no Devanagari font: scripts/setup installs one";
    const QColor foreground = m_fixture->view().nativeForegroundColor().toQColor();
    const QColor background = m_fixture->view().nativeBackgroundColor().toQColor();
    const QSizeF cell = m_fixture->view().cellDimension();
    // On the second row, "ab ", the cluster, " cd"; a steady block caret.
    m_fixture->feed("\x1b[2J\x1b[2;1Hab \u0915\u093F cd\x1b[2;4H\x1b[2 q");
    const int columns = std::max(m_fixture->terminal().buffer().lines()[1][3].width(), 1);
    for (const bool caret : {false, true}) {
        m_fixture->feed(caret ? "\x1b[?25h" : "\x1b[?25l");
        m_fixture->clock.advance(std::chrono::milliseconds(20));
        for (double scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(caret ? "under the caret" : "in the row") + ", scale "
                         + std::to_string(scale));
            const QImage raster = rasterFrame(scale);
            const QImage gpu = gpuFrame(scale);
            ASSERT_EQ(gpu.size(), raster.size());
            // The row: the blank cells on either side and the row above, where ink may reach;
            // the caret: its own cells, where the letter is drawn in the background colour on
            // the foreground colour.
            const QRect area =
                caret ? QRect(int(std::ceil(3 * cell.width() * scale)),
                              int(std::ceil(cell.height() * scale)),
                              int(std::floor(columns * cell.width() * scale)),
                              int(std::floor(cell.height() * scale)))
                      : QRect(int(std::ceil(2 * cell.width() * scale)), 0,
                              int(std::floor((columns + 2) * cell.width() * scale)),
                              int(std::floor(2 * cell.height() * scale)));
            const QColor paper = caret ? foreground : background;
            const std::optional<double> rasterX = inkCentreX(raster, area, paper);
            const std::optional<double> gpuX = inkCentreX(gpu, area, paper);
            ASSERT_TRUE(rasterX && gpuX);
            EXPECT_NEAR(*gpuX, *rasterX, 0.35) << "device pixels";
            if (::testing::Test::HasFailure()
                || qEnvironmentVariableIsSet("VELDATRON_KEEP_FRAMES"))
                keepFrames(QStringLiteral("devanagari-%1-%2").arg(caret).arg(scale), gpu, raster);
        }
    }
}

// CJK and Hangul in a fallback face carry the same ink in both frames: that of the face as Qt
// draws it large, not a heavier rendering of it in one of them.
TEST_F(GlRendererTest, FallbackCjkAndHangulCarryTheSameInkInBothFrames)
{
    expectTheKanjiFamilyOfTheFonts(m_fixture->view().fontSet().normal);
    const QString text = QString::fromUtf8("\xe6\xbc\xa2\xe5\xad\x97\xed\x95\x9c\xea\xb8\x80");
    m_fixture->feed("\x1b[38;2;255;255;255;48;2;0;0;0m" + text.toStdString() + "\x1b[m\x1b[2;1H");
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage raster = rasterFrame(scale);
        const QImage gpu = gpuFrame(scale);
        ASSERT_EQ(gpu.size(), raster.size());
        const double expected =
            referenceInk(m_fixture->view().fontSet().normal, text, 16 * scale).amount;
        ASSERT_GT(expected, 0);
        EXPECT_NEAR(inkOf(raster, topRowCells(8, scale)).amount / expected, 1.0, 0.06);
        EXPECT_NEAR(inkOf(gpu, topRowCells(8, scale)).amount / expected, 1.0, 0.06);
    }
}

// Qt slants a face without an italic and emboldens one without a bold, and such a face keeps
// its names: the oblique of a CJK fallback face is style "Regular" too. Each row keeps its own
// style in both frames, whichever style was drawn first, with the lean and the ink of the text
// as Qt draws it large. (Each case has a size of its own, where the slanted glyphs fit their
// slots: no glyph of it was drawn before. A blank row apart, in the default colours, ink
// reaching out of a row is measured with it.)
TEST_F(GlRendererTest, FallbackCjkAndHangulKeepTheirStyleWhicheverIsDrawnFirst)
{
    expectTheKanjiFamilyOfTheFonts(m_fixture->view().fontSet().normal);
    const QString hangul = QString::fromUtf8("\xed\x95\x9c\xea\xb8\x80");
    const QString kanji = QString::fromUtf8("\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa");
    const struct {
        const char* name;
        int pixelSize;
        QString text;
        FontStyle upper;
        FontStyle lower;
    } cases[] = {
        {"slanted Hangul above upright", 16, hangul, FontStyle::italic, FontStyle::normal},
        {"upright Hangul above slanted", 18, hangul, FontStyle::normal, FontStyle::italic},
        {"bold kanji and kana above regular", 17, kanji, FontStyle::bold, FontStyle::normal},
        {"regular kanji and kana above bold", 19, kanji, FontStyle::normal, FontStyle::bold},
        // Qt emboldens a face only below 64 pixels: at scale 2 a glyph of 36 is drawn at 72.
        {"large bold kanji and kana above regular", 36, kanji, FontStyle::bold, FontStyle::normal},
        {"bold slanted kanji and kana above regular", 20, kanji, FontStyle::boldItalic,
         FontStyle::normal},
        {"regular Hangul above bold slanted", 21, hangul, FontStyle::normal, FontStyle::boldItalic},
    };
    const auto sgr = [](FontStyle style) {
        switch (style) {
        case FontStyle::italic:
            return "\x1b[3m";
        case FontStyle::bold:
            return "\x1b[1m";
        case FontStyle::boldItalic:
            return "\x1b[1;3m";
        case FontStyle::normal:
            break;
        }
        return "";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeView(c.pixelSize);
        // White on black by default, without a caret.
        m_fixture->feed("\x1b]10;#ffffff\x07\x1b]11;#000000\x07\x1b[?25l");
        m_fixture->feed(sgr(c.upper) + c.text.toStdString() + "\x1b[m\r\n\r\n" + sgr(c.lower)
                        + c.text.toStdString() + "\x1b[m");
        m_fixture->clock.advance(std::chrono::milliseconds(20));
        const QSizeF cell = m_fixture->view().cellDimension();
        for (double scale : {1.0, 2.0}) {
            const QImage raster = rasterFrame(scale);
            const QImage gpu = gpuFrame(scale);
            ASSERT_EQ(gpu.size(), raster.size());
            for (const auto& [row, style] : {std::pair{0, c.upper}, std::pair{2, c.lower}}) {
                SCOPED_TRACE("row " + std::to_string(row) + " at scale " + std::to_string(scale));
                // The slot of the row's first character, two cells wide, and the row with half
                // of the blank rows around it.
                const QRect slot(0, int(std::lround(row * cell.height() * scale)),
                                 int(std::lround(2 * cell.width() * scale)),
                                 int(cell.height() * scale));
                const QRect band(0, slot.top() - slot.height() / 2, raster.width(),
                                 2 * slot.height());
                const Ink expected = referenceInk(m_fixture->view().fontSet().font(style),
                                                  c.text, c.pixelSize * scale);
                ASSERT_GT(expected.amount, 0);
                for (const auto& [renderer, frame] : {std::pair{"raster", &raster},
                                                      std::pair{"gpu", &gpu}}) {
                    SCOPED_TRACE(renderer);
                    EXPECT_NEAR(inkOf(*frame, band).amount / expected.amount, 1.0, 0.06);
                    EXPECT_NEAR(slotsInk(*frame, slot, int(c.text.size())).slant, expected.slant,
                                0.05);
                }
                EXPECT_NEAR(inkOf(gpu, band).amount / inkOf(raster, band).amount, 1.0, 0.04);
            }
        }
    }
}

// Without a usable font (an empty fontconfig file, where Qt has no family and draws boxes, and
// Qt 6.4 crashes when asked for the family name of its font) both renderers draw text of every
// kind with what Qt gives, caret included, at each scale. Run once more in such an environment.
class NoUsableFont : public GlRendererTest {};

TEST_F(NoUsableFont, BothRenderersDrawTextOfEveryKindWithWhatQtGives)
{
    // Letters, bold, italic and underlined; CJK and Hangul; an emoji; a letter with marks;
    // right-to-left letters; the caret over a letter.
    m_fixture->feed("ab\x1b[1mc\x1b[3md\x1b[4me\x1b[m\xe6\xbc\xa2\xed\x95\x9c\r\n"
                    "\xf0\x9f\x98\x80" "e\xcc\x81\xcc\x82\r\n"
                    "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\r\n"
                    "x\x1b[4;1H");
    m_fixture->clock.advance(std::chrono::milliseconds(20));
    const QSizeF cell = m_fixture->view().cellDimension();
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QImage raster = rasterFrame(scale);
        const QImage gpu = gpuFrame(scale);
        ASSERT_EQ(gpu.size(), raster.size());
        const QRgb background = m_fixture->view().nativeBackgroundColor().toQColor().rgb();
        for (int row = 0; row < kRows - 1; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            const QRect band(0, int(std::lround(row * cell.height() * scale)), raster.width(),
                             int(cell.height() * scale));
            for (const auto& [renderer, frame] : {std::pair{"raster", &raster},
                                                  std::pair{"gpu", &gpu}}) {
                SCOPED_TRACE(renderer);
                int inked = 0;
                for (int y = band.top(); y <= band.bottom(); ++y) {
                    for (int x = band.left(); x <= band.right(); ++x)
                        inked += frame->pixel(x, y) != background;
                }
                EXPECT_GT(inked, 0);
            }
        }
    }
}

} // namespace
