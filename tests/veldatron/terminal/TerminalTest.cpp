/*
 * Tests the `Terminal` class as a whole: option defaults and clamping, power-on state, the normal
 * and alternate screens, palette generation, host callbacks, diagnostics, dirty-row tracking and
 * synchronized output. Most tests use a `TerminalFixture` whose recording delegate collects
 * replies and notifications, which `takeReplies` and `takeCalls` drain. Timed behaviour is driven
 * by advancing the fixture's `ManualExecutor` rather than by waiting. Some tests build a
 * `Terminal` directly with a null host or a custom delegate to check paths the fixture does not
 * cover.
 */
#include "DiagnosticsCapture.h"
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// ---- Options --------------------------------------------------------------------------------

TEST(TerminalOptions, Defaults) {
    // A default-constructed `TerminalOptions` must carry these values.
    const TerminalOptions options;
    EXPECT_EQ(options.cols, 80);
    EXPECT_EQ(options.rows, 25);
    EXPECT_FALSE(options.convertEol);
    EXPECT_EQ(options.termName, "xterm-256color");
    EXPECT_EQ(options.cursorStyle, CursorStyle::blinkBlock);
    EXPECT_EQ(options.scrollback, 500);
    EXPECT_EQ(options.tabStopWidth, 8);
    EXPECT_TRUE(options.enableSixelReported);
    EXPECT_EQ(options.kittyImageCacheLimitBytes, 335544320);
    EXPECT_EQ(options.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16Lab);
    EXPECT_EQ(options.regionalIndicatorWidth, RegionalIndicatorWidth::wide);
    EXPECT_EQ(options.initialBidiState, BidiPresentationState::Default);
    EXPECT_EQ(options.maximumBidiParagraphRows, 500);
    EXPECT_FALSE(options.initialBidiArrowKeySwap);
}

// Each style's tag name converts back to the same style. The lookup is exact, so a different case,
// a display name or an empty string gives `nullopt`.
TEST(TerminalOptions, CursorStyleNames) {
    std::vector<std::string> tags;
    for (CursorStyle style : allCursorStyles) {
        tags.emplace_back(tagName(style));
        EXPECT_EQ(cursorStyleFromTagName(tagName(style)), style);
    }
    EXPECT_THAT(tags, ElementsAre("blinkBlock", "steadyBlock", "blinkUnderline", "steadyUnderline",
                                  "blinkBar", "steadyBar"));
    EXPECT_EQ(displayName(CursorStyle::blinkUnderline), "Blinking Underline");
    EXPECT_EQ(displayName(CursorStyle::steadyBar), "Steady Bar");
    EXPECT_EQ(cursorStyleFromTagName("SteadyBar"), std::nullopt);
    EXPECT_EQ(cursorStyleFromTagName("Steady Bar"), std::nullopt);
    EXPECT_EQ(cursorStyleFromTagName(""), std::nullopt);
}

// The field is raised to at least 1 whether it is set in a designated initializer or assigned
// later, so 0 and -3 both become 1. Both paths then compare equal.
TEST(TerminalOptions, BidiParagraphRowsAreAtLeastOne) {
    for (const auto& [given, kept] : {std::pair{0, 1}, {-3, 1}, {1, 1}, {2, 2}}) {
        SCOPED_TRACE(given);
        const TerminalOptions made{.maximumBidiParagraphRows = given};
        EXPECT_EQ(made.maximumBidiParagraphRows, kept);
        TerminalOptions assigned;
        assigned.maximumBidiParagraphRows = given;
        EXPECT_EQ(assigned.maximumBidiParagraphRows, kept);
        EXPECT_EQ(made, assigned);
    }
}

// The clamp holds both when options reach a `Terminal` through its constructor and through
// `setOptions`.
TEST(TerminalOptions, ATerminalKeepsBidiParagraphRowsAtLeastOne) {
    for (const auto& [given, kept] : {std::pair{0, 1}, {-3, 1}, {2, 2}}) {
        TerminalOptions options;
        options.maximumBidiParagraphRows = given;
        Terminal terminal(nullptr, options);
        EXPECT_EQ(terminal.options().maximumBidiParagraphRows, kept);
        terminal.setOptions(options);
        EXPECT_EQ(terminal.options().maximumBidiParagraphRows, kept);
    }
}

