// The frame loop on a fake surface: each missing resource refuses the frame with its reason,
// every token ends exactly once, the drawable's size and scale, the cursor blink timer, atlas
// churn during a build, slow glyph work, and presentation reports.

#include "ExecutorClock.h"
#include "FakeGpuDevice.h"
#include "GlyphFakes.h"
#include "MetalTerminalRenderer.h"
#include "QtGlyphRasterizer.h"
#include "RecordingEncoder.h"
#include "StubRendererHost.h"

#include "ManualExecutor.h"
#include "Terminal.h"

#include <gtest/gtest.h>

using namespace veldatron;
using veldatron::testing::ExecutorClock;
using veldatron::testing::RecordingEncoder;
using veldatron::testing::StubRendererHost;
using Reason = MetalFrameRefusalReason;
using Status = MetalTrackedCommandBufferStatus;

namespace {

// Status moves to committed on commit and to the given status on finish. Completion handlers wait
// until finish, the way the GPU would call them.
class FakeCommandBuffer final : public IGpuCommandBuffer {
public:
    Status currentStatus = Status::notEnqueued;
    std::optional<std::string> currentError;
    bool committed = false;

    Status status() const override { return currentStatus; }
    std::optional<std::string> error() const override { return currentError; }
    void addCompletedHandler(std::function<void(Status, std::optional<std::string>)> handler) override
    {
        m_handlers.push_back(std::move(handler));
    }
    void commit() override
    {
        committed = true;
        currentStatus = Status::committed;
    }
    // The GPU finished the work.
    void finish(Status status, std::optional<std::string> error = {})
    {
        currentStatus = status;
        currentError = error;
        // Swapping the list out before calling the handlers means each handler runs once, and a
        // second finish calls none.
        for (auto& handler : std::exchange(m_handlers, {}))
            handler(status, error);
    }

private:
    std::vector<std::function<void(Status, std::optional<std::string>)>> m_handlers;
};

// A surface whose every resource can be withheld.
class FakeFrameBackend final : public IFrameBackend {
public:
    // Clearing any one of these flags withholds that resource from the renderer.
    bool drawable = true;
    bool descriptor = true;
    bool commandBuffers = true;
    bool encoders = true;
    QSizeF size;
    std::optional<Float4> clearColor;
    std::shared_ptr<FakeCommandBuffer> lastCommandBuffer;
    RecordingEncoder* lastEncoder = nullptr;
    std::vector<std::string> encoded;
    std::vector<std::function<void()>> presentedHandlers;
    int needsDisplay = 0;

    void setDrawableSize(QSizeF pixels) override { size = pixels; }
    QSizeF drawableSize() const override { return size; }
    bool hasCurrentDrawable() override { return drawable; }
    bool hasRenderPassDescriptor() override { return descriptor; }
    // The returned buffer is also kept in lastCommandBuffer, so tests can finish it by hand.
    std::shared_ptr<IGpuCommandBuffer> makeCommandBuffer() override
    {
        if (!commandBuffers)
            return nullptr;
        lastCommandBuffer = std::make_shared<FakeCommandBuffer>();
        return lastCommandBuffer;
    }
    std::unique_ptr<IEncoder> makeRenderEncoder(IGpuCommandBuffer&, Float4 clear) override
    {
        if (!encoders)
            return nullptr;
        clearColor = clear;
        // Keeps the commands after the encoder is gone.
        struct Keeping : RecordingEncoder {
            std::vector<std::string>* out = nullptr;
            ~Keeping() override { *out = commands; }
        };
        auto encoder = std::make_unique<Keeping>();
        encoder->out = &encoded;
        return encoder;
    }
    void addPresentedHandler(std::function<void()> handler) override
    {
        presentedHandlers.push_back(std::move(handler));
    }
    void present(IGpuCommandBuffer&) override {}
    void setNeedsDisplay() override { ++needsDisplay; }
};

// One background cell per row; optionally an atlas that changes during every build.
class CannedContent : public IFrameContent {
public:
    GlyphProvider* churn = nullptr;
    int passes = 0;
    std::vector<bool> frozenDuringPass;

