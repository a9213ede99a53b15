/*
 * Drives MetalFrameCoordinator on virtual time, using a ManualExecutor behind an ExecutorClock,
 * through one fixture that records every draw and recovery request with the time it came. A frame
 * starts with beginFrame, which gives a token only when no frame is in flight. That token is then
 * passed to refuse, or to didSubmit followed later by complete; calls with a stale token are
 * ignored. The tests check the backed-off retries after refusals, one recovery report per episode
 * of refusals or per stuck frame, and a watchdog that times only the GPU work from submission on.
 * They also check becameIdle notifications, invalidation, eligibility and completion from another
 * thread.
 */
#include "ExecutorClock.h"
#include "ManualExecutor.h"
#include "MetalFrameCoordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

using namespace veldatron;
using veldatron::testing::ExecutorClock;
using Status = MetalTrackedCommandBufferStatus;
using Reason = MetalFrameRefusalReason;

namespace {

// A coordinator on virtual time, with every action recorded in one list (in call order) and the
// time it came at.
class FrameCoordinator : public ::testing::Test {
protected:
    // `reason` matters only for draws and `report` only for recoveries; idle transitions are
    // counted in `idleCount`, not recorded here.
    struct Event {
        enum Kind { draw, recovery, idle } kind;
        double at = 0;
        Reason reason = Reason::activeFrame;
        MetalRendererRecoveryReport report;
    };

    // The draw action records the event before calling `onDraw`, so a test can run a frame loop
    // inside the draw request and its own refusals are timed after the draw.
    FrameCoordinator() {
        coordinator = MetalFrameCoordinator::create(
            clock, scheduler,
            {.isRetryEligible = [this] { return eligible.load(); },
             .requestDraw =
                 [this](Reason reason) {
                     events.push_back({Event::draw, clock.now(), reason, {}});
                     if (onDraw) {
                         onDraw(reason);
                     }
                 },
             .requestRecovery =
                 [this](const MetalRendererRecoveryReport& report) {
                     events.push_back({Event::recovery, clock.now(), Reason::activeFrame, report});
                 },
             .becameIdle = [this] { ++idleCount; }});
    }

    // Takes an absolute time in seconds on the executor's clock and advances by the difference
    // from now, so timers due in between fire in order.
    void advanceTo(double seconds) {
        const auto target = std::chrono::duration_cast<Executor::Duration>(
            std::chrono::duration<double>(seconds));
        executor.advance(target - executor.now());
    }

    std::vector<Event> eventsOf(Event::Kind kind) const {
        std::vector<Event> found;
        for (const Event& event : events) {
            if (event.kind == kind) {
                found.push_back(event);
            }
        }
        return found;
    }

    // A frame that reaches the GPU, whose work then reports `status`.
    MetalFrameCoordinator::Token submittedFrame(Status status,
                                                std::optional<std::string> error = {}) {
        // Passing fixed lambdas to didSubmit fixes the status and error the coordinator will read
        // for this frame, including when its watchdog checks the frame.
        const auto token = coordinator->beginFrame();
        EXPECT_TRUE(token);
        coordinator->didSubmit(
            *token, [status] { return status; }, [error] { return error; });
        return *token;
    }

    ManualExecutor executor;
    ExecutorClock clock{executor};
    DispatchMetalRecoveryScheduler scheduler{executor};
    std::atomic<bool> eligible{true};
    std::atomic<int> idleCount{0};
    std::vector<Event> events;
    std::function<void(Reason)> onDraw;
    std::shared_ptr<MetalFrameCoordinator> coordinator;
};

TEST_F(FrameCoordinator, TokensStartAtOneAndOnlyAdmittedFramesTakeOne) {
    const auto first = coordinator->beginFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value, 1u);
    // While token 1 is in flight, a second beginFrame is refused.
    EXPECT_FALSE(coordinator->beginFrame()) << "a frame is in flight";
    coordinator->refuse(*first, Reason::missingDrawable);
    const auto second = coordinator->beginFrame();
    ASSERT_TRUE(second);
    // Refusing a frame ends it, and the refused beginFrame took no number, so the next token is 2.
    EXPECT_EQ(second->value, 2u) << "the refused call took no token";
}

