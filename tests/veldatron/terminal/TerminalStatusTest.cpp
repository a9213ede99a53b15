/*
 * Tests how the terminal answers status-string requests (DECRQSS) and how it keeps Kitty keyboard
 * flags. Each test feeds escape bytes into a `TerminalFixture` and drains what the terminal sent
 * back with `takeReplies`, where `ESC` appears escaped as `\x1b`. Feeding `CSI 65;2"p` beforehand
 * makes later replies use single C1 bytes instead of `ESC` pairs. Keyboard flags are read from the
 * screen being shown, and each screen keeps its own flags and push stack.
 */
#include "DiagnosticsCapture.h"
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;
using ::testing::ElementsAre;

namespace {

// ---- Status-string requests (DECRQSS) -------------------------------------------------------

TEST(TerminalStatus, StatusStringReplies) {
    // The setup is fed before the request, and the request is the text between `ESC P $ q` and
    // `ESC \`. The reply is always written in its 7-bit form and rewritten when the 8-bit pass
    // runs.
    struct Case {
        const char* name;
        std::string setup;
        std::string request;
        std::string reply; // 7-bit, escaped
    };
    // A reply with `1$r` answers a known request and `0$r` rejects it. For example, the default
    // scroll region of 24 rows answers `1;24r`, and palette index 12 comes back as SGR 94 (bright
    // colour 4, so 90+4). Trailing text, non-ASCII bytes and overlong input are all rejected.
    const Case cases[] = {
        {"scroll region", "", "r", "\\x1bP1$r1;24r\\x1b\\\\"},
        {"a narrower scroll region", "\x1b[3;10r", "r", "\\x1bP1$r3;10r\\x1b\\\\"},
        {"bold", "\x1b[1m", "m", "\\x1bP1$r0;1m\\x1b\\\\"},
        {"colours", "\x1b[38;5;12;48;2;1;2;3m", "m", "\\x1bP1$r0;94;48;2;1;2;3m\\x1b\\\\"},
        {"margins", "\x1b[?69h\x1b[5;20s", "s", "\\x1bP1$r5;20s\\x1b\\\\"},
        {"cursor style at start: a blinking block", "", " q", "\\x1bP1$r1 q\\x1b\\\\"},
        {"cursor style 0 is the blinking block", "\x1b[6 q\x1b[0 q", " q", "\\x1bP1$r1 q\\x1b\\\\"},
        {"steady block", "\x1b[2 q", " q", "\\x1bP1$r2 q\\x1b\\\\"},
        {"blinking underline", "\x1b[3 q", " q", "\\x1bP1$r3 q\\x1b\\\\"},
        {"steady underline", "\x1b[4 q", " q", "\\x1bP1$r4 q\\x1b\\\\"},
        {"blinking bar", "\x1b[5 q", " q", "\\x1bP1$r5 q\\x1b\\\\"},
        {"steady bar", "\x1b[6 q", " q", "\\x1bP1$r6 q\\x1b\\\\"},
        {"an unknown style keeps the last", "\x1b[4 q\x1b[7 q", " q", "\\x1bP1$r4 q\\x1b\\\\"},
        {"protection", "", "\"q", "\\x1bP1$r\"q\\x1b\\\\"},
        {"conformance level", "", "\"p", "\\x1bP1$r65;1\"p\\x1b\\\\"},
        {"unknown", "", "x", "\\x1bP0$r\\x1b\\\\"},
        {"empty", "", "", "\\x1bP0$r\\x1b\\\\"},
        {"not ASCII", "", "\xc3\xa4", "\\x1bP0$r\\x1b\\\\"},
        {"a known request with more after it", "", "rr", "\\x1bP0$r\\x1b\\\\"},
        {"longer than any request", "", std::string(200, 'm'), "\\x1bP0$r\\x1b\\\\"},
    };
    // Every case runs twice, first with 7-bit replies and then with 8-bit replies.
    for (bool eight : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (eight ? " (8-bit)" : " (7-bit)"));
            // A fresh terminal for each pass keeps one case's setup from reaching the next.
            TerminalFixture t({.cols = 80, .rows = 24});
            t.feed(c.setup);
            if (eight) {
                t.feed("\x1b[65;2\"p");
            }
            // This drops any replies caused by the setup or the mode switch, so only the status
            // reply is compared.
            t.takeReplies();
            t.feed("\x1bP$q" + c.request + "\x1b\\");
            std::string reply = c.reply;
            // Slicing off the 5-character escaped `\x1bP` and the 6-character escaped `\x1b\\`
            // turns `\x1bP1$r4 q\x1b\\` into `\x90` + `1$r4 q` + `\x9c`.
            if (eight) {
                // ESC P ... ESC \ becomes 0x90 ... 0x9C.
                reply = "\\x90" + reply.substr(5, reply.size() - 5 - 6) + "\\x9c";
            }
            EXPECT_EQ(t.takeReplies(), reply);
        }
    }
}