    RowDrawData buildRowDrawData(int row, Buffer&, int, double, double, double, double, double,
                                 const VirtualPlacements&) override
    {
        RowDrawData data;
        // One background cell per row, placed at the row index, so every frame has something to
        // encode.
        data.backgroundCells.push_back({{0, float(row)}, {1, 1}, {1, 0, 0, 1}});
        return data;
    }
    void buildCursorDrawData(double, double, double, double, double, int, int, int,
                             DrawData&) override
    {
        // The cursor pass runs once per build pass, so it counts passes. It also records whether
        // both atlases were frozen during the pass.
        ++passes;
        if (churn) {
            frozenDuringPass.push_back(churn->grayscaleAtlas().frozen()
                                       && churn->colorAtlas().frozen());
            // Reporting an invalidated atlas on every pass forces the build to start again each
            // time.
            churn->setAtlasInvalidatedDuringBuild(true);
        }
    }
};

class FrameLoopTest : public ::testing::Test {
public:
    // The stub host has 4 rows; the glyph tests below rely on that.
    FrameLoopTest() : m_host(10, 4)
    {
        m_renderer = std::make_unique<MetalTerminalRenderer>(
            m_host, std::make_unique<FakeGpuDevice>(),
            std::make_unique<QtGlyphRasterizer>(), m_clock, m_scheduler, m_log);
        m_renderer->setFrameContent(&m_content);
        m_renderer->setViewCallbacks(
            {.didPresent = [this] { ++m_presented; },
             .requiresRecovery =
                 [this](const MetalRendererRecoveryReport& report) { m_reports.push_back(report); },
             .becameIdle = [this] { ++m_idle; },
             .setNeedsDisplay = [this] { ++m_needsDisplay; }});
    }

    // Draws frames as the view would, each asked for by the one before, until one asks for
    // none (or `most` were drawn): how many were drawn.
    int drawUntilNoneIsAskedFor(int most)
    {
        // A frame is drawn even when none was asked for, so at least 1 is returned.
        int frames = 0;
        do {
            m_needsDisplay = 0;
            m_renderer->draw(m_view);
            ++frames;
            // No command buffer means the frame was refused, and nothing will ask for another.
            if (!m_view.lastCommandBuffer)
                break;
            m_view.lastCommandBuffer->finish(Status::completed);
            // Completion work is queued on the executor. Running it here is what may call
            // setNeedsDisplay for the next frame.
            m_executor.runReady();
        } while (m_needsDisplay > 0 && frames < most);
        return frames;
    }

    void advance(double seconds)
    {
        // Moving the virtual clock forward runs any timers that fall due, such as the one-second
        // refusal report.
        m_executor.advance(std::chrono::duration_cast<Executor::Duration>(
            std::chrono::duration<double>(seconds)));
    }

    StubRendererHost m_host;
    ManualExecutor m_executor;
    ExecutorClock m_clock{m_executor};
    DispatchMetalRecoveryScheduler m_scheduler{m_executor};
    RecordingLogSink m_log;
    CannedContent m_content;
    FakeFrameBackend m_view;
    std::unique_ptr<MetalTerminalRenderer> m_renderer;
    int m_presented = 0;
    int m_idle = 0;
    int m_needsDisplay = 0;
    std::vector<MetalRendererRecoveryReport> m_reports;
};

TEST_F(FrameLoopTest, EachMissingResourceRefusesTheFrameWithItsReason)
{
    struct Case {
        const char* name;
        std::function<void(FrameLoopTest&)> withhold;
        Reason reason;
    };
    const Case cases[] = {
        {"no terminal", [](FrameLoopTest& t) { t.m_host.hasTerminal = false; },
         Reason::missingDrawable},
        {"no drawable", [](FrameLoopTest& t) { t.m_view.drawable = false; },
         Reason::missingDrawable},
        {"no render pass descriptor", [](FrameLoopTest& t) { t.m_view.descriptor = false; },
         Reason::missingRenderPassDescriptor},
        {"neither drawable nor descriptor",
         [](FrameLoopTest& t) {
             t.m_view.drawable = false;
             t.m_view.descriptor = false;
         },
         Reason::missingDrawable},
        {"no command buffer", [](FrameLoopTest& t) { t.m_view.commandBuffers = false; },
         Reason::missingCommandBuffer},
        {"no render encoder", [](FrameLoopTest& t) { t.m_view.encoders = false; },
         Reason::missingRenderEncoder},
    };
    // Each case starts from a new backend and a new renderer so that the refusals of one case do
    // not add to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLoopTest& t = *this;
        t.m_host.hasTerminal = true;
        t.m_view = FakeFrameBackend();
        t.m_reports.clear();
        // The old renderer is destroyed before the new one is built, so the two never exist at the
        // same time.
        t.m_renderer = nullptr;
        t.m_renderer = std::make_unique<MetalTerminalRenderer>(
            t.m_host, std::make_unique<FakeGpuDevice>(),
            std::make_unique<QtGlyphRasterizer>(), t.m_clock, t.m_scheduler, t.m_log);
        t.m_renderer->setFrameContent(&t.m_content);
        MetalTerminalRenderer::ViewCallbacks callbacks;
        callbacks.requiresRecovery = [&t](const MetalRendererRecoveryReport& report) {
            t.m_reports.push_back(report);
        };
        t.m_renderer->setViewCallbacks(callbacks);
        // The resource is withheld after setup and before the only draw.
        c.withhold(t);

        t.m_renderer->draw(t.m_view);
        EXPECT_FALSE(t.m_renderer->frameCoordinator().activeFrame()) << "the token ended";
        EXPECT_TRUE(t.m_view.encoded.empty());
        // The run of refusals is reported after a second, with the latest reason.
        advance(1.01);
        ASSERT_EQ(t.m_reports.size(), 1u);
        EXPECT_EQ(t.m_reports[0].reason, c.reason);
    }
}

