/*
 * Checks how the terminal sets, resets, reports, saves and restores its modes, driving a
 * TerminalFixture with raw escape sequences and checking the Terminal's getters, the replies it
 * queues, the host calls it makes and its log. Each test builds its own fixture, so no mode state
 * carries over between cases. takeReplies and takeCalls drain what has queued so far, which lets a
 * test drop the output of its setup before checking one step. Table-driven tests loop over rows
 * under SCOPED_TRACE so a failure names its row.
 */
#include "DiagnosticsCapture.h"
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using MouseMode = Terminal::MouseMode;
using MouseProtocol = Terminal::MouseProtocolEncoding;

// Builds a DECRQM request, "CSI ? mode $ p" for a DEC private mode or "CSI mode $ p" for an ANSI
// mode. Example: decrqm(2004) gives ESC "[?2004$p" and decrqm(20, false) gives ESC "[20$p".
std::string decrqm(int mode, bool dec = true) {
    return std::string("\x1b[") + (dec ? "?" : "") + std::to_string(mode) + "$p";
}

// Replies come back from takeReplies as escaped text, so ESC is spelled here as the four
// characters backslash, x, 1, b rather than as the control byte. Example: decrqmReply(25, 1) gives
// "\x1b[?25;1$y" in that escaped form, where 1 means set and 2 means reset.
std::string decrqmReply(int mode, int value, bool dec = true) {
    return std::string("\\x1b[") + (dec ? "?" : "") + std::to_string(mode) + ";" +
           std::to_string(value) + "$y";
}

// ---- Set, reset and report of the DEC modes that hold a state -------------------------------

// Each row: a DEC private mode and what reads its state. The mode is set, read back and reported
// (DECRQM), then reset, read back and reported again.
struct DecModeCase {
    // The DEC private mode number that is sent in the set, reset and request sequences.
    int mode;
    // Reads whether the mode is on. Each mouse tracking and mouse encoding row compares with one
    // enum value, because those modes share a single field rather than each having a flag.
    std::function<bool(Terminal&)> isSet;
};

// Mode 25 is read through the negation of isCursorHidden, since setting it shows the cursor.
const std::vector<DecModeCase> decModeCases = {
    {1, [](Terminal& t) { return t.applicationCursor(); }},
    {4, [](Terminal& t) { return t.smoothScroll(); }},
    {5, [](Terminal& t) { return t.reverseColors(); }},
    {6, [](Terminal& t) { return t.originMode(); }},
    {7, [](Terminal& t) { return t.wraparound(); }},
    {12, [](Terminal& t) { return t.cursorBlink(); }},
    {25, [](Terminal& t) { return !t.isCursorHidden(); }},
    {40, [](Terminal& t) { return t.allow80To132(); }},
    {45, [](Terminal& t) { return t.reverseWraparound(); }},
    {47, [](Terminal& t) { return t.isCurrentBufferAlternate(); }},
    {66, [](Terminal& t) { return t.applicationKeypad(); }},
    {69, [](Terminal& t) { return t.marginMode(); }},
    {1004, [](Terminal& t) { return t.sendFocus(); }},
    {1007, [](Terminal& t) { return t.alternateScrollMode(); }},
    {1243, [](Terminal& t) { return t.bidiArrowKeySwap(); }},
    {2004, [](Terminal& t) { return t.bracketedPasteMode(); }},
    {2026, [](Terminal& t) { return t.synchronizedOutputActive(); }},
    {2500, [](Terminal& t) { return t.bidiBoxMirroring(); }},
    {2501, [](Terminal& t) { return t.bidiAutodetectDirection(); }},
    {9, [](Terminal& t) { return t.mouseMode() == MouseMode::x10; }},
    {1000, [](Terminal& t) { return t.mouseMode() == MouseMode::vt200; }},
    {1002, [](Terminal& t) { return t.mouseMode() == MouseMode::buttonEventTracking; }},
    {1003, [](Terminal& t) { return t.mouseMode() == MouseMode::anyEvent; }},
    {1005, [](Terminal& t) { return t.mouseProtocol() == MouseProtocol::utf8; }},
    {1006, [](Terminal& t) { return t.mouseProtocol() == MouseProtocol::sgr; }},
    {1015, [](Terminal& t) { return t.mouseProtocol() == MouseProtocol::urxvt; }},
    {1016, [](Terminal& t) { return t.mouseProtocol() == MouseProtocol::sgrPixel; }},
};

