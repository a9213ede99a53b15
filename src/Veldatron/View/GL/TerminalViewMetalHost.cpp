/*
 * Hosts a GPU renderer's widget inside a TerminalView and switches between GPU and raster drawing.
 * Turning GPU drawing on makes a renderer through the factory and lays its widget over the view,
 * below the caret. Turning it off, or a failure, hides that widget and restores the caret and
 * raster drawing. A renderer that is replaced or dropped is retired: its frame coordinator is
 * invalidated, and it is kept in m_retiredMetalRenderers while a frame is still active, until it
 * reports idle. Renderer reports count only from the current renderer while GPU drawing is on, and
 * m_controller decides whether to rebuild or fall back.
 */
#include "TerminalViewMetalHost.h"
#include "CaretView.h"
#include "GlMetalRenderer.h"
#include "MetalError.h"
#include "TerminalView.h"

#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace veldatron {

namespace {

// One clock for the process, made on first use; every host whose environment gives no uptime clock
// shares it.
const MetalRecoveryClock& systemUptime() {
    static const SystemMetalRecoveryClock clock;
    return clock;
}

} // namespace

// Only the exact strings "0", "false" and "FALSE" turn the throttle off, and an unset variable
// (null) leaves it on; for example "False" or "no" keep it on.
bool metalLiveResizeThrottleEnabledFor(const char* value) {
    return value == nullptr ||
           (std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0 &&
            std::strcmp(value, "FALSE") != 0);
}

bool metalLiveResizeThrottleEnabled() {
    // The variable is read on the first call only, so later changes to the environment have no
    // effect.
    static const bool enabled =
        metalLiveResizeThrottleEnabledFor(std::getenv("VELDATRON_METAL_LIVE_RESIZE_THROTTLE"));
    return enabled;
}

// ---- The view's side ------------------------------------------------------------------------

namespace {

// A program that can turn GPU drawing on links this file (it defines setUseMetal): from its
// start, the windows of terminal views are made ready for it.
[[maybe_unused]] const bool windowsPreparedForGpu = [] {
    TerminalView::windowPreparationForGpu() = [](TerminalView& view) {
        GlMetalRenderer::prepareWindow(view);
    };
    return true;
}();

} // namespace

void TerminalView::setUseMetal(bool enabled) {
    TerminalViewMetalHost::of(*this).setUseMetal(enabled);
}

// ---- Construction ---------------------------------------------------------------------------

TerminalViewMetalHost& TerminalViewMetalHost::of(TerminalView& view,
                                                 MetalHostEnvironment environment) {
    // One host per view: an existing host is returned as it is, and the environment passed on that
    // call is ignored.
    if (auto* host = dynamic_cast<TerminalViewMetalHost*>(view.m_metalHosting.get())) {
        return *host;
    }
    auto* host = new TerminalViewMetalHost(view, std::move(environment));
    // The view owns the host through m_metalHosting, so the returned reference stays valid while
    // the view keeps it.
    view.m_metalHosting.reset(host);
    return *host;
}

// A null clock or log in the environment means the shared defaults, and an unset throttle choice
// means the environment variable's setting. The controller reads and writes the view's renderer
// status through the two lambdas, which capture the view by reference.
TerminalViewMetalHost::TerminalViewMetalHost(TerminalView& view, MetalHostEnvironment environment)
    : m_view(view), m_factory(std::move(environment.factory)),
      m_uptime(environment.uptime != nullptr ? *environment.uptime : systemUptime()),
      m_log(environment.log != nullptr ? *environment.log : defaultLogSink()),
      m_liveResizeThrottle(
          environment.liveResizeThrottle.value_or(metalLiveResizeThrottleEnabled())),
      m_controller(m_uptime, m_log,
                   {[&view] { return view.metalRendererStatus(); },
                    [&view](const MetalRendererStatus& status) {
                        view.setMetalRendererStatus(status);
                    }}) {
    // Without a factory the host makes GlMetalRenderer instances.
    if (!m_factory) {
        m_factory = GlMetalRenderer::make;
    }
}

