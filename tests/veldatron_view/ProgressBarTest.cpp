// The progress bar: OSC 9;4 reports of each state and value as the bar shows them, its growth
// and its sliding segment on the virtual clock, and its staleness after 15 seconds.

#include "TerminalProgressBarView.h"
#include "ViewFixture.h"

#include <QPalette>

#include <gtest/gtest.h>

#include <string>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// Tests the view's progress bar by feeding OSC 9;4 reports through the fixture, stepping its
// virtual clock, and then reading the bar's state, colour, frame and hidden flag. Each test gets a
// fresh fixture whose view is resized to 400 by 200 and shown before any report, so the bar has
// its full width from the start. Expected frames are derived from the bar's own width, so the
// checks would hold at another size too.
class ProgressBarTest : public ::testing::Test {
protected:
    ProgressBarTest() {
        f.view().resize(400, 200);
        f.view().show(); // the bar follows the view's size from its first layout
    }

    TerminalProgressBarView& bar() { return f.view().progressBarView(); }
    // A payload is the state, optionally followed by ";value", so "1;50" reports 50 percent; the
    // sequence ends with ESC backslash, while the stream test below uses the BEL terminator
    // instead.
    void report(const std::string& payload) { f.feed("\x1b]9;4;" + payload + "\x1b\\"); }
    double width() { return bar().width(); }
    QColor accent() { return bar().palette().color(QPalette::Highlight); }

    ViewFixture f;
};

TEST_F(ProgressBarTest, ItIsAThinStripAlongTheTopEdgeHiddenUntilAReport) {
    EXPECT_TRUE(bar().isHidden());
    // The strip is 2 pixels tall at the top and spans the view's full width, passes mouse events
    // through, and follows a later resize without any report.
    EXPECT_EQ(bar().geometry(), QRect(0, 0, 400, 2));
    EXPECT_TRUE(bar().testAttribute(Qt::WA_TransparentForMouseEvents));
    f.view().resize(300, 120);
    EXPECT_EQ(bar().geometry(), QRect(0, 0, 300, 2));
}