TEST(TerminalModes, SetResetAndReportEachDecMode) {
    for (const DecModeCase& c : decModeCases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        TerminalFixture t;
        const std::string n = std::to_string(c.mode);
        t.feed("\x1b[?" + n + "h");
        EXPECT_TRUE(c.isSet(t.terminal));
        // Drops any reply produced by the set itself, so the next check sees only the DECRQM
        // answer.
        t.takeReplies();
        t.feed(decrqm(c.mode));
        EXPECT_EQ(t.takeReplies(), decrqmReply(c.mode, 1));
        t.feed("\x1b[?" + n + "l");
        EXPECT_FALSE(c.isSet(t.terminal));
        t.feed(decrqm(c.mode));
        EXPECT_EQ(t.takeReplies(), decrqmReply(c.mode, 2));
    }
}

// One CSI may carry several parameters separated by semicolons, and each one is applied in turn.
TEST(TerminalModes, SeveralModesInOneSequenceApplyInOrder) {
    TerminalFixture t;
    t.feed("\x1b[?1;2004;1006h");
    EXPECT_TRUE(t.terminal.applicationCursor());
    EXPECT_TRUE(t.terminal.bracketedPasteMode());
    EXPECT_EQ(t.terminal.mouseProtocol(), MouseProtocol::sgr);
    // 1015 is set after 1006, so urxvt is the current encoding. Resetting 1006 still clears it,
    // which shows the reset does not check which encoding is active.
    t.feed("\x1b[?1006;1015h\x1b[?1006l");
    EXPECT_EQ(t.terminal.mouseProtocol(), MouseProtocol::x10)
        << "resetting any encoding returns to the default one";
}

TEST(TerminalModes, ResettingAnyMouseModeTurnsReportingOff) {
    TerminalFixture t;
    t.feed("\x1b[?1003h");
    t.takeCalls();
    // Mode 9 is not the active tracking mode (1003 is), yet resetting it still turns tracking off.
    t.feed("\x1b[?9l");
    EXPECT_EQ(t.terminal.mouseMode(), MouseMode::off);
    // Tracking is already off here, yet this reset still notifies the host, giving two
    // notifications in total.
    t.feed("\x1b[?1000l");
    EXPECT_THAT(t.takeCalls(), ElementsAre("mouseModeChanged", "mouseModeChanged"))
        << "every assignment tells the host";
}

// ---- DECRQM for fixed and state-dependent answers -------------------------------------------

struct ReportCase {
    // Label shown by SCOPED_TRACE when a row fails.
    const char* name;
    // Fed first; whatever it replies is discarded.
    std::string setup;
    std::string request;
    // Expected escaped replies, concatenated in request order. An empty string means no reply at
    // all.
    std::string reply;
};