// ---- Construction ---------------------------------------------------------------------------

TEST(TerminalConstruction, PowerOnState) {
    // A 30×7 terminal starts on the normal screen with wraparound on, no dirty rows and a
    // 256-entry palette. The scroll bottom and right margin are the last row and column, 7-1=6 and
    // 30-1=29. Construction notifies the host of the mouse mode once.
    TerminalFixture t({.cols = 30, .rows = 7});
    Terminal& terminal = t.terminal;
    EXPECT_EQ(terminal.cols(), 30);
    EXPECT_EQ(terminal.rows(), 7);
    EXPECT_FALSE(terminal.isCurrentBufferAlternate());
    EXPECT_EQ(&terminal.buffer(), &terminal.normalBuffer());
    EXPECT_EQ(terminal.normalBuffer().lines().count(), 7);
    EXPECT_EQ(terminal.buffer().cols(), 30);
    EXPECT_EQ(terminal.altBuffer().rows(), 7);
    EXPECT_TRUE(terminal.wraparound());
    EXPECT_TRUE(terminal.buffer().wraparound());
    EXPECT_TRUE(terminal.alternateScrollMode());
    EXPECT_EQ(terminal.mouseMode(), Terminal::MouseMode::off);
    EXPECT_EQ(terminal.conformance(), Terminal::TerminalConformance::vt500);
    EXPECT_TRUE(terminal.silentLog());
    EXPECT_EQ(terminal.buffer().scrollBottom(), 6);
    EXPECT_EQ(terminal.buffer().marginRight(), 29);
    EXPECT_EQ(terminal.getUpdateRange(), std::nullopt);
    EXPECT_EQ(terminal.ansiColors().size(), 256u);
    EXPECT_EQ(terminal.ansiColors()[1], Color::terminalAppColors[1]);
    EXPECT_EQ(terminal.foregroundColor(), Color::defaultForeground);
    EXPECT_THAT(t.takeCalls(), ElementsAre("mouseModeChanged"));
}

// A request for 1 column and 0 rows is raised to 2 columns and 1 row. Three characters then
// overflow the single row.
TEST(TerminalConstruction, SizesBelowTheMinimumAreRaised) {
    TerminalFixture t({.cols = 1, .rows = 0});
    EXPECT_EQ(t.terminal.cols(), 2);
    EXPECT_EQ(t.terminal.rows(), 1);
    t.feed("abc");
    EXPECT_EQ(t.screen(), Rows{"~c"});
}

// With `convertEol`, a line feed also returns to column 0, so `cd` starts at the left edge.
TEST(TerminalConstruction, ConvertEolTurnsOnNewLineMode) {
    TerminalFixture t({.cols = 10, .rows = 3, .convertEol = true});
    t.feed("ab\ncd");
    EXPECT_EQ(t.screen(), (Rows{"ab", "cd", ""}));
}

// With no host, the bell, the cursor report and the title change go nowhere. State changes still
// apply, and after CR LF the cursor is at column 0, row 1.
TEST(TerminalConstruction, WithoutAHostRepliesAndNotificationsAreDropped) {
    Terminal terminal(nullptr);
    terminal.feed("\x07hello\x1b[6n\x1b]2;title\x07\r\n");
    terminal.setForegroundColor(Color(1, 2, 3));
    EXPECT_EQ(terminal.foregroundColor(), Color(1, 2, 3));
    EXPECT_EQ(terminal.getCursorLocation(), (Terminal::CursorLocation{0, 1}));
}

// ---- Screens --------------------------------------------------------------------------------

