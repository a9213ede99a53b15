// OSC 133 shell integration in the terminal: the marks and cell contents a shell's prompt, input
// and output leave, the command line's state, and the rows found again by identity after they
// move.
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldatron {
namespace {

using ::testing::ElementsAre;
using testing::TerminalFixture;
using Kind = SemanticPromptKind;

// The payload goes in verbatim between the OSC 133 introducer and a BEL terminator. So osc133("")
// yields a command with no letter at all, which the "other letters do nothing" case relies on.
std::string osc133(std::string_view payload) {
    return "\x1b]133;" + std::string(payload) + "\x07";
}

// A prompt "$ " followed by the start of the command line.
const std::string promptAndInput = osc133("A") + "$ " + osc133("B");

// Every mark of the active screen as "row:col:kind:group".
std::vector<std::string> marks(Terminal& terminal) {
    // Walks the whole ring, scrollback included, so row numbers are ring indices and not screen
    // rows. Marks come out row by row, in the order each row stores them, which is the order
    // ElementsAre checks.
    std::vector<std::string> out;
    CircularBufferLineList& lines = terminal.buffer().lines();
    for (int row = 0; row < lines.count(); ++row) {
        for (const SemanticMark& mark : lines[row].semanticMarks()) {
            out.push_back(std::to_string(row) + ":" + std::to_string(mark.column) + ":" +
                          std::string(description(mark.kind())) + ":" + std::to_string(mark.group));
        }
    }
    return out;
}

// The cells of a ring row up to its last character as content letters: p prompt, i input,
// o output, . none.
std::string contents(Terminal& terminal, int row) {
    // Stops at the trimmed length, so blank cells after the last character are not listed. A row
    // never written gives "".
    const BufferLine& line = terminal.buffer().lines()[row];
    std::string out;
    for (int col = 0; col < line.getTrimmedLength(); ++col) {
        // Indexed by the kind's numeric value. The table therefore encodes prompt 0, none 1, input
        // 2, output 3, and a change to that enum's order would scramble every expected string
        // here.
        static constexpr char letters[] = {'p', '.', 'i', 'o'};
        out += letters[size_t(line[col].semanticContent().kind())];
    }
    return out;
}

// Goes through the terminal's user-input path (keys and pastes), not the parser that feed()
// drives. The bytes are only viewed, not copied, and whatever the terminal forwards lands in the
// host's replies.
void sendUserInput(Terminal& terminal, std::string_view text) {
    terminal.sendUserInput(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Trace: row 0 holds "$ " as prompt and "ls" as input, giving "ppii". The user's Enter submits,
// output rows 1 and 2 get 'o', and the second prompt lands on row 3 with group 2. Position {15,1}
// lies inside the row but was never printed, so it is none. Column 20 and row 6 fall outside the
// 20 x 6 screen, so they give nullopt. Row 1 carries no mark, so it has no row kind.
TEST(TerminalSemanticPrompt, ACommandLeavesPromptInputAndOutputInItsCells) {
    TerminalFixture t({.cols = 20, .rows = 6});
    Buffer& buffer = t.terminal.buffer();
    t.feed(promptAndInput);
    EXPECT_EQ(buffer.semanticInput, SemanticInputState::armed);
    t.feed("ls");
    sendUserInput(t.terminal, "\r");
    EXPECT_EQ(t.takeReplies(), "\\x0d") << "the keys reach the program unchanged";
    EXPECT_EQ(buffer.semanticInput, SemanticInputState::submitted);
    t.feed("\r\n" + osc133("C") + "a.txt\r\nb.txt\r\n" + osc133("D;0") + promptAndInput);

    EXPECT_THAT(marks(t.terminal), ElementsAre("0:0:initial:1", "3:0:initial:2"));
    EXPECT_EQ(contents(t.terminal, 0), "ppii");
    EXPECT_EQ(contents(t.terminal, 1), "ooooo");
    EXPECT_EQ(contents(t.terminal, 3), "pp");
    EXPECT_EQ(buffer.semanticInput, SemanticInputState::armed);
    EXPECT_EQ(t.terminal.semanticContent(Position{2, 0}), SemanticContent::input);
    EXPECT_EQ(t.terminal.semanticContent(Position{15, 1}), SemanticContent::none)
        << "never printed";
    // Out-of-range positions answer nullopt rather than none, so callers can tell "outside" from
    // "plain cell".
    EXPECT_EQ(t.terminal.semanticContent(Position{20, 0}), std::nullopt);
    EXPECT_EQ(t.terminal.semanticContent(Position{0, 6}), std::nullopt);
    EXPECT_EQ(t.terminal.semanticRowKind(0), Kind::initial);
    EXPECT_EQ(t.terminal.semanticRowKind(1), std::nullopt);
    EXPECT_THAT(t.terminal.semanticPromptMarks(3),
                ElementsAre(SemanticPromptAnchor{Position{0, 3}, Kind::initial}));
    EXPECT_EQ(t.terminal.activeSemanticPromptOrigin(),
              (SemanticPromptAnchor{Position{0, 3}, Kind::initial}));
}

// Each case gets a fresh 20 x 4 terminal. The cursor is compared as "col,row", marks as
// row:col:kind:group, and the last two fields are the buffer's state after the bytes.
TEST(TerminalSemanticPrompt, CommandLettersAndOptions) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string cursor;
        std::vector<std::string> marks;
        SemanticInputState input;
        SemanticContent content;
    };
    const SemanticContent initialPrompt = SemanticContent::prompt(Kind::initial);
    const Case cases[] = {
        {"A in column 5 starts a fresh line first",
         "hello" + osc133("A"),
         "0,1",
         {"1:0:initial:1"},
         SemanticInputState::prompt,
         initialPrompt},
        {"A at the start of a row stays there",
         "\r\n" + osc133("A"),
         "0,1",
         {"1:0:initial:1"},
         SemanticInputState::prompt,
         initialPrompt},
        {"A with k=r marks a right prompt at the cursor, nothing else",
         promptAndInput + "ls\x1b[1;15H" + osc133("A;k=r"),
         "14,0",
         {"0:0:initial:1", "0:14:right:1"},
         SemanticInputState::armed,
         SemanticContent::input},
        {"an invalid option value voids the whole command",
         "hello" + osc133("A;cl=x"),
         "5,0",
         {},
         SemanticInputState::idle,
         SemanticContent::none},
        {"unknown options are skipped",
         osc133("A;foo=bar;k=s"),
         "0,0",
         {"0:0:secondary:1"},
         SemanticInputState::prompt,
         SemanticContent::prompt(Kind::secondary)},
        {"A with k=c marks nothing and keeps the group",
         promptAndInput + "\r\n" + osc133("A;k=c"),
         "0,1",
         {"0:0:initial:1"},
         SemanticInputState::prompt,
         SemanticContent::prompt(Kind::continuation)},
        {"A with k=s keeps an active prompt's group",
         promptAndInput + "\r\n" + osc133("A;k=s") + "> ",
         "2,1",
         {"0:0:initial:1", "1:0:secondary:1"},
         SemanticInputState::prompt,
         SemanticContent::prompt(Kind::secondary)},
        {"N always starts a new group",
         promptAndInput + "\r" + osc133("N"),
         "0,0",
         {"0:0:initial:2"},
         SemanticInputState::prompt,
         initialPrompt},
        {"P marks prompt text where the cursor is, without a fresh line",
         "ab" + osc133("P;k=i"),
         "2,0",
         {"0:2:initial:1"},
         SemanticInputState::idle,
         initialPrompt},
        {"L is a fresh line only",
         "ab" + osc133("L"),
         "0,1",
         {},
         SemanticInputState::idle,
         SemanticContent::none},
        {"B arms the command line",
         osc133("B"),
         "0,0",
         {},
         SemanticInputState::armed,
         SemanticContent::input},
        {"I arms it too",
         osc133("I"),
         "0,0",
         {},
         SemanticInputState::armed,
         SemanticContent::input},
        {"D ends it with output",
         promptAndInput + osc133("D;1"),
         "2,0",
         {"0:0:initial:1"},
         SemanticInputState::submitted,
         SemanticContent::output},
        {"other letters do nothing",
         osc133("Z") + osc133("AB") + osc133("") + osc133(";k=s"),
         "0,0",
         {},
         SemanticInputState::idle,
         SemanticContent::none},
        {"text that is not UTF-8 does nothing",
         "\x1b]133;A;k=\xff\x07",
         "0,0",
         {},
         SemanticInputState::idle,
         SemanticContent::none},
    };
    // The last field is the content the buffer will give the next printed cell. That is why P,
    // which prints nothing, still shows initialPrompt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = 20, .rows = 4});
        t.feed(c.bytes);
        EXPECT_EQ(t.cursor(), c.cursor);
        EXPECT_EQ(marks(t.terminal), c.marks);
        EXPECT_EQ(t.terminal.buffer().semanticInput, c.input);
        EXPECT_EQ(t.terminal.buffer().semanticContent, c.content);
    }
}

// cl=m maps to cursor keys with multiple moves, and special_key=1 sets the special-cursor-keys
// flag. Redrawing on the same row without C or D in between keeps group 1.
TEST(TerminalSemanticPrompt, ARedrawnPromptStaysInItsCommandLinesGroup) {
    TerminalFixture t({.cols = 20, .rows = 4});
    Buffer& buffer = t.terminal.buffer();
    t.feed(promptAndInput + "ls");
    // The shell redraws its prompt on the same row, now asking for clicks.
    t.feed("\r\x1b[K" + osc133("A;cl=m;special_key=1") + "$ " + osc133("B") + "ls");
    EXPECT_EQ(buffer.activeSemanticGroupID(), 1u);
    EXPECT_EQ(buffer.semanticClickMode,
              SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple));
    EXPECT_TRUE(buffer.semanticUsesSpecialCursorKeys);
    // A new prompt after the command ran is a new command line.
    t.feed("\r\n" + osc133("C") + osc133("D;0") + osc133("A;click_events=1"));
    EXPECT_EQ(buffer.activeSemanticGroupID(), 2u);
    EXPECT_EQ(buffer.semanticClickMode, SemanticPromptClickMode::clickEventsAbsolute);
    EXPECT_FALSE(buffer.semanticUsesSpecialCursorKeys);
}

