/*
 * Tests for two executors. ManualExecutor's clock moves only when advance is called, so due order,
 * same-time posting order, saturating delays and cancellation can be checked exactly.
 * LoopExecutor's run and runUntil execute tasks on the calling thread until a predicate holds, a
 * deadline passes or stop is called. Both return TaskHandle values: cancel returns true only for a
 * task still waiting, and isPending is false once the task has started. The LoopExecutor tests
 * wait for conditions within the shared patience limit, not for fixed times.
 */
#include "LoopExecutor.h"
#include "ManualExecutor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veldatron {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ManualExecutor, RunsDueTasksInTimeOrderAndPostingOrderAmongEqualTimes) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    // record builds a task that logs its name with the executor's clock in whole milliseconds, so
    // the log shows both the order and the time at which each task ran.
    auto record = [&](std::string name) {
        return [&ran, &executor, name] {
            ran.push_back(name + "@" + std::to_string(executor.now() / 1ms));
        };
    };
    executor.postAfter(30ms, record("c"));
    executor.postAfter(10ms, record("a"));
    executor.postAfter(10ms, record("b"));
    executor.post(record("now"));
    // A negative delay makes the task due at once: it runs at 0, just after "now", which was
    // posted before it.
    executor.postAfter(-5ms, record("negative"));
    executor.postAfter(31ms, record("late"));

    // Advancing by 30ms runs every task due at or before 30ms. "late", due at 31ms, stays queued,
    // which is the one pending task.
    executor.advance(30ms);
    EXPECT_THAT(ran, ElementsAre("now@0", "negative@0", "a@10", "b@10", "c@30"));
    EXPECT_EQ(executor.now(), 30ms);
    EXPECT_EQ(executor.pendingCount(), 1u);
    executor.advance(1ms);
    EXPECT_EQ(ran.back(), "late@31");

    // Delays saturate instead of overflowing the clock.
    executor.postAfter(ManualExecutor::Duration::max(), record("end of time"));
    // The clock is at 31ms, so adding Duration::max would overflow; the due time saturates at the
    // maximum instead, and a day's advance leaves the task unrun.
    executor.advance(24h);
    EXPECT_EQ(ran.back(), "late@31");
    // The advance saturates too: the clock lands exactly on Duration::max, where the saturated
    // task becomes due.
    executor.advance(ManualExecutor::Duration::max());
    EXPECT_EQ(executor.now(), ManualExecutor::Duration::max());
    // rfind at position 0 checks only the prefix, so the printed millisecond count is not
    // compared.
    EXPECT_EQ(ran.back().rfind("end of time@", 0), 0u);
}

TEST(ManualExecutor, TasksPostedWhileRunningRunInTheSameAdvanceWhenDue) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    executor.postAfter(10ms, [&] {
        ran.push_back("first");
        executor.post([&] { ran.push_back("posted"); });
        // Posted at 10ms with a 5ms delay, this task is due at 15ms, after "second" at 12ms and
        // inside the 20ms advance. "too late" is due at 60ms and stays pending.
        executor.postAfter(
            5ms, [&] { ran.push_back("chained@" + std::to_string(executor.now() / 1ms)); });
        executor.postAfter(50ms, [&] { ran.push_back("too late"); });
    });
    executor.postAfter(12ms, [&] { ran.push_back("second"); });
    executor.advance(20ms);
    // "posted" was posted with no delay at 10ms, so it is due before "second" at 12ms and runs
    // first.
    EXPECT_THAT(ran, ElementsAre("first", "posted", "second", "chained@15"));
    EXPECT_EQ(executor.pendingCount(), 1u);
}

TEST(ManualExecutor, CancelledTasksNeverRunAndCancelWorksFromInsideATask) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    TaskHandle later = executor.postAfter(20ms, [&] { ran.push_back("later"); });
    // self is assigned after postAfter returns and is read only when advance runs the task, so the
    // lambda sees the filled handle.
    TaskHandle self;
    self = executor.postAfter(10ms, [&] {
        ran.push_back("self");
        EXPECT_FALSE(self.isPending());
        EXPECT_FALSE(self.cancel()); // already running: nothing to cancel
        EXPECT_TRUE(later.cancel());
    });
    TaskHandle early = executor.postAfter(5ms, [&] { ran.push_back("early"); });
    // early has not run yet, so the first cancel finds it waiting and returns true; the second
    // finds nothing.
    EXPECT_TRUE(early.cancel());
    EXPECT_FALSE(early.cancel());
    EXPECT_FALSE(early.isPending());

    executor.advance(1s);
    EXPECT_THAT(ran, ElementsAre("self"));
    EXPECT_FALSE(self.cancel()); // finished
    // A default-constructed handle refers to no task, so cancel returns false.
    EXPECT_FALSE(TaskHandle().cancel());
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(ManualExecutor, IsCurrentOnlyOnTheCreatingThread) {
    ManualExecutor executor;
    EXPECT_TRUE(executor.isCurrent());
    bool elsewhere = true;
    // The thread is joined before elsewhere is read, so the write is complete by then.
    std::thread([&] { elsewhere = executor.isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
}

// Generous limits: these tests wait for conditions, never for a fixed time.
constexpr auto patience = 10s;

TEST(LoopExecutor, RunsTasksPostedFromOtherThreadsOnTheLoopThread) {
    LoopExecutor executor;
    std::mutex mutex;
    std::vector<int> ran;
    bool allOnLoop = true;
    std::vector<std::thread> posters;
    // Four threads post 100 tasks each. Each task is tagged t * 1000 + i so that the poster and
    // its posting index can be read back from the value.
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                executor.post([&, t, i] {
                    std::lock_guard lock(mutex);
                    allOnLoop &= executor.isCurrent();
                    ran.push_back(t * 1000 + i);
                });
            }
        });
    }
    // runUntil runs tasks on this thread until all 400 have run, and returns false if the deadline
    // comes first.
    const bool done = executor.runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return ran.size() == 400;
        },
        LoopExecutor::Clock::now() + patience);
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(allOnLoop);
    EXPECT_FALSE(executor.isCurrent());
    // Each poster's tasks ran in its posting order.
    for (int t = 0; t < 4; ++t) {
        int last = -1;
        for (int v : ran) {
            // v / 1000 recovers the poster. Its values must rise, for example 2003 after 2002.
            if (v / 1000 == t) {
                EXPECT_GT(v, last);
                last = v;
            }
        }
    }
}