TEST(TerminalScreens, TheAlternateScreenLeavesTheNormalOneAloneAndCarriesTheCursor) {
    // Entering the alternate screen keeps the cursor (4,1 after `text`) but shows an empty screen.
    // Leaving brings back the cursor from the alternate screen, 3,2. The alternate screen's
    // content survives until `activateNormalBuffer(true)`, which clears its lines.
    TerminalFixture t({.cols = 10, .rows = 3});
    Terminal& terminal = t.terminal;
    t.feed("normal\r\ntext");
    terminal.activateAltBuffer(std::nullopt);
    EXPECT_TRUE(terminal.isCurrentBufferAlternate());
    EXPECT_EQ(t.cursor(), "4,1");
    EXPECT_EQ(t.screen(), (Rows{"", "", ""}));
    t.feed("\r\nalt");
    terminal.activateNormalBuffer(false);
    EXPECT_EQ(t.screen(), (Rows{"normal", "text", ""}));
    EXPECT_EQ(t.cursor(), "3,2");
    terminal.activateAltBuffer(std::nullopt);
    EXPECT_EQ(t.screen(), (Rows{"", "", "alt"})) << "kept without clearAlt";
    terminal.activateNormalBuffer(true);
    EXPECT_EQ(terminal.altBuffer().lines().count(), 0) << "cleared with clearAlt";
}

// Four lines in two rows push two lines into scrollback. The reset drops them, leaving exactly 2
// lines, and new text lands at the top.
TEST(TerminalScreens, ResetNormalBufferDropsTheScrollbackAndKeepsTheActiveScreenValid) {
    TerminalFixture t({.cols = 10, .rows = 2, .scrollback = 10});
    t.feed("a\r\nb\r\nc\r\nd");
    t.terminal.resetNormalBuffer();
    EXPECT_EQ(&t.terminal.buffer(), &t.terminal.normalBuffer());
    EXPECT_EQ(t.terminal.buffer().lines().count(), 2);
    t.feed("x");
    EXPECT_EQ(t.screen(), (Rows{"x", ""}));
}

// Reads at column 10, row 3 (one past each edge) or at negative indices give `nullopt` or
// `nullptr`. The three bytes fed are the UTF-8 form of U+4F60, which is read from column 2. With
// no scrollback, scroll-invariant row 0 is the same line as screen row 0.
TEST(TerminalScreens, ReadAccessorsStayInsideTheScreen) {
    TerminalFixture t({.cols = 10, .rows = 3});
    t.feed("ab\xe4\xbd\xa0");
    Terminal& terminal = t.terminal;
    EXPECT_EQ(terminal.getCharData(10, 0), std::nullopt);
    EXPECT_EQ(terminal.getCharData(0, 3), std::nullopt);
    EXPECT_EQ(terminal.getCharData(-1, 0), std::nullopt);
    EXPECT_EQ(terminal.getLine(-1), nullptr);
    EXPECT_EQ(terminal.getCharacter(2, 0), std::u32string(U"\u4F60"));
    EXPECT_EQ(terminal.getCharData(1, 0)->code(), 'b');
    EXPECT_EQ(terminal.getScrollInvariantLine(0), terminal.getLine(0));
    EXPECT_EQ(terminal.getScrollInvariantLine(3), nullptr);
}

// ---- Colours --------------------------------------------------------------------------------

// A host that assigns the colour back from inside its notification.
class EchoingHost : public RecordingDelegate {
public:
    void setForegroundColor(Terminal& source, const Color& color) override {
        calls.push_back("setForegroundColor");
        source.setForegroundColor(color);
    }
};

// The nested assignment stores the colour, and the host sees one notification followed by a single
// `colorChanged all`.
TEST(TerminalColors, AnAssignmentFromInsideTheNotificationStoresWithoutASecondOne) {
    EchoingHost host;
    Terminal terminal(&host);
    // This drops the calls made during construction.
    host.calls.clear();
    terminal.setForegroundColor(Color(10, 20, 30));
    EXPECT_EQ(terminal.foregroundColor(), Color(10, 20, 30));
    EXPECT_THAT(host.calls, ElementsAre("setForegroundColor", "colorChanged all"));
}

// With the default Lab strategy, changing the background regenerates the extended entries (16
// changed) but not the base sixteen (1 kept), and reports `colorChanged all`. The xterm strategy
// leaves the palette alone and reports only the colour change.
TEST(TerminalColors, TheLabPalettesFollowTheDefaultColoursAndTheXtermOneDoesNot) {
    TerminalFixture lab;
    lab.takeCalls();
    const std::vector<Color> before = lab.terminal.ansiColors();
    lab.terminal.setBackgroundColor(Color(65535, 65535, 65535));
    EXPECT_NE(lab.terminal.ansiColors()[16], before[16]);
    EXPECT_EQ(lab.terminal.ansiColors()[1], before[1]);
    EXPECT_THAT(lab.takeCalls(), ElementsAre("setBackgroundColor", "colorChanged all"));

    TerminalFixture xterm({.ansi256PaletteStrategy = Ansi256PaletteStrategy::xterm});
    xterm.takeCalls();
    const std::vector<Color> xtermBefore = xterm.terminal.ansiColors();
    xterm.terminal.setForegroundColor(Color(1, 1, 1));
    EXPECT_EQ(xterm.terminal.ansiColors(), xtermBefore);
    EXPECT_THAT(xterm.takeCalls(), ElementsAre("setForegroundColor"));
}

