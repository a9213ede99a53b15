/*
 * Drives GPU frames of a terminal view. create checks that the GL context is usable and current,
 * then builds the device, pipelines and sampler. The constructor wires the glyph provider, row
 * builder, Content and FramePass together. draw runs one frame: it asks the frame coordinator for
 * a token, builds draw data (rebuilding while an atlas changes), encodes, presents and commits,
 * and hands completion to the coordinator. Blink ticks, view callbacks and follow-up frames are
 * all delayed through the scheduler and hold m_self weakly, so none of them runs after the
 * renderer is destroyed.
 */
#include "MetalTerminalRenderer.h"

#include "CursorDrawBuilder.h"
#include "DrawEncoding.h"
#include "GlEncoder.h"
#include "GlGpuDevice.h"
#include "GlShaderLibraryProvider.h"
#include "IRendererHost.h"
#include "MetalError.h"
#include "MetalProfile.h"
#include "QtGlyphRasterizer.h"
#include "RowGeometry.h"

#include "Terminal.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

namespace veldatron {

// The row and cursor builders a frame pass drives.
class MetalTerminalRenderer::Content final : public IFrameContent {
public:
    Content(MetalTerminalRenderer& renderer, RowDrawBuilder& rows)
        : m_renderer(renderer), m_rows(rows)
    {
    }

    // The row counts as deferring glyphs when the builder says so or when the provider's deferred
    // count grew during this call, so a replacement that never sets glyphsDeferred still reports
    // glyphs the provider left out.
    RowDrawData buildRowDrawData(int row, Buffer& buffer, int yDisp, double cellWidth,
                                 double cellHeight, double yOffset, double viewWidthPx,
                                 double scale, const VirtualPlacements& placements) override
    {
        const std::size_t deferredBefore = m_renderer.m_glyphs->deferredGlyphCount();
        RowDrawData data =
            replacement ? replacement->buildRowDrawData(row, buffer, yDisp, cellWidth, cellHeight,
                                                        yOffset, viewWidthPx, scale, placements)
                        : m_rows.buildRowDrawData(row, buffer, yDisp, cellWidth, cellHeight,
                                                  yOffset, viewWidthPx, scale, placements);
        data.glyphsDeferred =
            data.glyphsDeferred || m_renderer.m_glyphs->deferredGlyphCount() != deferredBefore;
        return data;
    }
    void buildCursorDrawData(double scale, double cellWidth, double cellHeight,
                             double lineDescent, double lineLeading, int yDisp, int firstRow,
                             int lastRow, DrawData& out) override
    {
        // With a replacement, it alone fills out. Otherwise the cursor is built from the host, the
        // glyphs and the current blink phase, and only the three cursor vertex lists of out are
        // overwritten.
        if (replacement)
            return replacement->buildCursorDrawData(scale, cellWidth, cellHeight, lineDescent,
                                                    lineLeading, yDisp, firstRow, lastRow, out);
        CursorDrawData cursor = veldatron::buildCursorDrawData(
            m_renderer.m_host, *m_renderer.m_glyphs, m_renderer.m_cursorBlinkOn, scale, cellWidth,
            cellHeight, lineDescent, lineLeading, yDisp, firstRow, lastRow);
        out.cursorColorVertices = std::move(cursor.colorVertices);
        out.cursorGlyphVerticesGray = std::move(cursor.glyphVerticesGray);
        out.cursorGlyphVerticesColor = std::move(cursor.glyphVerticesColor);
    }