TEST_F(FrameLoopTest, SubmittedFrameEndsWhenItsWorkCompletes)
{
    m_renderer->draw(m_view);
    ASSERT_TRUE(m_view.lastCommandBuffer);
    EXPECT_TRUE(m_view.lastCommandBuffer->committed);
    const auto active = m_renderer->frameCoordinator().activeFrame();
    ASSERT_TRUE(active && active->commandBuffer);
    // Frame tokens count from 1.
    EXPECT_EQ(active->token.value, 1u);

    // A draw asked for while the frame is in flight takes no token and is retried after it.
    m_renderer->draw(m_view);
    EXPECT_EQ(m_renderer->frameCoordinator().activeFrame()->token.value, 1u);

    m_view.lastCommandBuffer->finish(Status::completed);
    EXPECT_FALSE(m_renderer->frameCoordinator().activeFrame());
    // The active frame ends as soon as the buffer finishes, but becameIdle and the retry request
    // arrive only through the executor.
    m_executor.runReady();
    EXPECT_EQ(m_idle, 1);
    EXPECT_GE(m_needsDisplay, 1) << "the refused draw is asked for again";
    EXPECT_TRUE(m_reports.empty());

    // The pooled cursor-free frame borrowed nothing; the rows' buffers were drawn.
    EXPECT_EQ(m_view.encoded.front(), "pipeline cellColor");
    m_renderer->draw(m_view);
    // The next frame takes token 2.
    EXPECT_EQ(m_renderer->frameCoordinator().activeFrame()->token.value, 2u);
}

TEST_F(FrameLoopTest, FrameWhoseWorkNeverFinishesIsReportedOnce)
{
    // The command buffer stays committed and never finishes.
    m_renderer->draw(m_view);
    advance(1.01);
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].reason, Reason::activeFrame);
    EXPECT_EQ(m_reports[0].commandBufferStatus, Status::committed);
    // Five more seconds bring no second report for the same frame.
    advance(5);
    EXPECT_EQ(m_reports.size(), 1u);
}

TEST_F(FrameLoopTest, WorkThatFailsIsReportedAtOnceWithItsError)
{
    m_renderer->draw(m_view);
    // An error completion is reported once the executor runs, without waiting for the one-second
    // timer.
    m_view.lastCommandBuffer->finish(Status::error, "graphics reset: guilty");
    m_executor.runReady();
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].commandBufferError, "graphics reset: guilty");
}

TEST_F(FrameLoopTest, DrawableIsTheViewTimesTheScaleNeverBelowOne)
{
    m_host.size = QSizeF(800, 600);
    struct Case {
        std::optional<double> override;
        double backing;
        QSizeF drawable;
    };
    // The override wins over the backing scale, and the scale never goes below 1: 0.5 gives 800 ×
    // 600.
    const Case cases[] = {
        {2.0, 1.0, {1600, 1200}},
        {0.5, 2.0, {800, 600}},
        {3.0, 2.0, {2400, 1800}},
        {std::nullopt, 2.0, {1600, 1200}},
        {std::nullopt, 1.0, {800, 600}},
    };
    for (const Case& c : cases) {
        m_host.scaleOverride = c.override;
        m_host.backingScale = c.backing;
        m_renderer->draw(m_view);
        EXPECT_EQ(m_view.size, c.drawable);
        ASSERT_TRUE(m_view.lastCommandBuffer);
        // Finishing each frame keeps the next draw from being refused as in flight.
        m_view.lastCommandBuffer->finish(Status::completed);
    }
    // `encoded` holds only the last frame's commands, and that frame was drawn at scale 1.
    EXPECT_NE(std::find(m_view.encoded.begin(), m_view.encoded.end(), "viewport 800x600"),
              m_view.encoded.end());
    ASSERT_TRUE(m_view.clearColor);
    // The clear colour is opaque black.
    EXPECT_EQ(*m_view.clearColor, (Float4{0, 0, 0, 1}));
}