// Reply values: 0 means not recognised, 1 set, 2 reset and 4 permanently reset. In the 8-bit row,
// the DECSCL sequence turns on 8-bit controls, so the reply starts with the single C1 CSI byte
// 0x9b instead of ESC followed by "[".
const ReportCase reportCases[] = {
    {"DEC modes that are always set", "", "\x1b[?2$p\x1b[?8$p\x1b[?18$p\x1b[?19$p\x1b[?95$p",
     "\\x1b[?2;1$y\\x1b[?8;1$y\\x1b[?18;1$y\\x1b[?19;1$y\\x1b[?95;1$y"},
    {"DEC modes that are permanently reset", "", "\x1b[?10$p\x1b[?67$p\x1b[?1034$p",
     "\\x1b[?10;4$y\\x1b[?67;4$y\\x1b[?1034;4$y"},
    {"DEC modes that are reset", "", "\x1b[?13$p\x1b[?41$p\x1b[?1001$p",
     "\\x1b[?13;2$y\\x1b[?41;2$y\\x1b[?1001;2$y"},
    {"the screen-switch modes other than 47 are not recognised", "\x1b[?1049h",
     "\x1b[?1047$p\x1b[?1048$p\x1b[?1049$p\x1b[?7777$p",
     "\\x1b[?1047;0$y\\x1b[?1048;0$y\\x1b[?1049;0$y\\x1b[?7777;0$y"},
    {"DECCOLM reports the width", "", "\x1b[?3$p", "\\x1b[?3;2$y"},
    {"DECCOLM at 132 columns", "\x1b[?40h\x1b[?3h", "\x1b[?3$p", "\\x1b[?3;1$y"},
    {"ANSI modes with fixed answers", "",
     "\x1b[2$p\x1b[3$p\x1b[12$p\x1b[6$p\x1b[9$p\x1b[1$p\x1b[13$p\x1b[19$p\x1b[30$p",
     "\\x1b[2;2$y\\x1b[3;2$y\\x1b[12;1$y\\x1b[6;0$y\\x1b[9;0$y\\x1b[1;4$y\\x1b[13;4$y"
     "\\x1b[19;4$y\\x1b[30;0$y"},
    {"IRM", "\x1b[4h", "\x1b[4$p", "\\x1b[4;1$y"},
    {"LNM", "\x1b[20h", "\x1b[20$p\x1b[20l\x1b[20$p", "\\x1b[20;1$y\\x1b[20;2$y"},
    {"BDSM", "\x1b[8l", "\x1b[8$p\x1b[8h\x1b[8$p", "\\x1b[8;2$y\\x1b[8;1$y"},
    {"8-bit framing", "\x1b[65;2\"p\x1b[?2026h", "\x1b[?2026$p", "\\x9b?2026;1$y"},
    {"a private marker other than ? is no DECRQM", "", "\x1b[>4$p", ""},
};

TEST(TerminalModes, DecrqmAnswers) {
    for (const ReportCase& c : reportCases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        t.feed(c.setup);
        t.takeReplies();
        t.feed(c.request);
        EXPECT_EQ(t.takeReplies(), c.reply);
    }
}

// ---- Screens --------------------------------------------------------------------------------

TEST(TerminalModes, Mode1049SavesTheCursorAndClearsTheAlternateScreenOnItsWayBack) {
    // cursor() reads as "column,row" from zero. A CUP to row 2, column 3 leaves the cursor at
    // "2,1", which is what the restore must give back.
    TerminalFixture t({.cols = 10, .rows = 4});
    t.feed("shell\x1b[2;3H\x1b[31m");
    t.takeCalls();
    t.feed("\x1b[?1049h");
    EXPECT_TRUE(t.terminal.isCurrentBufferAlternate());
    EXPECT_EQ(t.screen(), (Rows{"", "", "", ""}));
    // This moves and draws with default attributes on the alternate screen, so the red foreground
    // seen afterwards must come from the saved cursor state.
    t.feed("\x1b[4;8H\x1b[mvim");
    t.feed("\x1b[?1049l");
    EXPECT_FALSE(t.terminal.isCurrentBufferAlternate());
    EXPECT_EQ(t.screen(), (Rows{"shell", "", "", ""}));
    EXPECT_EQ(t.cursor(), "2,1");
    EXPECT_EQ(t.terminal.currentAttribute().fg(), Attribute::Color::ansi256(1));
    EXPECT_THAT(t.takeCalls(), ElementsAre("bufferActivated", "bufferActivated"));
    // Mode 47 switches screens without clearing, so an empty screen here proves that leaving 1049
    // cleared the alternate screen.
    t.feed("\x1b[?47h");
    EXPECT_EQ(t.screen(), (Rows{"", "", "", ""})) << "the alternate screen was cleared";
}

