// HeadlessTerminal with real children on real pseudo-terminals, delivering on a LoopExecutor that
// the test thread runs. Every wait is for a condition, with a generous deadline.
#include "HeadlessTerminal.h"
#include "ChildProcessWaits.h"
#include "LoopExecutor.h"
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace veldatron {
namespace {

using namespace std::chrono_literals;
using testing::dumpScreen;
using ::testing::ElementsAre;
using testing::eventually;
using ::testing::HasSubstr;
using testing::optionsFor;
using testing::patience;
using testing::processGone;
using testing::Rows;
using testing::TerminalSpec;
using Clock = std::chrono::steady_clock;

// Adds a newline after every row, the last included, so searches such as the hex dump check can
// match text that spans rows.
std::string screenText(Terminal& terminal) {
    std::string text;
    for (const std::string& row : dumpScreen(terminal)) {
        text += row + "\n";
    }
    return text;
}

class HeadlessTerminalTest : public ::testing::Test {
protected:
    // Each call replaces any earlier HeadlessTerminal; the end callback appends to ends, which
    // loops over cases must clear themselves.
    void create(const TerminalSpec& spec = {.cols = 80, .rows = 25},
                LocalProcess::Delivery delivery = LocalProcess::Delivery::queued) {
        headless = std::make_unique<HeadlessTerminal>(
            loop, optionsFor(spec),
            [this](std::optional<std::int32_t> code) { ends.push_back(code); }, delivery);
    }
    // Because this helper returns void, its ASSERT ends only the helper and not the calling test.
    void shell(const std::string& script) {
        const pid_t before = headless->process().shellPid();
        headless->process().startProcess("/bin/sh", {"-c", script});
        // A short child may have ended (and cleared `running`) before this line: only its new
        // process number reliably shows that it was started.
        ASSERT_NE(headless->process().shellPid(), before);
    }
    // Runs queued work on the loop until done holds or the shared deadline passes; callers ASSERT
    // on the result to stop on a timeout.
    bool waitFor(const std::function<bool()>& done) {
        return loop.runUntil(done, Clock::now() + patience);
    }
    bool waitForScreen(std::string_view text) {
        return waitFor([&] { return screenText(terminal()).find(text) != std::string::npos; });
    }
    bool waitForEnd() {
        return waitFor([&] { return !ends.empty(); });
    }
    Terminal& terminal() { return headless->terminal(); }

    LoopExecutor loop;
    std::vector<std::optional<std::int32_t>> ends;
    std::unique_ptr<HeadlessTerminal> headless;
};

TEST_F(HeadlessTerminalTest, ShowsTheChildsOutputAndReportsItsEndOnce) {
    struct Case {
        const char* name;
        LocalProcess::Delivery delivery;
        std::string script;
        std::int32_t status; // raw wait status
        std::string firstRow;
    };
    // Statuses are raw wait values: exit 3 is 3 shifted left by 8, giving 768, while a kill by
    // signal 9 shows as 9 in the low bits with no shift.
    const Case cases[] = {
        {"queued, success", LocalProcess::Delivery::queued, "printf word", 0, "word"},
        {"synchronous, success", LocalProcess::Delivery::synchronous, "printf word", 0, "word"},
        {"queued, exit code", LocalProcess::Delivery::queued, "printf bye; exit 3", 3 << 8, "bye"},
        {"synchronous, killed", LocalProcess::Delivery::synchronous, "printf gone; kill -9 $$", 9,
         "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives across all cases of this loop, and create replaces only the terminal,
        // so the reports of the last case are cleared by hand.
        ends.clear();
        create({.cols = 80, .rows = 25}, c.delivery);
        shell(c.script);
        ASSERT_TRUE(waitForEnd());
        // A little longer: a second report would come from a task already queued.
        loop.runUntil(Clock::now() + 20ms);
        // A single element proves exactly one end report, even after the extra 20 ms gave a
        // duplicate time to arrive.
        EXPECT_THAT(ends, ElementsAre(std::optional<std::int32_t>(c.status)));
        EXPECT_EQ(dumpScreen(terminal())[0], c.firstRow);
        EXPECT_FALSE(headless->process().running());
    }
}

TEST_F(HeadlessTerminalTest, KeepsAFloodInOrderAndReportsTheEndAfterIt) {
    // With five rows, after 200000 lines the screen holds the last four lines plus the empty row
    // the cursor is left on after the final newline.
    create({.cols = 80, .rows = 5, .scrollback = 100});
    Rows screenAtEnd;
    // Replaces the callback from create so the screen is captured the moment the end is reported,
    // which proves all output was parsed before it.
    headless->setOnEnd([&](std::optional<std::int32_t> code) {
        ends.push_back(code);
        screenAtEnd = dumpScreen(terminal());
    });
    shell("seq 1 200000");
    ASSERT_TRUE(waitForEnd());
    EXPECT_THAT(screenAtEnd, ElementsAre("199997", "199998", "199999", "200000", ""));
    const Rows scrollback = testing::dumpScrollback(terminal());
    ASSERT_EQ(scrollback.size(), 100u);
    // The scrollback holds the 100 lines just above the screen, so its oldest is 199997 minus 100,
    // which is 199897.
    EXPECT_EQ(scrollback.front(), "199897");
}

TEST_F(HeadlessTerminalTest, CreatesThePseudoTerminalWithTheTerminalsSize) {
    struct Case {
        int cols;
        int rows;
    };
    for (const Case c : {Case{80, 25}, Case{132, 43}}) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        create({.cols = c.cols, .rows = c.rows});
        const winsize size = headless->getWindowSize();
        EXPECT_EQ(size.ws_row, c.rows);
        EXPECT_EQ(size.ws_col, c.cols);
        EXPECT_EQ(size.ws_xpixel, 16);
        EXPECT_EQ(size.ws_ypixel, 16);
        // stty size prints rows before columns, so the awaited text is built in that order from
        // the child's own view of the pseudo-terminal.
        shell("stty size");
        ASSERT_TRUE(waitForScreen(std::to_string(c.rows) + " " + std::to_string(c.cols)));
    }
}

// The child reads raw bytes and shows them in hex, so the test sees exactly what arrived.
constexpr const char* hexEcho = "stty raw -echo opost; echo ready; "
                                "od -An -tx1 -v -w8 -N 16; echo end";

TEST_F(HeadlessTerminalTest, SendsUserInputAndTerminalRepliesToTheChildInOrder) {
    create();
    shell(hexEcho);
    // Waiting for ready ensures raw mode is in force before any byte is sent, so the line
    // discipline neither echoes nor holds back the input.
    ASSERT_TRUE(waitForScreen("ready"));
    headless->send("ab");
    terminal().sendResponse("\x1b[0n"); // a reply, as the terminal would answer a status query
    headless->send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("cd"), 2));
    terminal().sendResponse("\x1b[?62c");
    headless->send("!!");
    ASSERT_TRUE(waitForScreen("end"));
    // od reads exactly 16 bytes in lines of 8: ab, the first reply, cd, the second reply and !!,
    // interleaved in the order they were sent.
    EXPECT_THAT(screenText(terminal()),
                HasSubstr(" 61 62 1b 5b 30 6e 63 64\n 1b 5b 3f 36 32 63 21 21\nend"));
}

