// What the texts of links open, as a view keeps its host's answers and has them looked up.

#include "LinkTargets.h"
#include "ManualExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace veldatron;
using namespace std::chrono_literals;

namespace {

// Every text opens whole; the texts looked up are recorded, in order.
struct CountingLookups {
    std::vector<std::string> looked;
    std::function<LinkLookup()> lookup() {
        return [this] {
            return LinkLookup([this](const QString& link, LinkResolution) {
                looked.push_back(link.toStdString());
                return std::optional(LinkTarget{QUrl::fromLocalFile(link), link.size()});
            });
        };
    }
};

// The answers kept are bounded: the 257th distinct text empties them, and a text answered before
// is then looked up again.
TEST(LinkTargets, AtMost256AnswersAreKept) {
    ManualExecutor executor;
    CountingLookups host;
    LinkTargets targets(executor, LinkTargets::Looking::atOnce, nullptr);
    const auto text = [](size_t k) { return "./file" + std::to_string(k) + " -x"; };
    for (size_t k = 0; k < LinkTargets::maxAnswers; ++k) {
        EXPECT_EQ(targets.lengthOpened(text(k), host.lookup()).length, text(k).size());
    }
    targets.lengthOpened(text(0), host.lookup());
    EXPECT_EQ(host.looked.size(), LinkTargets::maxAnswers) << "all of them kept";
    targets.lengthOpened(text(LinkTargets::maxAnswers), host.lookup());
    targets.lengthOpened(text(0), host.lookup());
    EXPECT_EQ(host.looked.size(), LinkTargets::maxAnswers + 2);
    EXPECT_EQ(host.looked.back(), text(0));
}

// The lookups run on a thread of their own, the newest question first: the link under the pointer
// now is wanted before those it passed over. A URL with a scheme needs no lookup.
TEST(LinkTargets, TheNewestQuestionIsLookedUpFirst) {
    ManualExecutor executor;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::vector<std::string> looked;
    };
    const auto shared = std::make_shared<Shared>();
    const auto lookup = [shared] {
        return LinkLookup([shared](const QString& link, LinkResolution) {
            std::unique_lock lock(shared->mutex);
            shared->looked.push_back(link.toStdString());
            shared->changed.notify_all();
            shared->changed.wait_for(lock, 10s, [&] { return shared->open; });
            return std::optional<LinkTarget>();
        });
    };
    int answered = 0;
    LinkTargets targets(executor, LinkTargets::Looking::onItsOwnThread, [&] { ++answered; });
    EXPECT_TRUE(targets.lengthOpened("./a x", lookup).pending);
    {
        std::unique_lock lock(shared->mutex);
        ASSERT_TRUE(shared->changed.wait_for(lock, 10s, [&] { return !shared->looked.empty(); }));
    }
    EXPECT_TRUE(targets.lengthOpened("./b x", lookup).pending);
    EXPECT_TRUE(targets.lengthOpened("./c x", lookup).pending);
    EXPECT_TRUE(targets.lengthOpened("./b x", lookup).pending) << "asked once";
    EXPECT_EQ(targets.lengthOpened("https://example.com/a b", lookup).length, 23u);
    {
        std::unique_lock lock(shared->mutex);
        shared->open = true;
        shared->changed.notify_all();
    }
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         answered < 3 && std::chrono::steady_clock::now() < until;) {
        executor.runReady();
        std::this_thread::yield();
    }
    EXPECT_EQ(answered, 3);
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->looked, (std::vector<std::string>{"./a x", "./c x", "./b x"}));
    EXPECT_FALSE(targets.lengthOpened("./b x", lookup).pending);
}

} // namespace