TEST(TerminalModes, Mode47KeepsTheAlternateScreenAnd1047ClearsIt) {
    TerminalFixture t({.cols = 10, .rows = 2});
    // "kept" is written on the alternate screen, and 47 returns to it intact.
    t.feed("\x1b[?47hkept\x1b[?47l\x1b[?47h");
    EXPECT_EQ(t.screen(), (Rows{"kept", ""}));
    // Resetting 1047 clears the alternate screen as it is left, so switching back with 1047h shows
    // it empty.
    t.feed("\x1b[?1047l\x1b[?1047h");
    EXPECT_EQ(t.screen(), (Rows{"", ""}));
}

TEST(TerminalModes, SwitchingScreensShowsAHiddenCursor) {
    TerminalFixture t;
    t.feed("\x1b[?25l");
    t.takeCalls();
    t.feed("\x1b[?1049h");
    EXPECT_FALSE(t.terminal.isCursorHidden());
    // The cursor is shown before the host is told of the new buffer.
    EXPECT_THAT(t.takeCalls(), ElementsAre("showCursor", "bufferActivated"));
}

TEST(TerminalModes, Mode1048SavesAndRestoresTheCursor) {
    TerminalFixture t;
    // The save happens at row 5, column 6 (0-based column 5, row 4). The home move is then undone
    // by the restore.
    t.feed("\x1b[5;6H\x1b[?1048h\x1b[H\x1b[?1048l");
    EXPECT_EQ(t.cursor(), "5,4");
}

TEST(TerminalModes, ColumnModeNeedsMode40AndResetsAllButIt) {
    TerminalFixture t({.cols = 80, .rows = 5});
    t.feed("text\x1b[?3h");
    EXPECT_EQ(t.terminal.cols(), 80) << "DECCOLM is ignored without mode 40";
    t.feed("\x1b[?40h");
    t.takeCalls();
    // Allowed once, the switch works both ways as often as asked; each switch is a full reset
    // (the text, origin mode and autowrap off go) except for mode 40.
    struct Step {
        const char* bytes;
        int cols;
    };
    // The switch is done twice in each direction to show that it keeps working after the first
    // reset.
    const Step steps[] = {{"\x1b[?3h", 132}, {"\x1b[?3l", 80}, {"\x1b[?3h", 132}, {"\x1b[?3l", 80}};
    for (const Step& step : steps) {
        SCOPED_TRACE(escaped(step.bytes) + " to " + std::to_string(step.cols));
        // Before each step this writes text, turns origin mode on and autowrap off, so the checks
        // that follow can only pass if the switch reset them.
        t.feed("text\x1b[?6h\x1b[?7l");
        t.feed(step.bytes);
        EXPECT_EQ(t.terminal.cols(), step.cols);
        EXPECT_EQ(t.terminal.rows(), 5);
        EXPECT_EQ(t.screen(), (Rows{"", "", "", "", ""}));
        EXPECT_FALSE(t.terminal.originMode());
        EXPECT_TRUE(t.terminal.wraparound());
        EXPECT_TRUE(t.terminal.allow80To132());
        EXPECT_THAT(t.takeCalls(), ::testing::Contains("sizeChanged"));
    }
    // With mode 40 off, the request for 132 columns leaves the width at 80.
    t.feed("\x1b[?40l\x1b[?3h");
    EXPECT_EQ(t.terminal.cols(), 80) << "turned off, mode 40 stops the switch again";
}

TEST(TerminalModes, FocusReportingSendsTheCurrentStateAtOnce) {
    TerminalFixture t;
    // Focus is cleared before the mode is set, so the immediate report must be the focus-out
    // sequence ESC "[O".
    t.terminal.setTerminalFocus(false);
    t.feed("\x1b[?1004h");
    EXPECT_EQ(t.takeReplies(), "\\x1b[O");
    t.terminal.setTerminalFocus(true);
    EXPECT_EQ(t.takeReplies(), "\\x1b[I");
    t.feed("\x1b[?1004l");
    // After the reset, focus changes produce no report.
    t.terminal.setTerminalFocus(false);
    EXPECT_EQ(t.takeReplies(), "");
}