TEST_F(FrameCoordinator, ADrawDuringAFrameIsRetriedOnceAndRedrawnWhenTheFrameEnds) {
    const auto token = submittedFrame(Status::committed);
    // The first refused beginFrame arms a retry and marks the frame for a redraw; the second must
    // not arm another.
    EXPECT_FALSE(coordinator->beginFrame());
    EXPECT_FALSE(coordinator->beginFrame()) << "a second refusal adds no second retry";
    EXPECT_TRUE(coordinator->activeFrame()->pendingRedraw);

    // The single retry draw comes 16 ms after the refusal, with reason activeFrame.
    advanceTo(0.016);
    ASSERT_EQ(eventsOf(Event::draw).size(), 1u);
    EXPECT_NEAR(events[0].at, 0.016, 1e-9);
    EXPECT_EQ(events[0].reason, Reason::activeFrame);

    events.clear();
    // Completion first reports idle, then issues the pending redraw, giving exactly one draw after
    // the clear.
    coordinator->complete(token, Status::completed, std::nullopt);
    EXPECT_EQ(idleCount, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::draw) << "the refused draw follows the idle transition";
    EXPECT_EQ(events[0].reason, Reason::activeFrame);
}

TEST_F(FrameCoordinator, StaleTokensChangeNothing) {
    const auto old = coordinator->beginFrame();
    coordinator->refuse(*old, Reason::missingDrawable);
    const auto current = coordinator->beginFrame();
    const int idleBefore = idleCount;
    // Each of these uses token 1 after token 2 was issued; none may end, refuse or submit the
    // current frame.
    coordinator->refuse(*old, Reason::missingCommandBuffer);
    coordinator->complete(*old, Status::error, "graphics reset: guilty");
    coordinator->didSubmit(
        *old, [] { return Status::completed; }, [] { return std::nullopt; });
    EXPECT_EQ(idleCount, idleBefore);
    ASSERT_TRUE(coordinator->activeFrame());
    EXPECT_EQ(coordinator->activeFrame()->token, *current);
    EXPECT_FALSE(coordinator->activeFrame()->commandBuffer);
    EXPECT_TRUE(eventsOf(Event::recovery).empty());
}

// The frame loop as a view that has nothing to draw into: every requested draw is refused.
TEST_F(FrameCoordinator, RefusedFramesAreRetriedWithBackOffAndReportedOncePerEpisode) {
    Reason refusal = Reason::missingDrawable;
    onDraw = [&](Reason) {
        if (const auto token = coordinator->beginFrame()) {
            coordinator->refuse(*token, refusal);
        }
    };
    // The first refusal at time 0 starts the episode; from then on, each retry draw is refused
    // again by `onDraw`.
    coordinator->refuse(*coordinator->beginFrame(), refusal);
    advanceTo(0.5);
    // The reason changes mid-episode, at 0.5 s, so the report at 1.0 s must carry the later
    // reason.
    refusal = Reason::missingRenderPassDescriptor;
    advanceTo(3.0);

    std::vector<double> gaps;
    double last = 0;
    for (const Event& event : eventsOf(Event::draw)) {
        // Only the early draws are kept, enough for the gaps to double from 16 ms and then hold at
        // 250 ms: draws at 0.016, 0.049, 0.115, 0.24, 0.49, 0.74 and 0.99.
        if (event.at > 1.3) {
            break;
        }
        gaps.push_back(event.at - last);
        last = event.at;
    }
    const std::vector<double> expected = {0.016, 0.033, 0.066, 0.125, 0.25, 0.25, 0.25};
    ASSERT_GE(gaps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(gaps[i], expected[i], 1e-6) << "retry " << i;
    }

    const auto reports = eventsOf(Event::recovery);
    ASSERT_EQ(reports.size(), 1u) << "one report for the whole run of refusals";
    // The report comes one second into the episode, and its duration is that second.
    EXPECT_NEAR(reports[0].at, 1.0, 1e-9);
    EXPECT_EQ(reports[0].report,
              (MetalRendererRecoveryReport{Reason::missingRenderPassDescriptor, 1.0, std::nullopt,
                                           std::nullopt}))
        << "the latest refusal's reason";

    // A frame that reaches the GPU ends the episode and its retries; the next run starts over.
    onDraw = nullptr;
    events.clear();
    const auto token = coordinator->beginFrame();
    ASSERT_TRUE(token);
    coordinator->didSubmit(
        *token, [] { return Status::completed; }, [] { return std::nullopt; });
    coordinator->complete(*token, Status::completed, std::nullopt);
    advanceTo(10.0);
    // A completed submission cancels the pending retry and the episode's report, so nothing fires
    // up to 10 s.
    EXPECT_TRUE(events.empty()) << "no retry and no report after a submission";

    onDraw = [&](Reason) {
        if (const auto next = coordinator->beginFrame()) {
            coordinator->refuse(*next, refusal);
        }
    };
    coordinator->refuse(*coordinator->beginFrame(), Reason::missingCommandBuffer);
    advanceTo(10.0 + 0.016);
    ASSERT_EQ(eventsOf(Event::draw).size(), 1u);
    // A new episode starts its back-off over at 16 ms and its one-second report clock over,
    // reporting at 11.0.
    EXPECT_NEAR(eventsOf(Event::draw)[0].at, 10.016, 1e-6);
    advanceTo(11.5);
    ASSERT_EQ(eventsOf(Event::recovery).size(), 1u) << "a new episode reports again";
    EXPECT_NEAR(eventsOf(Event::recovery)[0].at, 11.0, 1e-9);
}