// A request that arrives in pieces is answered only once its terminator has arrived.
TEST(TerminalStatus, ARequestSplitOverReadsIsAnsweredOnceAtTheEnd) {
    TerminalFixture t({.cols = 80, .rows = 24});
    t.feedSplit("\x1bP$qr\x1b\\", {1});
    EXPECT_EQ(t.takeReplies(), "\\x1bP1$r1;24r\\x1b\\\\");
    t.feed("\x1bP$q");
    t.feed(" ");
    // No reply is sent before the terminator, even though the request so far is a known prefix.
    EXPECT_EQ(t.takeReplies(), "");
    t.feed("q\x1b\\");
    EXPECT_EQ(t.takeReplies(), "\\x1bP1$r1 q\\x1b\\\\");
}

// Feeding 16 reads of 64 KiB without a terminator checks that the handler holds only a bounded
// prefix. It also checks that the oversized request is rejected.
TEST(TerminalStatus, ARequestThatStreamsOnIsKeptToItsStart) {
    TerminalFixture t({.cols = 80, .rows = 24});
    // The fixture's parser exposes the status-string handler so its buffer size can be checked.
    const DcsHandler& handler = *t.terminal.parser().decrqssDcsHandler;
    t.feed("\x1bP$q");
    const std::string read(64 * 1024, 'm');
    for (int i = 0; i < 16; ++i) {
        t.feed(read);
    }
    // Its first 64 bytes, in a block grown by doubling at most.
    EXPECT_LE(handler.heldBytes(), 128u);
    EXPECT_EQ(t.takeReplies(), "");
    t.feed("\x1b\\");
    // What is held is a run of `m` longer than any request, so it is rejected once the terminator
    // arrives.
    EXPECT_EQ(t.takeReplies(), "\\x1bP0$r\\x1b\\\\");
    t.feed("\x1bP$qr\x1b\\");
    EXPECT_EQ(t.takeReplies(), "\\x1bP1$r1;24r\\x1b\\\\") << "the next request starts afresh";
}

// Only the unknown request `x` is logged. The known request `m` produces no line.
TEST(TerminalStatus, UnknownRequestsAreLoggedWhenAsked) {
    DiagnosticsCapture capture;
    TerminalFixture t;
    t.terminal.setSilentLog(false);
    t.feed("\x1bP$qx\x1b\\\x1bP$qm\x1b\\");
    EXPECT_THAT(capture.captured(), ElementsAre("Info: Unknown DCS + x"));
}

// ---- Kitty keyboard flags -------------------------------------------------------------------

int64_t flags(TerminalFixture& t) {
    // Returns the raw flag bits of the screen being shown.
    return t.terminal.keyboardEnhancementFlags().rawValue;
}

// The sequence is `CSI = flags ; mode u`. Mode 1 or no mode sets the flags, 2 ORs them in, and 3
// clears them. Starting from 5, `=2;2u` gives 5|2=7, `=4;3u` gives 5&~4=1, and `=255u` is masked
// to 31. The unknown mode 7 and an empty mode after `;` both leave 5.
TEST(TerminalKeyboard, SetFlags) {
    struct Case {
        std::string input;
        int64_t flags;
    };
    // Each row starts from flags 5 (disambiguate and reportAlternates).
    const Case cases[] = {
        {"\x1b[=31u", 31}, {"\x1b[=255u", 31},   {"\x1b[=2;2u", 7}, {"\x1b[=4;3u", 1},
        {"\x1b[=4;7u", 5}, {"\x1b[=u", 0},       {"\x1b[=8;1u", 8}, {"\x1b[=2;u", 5},
        {"\x1b[=0;2u", 5}, {"\x1b[=65535u", 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escaped(c.input));
        TerminalFixture t;
        t.feed("\x1b[=5u");
        ASSERT_EQ(flags(t), 5);
        t.feed(c.input);
        EXPECT_EQ(flags(t), c.flags);
        // The cursor staying at the origin shows that none of these inputs is taken as a cursor
        // command.
        EXPECT_EQ(t.cursor(), "0,0");
    }
}

// Starting at 3, each push saves the current flags and then sets i. The saved values are 3, 1, …,
// 16, which is 17 entries, so the oldest (3) is dropped. Popping 16 restores 1, and one more pop
// finds the stack empty.
TEST(TerminalKeyboard, PushBeyondSixteenDropsTheOldest) {
    TerminalFixture t;
    t.feed("\x1b[=3u");
    for (int i = 1; i <= 17; ++i) {
        t.feed("\x1b[>" + std::to_string(i) + "u");
    }
    // Flags are masked to 5 bits, and 17 & 31 is 17.
    EXPECT_EQ(flags(t), 17 & 31);
    EXPECT_EQ(t.terminal.keyboardModeNormal().stack.size(), Terminal::maxKeyboardModeStackDepth);
    t.feed("\x1b[<16u");
    EXPECT_EQ(flags(t), 1) << "the flags from before the first push are gone";
    t.feed("\x1b[<u");
    EXPECT_EQ(flags(t), 0) << "an empty stack pops to no flags";
}

