// Right-to-left text in the view: rows drawn in visual order with Arabic letters shaped, the
// caret at the cursor's visual column, the horizontal cursor keys of right-to-left paragraphs,
// and repaints of whole paragraphs.

#include "TerminalBidi.h"
#include "ViewFixture.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

#define ALEF "\xd7\x90"
#define BET "\xd7\x91"
#define AR_BEH "\xd8\xa8"

// Builds startup options with the given width and five rows, so each test's layout depends only on
// the column count; columns(10), for example, gives a 10 by 5 grid.
TerminalOptions columns(int cols) {
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = cols;
    options.rows = 5;
    return options;
}

// One drawn segment reduced to its starting column and text, so that whole rows compare with
// EXPECT_EQ; the defaulted equality checks both fields.
struct SegmentText {
    int column;
    QString text;
    friend bool operator==(const SegmentText&, const SegmentText&) = default;
};

// Lets googletest print a mismatched segment as {column, "text"}.
void PrintTo(const SegmentText& s, std::ostream* out) {
    *out << "{" << s.column << ", \"" << s.text.toStdString() << "\"}";
}

// Builds the attributed row the view would draw for buffer line `row`, across the terminal's full
// width; `row` indexes buffer.lines() directly, so it must lie inside the buffer.
ViewLineInfo rowOf(ViewFixture& f, int row = 0) {
    Buffer& buffer = f.terminal().buffer();
    return f.view().buildAttributedString(row, buffer.lines()[row], f.terminal().cols());
}

std::vector<SegmentText> segmentsOf(const ViewLineInfo& info) {
    std::vector<SegmentText> out;
    for (const ViewLineSegment& s : info.segments) {
        out.push_back({s.column, s.attributedString.string()});
    }
    return out;
}

// True only when every run of every segment has leftToRightOverride equal to `expected`; a row
// with no segments also gives true.
bool allLeftToRightOverride(const ViewLineInfo& info, bool expected) {
    for (const ViewLineSegment& s : info.segments) {
        for (const AttributedText::Run& run : s.attributedString.runs()) {
            if (run.attributes->leftToRightOverride != expected) {
                return false;
            }
        }
    }
    return true;
}

class BidiView : public ::testing::Test {
protected:
    // Clears TerminalBidi's caches before each test, so a layout cached by an earlier test cannot
    // satisfy a later one.
    BidiView() { TerminalBidi::clearCaches(); }
};

TEST_F(BidiView, ARightToLeftRowIsBuiltInVisualOrder) {
    ViewFixture f(columns(10));
    // Five stored cells in ten columns leave five blank ones, and those lead the visual row.
    f.feed(ALEF BET " cd");
    const ViewLineInfo info = rowOf(f);
    // The blank columns first, the Latin run in its own order, the Hebrew reversed.
    EXPECT_EQ(segmentsOf(info),
              (std::vector<SegmentText>{{0, QString::fromUtf16(u"     cd \u05D1\u05D0")}}));
    EXPECT_TRUE(allLeftToRightOverride(info, true)) << "laid out: no reordering by the shaper";
}

TEST_F(BidiView, ArabicLettersAreShapedEachInASegmentOfItsOwn) {
    ViewFixture f(columns(4));
    f.feed(AR_BEH AR_BEH);
    // In four columns, visual columns 0 and 1 stay blank text, and each shaped letter gets a
    // segment of its own at visual columns 2 and 3.
    EXPECT_EQ(segmentsOf(rowOf(f)), (std::vector<SegmentText>{{0, "  "},
                                                              {2, QString::fromUtf16(u"\uFE90")},
                                                              {3, QString::fromUtf16(u"\uFE91")}}));
}

TEST_F(BidiView, TheLegacyPolicyDrawsRowsAsStored) {
    ViewFixture f(columns(6));
    f.feed(ALEF BET "\r\nplain");
    f.view().setBidiHostPolicy(BidiHostPolicy::legacyLeftToRight);
    const ViewLineInfo rtl = rowOf(f, 0);
    EXPECT_EQ(segmentsOf(rtl),
              (std::vector<SegmentText>{{0, QString::fromUtf16(u"\u05D0\u05D1    ")}}));
    EXPECT_TRUE(allLeftToRightOverride(rtl, true)) << "kept in stored order";
    EXPECT_FALSE(f.view().bidiRowLayout(0, 6));
    EXPECT_TRUE(allLeftToRightOverride(rowOf(f, 1), false));

    // Switching back needs no new feed: bidiRowLayout answers from the current policy at each
    // call.
    f.view().setBidiHostPolicy(BidiHostPolicy::respectTerminal);
    EXPECT_TRUE(f.view().bidiRowLayout(0, 6));
    EXPECT_FALSE(f.view().bidiRowLayout(1, 6)) << "a Latin row needs none";
}