TerminalViewMetalHost::~TerminalViewMetalHost() {
    // Disconnected so that signals from the window's handle no longer reach this host.
    for (const QMetaObject::Connection& observer : m_metalWindowRecoveryObservers) {
        QObject::disconnect(observer);
    }
    // Nothing they still report may reach a view that is going.
    if (m_metalRenderer) {
        m_metalRenderer->frameCoordinator().invalidate();
    }
    for (const auto& renderer : m_retiredMetalRenderers) {
        renderer->frameCoordinator().invalidate();
    }
}

// ---- On and off -----------------------------------------------------------------------------

void TerminalViewMetalHost::setUseMetal(bool enabled) {
    if (enabled) {
        // Turning on twice does nothing. If updateMetalRenderer throws, m_useMetalRenderer stays
        // false and the controller is not told of a turn-on.
        if (m_useMetalRenderer) {
            return;
        }
        updateMetalRenderer(true);
        m_useMetalRenderer = true;
        m_controller.turnedOn();
        return;
    }
    if (m_useMetalRenderer) {
        updateMetalRenderer(false);
        m_useMetalRenderer = false;
    }
    // Reported even when GPU drawing was already off.
    m_controller.turnedOff();
}

void TerminalViewMetalHost::updateMetalRenderer(bool enabled) {
    if (enabled) {
        if (m_metalView) {
            return;
        }
        // The first renderer covers the whole view. A null renderer, or one without a widget,
        // counts as an unavailable device.
        std::shared_ptr<HostedMetalRenderer> renderer = m_factory(m_view, m_view.rect());
        if (!renderer || renderer->metalView() == nullptr) {
            throw MetalError::deviceUnavailable();
        }
        insertMetalView(renderer->metalView(), nullptr);
        m_metalView = renderer->metalView();
        m_metalRenderer = std::move(renderer);
        // Remembered so that viewWindowMayHaveChanged can tell when the view has moved to another
        // top-level window.
        m_metalBoundWindow = hostWindow();
        updateMetalWindowRecoveryObservers();
        m_metalView->update();
        return;
    }
    // Teardown order: the current renderer and widget are cleared first, then the renderer is
    // retired, its widget hidden and the caret brought back.
    const std::shared_ptr<HostedMetalRenderer> renderer = std::exchange(m_metalRenderer, nullptr);
    const QPointer<QWidget> metalView = std::exchange(m_metalView, nullptr);
    m_metalBoundWindow = nullptr;
    retireMetalRenderer(renderer);
    removeMetalView(metalView);
    restoreRasterDrawing();
}

void TerminalViewMetalHost::insertMetalView(QWidget* metalView, QWidget* replacing) {
    if (metalView->parentWidget() != &m_view) {
        metalView->setParent(&m_view);
    }
    // A replacement takes the geometry of the widget it replaces; a first widget covers the whole
    // view.
    metalView->setGeometry(replacing != nullptr ? replacing->geometry() : m_view.rect());
    // Below the caret, which it replaces: the renderer draws the cursor.
    CaretView& caret = m_view.caretView();
    metalView->stackUnder(&caret);
    caret.updateAnimation(false);
    caret.hide();
    metalView->show();
    // Raised so the scroll bar stays above the GPU widget.
    if (QScrollBar* scroller = m_view.scroller()) {
        scroller->raise();
    }
}

void TerminalViewMetalHost::removeMetalView(QWidget* metalView) {
    // Its renderer deletes it; a retired renderer still needs it (its GL context) for the
    // frame it has on the GPU.
    if (metalView != nullptr) {
        metalView->hide();
    }
}

void TerminalViewMetalHost::restoreRasterDrawing() {
    // The caret was hidden while GPU drawing was on, so its style, position and the view's own
    // painting are redone.
    m_view.caretView().updateCursorStyle();
    m_view.updateCursorPosition();
    m_view.update();
}

// ---- Rebuilding the renderer ----------------------------------------------------------------