TEST(TerminalModes, ReverseVideoRedrawsOnChangesOnly) {
    TerminalFixture t;
    t.takeCalls();
    t.terminal.clearUpdateRange();
    // The second identical set is a no-op, so only one colorChanged is expected. The same holds
    // for the two resets below.
    t.feed("\x1b[?5h\x1b[?5h");
    EXPECT_THAT(t.takeCalls(), ElementsAre("colorChanged all"));
    EXPECT_EQ(t.terminal.getUpdateRange(), (Terminal::RowRange{0, 25}));
    t.feed("\x1b[?5l\x1b[?5l");
    EXPECT_THAT(t.takeCalls(), ElementsAre("colorChanged all"));
}

TEST(TerminalModes, AnsiModeClearsTheDesignations) {
    TerminalFixture t;
    // Designates the DEC special graphics set into both G0 and G1.
    t.feed("\x1b(0\x1b)0");
    ASSERT_NE(t.terminal.charset(), nullptr);
    t.feed("\x1b[?2h");
    EXPECT_EQ(t.terminal.charset(), nullptr);
    // SO shifts to G1, which the ANSI mode switch also cleared.
    t.feed("\x0e");
    EXPECT_EQ(t.terminal.charset(), nullptr) << "G1 was cleared too";
}

TEST(TerminalModes, UnhandledSequencesAreLoggedOnlyWhenAsked) {
    DiagnosticsCapture capture;
    TerminalFixture t;
    t.terminal.setSilentLog(false);
    // The expected log shows which of these are reported. Setting 41 is logged but resetting it is
    // not. Resetting 2 and 63 is logged, setting 63 is not. The ANSI reset of 7777 is not logged.
    // The two unknown CSI finals are logged with their parameters.
    t.feed("\x1b[?41h\x1b[?41l\x1b[?2l\x1b[?63h\x1b[?63l\x1b[7777l\x1b[>5p\x1b[1;2 p");
    EXPECT_THAT(capture.captured(),
                ElementsAre("Info: Unhandled DEC Private Mode Set (DECSET) with 41",
                            "Info: Unhandled DEC Private Mode Reset (DECRST) with 2",
                            "Info: Unhandled DEC Private Mode Reset (DECRST) with 63",
                            "Info: Unhandled CSI 62 with pars=[5]",
                            "Info: Unhandled CSI 32 with pars=[1, 2]"));
}

// ---- Soft reset (DECSTR) --------------------------------------------------------------------