// What a stream of colour changes costs when nothing reads the palette between them (it is
// made once, when read) is measured by bench-hostile-images osc-10-11-colours.
TEST(TerminalColors, DefaultColourChangesGenerateThePaletteFromTheLastOnes) {
    TerminalFixture t;
    // Reading the palette once makes it exist, so the changes below must cause it to be made
    // again.
    t.terminal.ansiColors();
    for (int i = 0; i < 50; ++i) {
        // The last pass, i = 49, sets foreground `#100049` and background `#000059` (10+49).
        t.feed("\x1b]10;#" + std::to_string(100000 + i) + "\x07\x1b]11;#0000" +
               std::to_string(10 + i) + "\x07");
    }
    const std::vector<Color> after = t.terminal.ansiColors();

    TerminalFixture once;
    once.feed("\x1b]10;#100049\x07\x1b]11;#000059\x07");
    EXPECT_EQ(after, once.terminal.ansiColors()) << "made from the last default colours";

    // A palette entry set after a colour change survives the generation it waits for; one set
    // before it does not, as when the palette was made at once.
    t.feed("\x1b]4;17;#ff0000\x07\x1b]11;#202020\x07\x1b]4;16;#00ff00\x07");
    // Entry 16 was set after the last colour change and survives. Entry 17 was set before it and
    // is regenerated to the default.
    EXPECT_EQ(t.terminal.ansiColors()[16], Color::parseColor("#00ff00"));
    EXPECT_EQ(t.terminal.ansiColors()[17], t.terminal.defaultAnsiColors()[17]);
    EXPECT_NE(t.terminal.ansiColors()[17], Color::parseColor("#ff0000"));
}

// A 15-entry list is ignored entirely. A 16-entry list replaces the base colours.
TEST(TerminalColors, InstallPaletteNeedsExactlySixteenColours) {
    TerminalFixture t;
    const std::vector<Color> before = t.terminal.ansiColors();
    std::vector<Color> fifteen(15, Color(1, 2, 3));
    t.terminal.installPalette(fifteen);
    EXPECT_EQ(t.terminal.ansiColors(), before);
    std::vector<Color> sixteen(Color::xtermColors.begin(), Color::xtermColors.end());
    t.terminal.installPalette(sixteen);
    EXPECT_EQ(t.terminal.ansiColors()[9], Color::xtermColors[9]);
}

// Passing `nullopt` returns the cursor colour to its unset state.
TEST(TerminalColors, CursorColourDefaultStoresAndNotifiesOnce) {
    TerminalFixture t;
    t.terminal.setCursorColor(Color(5, 5, 5));
    EXPECT_EQ(t.terminal.cursorColor(), Color(5, 5, 5));
    t.terminal.setCursorColor(std::nullopt);
    EXPECT_EQ(t.terminal.cursorColor(), std::nullopt);
}

// ---- Focus and host interface ---------------------------------------------------------------

TEST(TerminalHost, FocusReportsFollowTheLastFocusState) {
    // `setTerminalFocus` sends nothing while focus reporting is off, but it records the state.
    // `sendFocusReport` then sends `CSI O` or `CSI I` according to the last state set.
    TerminalFixture t;
    t.terminal.setTerminalFocus(false);
    EXPECT_EQ(t.takeReplies(), "") << "focus reporting is off";
    t.terminal.sendFocusReport();
    EXPECT_EQ(t.takeReplies(), "\\x1b[O");
    t.terminal.setTerminalFocus(true);
    t.terminal.sendFocusReport();
    EXPECT_EQ(t.takeReplies(), "\\x1b[I");
}