// Only an unbracketed Enter press, sent while the line is armed, moves it to submitted. The reply
// check shows that every key is forwarded byte for byte whether or not the state changes.
TEST(TerminalSemanticPrompt, OnlyTheUsersEnterSubmitsAnArmedCommandLine) {
    struct Case {
        const char* name;
        std::string output; // what the shell wrote before
        std::vector<std::string> keys;
        SemanticInputState after;
    };
    const Case cases[] = {
        {"typing keeps it armed", promptAndInput, {"ls", "\x1b[D"}, SemanticInputState::armed},
        {"Enter submits", promptAndInput, {"ls", "\r"}, SemanticInputState::submitted},
        {"Enter inside a paste does not",
         promptAndInput,
         {"\x1b[200~a\rb\x1b[201~"},
         SemanticInputState::armed},
        {"a kitty Enter release does not",
         promptAndInput,
         {"\x1b[13;1:3u"},
         SemanticInputState::armed},
        {"a kitty Enter press does", promptAndInput, {"\x1b[13;5u"}, SemanticInputState::submitted},
        {"Enter while the prompt is still drawn changes nothing",
         osc133("A") + "$ ",
         {"\r"},
         SemanticInputState::prompt},
        {"Enter without a prompt changes nothing", "", {"\r"}, SemanticInputState::idle},
    };
    // Default fixture size. Keys are sent one at a time, so a paste arrives as a single call
    // holding both bracket markers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        t.feed(c.output);
        std::string sent;
        for (const std::string& key : c.keys) {
            sendUserInput(t.terminal, key);
            sent += key;
        }
        EXPECT_EQ(t.terminal.buffer().semanticInput, c.after);
        EXPECT_EQ(t.host.replies, sent);
    }
}