TEST_F(FrameLoopTest, CursorBlinksOnlyForBlinkingStylesOfAVisibleFocusedCursor)
{
    Terminal& terminal = m_host.term();
    auto frame = [&] {
        m_renderer->draw(m_view);
        if (m_view.lastCommandBuffer)
            m_view.lastCommandBuffer->finish(Status::completed);
    };
    auto setStyle = [&](CursorStyle style) {
        TerminalOptions options = terminal.options();
        options.cursorStyle = style;
        terminal.setOptions(options);
    };

    setStyle(CursorStyle::steadyBar);
    frame();
    EXPECT_FALSE(m_renderer->hasCursorBlinkTimer());

    setStyle(CursorStyle::blinkBlock);
    frame();
    EXPECT_TRUE(m_renderer->hasCursorBlinkTimer());
    const int before = m_needsDisplay;
    // After 0.71 s the blink phase has turned off and exactly one redraw has been asked for.
    advance(0.71);
    EXPECT_FALSE(m_renderer->cursorBlinkOn());
    EXPECT_EQ(m_needsDisplay, before + 1);

    // Stopping while the phase is off shows the cursor at once.
    terminal.feed(std::string_view("\x1b[?25l"));
    frame();
    EXPECT_FALSE(m_renderer->hasCursorBlinkTimer());
    EXPECT_TRUE(m_renderer->cursorBlinkOn());

    terminal.feed(std::string_view("\x1b[?25h"));
    setStyle(CursorStyle::blinkUnderline);
    // Unfocused, there is no blink timer. Once the host stops tracking focus, the timer runs again
    // even though focused is still false.
    m_host.focused = false;
    frame();
    EXPECT_FALSE(m_renderer->hasCursorBlinkTimer());
    m_host.tracksFocus = false;
    frame();
    EXPECT_TRUE(m_renderer->hasCursorBlinkTimer());
}

TEST_F(FrameLoopTest, AtlasChangingDuringEveryBuildStopsAfterSixPasses)
{
    m_content.churn = &m_renderer->glyphs();
    m_renderer->buildDrawData(1.0);
    // The first pass and five rebuild passes make 6. The atlases are frozen only for the last
    // pass, so it cannot invalidate them again.
    EXPECT_EQ(m_content.passes, 6);
    EXPECT_EQ(m_content.frozenDuringPass,
              (std::vector<bool>{false, false, false, false, false, true}));
    std::vector<QString> info;
    for (const auto& entry : m_log.entries) {
        if (entry.level == ILogSink::Level::info)
            info.push_back(entry.message);
    }
    ASSERT_EQ(info.size(), 5u);
    EXPECT_EQ(info.front(), QStringLiteral("glyph atlas changed during frame build; rebuild pass 1/5"));
    EXPECT_EQ(info.back(), QStringLiteral("glyph atlas changed during frame build; rebuild pass 5/5"));
    // Giving up after the fifth rebuild logs one fault, and the atlases are unfrozen afterwards.
    EXPECT_EQ(m_log.count(ILogSink::Level::fault), 1);
    EXPECT_FALSE(m_renderer->glyphs().grayscaleAtlas().frozen());
    EXPECT_FALSE(m_renderer->glyphs().colorAtlas().frozen());
}

TEST_F(FrameLoopTest, PresentedFrameReachesTheViewOnlyWhileTheRendererLives)
{
    m_renderer->draw(m_view);
    ASSERT_EQ(m_view.presentedHandlers.size(), 1u);
    // Calling the presented handler posts didPresent through the executor, so the count rises only
    // after runReady.
    m_view.presentedHandlers[0]();
    m_executor.runReady();
    EXPECT_EQ(m_presented, 1);

    // Finishing the first frame lets the next draw take a new frame and register a second handler.
    m_view.lastCommandBuffer->finish(Status::completed);
    m_renderer->draw(m_view);
    auto late = m_view.presentedHandlers.back();
    auto commandBuffer = m_view.lastCommandBuffer;
    // The renderer is destroyed while its presented handler and command buffer are still pending.
    // Running them afterwards must not reach the view callbacks, so the count stays at 1.
    m_renderer.reset();
    late();
    commandBuffer->finish(Status::completed);
    m_executor.runReady();
    EXPECT_EQ(m_presented, 1);
}

