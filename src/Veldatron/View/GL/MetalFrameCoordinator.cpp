/*
 * Lets one GPU frame be in flight at a time and turns refused, stalled or failed frames into
 * retries and recovery requests. `beginFrame` hands out an increasing token; `refuse` drops the
 * frame, opens or extends a failure episode and schedules a retry; `didSubmit` stores a probe of
 * the GPU work, restarts the frame's clock, arms its watchdog and ends any episode; `complete`
 * ends the frame and asks for recovery on error or for a deferred redraw. Timers come from the
 * scheduler and reach the coordinator only through a weak pointer. State changes happen under
 * m_lock, and the actions other than `isRetryEligible` are called once it is released.
 */
#include "MetalFrameCoordinator.h"

#include <algorithm>

namespace veldatron {

std::shared_ptr<MetalFrameCoordinator> MetalFrameCoordinator::create(MetalRecoveryClock& clock,
                                                                     MetalRecoveryScheduler& scheduler,
                                                                     Actions actions) {
    // Plain `new` because the constructor is private; shared ownership is needed for
    // `weak_from_this` in scheduleLocked.
    return std::shared_ptr<MetalFrameCoordinator>(
        new MetalFrameCoordinator(clock, scheduler, std::move(actions)));
}

MetalFrameCoordinator::MetalFrameCoordinator(MetalRecoveryClock& clock,
                                             MetalRecoveryScheduler& scheduler, Actions actions)
    : m_clock(clock), m_scheduler(scheduler), m_actions(std::move(actions)) {
    // Empty actions are replaced by defaults so every later call may invoke them without checking;
    // calling an empty std::function would throw.
    if (!m_actions.isRetryEligible) {
        m_actions.isRetryEligible = [] { return true; };
    }
    if (!m_actions.requestDraw) {
        m_actions.requestDraw = [](MetalFrameRefusalReason) {};
    }
    if (!m_actions.requestRecovery) {
        m_actions.requestRecovery = [](const MetalRendererRecoveryReport&) {};
    }
    if (!m_actions.becameIdle) {
        m_actions.becameIdle = [] {};
    }
}

// The pointer is reset after cancelling because an empty slot is how scheduleRetryLocked,
// armWatchdogLocked and startFailureEpisodeLocked tell that no timer is pending.
void MetalFrameCoordinator::cancel(std::shared_ptr<MetalRecoveryScheduledTask>& task) {
    if (task) {
        task->cancel();
        task.reset();
    }
}

std::shared_ptr<MetalRecoveryScheduledTask>
MetalFrameCoordinator::scheduleLocked(double delay,
                                      std::function<void(MetalFrameCoordinator&)> fired) {
    // Called with m_lock held; each `fired` handler takes m_lock itself. Once the coordinator is
    // destroyed the weak pointer no longer locks and the timer does nothing.
    return m_scheduler.schedule(delay, [weak = weak_from_this(), fired = std::move(fired)] {
        if (const auto self = weak.lock()) {
            fired(*self);
        }
    });
}

std::optional<MetalFrameCoordinator::Token> MetalFrameCoordinator::beginFrame() {
    std::lock_guard lock(m_lock);
    if (!m_activeFrame) {
        if (m_invalidated) {
            return std::nullopt;
        }
        // The watchdog waits for the frame's submission: until then the processor is building
        // it, which is no sign of a failing GPU.
        ActiveFrame frame;
        // Tokens start at 1 and only grow, so a token of an earlier frame never matches the
        // current one and refuse, didSubmit and complete ignore it.
        frame.token = Token{m_nextToken++};
        frame.startedAt = m_clock.now();
        m_activeFrame = std::move(frame);
        return m_activeFrame->token;
    }

    // The frame in flight is drawn over once it ends; meanwhile make sure its GPU work is
    // watched, since work submitted while the view could not show anything was not.
    ActiveFrame& frame = *m_activeFrame;
    // Makes `complete` request a draw when this frame ends.
    frame.pendingRedraw = true;
    if (frame.commandBuffer) {
        armWatchdogLocked(frame);
    }
    // Returns at once if a retry is already pending, so repeated refused calls keep a single
    // timer.
    scheduleRetryLocked(MetalFrameRefusalReason::activeFrame);
    return std::nullopt;
}

void MetalFrameCoordinator::refuse(Token token, MetalFrameRefusalReason reason) {
    {
        std::lock_guard lock(m_lock);
        // A stale or already ended token changes nothing, so ending a token twice is harmless.
        if (!m_activeFrame || m_activeFrame->token != token) {
            return;
        }
        cancel(m_activeFrame->watchdog);
        m_activeFrame.reset();
        if (!m_invalidated) {
            startFailureEpisodeLocked(reason);
            scheduleRetryLocked(reason);
        }
    }
    m_actions.becameIdle();
}

void MetalFrameCoordinator::startFailureEpisodeLocked(MetalFrameRefusalReason reason) {
    m_lastFailureReason = reason;
    // While the view cannot show anything, the episode is cleared, so time spent hidden never
    // counts toward the failure watchdog's second.
    if (!m_actions.isRetryEligible()) {
        m_failureStartedAt.reset();
        cancel(m_failureWatchdog);
        m_failureRecoveryRequested = false;
        m_retryIndex = 0;
        return;
    }
    // Only the first refusal of an episode records its start and arms the watchdog; later ones
    // just update the reason, so the second is measured from the first refusal.
    if (!m_failureStartedAt) {
        m_failureStartedAt = m_clock.now();
        m_failureRecoveryRequested = false;
        m_failureWatchdog =
            scheduleLocked(failureWatchdogDelay, [](auto& self) { self.failureWatchdogFired(); });
    }
}

void MetalFrameCoordinator::scheduleRetryLocked(MetalFrameRefusalReason reason) {
    // At most one retry is pending at a time.
    if (m_invalidated || m_retryTask || !m_actions.isRetryEligible()) {
        return;
    }
    // The index walks the table and then stays on its last entry: the first five retries wait
    // 0.016, 0.033, 0.066, 0.125 and 0.25 s, and every later one 0.25 s, until
    // resetFailureEpisodeLocked sets the index back to 0.
    const double delay = retryDelays[std::min(m_retryIndex, retryDelays.size() - 1)];
    m_retryIndex = std::min(m_retryIndex + 1, retryDelays.size() - 1);
    m_retryTask = scheduleLocked(delay, [reason](auto& self) { self.retryFired(reason); });
}

void MetalFrameCoordinator::retryFired(MetalFrameRefusalReason reason) {
    {
        std::lock_guard lock(m_lock);
        m_retryTask.reset();
        if (m_invalidated || !m_actions.isRetryEligible()) {
            return;
        }
    }
    // Runs with the lock released, so the action may call back into the coordinator.
    m_actions.requestDraw(reason);
    std::lock_guard lock(m_lock);
    // Keeps the chain going at the next delay; a submission (resetFailureEpisodeLocked) or
    // invalidation cancels it.
    scheduleRetryLocked(reason);
}

void MetalFrameCoordinator::resetFailureEpisodeLocked() {
    cancel(m_retryTask);
    m_retryIndex = 0;
    cancel(m_failureWatchdog);
    m_failureStartedAt.reset();
    m_lastFailureReason.reset();
    m_failureRecoveryRequested = false;
}

void MetalFrameCoordinator::didSubmit(Token token,
                                      std::function<MetalTrackedCommandBufferStatus()> status,
                                      std::function<std::optional<std::string>()> error) {
    std::lock_guard lock(m_lock);
    if (!m_activeFrame || m_activeFrame->token != token) {
        return;
    }
    m_activeFrame->commandBuffer = CommandBufferProbe{std::move(status), std::move(error)};
    // Restarting the clock at submission keeps the processor's time building the frame out of the
    // watchdog's second and of any reported duration.
    m_activeFrame->startedAt = m_clock.now();
    armWatchdogLocked(*m_activeFrame);
    // A frame that reached the GPU ends the failure episode: retries, their backoff and the
    // failure watchdog all start over.
    resetFailureEpisodeLocked();
}

void MetalFrameCoordinator::armWatchdogLocked(ActiveFrame& frame) {
    // At most one watchdog per frame, and none once that frame was reported or while the view
    // cannot show anything.
    if (!frame.watchdog && !frame.recoveryRequested && !m_invalidated &&
        m_actions.isRetryEligible()) {
        frame.watchdog = scheduleLocked(frameWatchdogDelay, [token = frame.token](auto& self) {
            self.frameWatchdogFired(token);
        });
    }
}

void MetalFrameCoordinator::complete(Token token, MetalTrackedCommandBufferStatus status,
                                     std::optional<std::string> error) {
    std::optional<MetalRendererRecoveryReport> report;
    bool pendingRedraw = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_activeFrame || m_activeFrame->token != token) {
            return;
        }
        // The frame is over: its watchdog must not report it any more.
        cancel(m_activeFrame->watchdog);
        // Read before the frame is reset, since the report and the redraw need them afterwards.
        const double startedAt = m_activeFrame->startedAt;
        pendingRedraw = m_activeFrame->pendingRedraw;
        m_activeFrame.reset();
        // Only an error yields a report; a completed frame with a pending redraw asks for a draw
        // instead, never both.
        if (status == MetalTrackedCommandBufferStatus::error && !m_invalidated) {
            report = MetalRendererRecoveryReport{MetalFrameRefusalReason::activeFrame,
                                                 std::max(m_clock.now() - startedAt, 0.0),
                                                 MetalTrackedCommandBufferStatus::error,
                                                 std::move(error)};
        }
    }
    m_actions.becameIdle();
    if (report) {
        m_actions.requestRecovery(*report);
    } else if (pendingRedraw && !isInvalidated()) {
        m_actions.requestDraw(MetalFrameRefusalReason::activeFrame);
    }
}