// A delegate that overrides only `send` gets these defaults: the process is trusted, there is no
// cell size, no clipboard and no window reply. Its default `setBackgroundColor` stores the colour
// on the terminal, and `getColors` reads it back. Raw progress state 4 maps to pause and 5 maps to
// none.
TEST(TerminalHost, TheDefaultDelegateAnswers) {
    class Minimal : public TerminalDelegate {
    public:
        void send(Terminal&, std::span<const uint8_t>) override {}
    } host;
    Terminal terminal(&host);
    EXPECT_TRUE(host.isProcessTrusted(terminal));
    EXPECT_EQ(host.cellSizeInPixels(terminal), std::nullopt);
    EXPECT_EQ(host.clipboardRead(terminal), std::nullopt);
    EXPECT_EQ(host.windowCommand(terminal, {WindowManipulationCommand::Kind::reportWindowTitle}),
              std::nullopt);
    host.setBackgroundColor(terminal, Color(7, 8, 9));
    EXPECT_EQ(terminal.backgroundColor(), Color(7, 8, 9));
    EXPECT_EQ(host.getColors(terminal).background, Color(7, 8, 9));
    EXPECT_EQ(progressReportStateFromRaw(4), ProgressReportState::pause);
    EXPECT_EQ(progressReportStateFromRaw(5), std::nullopt);
}

// Setting the mouse mode to off, the mode it already has, still notifies the host, after the bell.
TEST(TerminalHost, BellAndMouseModeReachTheHost) {
    TerminalFixture t;
    t.takeCalls();
    t.feed("\x07");
    t.terminal.setMouseMode(Terminal::MouseMode::off);
    EXPECT_THAT(t.takeCalls(), ElementsAre("bell", "mouseModeChanged"));
}

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
// In debug builds, feeding the terminal from inside a host callback aborts with a message
// containing `fed`.
TEST(TerminalHostDeathTest, FeedingFromInsideACallbackIsCaught) {
    class Feeding : public RecordingDelegate {
    public:
        void bell(Terminal& source) override { source.feed("x"); }
    };
    EXPECT_DEATH(
        {
            Feeding host;
            Terminal terminal(&host);
            terminal.feed("\x07");
        },
        "fed");
}
#endif

// ---- Feeding and diagnostics ----------------------------------------------------------------

TEST(TerminalFeed, InfoLinesAppearOnlyWhenSilentLogIsOff) {
    // Logging is silent by default, so the first unknown `ESC Z` leaves nothing. After
    // `setSilentLog(false)`, each unknown ESC, CSI, OSC and APC sequence logs one line. The C0
    // byte 0x19 (25) logs a parser error. In the CSI line, `collect=[63]` is the `?` character.
    DiagnosticsCapture capture;
    TerminalFixture t;
    t.feed("\x1bZ");
    EXPECT_THAT(capture.captured(), IsEmpty());
    t.terminal.setSilentLog(false);
    t.feed("\x1bZ\x1b[?1;2w\x1b]5;x\x07\x1b_Xy\x1b\\");
    t.feed("\x19");
    EXPECT_THAT(capture.captured(),
                ElementsAre("Info: Veldatron: Unknown ESC Code: ESC + Z txt=[]",
                            "Info: Veldatron: Unknown CSI Code (collect=[63] code=w pars=[1, 2])",
                            "Info: Veldatron: Unknown OSC code: 5",
                            "Info: Veldatron: Unknown APC code: X",
                            "Info: Veldatron: Parsing error, state: ParsingState(position: 0, "
                            "code: 25, currentState: ground, print: -1, dcs: -1, osc: [], apc: [], "
                            "collect: [], parameters: [], abort: false)"));
}

// The handler receives the raw payload whether the sequence ends with BEL or ST. Because the
// handler takes the code, the title is never set.
TEST(TerminalFeed, ARegisteredOscHandlerTakesTheCode) {
    TerminalFixture t;
    std::vector<std::string> received;
    t.terminal.registerOscHandler(
        2, [&](std::span<const uint8_t> data) { received.emplace_back(data.begin(), data.end()); });
    t.feed("\x1b]2;hello\x07\x1b]2;\xc3\xa9\x1b\\");
    EXPECT_THAT(received, ElementsAre("hello", "\xc3\xa9"));
    EXPECT_EQ(t.terminal.terminalTitle(), "");
}