    // Null selects the real builders. Only the pointer is kept, so whoever sets it must keep it
    // alive while it is set.
    IFrameContent* replacement = nullptr;

private:
    MetalTerminalRenderer& m_renderer;
    RowDrawBuilder& m_rows;
};

std::unique_ptr<MetalTerminalRenderer>
MetalTerminalRenderer::create(IRendererHost& host, QOpenGLContext& context,
                              MetalRecoveryClock& clock, MetalRecoveryScheduler& scheduler,
                              IShaderLibraryProvider* library, ILogSink& log)
{
    const QSurfaceFormat format = context.format();
    // An invalid, pre-3.3 or non-core context counts as a missing device. A usable context that is
    // not current counts as a missing command queue, and both are checked before any GL object is
    // made.
    if (!context.isValid() || format.version() < qMakePair(3, 3)
        || format.profile() != QSurfaceFormat::CoreProfile)
        throw MetalError::deviceUnavailable();
    // Everything below talks to the context: it stands in for the command queue.
    if (QOpenGLContext::currentContext() != &context)
        throw MetalError::commandQueueUnavailable();
    auto device = GlGpuDevice::create(context);
    if (!device)
        throw MetalError::deviceUnavailable();
    // The raw pointer is taken before device is moved into the renderer, which owns it from then
    // on; m_glDevice points into that owned object.
    GlGpuDevice* glDevice = device.get();

    auto renderer = std::make_unique<MetalTerminalRenderer>(
        host, std::move(device), std::make_unique<QtGlyphRasterizer>(), clock, scheduler, log);
    renderer->m_glDevice = glDevice;

    GlShaderLibraryProvider embedded;
    // The embedded provider is used only when no library is passed, and it lives only for this
    // function.
    const ShaderLibrary shaders = makeLibrary(library ? *library : embedded);
    // Pipeline messages reach the log as renderer errors; log is captured by reference.
    renderer->m_pipelines = makePipelines(shaders, [&](const QString& message) {
        log.log(ILogSink::Category::renderer, ILogSink::Level::error, message);
    });
    renderer->m_sampler = makeSampler(glDevice->functions());
    // A zero sampler name is taken as failure. Throwing here destroys the renderer, whose
    // destructor skips deletion for a zero sampler.
    if (renderer->m_sampler == 0)
        throw MetalError::samplerUnavailable();
    return renderer;
}

// m_self is made last in the initialiser list; every delayed action copies it weakly to learn
// whether the renderer still exists.
MetalTerminalRenderer::MetalTerminalRenderer(IRendererHost& host,
                                             std::unique_ptr<IGpuDevice> device,
                                             std::unique_ptr<IGlyphRasterizer> rasterizer,
                                             MetalRecoveryClock& clock,
                                             MetalRecoveryScheduler& scheduler, ILogSink& log)
    : m_host(host), m_log(log), m_clock(clock), m_scheduler(scheduler),
      m_device(std::move(device)), m_bufferPool(std::make_shared<BufferPool>(*m_device)),
      m_rasterizer(std::move(rasterizer)),
      m_imageTextures(*m_device, host.kittyPictures()),
      m_self(std::make_shared<MetalTerminalRenderer*>(this))
{
    m_glyphs = GlyphProvider::create(*m_device, *m_rasterizer, m_log);
    if (!m_glyphs)
        throw MetalError::atlasUnavailable();
    m_rowBuilder = std::make_unique<RowDrawBuilder>(m_host, *m_glyphs, &m_imageTextures);
    // Content needs m_rowBuilder, and FramePass needs m_content, so this order of construction is
    // required.
    m_content = std::make_unique<Content>(*this, *m_rowBuilder);
    m_framePass = std::make_unique<FramePass>(m_host, *m_device, m_imageTextures, *m_content);
    // When the glyph provider reports a row-cache invalidation, the frame pass's whole row cache
    // is emptied.
    m_glyphs->onRowCacheInvalidated = [this] { m_framePass->clearRowCache(); };
}

MetalTerminalRenderer::~MetalTerminalRenderer()
{
    // Reset first, so every scheduled action or presented handler still pending finds the weak
    // handle expired and does nothing.
    m_self.reset();
    if (m_cursorBlinkTimer)
        m_cursorBlinkTimer->cancel();
    // The sampler is deleted only while a current context shares objects with the device's
    // context; otherwise the GL call is skipped.
    if (m_sampler != 0 && m_glDevice && QOpenGLContext::currentContext()
        && QOpenGLContext::areSharing(QOpenGLContext::currentContext(), &m_glDevice->context()))
        m_glDevice->functions().glDeleteSamplers(1, &m_sampler);
}

void MetalTerminalRenderer::post(std::function<void(MetalTerminalRenderer&)> action)
{
    std::weak_ptr<MetalTerminalRenderer*> self = m_self;
    // Scheduled with delay 0. The task holds only a weak handle, so an action queued before
    // destruction is dropped.
    m_scheduler.schedule(0, [self, action = std::move(action)] {
        if (auto alive = self.lock())
            action(**alive);
    });
}

MetalFrameCoordinator& MetalTerminalRenderer::frameCoordinator()
{
    // Made lazily on the first frame. Every action below captures self weakly and, except
    // isRetryEligible, posts its callback instead of calling it inside the coordinator.
    if (m_frameCoordinator)
        return *m_frameCoordinator;
    std::weak_ptr<MetalTerminalRenderer*> self = m_self;
    MetalFrameCoordinator::Actions actions;
    // Asked under the coordinator's lock, on the caller's thread.
    actions.isRetryEligible = [self] {
        auto alive = self.lock();
        // False once the renderer is gone, whatever the host would answer.
        return alive && (*alive)->m_host.isMetalRendererEligibleForRetry();
    };
    // The refusal reason is ignored: every refusal leads to one whole-view redraw request.
    actions.requestDraw = [self](MetalFrameRefusalReason) {
        if (auto alive = self.lock()) {
            (*alive)->post([](MetalTerminalRenderer& renderer) {
                if (renderer.m_callbacks.setNeedsDisplay)
                    renderer.m_callbacks.setNeedsDisplay();
            });
        }
    };
    actions.requestRecovery = [self](const MetalRendererRecoveryReport& report) {
        if (auto alive = self.lock()) {
            (*alive)->post([report](MetalTerminalRenderer& renderer) {
                if (renderer.m_callbacks.requiresRecovery)
                    renderer.m_callbacks.requiresRecovery(report);
            });
        }
    };
    actions.becameIdle = [self] {
        if (auto alive = self.lock()) {
            (*alive)->post([](MetalTerminalRenderer& renderer) {
                if (renderer.m_callbacks.becameIdle)
                    renderer.m_callbacks.becameIdle();
            });
        }
    };
    m_frameCoordinator = MetalFrameCoordinator::create(m_clock, m_scheduler, std::move(actions));
    return *m_frameCoordinator;
}

void MetalTerminalRenderer::setFrameContent(IFrameContent* content)
{
    m_content->replacement = content;
}

double MetalTerminalRenderer::drawableScale() const
{
    // Example: no override and a backing factor of 2.0 gives 2.0; an override of 0.5 is raised to
    // 1.0.
    const double scale = m_host.metalScaleFactorOverride().value_or(m_host.backingScaleFactor());
    return std::max(scale, 1.0);
}

void MetalTerminalRenderer::draw(IFrameBackend& view)
{
    MetalProfileSpan drawSpan(MetalProfileInterval::draw);
    MetalFrameCoordinator& coordinator = frameCoordinator();
    // An empty token means the coordinator allows no frame now: nothing is drawn, and there is
    // nothing to end.
    const auto token = coordinator.beginFrame();
    if (!token)
        return;
    // A token left open would keep a phantom frame in flight until its watchdog asks for a new
    // renderer: whatever way this returns, the frame ends exactly once.
    struct TokenGuard {
        MetalFrameCoordinator& coordinator;
        MetalFrameCoordinator::Token token;
        bool ended = false;
        void refuse(MetalFrameRefusalReason reason)
        {
            ended = true;
            coordinator.refuse(token, reason);
        }
        ~TokenGuard()
        {
            // Any return that skips refuse, and any exception, ends the frame as missingDrawable.
            if (!ended)
                coordinator.refuse(token, MetalFrameRefusalReason::missingDrawable);
        }
    } guard{coordinator, *token};

    Terminal* terminal = m_host.terminal();
    if (!terminal)
        return guard.refuse(MetalFrameRefusalReason::missingDrawable);

    m_rasterizer->setFontSmoothing(m_host.fontSmoothing());
    const double scale = drawableScale();
    const QSizeF bounds = m_host.bounds();
    // Example: bounds of 800×600 at scale 2 ask for a 1600×1200 drawable.
    view.setDrawableSize(QSizeF(scale * bounds.width(), scale * bounds.height()));

    const CursorStyle style = terminal->options().cursorStyle;
    const bool blinkingStyle = style == CursorStyle::blinkBlock
                               || style == CursorStyle::blinkUnderline
                               || style == CursorStyle::blinkBar;
    // The cursor blinks only for a blink style and a visible cursor, and it needs focus when the
    // caret tracks focus. Otherwise the timer stops and the cursor stays on.
    updateCursorBlinkTimer(blinkingStyle && !terminal->isCursorHidden()
                           && (!m_host.caretTracksFocus() || m_host.hasFocus()));

    // Both are asked before either is checked.
    bool drawable = false;
    {
        MetalProfileSpan span(MetalProfileInterval::currentDrawable);
        drawable = view.hasCurrentDrawable();
    }
    bool descriptor = false;
    {
        MetalProfileSpan span(MetalProfileInterval::renderPass);
        descriptor = view.hasRenderPassDescriptor();
    }
    if (!drawable)
        return guard.refuse(MetalFrameRefusalReason::missingDrawable);
    if (!descriptor)
        return guard.refuse(MetalFrameRefusalReason::missingRenderPassDescriptor);

    MetalProfileSpan buildSpan(MetalProfileInterval::buildDrawData);
    // Draw data is built only after both checks pass, so a refused frame does no glyph work.
    const DrawData data = buildDrawData(scale);
    buildSpan.end();
    // The effective background is the default foreground while reverse video is on.
    const Float4 clearColor = colorToSIMD(m_host.effectiveNativeBackgroundColor());

    MetalProfileSpan encodeSpan(MetalProfileInterval::encode);
    const std::shared_ptr<IGpuCommandBuffer> commandBuffer = view.makeCommandBuffer();
    if (!commandBuffer)
        return guard.refuse(MetalFrameRefusalReason::missingCommandBuffer);
    std::unique_ptr<IEncoder> encoder = view.makeRenderEncoder(*commandBuffer, clearColor);
    if (!encoder)
        return guard.refuse(MetalFrameRefusalReason::missingRenderEncoder);

    // The pool starts its frame before encoding. Its commit result, if any, recycles the buffers
    // once this command buffer completes.
    m_bufferPool->beginFrame();
    const QSizeF size = view.drawableSize();
    encodeFrame(*encoder, data, {float(size.width()), float(size.height())},
                {*m_bufferPool, *m_glyphs->grayscaleAtlas().texture(),
                 *m_glyphs->colorAtlas().texture()});
    // The encoder is destroyed before the command buffer is presented and committed.
    encoder.reset();
    encodeSpan.end();

    MetalProfileSpan commitSpan(MetalProfileInterval::commit);
    std::weak_ptr<MetalTerminalRenderer*> self = m_self;
    // The presented handler holds the renderer weakly; recordPresentedFrame then defers didPresent
    // once more.
    view.addPresentedHandler([self] {
        if (auto alive = self.lock())
            (*alive)->recordPresentedFrame();
    });
    view.present(*commandBuffer);
    if (auto recycle = m_bufferPool->commit())
        commandBuffer->addCompletedHandler(
            [recycle](MetalTrackedCommandBufferStatus, std::optional<std::string>) { recycle(); });

    // The frame's GPU work starts here: the watchdog judges it from now on, never the time the
    // processor spent shaping, rasterising and encoding before.
    guard.ended = true;
    coordinator.didSubmit(
        *token, [commandBuffer] { return commandBuffer->status(); },
        [commandBuffer] { return commandBuffer->error(); });
    // The completion handler holds the coordinator weakly, so a coordinator freed along with the
    // renderer receives no completion.
    std::weak_ptr<MetalFrameCoordinator> weakCoordinator = m_frameCoordinator;
    commandBuffer->addCompletedHandler(
        [weakCoordinator, token = *token](MetalTrackedCommandBufferStatus status,
                                          std::optional<std::string> error) {
            if (auto alive = weakCoordinator.lock())
                alive->complete(token, status, std::move(error));
        });
    commandBuffer->commit();

    // Glyphs left out are drawn by the next frame, asked for now; it waits for this one to end.
    if (m_deferredGlyphs == 0) {
        m_followUpFrames = 0;
        m_mostGlyphsHeld = 0;
        return;
    }
    // Progress means holding more glyphs than any earlier frame, and progress restarts the count.
    // Example: held counts of 300, 300, 300 give one reset, then counts of 1, 2, 3; after 64
    // frames without growth no more frames are asked for.
    if (const std::size_t held = m_glyphs->heldGlyphCount(); held > m_mostGlyphsHeld) {
        m_mostGlyphsHeld = held;
        m_followUpFrames = 0;
    }
    if (m_followUpFrames < maximumFollowUpFrames) {
        ++m_followUpFrames;
        post([](MetalTerminalRenderer& renderer) {
            if (renderer.m_callbacks.setNeedsDisplay)
                renderer.m_callbacks.setNeedsDisplay();
        });
    }
}

DrawData MetalTerminalRenderer::buildDrawData(double scale)
{
    GlyphAtlas& gray = m_glyphs->grayscaleAtlas();
    GlyphAtlas& color = m_glyphs->colorAtlas();
    DrawData data;
    // Glyph preparation is capped for the build passes and lifted again once they end.
    m_glyphs->limitPreparation(glyphsPreparedPerFrame);
    for (int pass = 0;; ++pass) {
        // On the sixth pass both atlases are frozen before building, and the loop ends after that
        // pass whatever happened.
        if (pass == maximumRebuildPasses) {
            m_log.log(ILogSink::Category::atlas, ILogSink::Level::fault,
                      QStringLiteral("glyph working set exceeds max atlas capacity; some glyphs "
                                     "will be skipped this frame"));
            gray.setFrozen(true);
            color.setFrozen(true);
        }
        // The flag is cleared before each pass, so it reports only invalidations made by that
        // pass.
        m_glyphs->setAtlasInvalidatedDuringBuild(false);
        data = m_framePass->buildDrawDataPass(scale);
        if (!m_glyphs->atlasInvalidatedDuringBuild() || pass >= maximumRebuildPasses)
            break;
        // Rows built against the atlas as it was are dropped before the next pass.
        m_framePass->clearRowCache();
        m_log.log(ILogSink::Category::atlas, ILogSink::Level::info,
                  QStringLiteral("glyph atlas changed during frame build; rebuild pass %1/%2")
                      .arg(pass + 1)
                      .arg(maximumRebuildPasses));
    }
    gray.setFrozen(false);
    color.setFrozen(false);
    // Read before the limit is lifted, so it counts what the capped build left out.
    m_deferredGlyphs = m_glyphs->deferredGlyphCount();
    m_glyphs->limitPreparation(std::nullopt);
    return data;
}

void MetalTerminalRenderer::updateCursorBlinkTimer(bool shouldBlink)
{
    // Starting shows the cursor and schedules the first tick one cursorBlinkInterval later.
    // Stopping cancels the tick and leaves the cursor on. A call that does not change the state
    // does nothing.
    if (shouldBlink && !m_cursorBlinkTimer) {
        m_cursorBlinkOn = true;
        std::weak_ptr<MetalTerminalRenderer*> self = m_self;
        m_cursorBlinkTimer = m_scheduler.schedule(cursorBlinkInterval, [self] {
            if (auto alive = self.lock())
                (*alive)->cursorBlinkTick();
        });
    } else if (!shouldBlink && m_cursorBlinkTimer) {
        m_cursorBlinkTimer->cancel();
        m_cursorBlinkTimer.reset();
        m_cursorBlinkOn = true;
    }
}

void MetalTerminalRenderer::cursorBlinkTick()
{
    // A tick that arrives after the timer stopped does nothing. Otherwise the phase flips, the
    // next tick replaces m_cursorBlinkTimer, and a redraw is asked for.
    if (!m_cursorBlinkTimer)
        return;
    m_cursorBlinkOn = !m_cursorBlinkOn;
    std::weak_ptr<MetalTerminalRenderer*> self = m_self;
    m_cursorBlinkTimer = m_scheduler.schedule(cursorBlinkInterval, [self] {
        if (auto alive = self.lock())
            (*alive)->cursorBlinkTick();
    });
    if (m_callbacks.setNeedsDisplay)
        m_callbacks.setNeedsDisplay();
}

void MetalTerminalRenderer::recordPresentedFrame()
{
    // Runs from the presented handler; didPresent itself is deferred through the scheduler.
    post([](MetalTerminalRenderer& renderer) {
        if (renderer.m_callbacks.didPresent)
            renderer.m_callbacks.didPresent();
    });
}

void MetalTerminalRenderer::releasePictures()
{
    // Cached rows go first, so that no row built with a texture being cleared is reused.
    m_framePass->clearRowCache();
    m_imageTextures.clear();
}

} // namespace veldatron