void MetalFrameCoordinator::frameWatchdogFired(Token token) {
    // A copy taken under the lock, so the probe functions are called after it is released.
    ActiveFrame frame;
    {
        std::lock_guard lock(m_lock);
        if (!m_activeFrame || m_activeFrame->token != token || m_activeFrame->recoveryRequested ||
            m_invalidated) {
            return;
        }
        m_activeFrame->watchdog.reset();
        if (!m_actions.isRetryEligible()) {
            return; // the next refused beginFrame arms it again
        }
        // Marks the frame as reported, so armWatchdogLocked arms no new watchdog for it and a
        // second firing returns early.
        m_activeFrame->recoveryRequested = true;
        frame = *m_activeFrame;
    }

    std::optional<MetalTrackedCommandBufferStatus> status;
    std::optional<std::string> error;
    if (frame.commandBuffer) {
        status = frame.commandBuffer->status();
        error = frame.commandBuffer->error();
        // Work that has in fact ended (its completion not delivered yet) ends the frame here;
        // `complete` reports an error itself, so the watchdog adds nothing.
        if (status == MetalTrackedCommandBufferStatus::error) {
            // `complete` takes the lock itself, which is why it is called only after the block
            // above released it.
            complete(token, *status, std::move(error));
            return;
        }
        if (status == MetalTrackedCommandBufferStatus::completed) {
            complete(token, *status, std::nullopt);
            return;
        }
    }
    // The work is still running: the report carries the time since submission and whatever the
    // probe read.
    m_actions.requestRecovery(MetalRendererRecoveryReport{
        MetalFrameRefusalReason::activeFrame, std::max(m_clock.now() - frame.startedAt, 0.0),
        status, std::move(error)});
}