TEST_F(ProgressBarTest, EachStateShowsItsPercentageAndColour) {
    struct Case {
        const char* name;
        std::vector<std::string> reports;
        ProgressReportState state;
        std::optional<int> percent; // none: the segment slides
        // The value the view keeps as lastProgressValue; none means the view remembers no value at
        // all.
        std::optional<int> remembered;
        QColor colour; // invalid: the accent colour
    };
    const Case cases[] = {
        {"set", {"1;50"}, ProgressReportState::set, 50, 50, {}},
        {"set without a value shows an empty bar", {"1"}, ProgressReportState::set, 0, 0, {}},
        {"error keeps the last value",
         {"1;50", "2"},
         ProgressReportState::error,
         50,
         50,
         TerminalProgressBarView::errorColor()},
        {"error with its own value",
         {"1;50", "2;70"},
         ProgressReportState::error,
         70,
         70,
         TerminalProgressBarView::errorColor()},
        {"error with no value anywhere slides",
         {"2"},
         ProgressReportState::error,
         {},
         {},
         TerminalProgressBarView::errorColor()},
        {"error after a remove slides",
         {"1;50", "0", "2"},
         ProgressReportState::error,
         {},
         {},
         TerminalProgressBarView::errorColor()},
        {"indeterminate slides and keeps the value",
         {"1;30", "3"},
         ProgressReportState::indeterminate,
         {},
         30,
         {}},
        {"pause keeps the last value",
         {"1;40", "4"},
         ProgressReportState::pause,
         40,
         40,
         TerminalProgressBarView::pauseColor()},
        {"pause with no value is full",
         {"4"},
         ProgressReportState::pause,
         100,
         100,
         TerminalProgressBarView::pauseColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before each case keeps one case's state and remembered value from leaking into
        // the next.
        f.view().clearProgressReport();
        for (const std::string& payload : c.reports) {
            report(payload);
        }
        f.clock.advance(1s); // any growth is over
        EXPECT_FALSE(bar().isHidden());
        EXPECT_EQ(bar().state(), c.state);
        EXPECT_EQ(f.view().lastProgressValue(),
                  c.remembered ? std::optional<uint8_t>(uint8_t(*c.remembered)) : std::nullopt);
        EXPECT_EQ(bar().barColor(), c.colour.isValid() ? c.colour : accent());
        EXPECT_EQ(bar().isSliding(), !c.percent);
        EXPECT_EQ(bar().trackVisible(), !c.percent);
        if (c.percent) {
            // With a 400 pixel bar at 50 percent this is the rectangle 0, 0, 200, 2.
            EXPECT_EQ(bar().barFrame(), QRectF(0, 0, width() * *c.percent / 100, 2));
        } else {
            // A sliding segment is always a quarter of the width, 100 of 400 pixels, wherever it
            // currently is.
            EXPECT_DOUBLE_EQ(bar().barFrame().width(), width() / 4);
        }
    }
}

// Growth lasts 200 ms: going from 20 to 60 percent on 400 pixels it starts at 80 pixels and is
// near 160 at 100 ms, because the easing is symmetric.
TEST_F(ProgressBarTest, TheBarGrowsToANewValueInAFifthOfASecond) {
    report("1;20");
    f.clock.advance(1s);
    report("1;60");
    EXPECT_DOUBLE_EQ(bar().barFrame().width(), width() * 0.2) << "it starts where it was";
    f.clock.advance(100ms);
    const double halfway = bar().barFrame().width();
    EXPECT_GT(halfway, width() * 0.2);
    EXPECT_LT(halfway, width() * 0.6);
    // Eased both ways, it is at the middle at half the time.
    EXPECT_NEAR(halfway, width() * 0.4, 0.5);
    f.clock.advance(100ms);
    EXPECT_DOUBLE_EQ(bar().barFrame().width(), width() * 0.6);
}

TEST_F(ProgressBarTest, TheSegmentSlidesAcrossAndBackEndlessly) {
    report("3");
    // How far the segment's left edge can move: 400 minus the 100 pixel segment, so 300 pixels.
    const double travel = width() - width() / 4;
    const auto left = [&] { return bar().barFrame().left(); };
    EXPECT_DOUBLE_EQ(left(), 0);
    f.clock.advance(600ms);
    EXPECT_NEAR(left(), travel / 2, 0.5) << "halfway at half a slide";
    f.clock.advance(600ms);
    EXPECT_DOUBLE_EQ(left(), travel) << "at the right edge after 1.2 s";
    f.clock.advance(300ms);
    const double back = left();
    EXPECT_LT(back, travel);
    EXPECT_GT(back, travel / 2) << "on its way back, slow at first";
    f.clock.advance(900ms);
    EXPECT_NEAR(left(), 0, 1e-6) << "back at the left edge after 2.4 s";
    // One slide takes 1.2 s each way; from the left edge at 2.4 s, four more slides and half of a
    // fifth leave it moving right and halfway across, at about 150 pixels.
    f.clock.advance(1200ms * 4 + 600ms); // (within the 15 s a report lasts)
    EXPECT_NEAR(left(), travel / 2, 0.5) << "still sliding";
    EXPECT_DOUBLE_EQ(bar().barFrame().width(), width() / 4);
}

// Staleness counts from the latest report: renewed at 10 s, the bar still shows 14 s later and
// goes at 15 s, which also resets the state to remove and drops the remembered value.
TEST_F(ProgressBarTest, AReportNotRenewedWithin15SecondsGoes) {
    report("1;50");
    f.clock.advance(10s);
    report("1;60"); // renewed
    f.clock.advance(14s);
    EXPECT_FALSE(bar().isHidden());
    f.clock.advance(1s);
    EXPECT_TRUE(bar().isHidden());
    EXPECT_EQ(bar().state(), ProgressReportState::remove);
    EXPECT_EQ(f.view().lastProgressValue(), std::nullopt);
}

TEST_F(ProgressBarTest, ReportsInAStreamKeepOneStaleTimerWhoseDeadlineMoves) {
    // At most the stale timer, the bar's next frame and the view's next draw wait, cancelled
    // tasks included, however many reports came.
    const size_t waiting = 3;
    std::string reports;
    // A hundred thousand reports with values cycling from 0 to 99 check that the clock's queue
    // does not grow with the number of reports.
    for (int i = 0; i < 100000; ++i) {
        reports += "\x1b]9;4;1;" + std::to_string(i % 100) + "\x07";
    }
    f.feed(reports);
    EXPECT_LE(f.clock.queuedCount(), waiting);
    f.clock.advance(10s);
    report("1;60");
    f.clock.advance(14s);
    EXPECT_FALSE(bar().isHidden()) << "the last report renewed the deadline";
    EXPECT_LE(f.clock.queuedCount(), waiting);
    f.clock.advance(1s);
    EXPECT_TRUE(bar().isHidden());
    // Once the stale report hides the bar, nothing is left pending on the clock.
    EXPECT_EQ(f.clock.pendingCount(), 0u);
}

TEST_F(ProgressBarTest, ARemoveReportHidesAtOnceAndStartsNoTimer) {
    report("3");
    report("0");
    EXPECT_TRUE(bar().isHidden());
    EXPECT_FALSE(bar().isSliding());
    // After the remove, this value report leaves the bar hidden even after the full 15 s have
    // passed.
    report("1;10");
    f.clock.advance(15s);
    EXPECT_TRUE(bar().isHidden());
}

// A resize to 200 pixels at 50 percent gives a 100 pixel frame at once, with no growth animation
// to wait for.
TEST_F(ProgressBarTest, AResizeLaysTheBarOutAgainWithoutAnimation) {
    report("1;50");
    f.clock.advance(1s);
    f.view().resize(200, 200);
    EXPECT_EQ(bar().geometry(), QRect(0, 0, 200, 2));
    EXPECT_DOUBLE_EQ(bar().barFrame().width(), 100);
}

} // namespace