// Switching with 1049 submits the command line on both screens, while the normal screen keeps its
// output content. OSC 133 on the alternate screen leaves no marks and no content, and leaving it
// shows the normal screen's mark again.
TEST(TerminalSemanticPrompt, TheAlternateScreenEndsTheCommandLineAndTakesNoMarks) {
    TerminalFixture t({.cols = 20, .rows = 4});
    t.feed(promptAndInput + "vim\r\n");
    t.feed("\x1b[?1049h");
    for (Buffer* screen : {&t.terminal.normalBuffer(), &t.terminal.altBuffer()}) {
        EXPECT_EQ(screen->semanticInput, SemanticInputState::submitted);
    }
    EXPECT_EQ(t.terminal.normalBuffer().semanticContent, SemanticContent::output);
    EXPECT_EQ(t.terminal.altBuffer().semanticContent, SemanticContent::none)
        << "nothing was marked there";
    t.feed(osc133("A") + "~" + osc133("B"));
    EXPECT_THAT(marks(t.terminal), ElementsAre());
    EXPECT_EQ(t.terminal.buffer().semanticInput, SemanticInputState::submitted);
    // "~" was printed at column 0 of row 1, where the cursor stood when the alternate screen was
    // entered.
    EXPECT_EQ(t.cell(0, 1).semanticContent(), SemanticContent::none);
    t.feed("\x1b[?1049l");
    EXPECT_THAT(marks(t.terminal), ElementsAre("0:0:initial:1"));
    EXPECT_EQ(t.terminal.buffer().semanticInput, SemanticInputState::submitted);
}