bool TerminalViewMetalHost::replaceMetalRenderer(bool rebinding) {
    // Callers make sure m_metalView is set, since the new renderer is sized to it. Any exception
    // from the factory turns GPU drawing off and returns false.
    std::shared_ptr<HostedMetalRenderer> renderer;
    try {
        renderer = m_factory(m_view, m_metalView->geometry());
        if (!renderer || renderer->metalView() == nullptr) {
            throw MetalError::deviceUnavailable();
        }
    } catch (const MetalError& error) {
        disableMetalRendererAfterRebindFailure(error.description());
        return false;
    } catch (const std::exception& error) {
        disableMetalRendererAfterRebindFailure(QString::fromUtf8(error.what()));
        return false;
    }
    // Only a rebind to another window reports recovery here; a rebuild after a failure has already
    // gone through recoveryRequested.
    if (rebinding) {
        m_controller.recovering();
    }
    const QPointer<QWidget> oldView = m_metalView;
    // The old renderer stays alive until its widget is hidden. The retired list may keep it longer
    // if a frame is still on the GPU.
    std::shared_ptr<HostedMetalRenderer> old = std::move(m_metalRenderer);
    insertMetalView(renderer->metalView(), oldView);
    m_metalView = renderer->metalView();
    m_metalRenderer = std::move(renderer);
    m_metalBoundWindow = hostWindow();
    retireMetalRenderer(old);
    removeMetalView(oldView);
    old.reset();
    // repaint draws the new widget at once, and update schedules one more frame.
    m_metalView->repaint();
    m_metalView->update();
    return true;
}

void TerminalViewMetalHost::rebindMetalRendererToWindow(QWidget* window) {
    if (!m_useMetalRenderer || !m_metalView) {
        return;
    }
    if (replaceMetalRenderer(true)) {
        // On success the bound window becomes the one passed in, replacing what hostWindow() gave
        // inside replaceMetalRenderer.
        m_metalBoundWindow = window;
    }
}

void TerminalViewMetalHost::replaceMetalRendererAfterFailure() {
    // Without a widget there is no geometry to size a new renderer to, so GPU drawing falls back
    // instead.
    if (!m_metalView) {
        disableMetalRendererAfterRebindFailure(MetalError::deviceUnavailable().description());
        return;
    }
    replaceMetalRenderer(false);
}

void TerminalViewMetalHost::disableMetalRendererAfterRebindFailure(const QString& description) {
    const std::shared_ptr<HostedMetalRenderer> renderer = std::exchange(m_metalRenderer, nullptr);
    const QPointer<QWidget> metalView = std::exchange(m_metalView, nullptr);
    m_metalBoundWindow = nullptr;
    // The same teardown as turning off, except that the controller also gets the fallback with its
    // description.
    m_useMetalRenderer = false;
    retireMetalRenderer(renderer);
    removeMetalView(metalView);
    restoreRasterDrawing();
    m_controller.fellBack(description);
}

void TerminalViewMetalHost::retireMetalRenderer(
    const std::shared_ptr<HostedMetalRenderer>& renderer) {
    // A null renderer is ignored. A renderer with no active frame is dropped at once. One with a
    // frame in flight is listed once, until metalRendererBecameIdle removes it.
    if (!renderer) {
        return;
    }
    MetalFrameCoordinator& coordinator = renderer->frameCoordinator();
    coordinator.invalidate();
    renderer->invalidateCursorBlinkTimer();
    if (!coordinator.activeFrame()) {
        return;
    }
    if (std::find(m_retiredMetalRenderers.begin(), m_retiredMetalRenderers.end(), renderer) ==
        m_retiredMetalRenderers.end()) {
        m_retiredMetalRenderers.push_back(renderer);
    }
}

// ---- Reports of the renderers ---------------------------------------------------------------

void TerminalViewMetalHost::metalRenderer(HostedMetalRenderer* renderer,
                                          std::chrono::system_clock::time_point presentedAt) {
    // Reports from retired renderers, or from a renderer after GPU drawing was turned off, are
    // dropped.
    if (renderer == nullptr || renderer != m_metalRenderer.get() || !m_useMetalRenderer) {
        return;
    }
    m_controller.presented(presentedAt);
}