void MetalFrameCoordinator::failureWatchdogFired() {
    MetalRendererRecoveryReport report;
    {
        std::lock_guard lock(m_lock);
        m_failureWatchdog.reset();
        if (m_invalidated) {
            return;
        }
        if (!m_actions.isRetryEligible()) {
            m_failureStartedAt.reset();
            m_lastFailureReason.reset();
            m_failureRecoveryRequested = false;
            m_retryIndex = 0;
            return;
        }
        // One report per episode; a new episode starts only after resetFailureEpisodeLocked clears
        // the flag.
        if (m_failureRecoveryRequested || !m_failureStartedAt || !m_lastFailureReason) {
            return;
        }
        m_failureRecoveryRequested = true;
        report.reason = *m_lastFailureReason;
        report.failureDuration = std::max(m_clock.now() - *m_failureStartedAt, 0.0);
    }
    m_actions.requestRecovery(report);
}

void MetalFrameCoordinator::invalidate() {
    {
        std::lock_guard lock(m_lock);
        m_invalidated = true;
        cancel(m_retryTask);
        cancel(m_failureWatchdog);
        // Submitted work completes on its own and ends the frame then.
        if (!m_activeFrame || m_activeFrame->commandBuffer) {
            return;
        }
        // An unsubmitted frame is dropped now, so a later refuse or didSubmit with its token finds
        // no match and is ignored.
        cancel(m_activeFrame->watchdog);
        m_activeFrame.reset();
    }
    m_actions.becameIdle();
}

std::optional<MetalFrameCoordinator::ActiveFrame> MetalFrameCoordinator::activeFrame() const {
    std::lock_guard lock(m_lock);
    // Returns a copy, so the caller reads it without holding the lock.
    return m_activeFrame;
}

bool MetalFrameCoordinator::isInvalidated() const {
    std::lock_guard lock(m_lock);
    return m_invalidated;
}

} // namespace veldatron