TEST_F(FrameCoordinator, AFrameStuckOnTheGpuIsReportedOnceWithItsStatus) {
    // Each status is one the work has not finished in, so the watchdog must treat the frame as
    // stuck.
    for (const Status status :
         {Status::notEnqueued, Status::enqueued, Status::committed, Status::scheduled}) {
        SCOPED_TRACE(std::string(name(status)));
        events.clear();
        const double start = clock.now();
        submittedFrame(status, "still working");
        // Nothing is reported up to 0.999 s after submission; the report comes at exactly 1.0 s.
        advanceTo(start + 0.999);
        EXPECT_TRUE(events.empty());
        advanceTo(start + 1.0);
        ASSERT_EQ(events.size(), 1u);
        // The report carries the status and the error text read through the submission's
        // callbacks.
        EXPECT_EQ(events[0].report,
                  (MetalRendererRecoveryReport{Reason::activeFrame, 1.0, status, "still working"}));
        EXPECT_FALSE(coordinator->beginFrame()) << "the stuck frame stays in flight";
        advanceTo(start + 5.0);
        EXPECT_EQ(eventsOf(Event::recovery).size(), 1u) << "one report per frame";
        // Unstick it for the next row.
        coordinator->complete(coordinator->activeFrame()->token, Status::completed,
                              std::nullopt);
    }
}

TEST_F(FrameCoordinator, TheWatchdogEndsAFrameWhoseWorkHasEnded) {
    // At the one-second check the work reads as completed, so the watchdog ends the frame and
    // reports idle instead of a failure.
    submittedFrame(Status::completed);
    advanceTo(1.0);
    EXPECT_TRUE(eventsOf(Event::recovery).empty()) << "finished work is no failure";
    EXPECT_EQ(idleCount, 1);
    EXPECT_FALSE(coordinator->activeFrame());

    submittedFrame(Status::error, "graphics reset: innocent");
    advanceTo(2.0);
    const auto reports = eventsOf(Event::recovery);
    // The error status is reported by the completion path alone; the watchdog must not add a
    // second report.
    ASSERT_EQ(reports.size(), 1u) << "reported once, by the completion";
    EXPECT_EQ(reports[0].report.commandBufferStatus, Status::error);
    EXPECT_EQ(reports[0].report.commandBufferError, "graphics reset: innocent");
    EXPECT_EQ(idleCount, 2);
}

// Building a frame (shaping, rasterising glyphs, growing an atlas) is the processor's work: the
// watchdog judges only the GPU's, from the submission on.
TEST_F(FrameCoordinator, OnlyTheGpuWorkOfAFrameIsTimed) {
    const auto token = coordinator->beginFrame();
    ASSERT_TRUE(token);
    // Five seconds between beginFrame and didSubmit count for nothing; the one-second watchdog
    // starts at 5.0.
    advanceTo(5.0);
    EXPECT_TRUE(eventsOf(Event::recovery).empty()) << "a slow build is no failure";
    coordinator->didSubmit(
        *token, [] { return Status::committed; }, [] { return std::nullopt; });
    advanceTo(5.999);
    EXPECT_TRUE(eventsOf(Event::recovery).empty());
    advanceTo(6.0);
    const auto reports = eventsOf(Event::recovery);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report,
              (MetalRendererRecoveryReport{Reason::activeFrame, 1.0, Status::committed,
                                           std::nullopt}))
        << "the duration counts from the submission";
}

TEST_F(FrameCoordinator, TheWatchdogStopsWhenTheFrameCompletes) {
    const auto token = submittedFrame(Status::committed);
    advanceTo(0.5);
    coordinator->complete(token, Status::completed, std::nullopt);
    // Completion cancels the watchdog timer itself, not just its effect, so the executor has no
    // task left.
    EXPECT_EQ(executor.pendingCount(), 0u) << "no timer left behind";
    advanceTo(5.0);
    EXPECT_TRUE(events.empty());
}

TEST_F(FrameCoordinator, GpuErrorsAreReportedAtOnceEvenWhenTheViewCannotShowAnything) {
    eligible = false;
    advanceTo(0.25);
    const auto token = submittedFrame(Status::committed);
    advanceTo(0.75);
    coordinator->complete(token, Status::error, "graphics reset: guilty");
    EXPECT_EQ(idleCount, 1);
    ASSERT_EQ(events.size(), 1u);
    // Errors bypass eligibility; 0.5 is the time from submission at 0.25 to completion at 0.75.
    EXPECT_EQ(events[0].report, (MetalRendererRecoveryReport{Reason::activeFrame, 0.5,
                                                             Status::error,
                                                             "graphics reset: guilty"}));
}