TEST(TerminalModes, SoftResetRestoresModesButNotScreensOrReporting) {
    TerminalFixture t({.cols = 10, .rows = 5});
    // "abc" stays on the normal screen, and the later check reads it back after leaving the
    // alternate one.
    t.feed("abc\x1b[?1049h\x1b[65;2\"p"); // alternate screen, 8-bit replies
    // Turns on insert mode, origin mode, application cursor and keypad, line feed mode, a
    // hyperlink and the graphics charset. It also turns autowrap off, hides the cursor and sets a
    // scroll region, margins and a red bold attribute, so that each of these can be seen going
    // back.
    t.feed("\x1b[4h\x1b[?6h\x1b[?7l\x1b[?1h\x1b[?66h\x1b[?25l\x1b[2;4r\x1b[1;31m\x1b[?69h"
           "\x1b[3;6s\x1b[?1000h\x1b[?2004h\x1b[20h\x1b(0\x1b]8;;http://x\x1b\\");
    // Changes palette entry 1, so the palette check below shows that DECSTR restores the defaults.
    t.feed("\x1b]4;1;#123456\x07");
    t.takeCalls();
    t.feed("\x1b[!p");
    Terminal& terminal = t.terminal;
    EXPECT_FALSE(terminal.insertMode());
    EXPECT_FALSE(terminal.normalBuffer().insertMode()) << "the screens follow";
    EXPECT_FALSE(terminal.originMode());
    EXPECT_TRUE(terminal.wraparound());
    EXPECT_TRUE(terminal.altBuffer().wraparound());
    EXPECT_FALSE(terminal.applicationCursor());
    EXPECT_FALSE(terminal.applicationKeypad());
    EXPECT_FALSE(terminal.isCursorHidden());
    EXPECT_EQ(terminal.buffer().scrollTop(), 0);
    // The scroll region returns to all 5 rows (0 to 4), and the margins return to all 10 columns
    // (0 to 9).
    EXPECT_EQ(terminal.buffer().scrollBottom(), 4);
    EXPECT_EQ(terminal.buffer().marginLeft(), 0);
    EXPECT_EQ(terminal.buffer().marginRight(), 9);
    EXPECT_EQ(terminal.currentAttribute(), Attribute());
    EXPECT_FALSE(terminal.lineFeedMode());
    EXPECT_EQ(terminal.charset(), CharSets::all('0')) << "G0 is invoked again, still designated";
    EXPECT_FALSE(terminal.activeHyperlink());
    EXPECT_EQ(terminal.ansiColors(), terminal.defaultAnsiColors());
    EXPECT_THAT(t.takeCalls(), ElementsAre("colorChanged all", "showCursor"));

    // What DECSTR leaves alone.
    EXPECT_TRUE(terminal.isCurrentBufferAlternate());
    EXPECT_TRUE(terminal.marginMode());
    EXPECT_EQ(terminal.mouseMode(), Terminal::MouseMode::vt200);
    EXPECT_TRUE(terminal.bracketedPasteMode());
    // The 8-bit reply setting from DECSCL survives the soft reset.
    EXPECT_TRUE(terminal.cc().send8bit);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(t.screen()[0], "abc");
    // Insert mode is turned on and then cleared by DECSTR, so "X" replaces "a" instead of pushing
    // "abc" right.
    t.feed("\x1b[H\x1b[4h\x1b[!pX");
    EXPECT_EQ(t.screen()[0], "Xbc") << "printing overwrites again";
}

TEST(TerminalModes, SoftResetKeepsTheDesignationsAndForgetsTheSavedCursor) {
    TerminalFixture t;
    // Literals like this are split because a hex escape swallows every following hex digit, so
    // "\x1b7" or "\x1bc" would not mean ESC followed by 7 or c. SO switches to the undesignated G1
    // before ESC 7 saves the cursor at row 5, column 5.
    t.feed("\x1b(0\x0e\x1b[5;5H\x1b"
           "7\x1b[!p");
    EXPECT_EQ(t.terminal.gLevel(), 0);
    EXPECT_NE(t.terminal.charset(), nullptr) << "G0 is invoked again and keeps its set";
    t.feed("\x1b"
           "8");
    // With nothing saved, the restore falls back to the home position and to no charset.
    EXPECT_EQ(t.cursor(), "0,0") << "the saved cursor is gone";
    EXPECT_EQ(t.terminal.charset(), nullptr);
}

// ---- Saving and restoring private modes -----------------------------------------------------

TEST(TerminalModes, SavedPrivateModesComeBack) {
    TerminalFixture t;
    // "?s" saves the listed modes and "?r" restores them, so the reset in between is undone.
    t.feed("\x1b[?1243h\x1b[?1243s\x1b[?1243l");
    EXPECT_FALSE(t.terminal.bidiArrowKeySwap());
    t.feed("\x1b[?1243r");
    EXPECT_TRUE(t.terminal.bidiArrowKeySwap());

    t.feed("\x1b[?2500;2501s\x1b[?2500h\x1b[?2501l");
    t.terminal.clearUpdateRange();
    // Both saved values come back at once, and because they changed, the screen is marked for
    // redraw.
    t.feed("\x1b[?2500;2501r");
    EXPECT_FALSE(t.terminal.bidiBoxMirroring());
    EXPECT_TRUE(t.terminal.bidiAutodetectDirection());
    EXPECT_TRUE(t.terminal.getUpdateRange()) << "a restored bidi mode redraws";
}