void TerminalViewMetalHost::metalRenderer(HostedMetalRenderer* renderer,
                                          const MetalRendererRecoveryReport& report) {
    if (renderer == nullptr || renderer != m_metalRenderer.get() || !m_useMetalRenderer) {
        return;
    }
    // A fallBack action turns GPU drawing off; any other action rebuilds the renderer with its
    // current widget geometry.
    if (m_controller.recoveryRequested(report) == MetalRecoveryController::Action::fallBack) {
        disableMetalRendererAfterRebindFailure(
            MetalError::commandQueueUnavailable().description());
    } else {
        replaceMetalRendererAfterFailure();
    }
}

void TerminalViewMetalHost::metalRendererBecameIdle(HostedMetalRenderer* renderer) {
    // Matched by pointer: an idle report from the current renderer, or from one not listed,
    // changes nothing.
    std::erase_if(m_retiredMetalRenderers,
                  [renderer](const auto& retired) { return retired.get() == renderer; });
}

// ---- The view's events ----------------------------------------------------------------------

void TerminalViewMetalHost::setMetalViewNeedsDisplay() {
    if (m_metalView) {
        // Schedules a frame, while drawMetalViewNow below draws one at once.
        m_metalView->update();
    }
}

void TerminalViewMetalHost::drawMetalViewNow() {
    if (m_metalView) {
        m_metalView->repaint();
    }
}

void TerminalViewMetalHost::viewResized() {
    if (!m_metalView) {
        return;
    }
    // The widget follows the view's size even while GPU drawing is off, but a frame is asked for
    // only when it is on.
    m_metalView->setGeometry(m_view.rect());
    if (!m_useMetalRenderer) {
        return;
    }
    // X11 has no live-resize phase: with the throttle every resize goes through the coalesced
    // display, so a drag that resizes the window draws at most one frame per 17 ms.
    if (m_liveResizeThrottle) {
        m_view.queueMetalDisplay();
    } else {
        m_metalView->update();
    }
}

QWidget* TerminalViewMetalHost::hostWindow() const {
    QWidget* top = m_view.window();
    // A view that is its own top-level window and not yet visible has no host window.
    return top == &m_view && !m_view.isVisible() ? nullptr : top;
}

void TerminalViewMetalHost::viewWindowMayHaveChanged() {
    // Observers are refreshed first. The renderer is rebuilt only when the top-level window
    // differs from the one it was made for.
    updateMetalWindowRecoveryObservers();
    QWidget* window = hostWindow();
    if (!m_useMetalRenderer || !m_metalView || window == nullptr) {
        return;
    }
    if (window != m_metalBoundWindow) {
        rebindMetalRendererToWindow(window);
    }
    setMetalViewNeedsDisplay();
}

void TerminalViewMetalHost::updateMetalWindowRecoveryObservers() {
    QWidget* window = m_view.window();
    // Nothing is redone while the same window is still observed. When there is no native handle
    // the list stays empty, so the next call tries again.
    if (window == m_observedWindow && !m_metalWindowRecoveryObservers.empty()) {
        return;
    }
    for (const QMetaObject::Connection& observer : m_metalWindowRecoveryObservers) {
        QObject::disconnect(observer);
    }
    m_metalWindowRecoveryObservers.clear();
    m_observedWindow = window;
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) {
        return; // not shown yet: the first show observes it
    }
    // The window's own state settles after its signal; look once the event loop has run.
    const auto redrawIfEligible = [this] {
        // Queued with the view as context, so the eligibility check runs after the event loop has
        // handled the window's change.
        QMetaObject::invokeMethod(
            &m_view,
            [this] {
                if (m_view.isMetalRendererEligibleForRetry()) {
                    setMetalViewNeedsDisplay();
                }
            },
            Qt::QueuedConnection);
    };
    m_metalWindowRecoveryObservers.push_back(
        QObject::connect(handle, &QWindow::visibilityChanged, &m_view, redrawIfEligible));
    m_metalWindowRecoveryObservers.push_back(
        QObject::connect(handle, &QWindow::windowStateChanged, &m_view, redrawIfEligible));
}

void TerminalViewMetalHost::releasePictures() {
    // Only the current renderer is asked; retired renderers keep their pictures.
    if (m_metalRenderer) {
        m_metalRenderer->releasePictures();
    }
}

} // namespace veldatron