TEST_F(FrameCoordinator, AnInvalidatedCoordinatorOnlyBecomesIdle) {
    const auto token = submittedFrame(Status::committed);
    EXPECT_FALSE(coordinator->beginFrame()); // a retry is pending now
    // The frame was already submitted, so invalidation waits for its completion before reporting
    // idle, and it also drops the pending retry.
    coordinator->invalidate();
    EXPECT_EQ(idleCount, 0) << "submitted work is left to complete";
    coordinator->complete(token, Status::error, "graphics reset: guilty");
    EXPECT_EQ(idleCount, 1);
    advanceTo(5.0);
    EXPECT_TRUE(events.empty()) << "no draw, retry or report";
    // After invalidation no new frame is admitted and no timer remains.
    EXPECT_FALSE(coordinator->beginFrame());
    EXPECT_EQ(executor.pendingCount(), 0u);

    // A frame that never reached the GPU is dropped by the invalidation itself.
    MetalFrameCoordinator::Actions actions;
    actions.becameIdle = [this] { ++idleCount; };
    auto other = MetalFrameCoordinator::create(clock, scheduler, actions);
    ASSERT_TRUE(other->beginFrame());
    // This frame never reached the GPU, so invalidation ends it and reports idle at once.
    other->invalidate();
    EXPECT_EQ(idleCount, 2);
    EXPECT_FALSE(other->activeFrame());
}

TEST_F(FrameCoordinator, AnIneligibleViewGetsNoRetriesAndNoTimers) {
    eligible = false;
    const auto token = coordinator->beginFrame();
    ASSERT_TRUE(token);
    coordinator->refuse(*token, Reason::missingDrawable);
    // An ineligible refusal ends the frame and goes idle without arming a retry or a report timer.
    EXPECT_EQ(idleCount, 1);
    EXPECT_EQ(executor.pendingCount(), 0u);
    advanceTo(5.0);
    EXPECT_TRUE(events.empty());

    // Becoming eligible while a frame hangs on the GPU: the next refused draw arms its
    // watchdog.
    submittedFrame(Status::committed);
    advanceTo(7.0);
    EXPECT_TRUE(events.empty());
    eligible = true;
    // At 7.0 this refused beginFrame, now eligible, arms the watchdog, so the report comes one
    // second later at 8.0, not at 6.0 counted from the submission at 5.0.
    EXPECT_FALSE(coordinator->beginFrame());
    advanceTo(7.999);
    EXPECT_TRUE(eventsOf(Event::recovery).empty());
    advanceTo(8.0);
    EXPECT_EQ(eventsOf(Event::recovery).size(), 1u);
}

TEST_F(FrameCoordinator, GoneCoordinatorsIgnoreTheirTimers) {
    ASSERT_TRUE(coordinator->beginFrame());
    // This refusal leaves a retry timer on the executor that outlives the coordinator; firing it
    // after the reset must record nothing.
    EXPECT_FALSE(coordinator->beginFrame());
    coordinator.reset();
    advanceTo(5.0);
    EXPECT_TRUE(events.empty());
}

// GPU work completes on another thread while the frame loop keeps asking for frames: every
// frame ends exactly once and nothing deadlocks.
TEST_F(FrameCoordinator, CompletionFromAnotherThread) {
    constexpr int frames = 2000;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<MetalFrameCoordinator::Token> submitted;
    bool done = false;
    std::thread gpu([&] {
        for (;;) {
            std::unique_lock lock(mutex);
            // Wakes for a queued token or for shutdown; it exits only once the queue is empty, so
            // every submitted frame is completed.
            ready.wait(lock, [&] { return done || !submitted.empty(); });
            if (submitted.empty()) {
                return;
            }
            const auto token = submitted.front();
            submitted.pop_front();
            lock.unlock();
            coordinator->complete(token, Status::completed, std::nullopt);
        }
    });
    int admitted = 0;
    // Spins until the completion thread ends the previous frame; refusals in between arm retries
    // on the executor, which is never advanced here, so no draw is requested.
    while (admitted < frames) {
        const auto token = coordinator->beginFrame();
        if (!token) {
            continue;
        }
        ++admitted;
        coordinator->didSubmit(
            *token, [] { return Status::committed; }, [] { return std::nullopt; });
        std::lock_guard lock(mutex);
        submitted.push_back(*token);
        ready.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
        ready.notify_one();
    }
    gpu.join();
    // Each of the 2000 frames went idle exactly once.
    EXPECT_EQ(idleCount, frames);
    EXPECT_FALSE(coordinator->activeFrame());
}

} // namespace