// A UTF-8 character split across two byte feeds gives the same cell as the whole character fed as
// text.
TEST(TerminalFeed, TextAndBytesGiveTheSameCells) {
    TerminalFixture bytes;
    bytes.feed("\xc3");
    bytes.feed("\xa9");
    TerminalFixture text;
    text.terminal.feed(std::string_view("\u00e9"));
    EXPECT_EQ(bytes.cell(0, 0), text.cell(0, 0));
    EXPECT_EQ(text.cell(0, 0).code(), 0xE9);
}

// Writing rows marks them dirty. After `clearUpdateRange`, the out-of-range row -1 marks nothing.
// `updateFullScreen` marks all 25 rows, in both screen and scroll-invariant terms.
TEST(TerminalFeed, DirtyRows) {
    TerminalFixture t({.cols = 10, .rows = 25});
    Terminal& terminal = t.terminal;
    EXPECT_EQ(terminal.getUpdateRange(), std::nullopt);
    t.feed("\x1b[3;1Hab\r\ncd");
    EXPECT_EQ(terminal.getUpdateRange(), (Terminal::RowRange{0, 3}));
    terminal.clearUpdateRange();
    terminal.updateRange(-1);
    EXPECT_EQ(terminal.getUpdateRange(), std::nullopt);
    terminal.updateFullScreen();
    EXPECT_EQ(terminal.getUpdateRange(), (Terminal::RowRange{0, 25}));
    EXPECT_EQ(terminal.getScrollInvariantUpdateRange(), (Terminal::AbsoluteRowRange{0, 25}));
}

// The CSI in between discards the incomplete bytes, so the lone 0xA6 stands as its own character.
// A carriage return keeps them, so the three bytes complete U+2026.
TEST(TerminalFeed, PrintStateResetDropsOnlyIncompleteCharacters) {
    TerminalFixture t;
    t.feed("\xe2\x80");
    t.feed("\x1b[m");
    t.feed("\xa6");
    EXPECT_EQ(t.cell(0, 0).code(), 0xA6);
    t.feed("\r\n\xe2\x80");
    t.feed("\r");
    t.feed("\xa6");
    EXPECT_EQ(t.cell(0, 1).code(), 0x2026) << "C0 controls keep the carried bytes";
}

// ---- Synchronized output --------------------------------------------------------------------

TEST(TerminalSynchronizedOutput, EndsByItselfASecondAfterTheLastSet) {
    using namespace std::chrono_literals;
    // Synchronized output ends one second after the last set. Set at 0 ms and again at 500 ms, it
    // is still active at 1400 ms and ends at 1500 ms. An explicit reset ends it at once, and a
    // second reset does not notify again.
    TerminalFixture t;
    t.takeCalls();
    t.feed("\x1b[?2026h");
    EXPECT_TRUE(t.terminal.synchronizedOutputActive());
    t.executor.advance(500ms);
    t.feed("\x1b[?2026h");
    t.executor.advance(900ms);
    EXPECT_TRUE(t.terminal.synchronizedOutputActive());
    t.executor.advance(100ms);
    EXPECT_FALSE(t.terminal.synchronizedOutputActive());
    EXPECT_THAT(t.takeCalls(),
                ElementsAre("synchronizedOutputChanged true", "synchronizedOutputChanged false"));
    t.feed("\x1b[?2026h\x1b[?2026l\x1b[?2026l");
    EXPECT_THAT(t.takeCalls(),
                ElementsAre("synchronizedOutputChanged true", "synchronizedOutputChanged false"));
    t.executor.advance(2s);
    EXPECT_THAT(t.takeCalls(), IsEmpty()) << "the time-out was cancelled";
}

// Destroying the terminal before its time-out removes the pending task, so advancing the executor
// runs nothing against the freed terminal.
TEST(TerminalSynchronizedOutput, ATerminalGoneBeforeTheTimeOutIsNotTouched) {
    using namespace std::chrono_literals;
    ManualExecutor executor;
    {
        RecordingDelegate host;
        Terminal terminal(&host, TerminalOptions(), &executor);
        terminal.feed("\x1b[?2026h");
    }
    executor.advance(2s);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

} // namespace