// Every row asks for its own distinct glyphs, as a screen of emoji or CJK does; each glyph
// rasterised costs the processor 10 ms of the virtual clock (timers due meanwhile run).
class DistinctGlyphContent : public CannedContent {
public:
    int glyphsPerRow = 100;
    GlyphProvider* glyphs = nullptr;
    QRawFont font = QRawFont::fromFont(QFont(QStringLiteral("DejaVu Sans Mono")));

    RowDrawData buildRowDrawData(int row, Buffer&, int, double, double, double, double, double,
                                 const VirtualPlacements&) override
    {
        RowDrawData data;
        for (int i = 0; i < glyphsPerRow; ++i) {
            // Glyph ids are 100000 × (row + 1) + i, so no two rows share a glyph. Only glyphs that
            // get an entry become cells, so a glyph whose preparation is put off leaves its row
            // short.
            if (glyphs->glyphEntry(font, quint32(100000 * (row + 1) + i)))
                data.glyphCellsGray.push_back({});
        }
        return data;
    }
};

class SlowRasterizer : public FakeRasterizer {
public:
    explicit SlowRasterizer(ManualExecutor& executor) : m_executor(executor) {}
    std::optional<GlyphBitmap> rasterize(const QRawFont& font, quint32 glyph) override
    {
        // Each glyph moves the virtual clock forward, so timers that fall due meanwhile run in the
        // middle of a build.
        m_executor.advance(std::chrono::milliseconds(10));
        return FakeRasterizer::rasterize(font, glyph);
    }

private:
    ManualExecutor& m_executor;
};

// A screen whose glyphs take the processor seconds to prepare is drawn over several frames,
// each preparing a bounded share and asking for the next; none of it counts against the GPU.
TEST_F(FrameLoopTest, SlowGlyphWorkIsSpreadOverFramesAndNeverReportedAsAFailingGpu)
{
    auto rasterizer = std::make_unique<SlowRasterizer>(m_executor);
    // A reference is kept before the rasterizer's ownership moves into the renderer, so its call
    // count can still be read.
    SlowRasterizer& counted = *rasterizer;
    m_renderer = std::make_unique<MetalTerminalRenderer>(
        m_host, std::make_unique<FakeGpuDevice>(),
        std::move(rasterizer), m_clock, m_scheduler, m_log);
    // No blinking cursor asks for frames of its own.
    m_host.focused = false;
    DistinctGlyphContent content;
    content.glyphs = &m_renderer->glyphs();
    m_renderer->setFrameContent(&content);
    MetalTerminalRenderer::ViewCallbacks callbacks;
    callbacks.requiresRecovery = [this](const MetalRendererRecoveryReport& report) {
        m_reports.push_back(report);
    };
    callbacks.setNeedsDisplay = [this] { ++m_needsDisplay; };
    m_renderer->setViewCallbacks(callbacks);
    // Four rows of 100 give 400 glyphs, 4 s of rasterising at 10 ms each.
    const int screenGlyphs = 4 * content.glyphsPerRow;

    int frames = 0;
    int lastCalls = 0;
    do {
        SCOPED_TRACE(frames);
        m_needsDisplay = 0;
        m_renderer->draw(m_view);
        ++frames;
        ASSERT_TRUE(m_view.lastCommandBuffer) << "the frame was submitted";
        // No single frame rasterises more than its per-frame share.
        EXPECT_LE(counted.calls - lastCalls, int(MetalTerminalRenderer::glyphsPreparedPerFrame));
        lastCalls = counted.calls;
        // Half a second passes while the GPU works, which stays under the one-second report.
        advance(0.5);
        m_view.lastCommandBuffer->finish(Status::completed);
        m_executor.runReady();
        // A frame asks for the next one exactly when glyphs are still left out.
        EXPECT_EQ(m_needsDisplay > 0, m_renderer->deferredGlyphCount() > 0)
            << "a frame that left glyphs out asks for the next";
    } while (m_renderer->deferredGlyphCount() > 0 && frames < 10);

    EXPECT_EQ(frames, 2);
    EXPECT_EQ(counted.calls, screenGlyphs) << "each glyph rasterised once";
    EXPECT_TRUE(m_reports.empty()) << "the GPU did its share in time";
    int drawn = 0;
    // Summing the cells in the row cache shows that rows first built with glyphs left out were
    // rebuilt in full.
    for (const auto& [row, entry] : m_renderer->framePass().rowCache())
        drawn += int(entry.data->glyphCellsGray.size());
    EXPECT_EQ(drawn, screenGlyphs) << "the rows left short were built again";
}