TEST_F(HeadlessTerminalTest, AnswersTheChildsQueryThroughTheTerminal) {
    // A query the terminal answers by itself, as it answers a status report or a colour query;
    // the answer leaves from inside the parsing of the child's output.
    create();
    // The handler echoes the payload back in the same OSC framing, in three responses that must
    // reach the child in order and unbroken.
    terminal().registerOscHandler(5379, [this](std::span<const std::uint8_t> payload) {
        terminal().sendResponse("\x1b]5379;");
        terminal().sendResponse(payload);
        terminal().sendResponse("\x1b\\");
    });
    shell("stty raw -echo opost; printf '\\033]5379;hi\\033\\\\'; od -An -tx1 -v -N 10; echo end");
    ASSERT_TRUE(waitForScreen("end"));
    // od reads 10 bytes: the introducer, the number, the semicolon, hi and the ESC of the
    // terminator, so the check ends at the last byte read.
    EXPECT_THAT(screenText(terminal()), HasSubstr(" 1b 5d 35 33 37 39 3b 68 69 1b"));
}

TEST_F(HeadlessTerminalTest, DropsInputAndRepliesWhileNoChildRuns) {
    create();
    headless->send("before");
    terminal().sendResponse("\x1b[0n");
    // A count of zero shows the input and the reply were dropped before the process layer, not
    // held for a later child.
    EXPECT_EQ(headless->process().sendCount(), 0u);
    shell("printf done");
    ASSERT_TRUE(waitForEnd());
    headless->send("after");
    terminal().sendResponse("\x1b[0n");
    EXPECT_EQ(headless->process().sendCount(), 0u);
}