// Delays count from each post: the tasks are posted so that a pause of the posting thread
// (a busy machine) can only move later tasks further back, never ahead of earlier ones.
TEST(LoopExecutor, TimedTasksRunInDueOrderAndCancelledOnesNever) {
    LoopExecutor executor;
    std::vector<std::string> ran;
    const auto start = LoopExecutor::Clock::now();
    // Due long after the others although posted first: it must not hold them up.
    TaskHandle late = executor.postAfter(1h, [&] { ran.push_back("late"); });
    executor.postAfter(10ms, [&] { ran.push_back("10"); });
    TaskHandle cancelled = executor.postAfter(20ms, [&] { ran.push_back("cancelled"); });
    executor.postAfter(100ms, [&] { ran.push_back("100"); });
    executor.post([&] { ran.push_back("now"); });
    // The task is cancelled before the loop runs at all, so it never runs.
    EXPECT_TRUE(cancelled.cancel());
    ASSERT_TRUE(executor.runUntil([&] { return ran.size() == 3; }, start + patience));
    EXPECT_THAT(ran, ElementsAre("now", "10", "100"));
    // start was read before "100" was posted, so "100" cannot run less than 100ms after start.
    EXPECT_GE(LoopExecutor::Clock::now() - start, 100ms);
    EXPECT_TRUE(late.isPending());
}

TEST(LoopExecutor, CancelFromInsideARunningTaskNeitherBlocksNorRunsTheTask) {
    LoopExecutor executor;
    std::vector<std::string> ran;
    TaskHandle self;
    TaskHandle victim;
    // The victim is posted after the canceller with a longer delay: always due after it.
    self = executor.postAfter(1ms, [&] {
        // Cancelling its own running task must return false without waiting for the task to
        // finish, which would never happen on the loop thread.
        EXPECT_FALSE(self.cancel());
        EXPECT_TRUE(victim.cancel());
        ran.push_back("canceller");
    });
    victim = executor.postAfter(5ms, [&] { ran.push_back("victim"); });
    executor.postAfter(30ms, [&] { ran.push_back("end"); });
    ASSERT_TRUE(executor.runUntil([&] { return !ran.empty() && ran.back() == "end"; },
                                  LoopExecutor::Clock::now() + patience));
    EXPECT_THAT(ran, ElementsAre("canceller", "end"));
}

TEST(LoopExecutor, StopEndsRunFromAnyThread) {
    LoopExecutor executor;
    // The stop is posted from another thread as a task, so it runs on the loop, and run returns
    // after it.
    std::thread stopper([&] { executor.post([&] { executor.stop(); }); });
    executor.run(); // returns once the posted task has stopped it
    stopper.join();

    // A stop that arrives before the loop starts is not lost.
    executor.stop();
    // A stopped runUntil returns false. Reaching the deadline returns true, as the next test
    // shows.
    EXPECT_FALSE(executor.runUntil(LoopExecutor::Clock::now() + patience));

    std::thread remote([&] { executor.stop(); });
    // A stop from another thread also ends a runUntil whose predicate never holds, again returning
    // false.
    EXPECT_FALSE(executor.runUntil([] { return false; }, LoopExecutor::Clock::now() + patience));
    remote.join();
}

TEST(LoopExecutor, RunUntilADeadlineReturnsWithTasksStillPending) {
    LoopExecutor executor;
    bool ran = false;
    TaskHandle far = executor.postAfter(1h, [&] { ran = true; });
    EXPECT_TRUE(executor.runUntil(LoopExecutor::Clock::now() + 5ms));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(far.isPending());

    // A maximal delay must not overflow the due time; the task simply stays pending past the 5ms
    // deadline.
    TaskHandle never = executor.postAfter(LoopExecutor::Duration::max(), [&] { ran = true; });
    EXPECT_TRUE(executor.runUntil(LoopExecutor::Clock::now() + 5ms));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(never.isPending());
}

TEST(LoopExecutor, ManyCancelledTimersDoNotAccumulate) {
    // A timer re-armed on every frame leaves its cancelled predecessors behind; they must be
    // purged long before they come due.
    LoopExecutor executor;
    std::vector<std::weak_ptr<int>> captures;
    TaskHandle timer;
    // Each round cancels the previous timer before arming a new one. A capture is owned only by
    // its task's lambda, so it expires once the cancelled task is destroyed.
    for (int i = 0; i < 1000; ++i) {
        timer.cancel();
        auto capture = std::make_shared<int>(i);
        captures.push_back(capture);
        timer = executor.postAfter(1h, [capture] {});
    }
    int alive = 0;
    for (const auto& c : captures) {
        alive += !c.expired();
    }
    // Fewer than 200 of the 1000 captures alive means the cancelled tasks were released long
    // before their hour was up.
    EXPECT_LT(alive, 200);
}

} // namespace
} // namespace veldatron