// A screen that needs more new glyphs than a frame and the frames it may ask for in a row
// prepare (a large window of distinct ideographs or emoji at a small font) is drawn whole: the
// frames keep coming while each of them leaves more glyphs in the atlas.
TEST_F(FrameLoopTest, FramesKeepComingWhileTheyPrepareGlyphsUntilEveryCellIsDrawn)
{
    m_renderer = std::make_unique<MetalTerminalRenderer>(
        m_host, std::make_unique<FakeGpuDevice>(),
        std::make_unique<FakeRasterizer>(), m_clock, m_scheduler, m_log);
    m_host.focused = false;
    DistinctGlyphContent content;
    // One frame's share times the length of a run of frames: the first frame plus its follow-ups.
    const int budgetInARow = int(MetalTerminalRenderer::glyphsPreparedPerFrame)
                             * (MetalTerminalRenderer::maximumFollowUpFrames + 1);
    // 500 more glyphs per row puts the screen 2000 glyphs beyond what one run prepares, so the
    // frames must keep coming past that run.
    content.glyphsPerRow = budgetInARow / 4 + 500;
    content.glyphs = &m_renderer->glyphs();
    m_renderer->setFrameContent(&content);
    MetalTerminalRenderer::ViewCallbacks callbacks;
    callbacks.setNeedsDisplay = [this] { ++m_needsDisplay; };
    m_renderer->setViewCallbacks(callbacks);
    const int screenGlyphs = 4 * content.glyphsPerRow;

    // The cap of 1000 frames only stops a loop that never ends; the test checks that the loop ends
    // well before it.
    const int frames =
        drawUntilNoneIsAskedFor(1000);

    EXPECT_EQ(m_renderer->deferredGlyphCount(), 0u) << "after " << frames << " frames";
    EXPECT_LT(frames, 1000);
    int drawn = 0;
    for (const auto& [row, entry] : m_renderer->framePass().rowCache())
        drawn += int(entry.data->glyphCellsGray.size());
    EXPECT_EQ(drawn, screenGlyphs) << "every cell drawn in the end";
}

// A screen of more glyphs than the atlas can hold at once (256 in the largest texture the
// device allows, and 320 on the screen) wipes the atlas again and again: the frames stop making
// progress, and the renderer stops asking for more of them rather than drawing for ever.
TEST_F(FrameLoopTest, FramesThatLeaveNoMoreGlyphsInTheAtlasStopAskingForMore)
{
    auto device = std::make_unique<FakeGpuDevice>();
    // The largest texture is 1024 pixels and every glyph is 60 × 60, so the atlas holds fewer
    // glyphs than the screen needs.
    device->setMaxTextureSize(1024);
    auto rasterizer = std::make_unique<FakeRasterizer>();
    rasterizer->width = 60;
    rasterizer->height = 60;
    m_renderer = std::make_unique<MetalTerminalRenderer>(
        m_host, std::move(device), std::move(rasterizer),
        m_clock, m_scheduler, m_log);
    m_host.focused = false;
    DistinctGlyphContent content;
    // Four rows of 80 put 320 distinct glyphs on the screen.
    content.glyphsPerRow = 80;
    content.glyphs = &m_renderer->glyphs();
    m_renderer->setFrameContent(&content);
    MetalTerminalRenderer::ViewCallbacks callbacks;
    callbacks.setNeedsDisplay = [this] { ++m_needsDisplay; };
    m_renderer->setViewCallbacks(callbacks);

    const int frames = drawUntilNoneIsAskedFor(1000);

    EXPECT_GT(m_renderer->deferredGlyphCount(), 0u) << "glyphs are still left out";
    // Frames stop being asked for within two runs, while glyphs are still left out.
    EXPECT_LE(frames, 2 * (MetalTerminalRenderer::maximumFollowUpFrames + 1));
}

} // namespace
