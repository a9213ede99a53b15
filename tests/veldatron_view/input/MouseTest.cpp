// Hit testing, mouse reports to the program and the scroll wheel.

#include "PointerEvents.h"
#include "SelectionService.h"
#include "ViewFixture.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr auto shift = Qt::ShiftModifier;
constexpr auto ctrl = Qt::ControlModifier;
constexpr auto alt = Qt::AltModifier;

std::string lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

TEST(MouseHit, PointsBecomeBufferCellsClampedIntoTheScreen) {
    ViewFixture f;
    // Each line ends in CR LF, so 40 lines leave the cursor on a 41st, empty line: buffer rows 0
    // to 40, with the last 25 on screen.
    f.feed(lines(40)); // 41 lines: the screen shows 16 to 40
    // Row 10 is now the top of the viewport, so a point's row inside the view is offset by 10.
    f.view().scrollTo(10);
    const QSizeF size = f.view().cellDimension();
    const double w = size.width();
    const double h = size.height();
    struct Case {
        const char* name;
        QPointF point;
        Position grid;
    };
    // Row 1.5h becomes view row 1 plus 10, giving 11. At −3.5h the expected row is 7 (10 − 3), not
    // 6. Far above clamps to row 0, and far below (10 + 500) clamps to the last row, 40. Columns
    // clamp to 0..79 in the same way.
    const Case cases[] = {
        {"a cell in view, offset by the scrollback shown above", {3.5 * w, 1.5 * h}, {3, 11}},
        {"the left edge of a cell belongs to it", {4 * w, 2 * h}, {4, 12}},
        {"right of the last column: the last column", {500 * w, 0}, {79, 10}},
        {"left of the view: column 0", {-3 * w, 0}, {0, 10}},
        {"above the view: rows above the viewport", {0, -3.5 * h}, {0, 7}},
        {"far above: the first line", {0, -100 * h}, {0, 0}},
        {"far below: the last line", {0, 500 * h}, {0, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.view().calculateMouseHit(c.point).grid, c.grid);
    }

    // Pixels from the top left, clamped into the view (pixel reports).
    EXPECT_EQ(f.view().calculateMouseHit({3.7 * w, 1.5 * h}).pixels,
              (Position{int64_t(3.7 * w), int64_t(1.5 * h)}));
    // The pixel position clamps on each axis separately: x = −5 becomes 0, and y = 1e6 becomes the
    // view's height.
    EXPECT_EQ(f.view().calculateMouseHit({-5, 1e6}).pixels,
              (Position{0, int64_t(f.view().height())}));
}

TEST(MouseHit, ARightToLeftRowMapsTheDrawnColumnToItsCell) {
    TerminalOptions options = TerminalView::defaultStartupOptions();
    // With ten columns, the right edge is drawn column 9, where the reversed row starts.
    options.cols = 10;
    ViewFixture f(options);
    // Explicit mode, right to left: "ab" is drawn at the right edge, reversed.
    f.feed("\x1b[8l\x1b[2 kab");
    // Drawn column 9 shows "a", the row's first cell (0), and drawn column 8 shows "b" (cell 1).
    EXPECT_EQ(f.view().calculateMouseHit(cell(f.view(), 9, 0)).grid, (Position{0, 0}));
    EXPECT_EQ(f.view().calculateMouseHit(cell(f.view(), 8, 0)).grid, (Position{1, 0}));
}

// One gesture, in view coordinates of cells.
using Gesture = std::function<void(TerminalView&)>;

TEST(MouseReports, EachModeEncodingAndButtonSendsItsBytes) {
    // The lines per notch is application-wide state. It is pinned to 3 so the wheel cases do not
    // depend on whatever an earlier test set.
    QApplication::setWheelScrollLines(3);
    const auto clickAt = [](Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
        return [=](TerminalView& v) { click(v, cell(v, 3, 2), button, modifiers); };
    };
    const Gesture dragAcross = [](TerminalView& v) {
        press(v, cell(v, 3, 2));
        drag(v, cell(v, 5, 2));
        release(v, cell(v, 5, 2));
    };
    struct Case {
        const char* name;
        std::string setup;
        Gesture gesture;
        std::string sent;
    };
    // Coordinates are 1-based, so cell (3, 2) reports 4;3. In the default and UTF-8 forms each
    // byte is 32 plus a value: " " is button 0, "!" is button 1, "#" is release code 3, "$" is
    // column 4 and "#" is row 3. Modifier bits add up as 4 + 8 + 16 = 28. Motion adds 32, so
    // motion with no button is 32 + 3 = 35. urxvt sends 32 + button in decimal: 32 for the press
    // and 35 for the release.
    const Case cases[] = {
        {"normal tracking, SGR: press and release; the drag between is not reported",
         "\x1b[?1000h\x1b[?1006h", dragAcross, "\x1b[<0;4;3M\x1b[<0;6;3m"},
        {"X10 mode: the press only, without modifier bits", "\x1b[?9h",
         clickAt(Qt::LeftButton, ctrl | alt), "\x1b[M $#"},
        {"the middle button, default encoding", "\x1b[?1000h", clickAt(Qt::MiddleButton),
         "\x1b[M!$#\x1b[M#$#"},
        {"the right button, SGR", "\x1b[?1000h\x1b[?1006h", clickAt(Qt::RightButton),
         "\x1b[<2;4;3M\x1b[<0;4;3m"},
        {"button-event tracking: a drag is the press code plus 32", "\x1b[?1002h\x1b[?1006h",
         dragAcross, "\x1b[<0;4;3M\x1b[<32;6;3M\x1b[<0;6;3m"},
        {"any-event tracking: motion without a button is 35", "\x1b[?1003h\x1b[?1006h",
         [](TerminalView& v) { move(v, cell(v, 4, 2)); }, "\x1b[<35;5;3M"},
        {"Shift 4 (captured), Alt 8, Ctrl 16", "\x1b[?1000h\x1b[?1006h\x1b[>1s",
         clickAt(Qt::LeftButton, shift | alt | ctrl), "\x1b[<28;4;3M\x1b[<28;4;3m"},
        {"Shift not captured: the click is the user's", "\x1b[?1000h\x1b[?1006h",
         clickAt(Qt::LeftButton, shift), ""},
        {"urxvt encoding", "\x1b[?1000h\x1b[?1015h", clickAt(Qt::LeftButton),
         "\x1b[32;4;3M\x1b[35;4;3M"},
        {"UTF-8 encoding", "\x1b[?1000h\x1b[?1005h", clickAt(Qt::LeftButton), "\x1b[M $#\x1b[M#$#"},
        {"the wheel reports one button 64 or 65 per notch", "\x1b[?1000h\x1b[?1006h",
         [](TerminalView& v) {
             // One notch up (120) gives a single 64.
             wheel(v, cell(v, 3, 2), 120);
             // −240 is two notches down, so 65 is sent twice.
             wheel(v, cell(v, 3, 2), -240);
         },
         "\x1b[<64;4;3M\x1b[<65;4;3M\x1b[<65;4;3M"},
        {"the wheel with Ctrl", "\x1b[?1000h\x1b[?1006h",
         [](TerminalView& v) { wheel(v, cell(v, 3, 2), 120, 0, ctrl); }, "\x1b[<80;4;3M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps the modes enabled by one case's setup from leaking into
        // the next.
        ViewFixture f;
        f.feed(c.setup);
        // Dropped so that replies produced while feeding the setup are not compared, only the
        // gesture's bytes.
        f.host.clearSent();
        c.gesture(f.view());
        EXPECT_EQ(f.host.sent, c.sent);
        // This holds for the case without captured Shift too, where the click sends nothing.
        EXPECT_FALSE(f.view().selection().active()) << "a reported gesture selects nothing";
    }
}

TEST(MouseReports, PixelReportsAndRowsOfTheViewport) {
    ViewFixture f;
    // Pixel mode reports in the SGR form, with pixel offsets in place of cells.
    f.feed("\x1b[?1000h\x1b[?1016h");
    f.host.clearSent();
    const QSizeF size = f.view().cellDimension();
    const QPointF point(3.6 * size.width(), 2.3 * size.height());
    press(f.view(), point);
    // The reported pixels are the point's coordinates truncated to integers.
    EXPECT_EQ(f.host.sent, "\x1b[<0;" + std::to_string(int(point.x())) + ";" +
                               std::to_string(int(point.y())) + "M");

    // Scrolled back, the report still names the row of the screen.
    ViewFixture g;
    g.feed(lines(40));
    g.view().scrollTo(3);
    g.feed("\x1b[?1000h\x1b[?1006h");
    // Repeated after the feed so the press happens while the view still shows row 3 at the top.
    g.view().scrollTo(3);
    g.host.clearSent();
    press(g.view(), cell(g.view(), 0, 2));
    // View row 2 is reported as screen row 3, not as buffer row 5 (3 + 2).
    EXPECT_EQ(g.host.sent, "\x1b[<0;1;3M");
}

TEST(MouseReports, TheHostCanKeepTheMouseToItself) {
    ViewFixture f;
    f.feed("hello\x1b[?1003h\x1b[?1006h");
    f.view().setAllowMouseReporting(false);
    f.host.clearSent();
    move(f.view(), cell(f.view(), 1, 0));
    // Two clicks with no clock advance form a double click together with the press below.
    click(f.view(), cell(f.view(), 1, 0));
    wheel(f.view(), cell(f.view(), 1, 0), 120);
    EXPECT_EQ(f.host.sent, "") << "motion too";
    // The double click is the view's own.
    press(f.view(), cell(f.view(), 1, 0));
    // The second click and this press make a double click on "hello", which the view handles
    // itself because reporting is off.
    EXPECT_EQ(f.view().getSelection(), QStringLiteral("hello"));
}

TEST(MouseReports, PointerMotionIsTrackedWhileTheProgramWantsEveryMotion) {
    ViewFixture f;
    EXPECT_FALSE(f.view().hasMouseTracking());
    f.feed("\x1b[?1003h");
    EXPECT_TRUE(f.view().hasMouseTracking());
    f.feed("\x1b[?1003l");
    EXPECT_FALSE(f.view().hasMouseTracking());
    f.view().setLinkHighlightMode(TerminalView::LinkHighlightMode::hover);
    EXPECT_TRUE(f.view().hasMouseTracking()) << "links are underlined under the pointer";
}

TEST(Wheel, ScrollsTheScrollbackByLines) {
    QApplication::setWheelScrollLines(3);
    ViewFixture f;
    // 60 lines leave 61 rows; with 25 on screen the top is row 36.
    f.feed(lines(60)); // yDisp 36
    const Buffer& buffer = f.terminal().buffer();
    const QPointF at = cell(f.view(), 0, 0);
    wheel(f.view(), at, 120);
    EXPECT_EQ(buffer.yDisp(), 33) << "one notch, three lines";
    // 12 units is a tenth of a notch, yet it still scrolls one line rather than zero.
    wheel(f.view(), at, 12);
    EXPECT_EQ(buffer.yDisp(), 32) << "a small step still moves one line";
    // −40 is a third of a notch of three lines, so one line down.
    wheel(f.view(), at, -40);
    EXPECT_EQ(buffer.yDisp(), 33);

    // A touchpad's pixels add up to whole lines; the rest is kept.
    const double h = f.view().cellDimension().height();
    // Pixel deltas sum until they reach a line's height h. For example, with h = 17 it takes 4
    // events of 5 pixels: 15 is not enough, 20 is.
    const int events = int(std::ceil(h / 5));
    for (int i = 1; i < events; ++i) {
        wheel(f.view(), at, 0, 5);
    }
    EXPECT_EQ(buffer.yDisp(), 33);
    wheel(f.view(), at, 0, 5);
    EXPECT_EQ(buffer.yDisp(), 32);
    // The overshoot (20 − 17 = 3 in that example) stays in the accumulator for the next events.
    EXPECT_DOUBLE_EQ(f.view().scrollAccumulator(), events * 5 - h);

    f.view().setScrollSensitivity(2);
    // With sensitivity 2, the one line from 40 units becomes two, so 32 goes to 30.
    wheel(f.view(), at, 40);
    EXPECT_EQ(buffer.yDisp(), 30);
}

// A program that takes the mouse scrolls by its own step per report, as it does in other
// terminals: the system's lines per notch are the view's own step, and a program that got one
// report per line scrolled three times as far.
TEST(Wheel, AProgramThatTakesTheMouseGetsOneReportPerNotch) {
    struct Case {
        const char* name;
        int linesPerNotch;
        std::vector<int> angles;
        std::string sent;
    };
    const std::string up = "\x1b[<64;1;1M";
    const std::string down = "\x1b[<65;1;1M";
    // Angles gather until they reach 120 units per report. Four 40s give one report with 40 left
    // over. 80 followed by −120 drops the 80 and reports one notch down.
    const Case cases[] = {
        {"a notch, three lines per notch", 3, {120}, up},
        {"a notch, one line per notch", 1, {-120}, down},
        {"two notches at once", 3, {240}, up + up},
        {"a fine wheel: one report per 120 units", 3, {40, 40, 40, 40}, up},
        {"turning back drops what the other way gathered", 3, {80, -120}, down},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setWheelScrollLines(c.linesPerNotch);
        ViewFixture f;
        f.feed("\x1b[?1000h\x1b[?1006h");
        f.host.clearSent();
        for (const int angle : c.angles) {
            wheel(f.view(), cell(f.view(), 0, 0), angle);
        }
        EXPECT_EQ(f.host.sent, c.sent);
    }
    // Restored to 3 for the tests that follow, since the last case left it at 3 only by chance of
    // order.
    QApplication::setWheelScrollLines(3);

    // A touchpad's pixels still report a line's worth at a time.
    ViewFixture f;
    f.feed("\x1b[?1000h\x1b[?1006h");
    f.host.clearSent();
    // Rounded up so the pixels reach at least two line heights: two reports, each one line.
    wheel(f.view(), cell(f.view(), 0, 0), 0, int(std::ceil(2 * f.view().cellDimension().height())));
    EXPECT_EQ(f.host.sent, up + up);
}

TEST(Wheel, OnTheAlternateScreenItSendsCursorKeys) {
    QApplication::setWheelScrollLines(3);
    ViewFixture f;
    f.feed("\x1b[?1049h");
    const QPointF at = cell(f.view(), 0, 0);
    f.host.clearSent();
    // One notch of three lines sends the up arrow three times.
    wheel(f.view(), at, 120);
    EXPECT_EQ(f.host.sent, "\x1b[A\x1b[A\x1b[A");
    f.feed("\x1b[?1h");
    f.host.clearSent();
    // A third of a notch is one line, sent as one application-mode down arrow.
    wheel(f.view(), at, -40);
    EXPECT_EQ(f.host.sent, "\x1bOB") << "application cursor keys";

    // Without alternate scroll nothing is sent, and touchpad remainders are dropped.
    wheel(f.view(), at, 0, 3);
    EXPECT_NE(f.view().scrollAccumulator(), 0);
    // Alternate scroll is switched off here, so the next wheel neither sends keys nor keeps the
    // leftover pixels.
    f.feed("\x1b[?1007l");
    f.host.clearSent();
    wheel(f.view(), at, 120);
    EXPECT_EQ(f.host.sent, "");
    EXPECT_EQ(f.view().scrollAccumulator(), 0);
}

} // namespace