TEST(TerminalModes, RestoringAModeThatWasNeverSavedDoesNothing) {
    TerminalFixture t;
    t.feed("\x1b[?2500h");
    t.terminal.clearUpdateRange();
    // A restore with nothing saved leaves 2500 on. Mode 7 is not among the saved modes, so its
    // save and restore do not undo the reset.
    t.feed("\x1b[?2500r\x1b[?7s\x1b[?7l\x1b[?7r");
    EXPECT_TRUE(t.terminal.bidiBoxMirroring());
    EXPECT_FALSE(t.terminal.wraparound()) << "only the bidi modes are saved";
    // Nothing changed, so nothing is marked for redraw.
    EXPECT_FALSE(t.terminal.getUpdateRange());
}

TEST(TerminalModes, SoftAndFullResetEmptyTheSavedModes) {
    // Covers DECSTR and the full reset (RIS). After either, the later restore finds nothing saved.
    for (const char* reset : {"\x1b[!p", "\x1b"
                                         "c"}) {
        SCOPED_TRACE(reset);
        TerminalFixture t;
        t.feed("\x1b[?1243h\x1b[?1243s");
        t.feed(reset);
        t.feed("\x1b[?1243r");
        EXPECT_FALSE(t.terminal.bidiArrowKeySwap());
    }
}

// ---- Bidirectional modes reach the paragraph at the cursor ----------------------------------

TEST(TerminalModes, BidiModesChangeTheParagraphOnlyAtItsStart) {
    TerminalFixture t({.cols = 4, .rows = 6});
    // Resetting BDSM selects explicit mode. The ten characters wrap across three 4-column rows,
    // forming one paragraph in rows 0 to 2, and the CR LF leaves the cursor on row 3.
    t.feed("\x1b[8labcdefghij\r\n"); // explicit support mode, then a paragraph of three rows
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(t.line(row).bidiState().supportMode, BidiSupportMode::explicit_);
    }
    // Column 3 is 0-based column 2, which is inside row 0 rather than at its start.
    t.feed("\x1b[1;3H\x1b[?2500h");
    EXPECT_FALSE(t.line(0).bidiState().boxMirroring) << "column 2 is not the start";
    t.feed("\x1b[2;1H\x1b[?2500l\x1b[?2500h");
    EXPECT_FALSE(t.line(1).bidiState().boxMirroring) << "row 1 continues row 0";
    // At the paragraph's first cell the change reaches all three of its rows.
    t.feed("\x1b[1;1H\x1b[?2500h");
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(t.line(row).bidiState().boxMirroring);
        EXPECT_EQ(t.line(row).bidiState().supportMode, BidiSupportMode::explicit_)
            << "the other fields are kept";
    }
    // Row 3 lies after the paragraph, so it is left alone.
    EXPECT_FALSE(t.line(3).bidiState().boxMirroring);
    // The new value also becomes the default for lines created later in both buffers.
    EXPECT_TRUE(t.terminal.normalBuffer().defaultBidiState.boxMirroring);
    EXPECT_TRUE(t.terminal.altBuffer().defaultBidiState.boxMirroring);
}

TEST(TerminalModes, UnhandledAnsiResetIsSilent) {
    DiagnosticsCapture capture;
    TerminalFixture t;
    t.terminal.setSilentLog(false);
    // Neither the unknown ANSI reset 99 nor the set and reset of ANSI mode 2 is logged.
    t.feed("\x1b[99l\x1b[2h\x1b[2l");
    EXPECT_THAT(capture.captured(), IsEmpty());
}

} // namespace