TEST_F(BidiView, TheCaretStandsAtTheCursorsVisualColumn) {
    ViewFixture f(columns(10));
    // Explicit mode, right to left: the row is reversed.
    f.feed("\x1b[8l\x1b[2 kab");
    // Lets the clock pass 17 ms so anything the feed scheduled has run before the caret frame is
    // read.
    f.clock.advance(17ms);
    const double w = f.view().cellDimension().width();
    // Cursor column 2 is drawn at visual column 7.
    EXPECT_DOUBLE_EQ(f.view().caretFrame().left(), 7 * w);
    // In a reversed 10-column row, stored column c is drawn at 10 - 1 - c, so column 0 maps to 9,
    // and the cursor's column 2 maps to 7.
    EXPECT_EQ(f.view().visualColumn(0, 0), 9);

    f.view().setBidiHostPolicy(BidiHostPolicy::legacyLeftToRight);
    // Under the legacy policy the caret falls back to the stored column, two cells from the left.
    EXPECT_DOUBLE_EQ(f.view().caretFrame().left(), 2 * w);
}

TEST_F(BidiView, TheArrowKeySwapFollowsTheParagraphsDetectedDirection) {
    ViewFixture f(columns(10));
    // The text system's move commands while an input method composes (the encoder then leaves
    // them to the view).
    const auto left = [&] {
        f.host.clearSent();
        f.view().setMarkedText(QStringLiteral("x"), TextRange{1, 0});
        f.view().doCommand(TextCommand::moveLeft);
        // Ends the composition so the next call starts fresh; with sent cleared first, the lambda
        // returns only this one command's bytes.
        f.view().unmarkText();
        return f.host.sent;
    };
    // The mode is set before "ab", so row 0 is a left-to-right paragraph and the left key goes out
    // unchanged.
    f.feed("\x1b[?1243hab");
    EXPECT_EQ(left(), "\x1b[D") << "a left-to-right paragraph";
    f.feed("\r\n" ALEF BET);
    EXPECT_EQ(f.view().paragraphDirection(1), BidiDirection::rightToLeft);
    EXPECT_EQ(left(), "\x1b[C") << "right to left, detected: exchanged";
    // Application cursor mode changes the key's encoding, but the swap still holds.
    f.feed("\x1b[?1h");
    EXPECT_EQ(left(), "\x1bOC");
    // Resetting the mode stops the exchange even though row 1 is still right to left.
    f.feed("\x1b[?1243l");
    EXPECT_EQ(left(), "\x1bOD") << "no swap without the mode";
}

TEST_F(BidiView, AChangedRowRepaintsItsWholeParagraph) {
    ViewFixture f(columns(10));
    const QSizeF cell = f.view().cellDimension();
    // Sizes the view to exactly 10 by 5 cells plus the scroll bar, rounding the width up so all
    // ten columns fit.
    f.view().resize(int(std::ceil(10 * cell.width())) + f.view().scroller()->width(),
                    int(std::round(5 * cell.height())));
    // A paragraph over rows 0 to 2.
    f.feed(ALEF BET ALEF BET ALEF BET ALEF BET ALEF BET ALEF BET ALEF BET ALEF BET ALEF BET ALEF BET
               ALEF BET ALEF);
    f.clock.advance(17ms);
    // Drops the invalidations from the first feed, so only those caused by the edit below are
    // counted.
    f.view().invalidated.clear();
    // Cursor position 3;2 is one-based, so the letter lands at buffer row 2, column 1, the
    // paragraph's last row.
    f.feed("\x1b[3;2H" BET);
    f.clock.advance(17ms);
    ASSERT_EQ(f.view().invalidated.size(), 1u);
    // An edit on row 2 yields one rectangle starting at row 0's top, not at the changed row.
    EXPECT_DOUBLE_EQ(f.view().invalidated.front().top(), 0) << "from the paragraph's first row";
}

} // namespace