// Row 1 is a continuation prompt "> " plus input "two", giving "ppiii". The "\r\n" carries group 1
// onto row 2 as a hard continuation. C then drops it and bumps that row's generation by exactly
// one, so anything caching the row sees the change.
TEST(TerminalSemanticPrompt, OutputEndsTheContinuationOfTheCommandLine) {
    TerminalFixture t({.cols = 20, .rows = 5});
    // A multi-line command: each Enter the editor echoes joins the next row to the prompt group.
    t.feed(promptAndInput + "echo one \\\r\n" + osc133("A;k=c") + "> " + osc133("B") + "two");
    EXPECT_EQ(t.terminal.semanticRowKind(1), Kind::continuation);
    EXPECT_EQ(contents(t.terminal, 1), "ppiii");
    t.feed("\r\n");
    EXPECT_EQ(t.line(2).semanticHardContinuationGroup(), 1u);
    const uint64_t before = t.line(2).generation();
    t.feed(osc133("C"));
    EXPECT_EQ(t.line(2).semanticHardContinuationGroup(), std::nullopt);
    EXPECT_EQ(t.line(2).generation(), before + 1);
    EXPECT_EQ(t.terminal.semanticRowKind(2), std::nullopt);
    EXPECT_EQ(t.terminal.semanticRowKind(1), Kind::continuation);
}

// Every case starts from a prompt on row 1 whose continuation reaches row 2. Resets return the
// command line to idle. Erasures remove marks and continuation, but the input state stays armed.
TEST(TerminalSemanticPrompt, ResetsAndErasuresLeaveNoPrompt) {
    struct Case {
        const char* name;
        std::string bytes;
        SemanticInputState input;
    };
    const Case cases[] = {
        {"full reset",
         "\x1b"
         "c",
         SemanticInputState::idle},
        {"soft reset", "\x1b[!p", SemanticInputState::idle},
        // clear: the prompts erased with the screen are gone; the shell draws a new one.
        {"erase the display", "\x1b[H\x1b[2J", SemanticInputState::armed},
        {"erase below the cursor", "\x1b[H\x1b[J", SemanticInputState::armed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = 20, .rows = 5});
        t.feed("\r\n" + promptAndInput + "echo a \\\r\n" + osc133("A;k=c") + "> " + osc133("B") +
               "b");
        ASSERT_EQ(t.line(2).semanticHardContinuationGroup(), 1u);
        t.feed(c.bytes);
        EXPECT_THAT(marks(t.terminal), ElementsAre());
        EXPECT_EQ(t.line(2).semanticHardContinuationGroup(), std::nullopt);
        EXPECT_EQ(t.terminal.buffer().semanticInput, c.input);
        EXPECT_EQ(t.terminal.activeSemanticPromptOrigin(), std::nullopt);
    }
}