// After pushing 1, 2 and 4 the stack holds 0, 1, 2. Popping 2 restores 1. Then pushing 8 and
// popping 5 empties the stack and leaves 0.
TEST(TerminalKeyboard, PopMoreThanTheStackHolds) {
    TerminalFixture t;
    t.feed("\x1b[>1u\x1b[>2u\x1b[>4u");
    t.feed("\x1b[<2u");
    EXPECT_EQ(flags(t), 1);
    t.feed("\x1b[>8u\x1b[<5u");
    EXPECT_EQ(flags(t), 0);
    EXPECT_TRUE(t.terminal.keyboardModeNormal().stack.empty());
    t.feed("\x1b[>u");
    EXPECT_EQ(flags(t), 0) << "a push without a value pushes and clears";
    EXPECT_EQ(t.terminal.keyboardModeNormal().stack.size(), 1u);
}

// The query replies `CSI ? flags u`. After the switch to 8-bit replies, CSI is sent as the single
// byte `0x9b`.
TEST(TerminalKeyboard, QueryAnswersTheActiveScreensFlags) {
    TerminalFixture t;
    t.feed("\x1b[=5u\x1b[?u");
    EXPECT_EQ(t.takeReplies(), "\\x1b[?5u");
    t.feed("\x1b[65;2\"p\x1b[?u");
    EXPECT_EQ(t.takeReplies(), "\\x9b?5u");
}

// The normal screen keeps 1 while the alternate one pushes 27. Leaving brings back 1, and a pop
// there empties the normal stack. A full reset (`ESC c`) clears the alternate screen's flags and
// its stack.
TEST(TerminalKeyboard, EachScreenHasItsOwnFlags) {
    TerminalFixture t;
    t.feed("\x1b[=1u\x1b[?1049h");
    EXPECT_EQ(flags(t), 0);
    t.feed("\x1b[>27u");
    EXPECT_EQ(flags(t), 27);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(flags(t), 1);
    t.feed("\x1b[<u");
    EXPECT_EQ(flags(t), 0) << "the alternate screen's push is not on this stack";
    t.feed("\x1b[?1049h\x1b[>27u");
    EXPECT_EQ(flags(t), 27);
    t.feed("\x1b"
           "c");
    EXPECT_EQ(t.terminal.keyboardModeAlt().flags.rawValue, 0);
    EXPECT_TRUE(t.terminal.keyboardModeAlt().stack.empty());
}

// A program that left the alternate screen without popping its flags (it crashed, was killed)
// must not hand them to the next full-screen program: that one would get every key as CSI u.
TEST(TerminalKeyboard, TheAlternateScreenStartsWithoutFlags) {
    const struct {
        const char* name;
        std::string enter;
        std::string leave;
    } modes[] = {
        {"1049", "\x1b[?1049h", "\x1b[?1049l"},
        {"1047", "\x1b[?1047h", "\x1b[?1047l"},
        {"47", "\x1b[?47h", "\x1b[?47l"},
    };
    // Each of the three alternate-screen modes must behave the same.
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        TerminalFixture t;
        t.feed("\x1b[>1u\x1b[>5u"); // the shell's own, two deep
        // Inside the alternate screen, two pushes leave 9 active.
        t.feed(mode.enter + "\x1b[>1u\x1b[>9u\x1b[?u");
        EXPECT_EQ(t.takeReplies(), "\\x1b[?9u");
        t.feed(mode.leave + "\x1b[?u");
        EXPECT_EQ(t.takeReplies(), "\\x1b[?5u");

        // Entering again clears what the last program left behind.
        t.feed(mode.enter + "\x1b[?u");
        EXPECT_EQ(t.takeReplies(), "\\x1b[?0u") << "the next program starts clean";
        EXPECT_TRUE(t.terminal.keyboardModeAlt().stack.empty());
        // Setting the mode again while the alternate screen is shown keeps its flags, so 2 stays
        // active.
        t.feed("\x1b[>2u");
        t.feed(mode.enter + "\x1b[?u");
        EXPECT_EQ(t.takeReplies(), "\\x1b[?2u") << "set again while shown, it is no entry";

        // Back on the normal screen, the flags are 5 and the two pops walk its stack through 1
        // down to 0.
        t.feed(mode.leave + "\x1b[?u\x1b[<u\x1b[?u\x1b[<u\x1b[?u");
        EXPECT_EQ(t.takeReplies(), "\\x1b[?5u\\x1b[?1u\\x1b[?0u") << "the shell's stack is whole";
    }
}

// `CSI 3;4H` places the cursor at row index 2 and column index 3, which the fixture prints as
// `3,2`. `CSI s` saves that position and `CSI u` without an intermediate restores it. `CSI $u`
// does neither.
TEST(TerminalKeyboard, PlainCsiURestoresTheCursor) {
    TerminalFixture t;
    t.feed("\x1b[3;4H\x1b[s\x1b[H\x1b[u");
    EXPECT_EQ(t.cursor(), "3,2");
    t.feed("\x1b[H\x1b[$u");
    EXPECT_EQ(t.cursor(), "0,0") << "another intermediate is neither";
}

} // namespace