TEST_F(HeadlessTerminalTest, NotesASubmittedCommandLineAfterTheBytesWentOut) {
    struct Case {
        const char* name;
        std::string input;
        SemanticInputState before;
        SemanticInputState after;
    };
    // Only a bare return moves an armed line to submitted; a return between bracketed-paste
    // markers does not, and a line at the prompt state stays unchanged.
    const Case cases[] = {
        {"return submits an armed line", "\r", SemanticInputState::armed,
         SemanticInputState::submitted},
        {"text alone does not", "ls -l", SemanticInputState::armed, SemanticInputState::armed},
        {"a return inside a paste does not", "\x1b[200~ls\r\x1b[201~", SemanticInputState::armed,
         SemanticInputState::armed},
        {"a line that is not armed stays", "\r", SemanticInputState::prompt,
         SemanticInputState::prompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create();
        shell("cat >/dev/null");
        // Sets the state directly, so each case starts from a known semantic input state.
        terminal().buffer().semanticInput = c.before;
        headless->send(c.input);
        // The bytes are on their way to the child before the check has run.
        EXPECT_EQ(headless->process().sendCount(), 1u);
        EXPECT_EQ(terminal().buffer().semanticInput, c.before);
        bool checked = false;
        // Waiting for a task posted after the send gives the loop the chance to run the submission
        // check that the send left queued.
        loop.post([&] { checked = true; });
        ASSERT_TRUE(waitFor([&] { return checked; }));
        EXPECT_EQ(terminal().buffer().semanticInput, c.after);
        // Ends this object before the next case creates its own, so two children never share the
        // loop.
        headless.reset();
    }
}

TEST_F(HeadlessTerminalTest, ASubmissionCheckAfterTheObjectEndedDoesNothing) {
    create();
    shell("cat >/dev/null");
    const pid_t pid = headless->process().shellPid();
    headless->send("\r");
    headless.reset(); // hangs up the child
    bool ran = false;
    loop.post([&] { ran = true; });
    ASSERT_TRUE(waitFor([&] { return ran; }));
    ASSERT_TRUE(eventually(loop, [&] { return processGone(pid); }));
    // The queued check ran after the object was gone and did nothing, and no end was reported even
    // though the child exited.
    EXPECT_TRUE(ends.empty());
}

TEST_F(HeadlessTerminalTest, KeepsTheScreenWhenTheOwnerEndsTheChild) {
    create();
    shell("printf 'still here'; exec sleep 60");
    ASSERT_TRUE(waitForScreen("still here"));
    const pid_t pid = headless->process().shellPid();
    // Ending the child on the owner's request reports no end, and the screen keeps its last
    // output.
    headless->process().terminate();
    ASSERT_TRUE(eventually(loop, [&] { return processGone(pid); }));
    loop.runUntil(Clock::now() + 20ms);
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(dumpScreen(terminal())[0], "still here");
}

TEST_F(HeadlessTerminalTest, ChangesTheNormalScreensScrollbackAndRedrawsAll) {
    struct Case {
        const char* name;
        std::optional<int> lines;
        int optionsScrollback;
        std::size_t kept;
    };
    const Case cases[] = {
        {"fewer lines", 3, 3, 3},
        {"none", std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create({.cols = 20, .rows = 4, .scrollback = 50});
        std::string output;
        for (int i = 1; i <= 20; ++i) {
            output += std::to_string(i) + "\r\n";
        }
        // Feeding dataReceived directly skips the child and the loop, so the terminal's state is
        // complete when the call returns.
        headless->dataReceived(
            std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()));
        ASSERT_EQ(testing::dumpScrollback(terminal()).size(), 17u);
        // Clearing the range first shows that changeScrollback itself marks rows 0 to 3, the whole
        // 4-row screen, for redraw.
        terminal().clearUpdateRange();

        headless->changeScrollback(c.lines);
        EXPECT_EQ(terminal().options().scrollback, c.optionsScrollback);
        EXPECT_EQ(testing::dumpScrollback(terminal()).size(), c.kept);
        EXPECT_THAT(dumpScreen(terminal()), ElementsAre("18", "19", "20", ""));
        EXPECT_EQ(terminal().getUpdateRange(), (Terminal::RowRange{0, 3}));
    }
}

TEST_F(HeadlessTerminalTest, RecordsTheDirectoryTheProgramReports) {
    create();
    const std::string report = "\x1b]7;file://localhost/tmp/project\x1b\\";
    headless->dataReceived(
        std::span(reinterpret_cast<const std::uint8_t*>(report.data()), report.size()));
    EXPECT_EQ(terminal().hostCurrentDirectory(), "file://localhost/tmp/project");
    // dir gives the report exactly as the program sent it, scheme and host included.
    EXPECT_EQ(headless->dir(), "file://localhost/tmp/project");
}

TEST_F(HeadlessTerminalTest, KeepsTheBitmapsTheTerminalProduces) {
    create();
    // A sixel picture two pixels wide and six high: colour 1 red, one column of each.
    const std::string sixel = "\x1bPq#1;2;100;0;0#1~~\x1b\\";
    headless->dataReceived(
        std::span(reinterpret_cast<const std::uint8_t*>(sixel.data()), sixel.size()));
    ASSERT_EQ(headless->images().size(), 1u);
    const HeadlessTerminal::Image& image = headless->images()[0];
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 6);
    const std::vector<std::uint8_t> bytes = image.bytes();
    // Four bytes per pixel; the first pixel must be 255, 0, 0, the 100 percent red of colour 1
    // scaled to a byte.
    ASSERT_EQ(bytes.size(), 2u * 6u * 4u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
}

TEST_F(HeadlessTerminalTest, KeepsOnlyTheNewestBitmapsWithinItsByteLimit) {
    // Sixel pictures one pixel high, told apart by their widths 1 ... 6.
    const auto feedPictures = [&] {
        for (int width = 1; width <= 6; ++width) {
            const std::string sixel =
                "\x1bPq#1;2;100;0;0#1!" + std::to_string(width) + "@\x1b\\";
            headless->dataReceived(
                std::span(reinterpret_cast<const std::uint8_t*>(sixel.data()), sixel.size()));
        }
    };
    // What each costs, as held; then room for the last three.
    create();
    feedPictures();
    ASSERT_EQ(headless->images().size(), 6u);
    std::vector<size_t> costs;
    for (const HeadlessTerminal::Image& image : headless->images()) {
        // The costs are measured rather than computed, since what an image costs as held need not
        // be its pixel count times four.
        costs.push_back(image.heldBytes());
    }
    const auto cost = [&](int width) { return costs[size_t(width - 1)]; };
    create();
    // The limit fits exactly the pictures of width 4 to 6, so feeding all six must drop the three
    // oldest.
    headless->setImageByteLimit(cost(4) + cost(5) + cost(6));
    feedPictures();
    std::vector<int> widths;
    for (const HeadlessTerminal::Image& image : headless->images()) {
        widths.push_back(image.width);
    }
    EXPECT_THAT(widths, ElementsAre(4, 5, 6));

    // A lower limit applies at once; the oldest still go first.
    headless->setImageByteLimit(cost(6));
    widths.clear();
    for (const HeadlessTerminal::Image& image : headless->images()) {
        widths.push_back(image.width);
    }
    EXPECT_THAT(widths, ElementsAre(6));
}

TEST_F(HeadlessTerminalTest, KeepsSixelPicturesAsWhatPaintsThemUntilThePixelsAreAskedFor) {
    create();
    headless->setImageByteLimit(std::size_t(1) << 20);
    // 100 strips of 10000 x 18 pixels, clipped to the 80 columns of 10 x 20 pixels a host that
    // answers no cell size is given: each 57.6 KB of pixels from 41 bytes of data, as pixels the
    // limit would keep 18 of them.
    const std::string strip = "\x1bPq#1;2;100;0;0#1!10000~-!10000~-!10000~\x1b\\";
    for (int i = 0; i < 100; ++i) {
        headless->dataReceived(
            std::span(reinterpret_cast<const std::uint8_t*>(strip.data()), strip.size()));
    }
    // All 100 remain, so each is charged for the data that paints it and not for its decoded
    // pixels.
    ASSERT_EQ(headless->images().size(), 100u);
    const HeadlessTerminal::Image& image = headless->images().back();
    // Clipping to 80 columns of 10 pixels gives 800 wide, and three bands of six pixels give 18
    // high.
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 18);
    const std::vector<std::uint8_t> bytes = image.bytes();
    ASSERT_EQ(bytes.size(), size_t(800 * 18 * 4));
    // The last pixel is opaque red, which shows the pixels made on request cover the whole clipped
    // picture.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<std::uint8_t>{255, 0, 0, 255}))
        << "its pixels, made when asked for, reach its last";
}

} // namespace
} // namespace veldatron