// With 3 rows and 4 of scrollback the ring holds 7 lines: x, the prompt, and 1 to 4 plus the empty
// row fill it. "5" drops x, so the prompt row is index 0. "6" drops the prompt row itself, and its
// object is reused, so the generation taken earlier no longer matches and the lookup fails.
TEST(TerminalSemanticPrompt, ThePromptRowIsFoundByIdentityWhileRowsMove) {
    TerminalFixture t({.cols = 10, .rows = 3, .scrollback = 4});
    t.feed("x\r\n" + promptAndInput + "ls\r\n" + osc133("C"));
    const BufferLinePtr promptRow = t.terminal.bufferLine(1);
    ASSERT_TRUE(promptRow);
    const uint64_t generation = promptRow->recycleGeneration();
    const auto origin = [&] { return t.terminal.activeSemanticPromptOrigin(); };

    // The ring grows: the row keeps its index.
    t.feed("1\r\n2\r\n3\r\n4\r\n");
    ASSERT_TRUE(t.terminal.buffer().lines().isFull());
    EXPECT_EQ(t.terminal.semanticRow(*promptRow, generation), 1);
    // The ring is full: each further line drops the oldest row, and the prompt row moves up.
    t.feed("5\r\n");
    EXPECT_EQ(t.terminal.semanticRow(*promptRow, generation), 0);
    EXPECT_EQ(origin(), (SemanticPromptAnchor{Position{0, 0}, Kind::initial}));
    // Then it is recycled for new output.
    t.feed("6\r\n");
    EXPECT_EQ(origin(), std::nullopt);
    EXPECT_EQ(t.terminal.semanticRow(*promptRow, generation), std::nullopt);

    // Reflow keeps the row object; a reset replaces the screen.
    TerminalFixture r({.cols = 10, .rows = 3, .scrollback = 10});
    // At 10 columns "0123456789abc" takes rows 0 and 1, so the prompt is row 2. At 13 columns they
    // join into one row, putting the prompt at row 1. At 5 columns they split into 5, 5 and 3
    // cells, putting it at row 3. The same row pointer is found each time.
    r.feed("0123456789abc\r\n" + promptAndInput + "ls\r\n" + osc133("C") + "out\r\n");
    const BufferLinePtr row = r.terminal.bufferLine(2);
    ASSERT_EQ(r.terminal.activeSemanticPromptOrigin(),
              (SemanticPromptAnchor{Position{0, 2}, Kind::initial}));
    r.terminal.resize(13, 3);
    EXPECT_EQ(r.terminal.semanticRow(*row, row->recycleGeneration()), 1);
    EXPECT_EQ(r.terminal.activeSemanticPromptOrigin(),
              (SemanticPromptAnchor{Position{0, 1}, Kind::initial}));
    r.terminal.resize(5, 3);
    EXPECT_EQ(r.terminal.semanticRow(*row, row->recycleGeneration()), 3);
    EXPECT_EQ(r.terminal.bufferLine(3), row);
    // After a full reset the screen holds 3 fresh rows and no scrollback, so row 3 and row -1 are
    // out of range and answer nullptr.
    r.feed("\x1b"
           "c");
    EXPECT_EQ(r.terminal.semanticRow(*row, row->recycleGeneration()), std::nullopt);
    EXPECT_EQ(r.terminal.bufferLine(-1), nullptr);
    EXPECT_EQ(r.terminal.bufferLine(3), nullptr);
}

} // namespace
} // namespace veldatron
