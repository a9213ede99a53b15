/*
 * Tests the escape sequence parser through a recorder. The recorder feeds chunks, one parse call
 * each, and logs every handler call as a string; tests compare the merged log. Table-driven cases
 * pin the output for each state and edge case. The same inputs, plus extra streams, must give an
 * identical log and a false printHintMismatch flag however they are split: whole, at every single
 * boundary, byte by byte, or in random pieces. Further checks compare the transition table with an
 * independent rule function, the vector byte scanners with their scalar loops, and bulk parameter
 * reading with one-byte-at-a-time reading.
 */
#include "EscapeSequenceParser.h"
#include "ParserRecorder.h"
#include "ParserScan.h"
#include "Profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veldatron::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Joins count copies of value with ';'. params(3, "1") gives "1;1;1", and params(30, "") gives 29
// semicolons, that is, 30 omitted parameters.
std::string params(int count, const std::string& value) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i ? ";" : "") + value;
    }
    return out;
}

// One table case: a name for the trace, the chunks fed in order, and the expected log lines.
struct ParseCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events; // merged log
};

// Each row starts from a fresh parser; chunks are fed one parse call each.
const ParseCase parseCases[] = {
    {"a CSI split after every byte dispatches once", {"\x1b", "[", "3", "1", "m"}, {"csi [m] 31"}},
    {"C1 bytes in ground are printed text",
     {"\x9b"
      "31m"},
     {"print \"\\x9B31m\""}},
    {"after ESC, 0x9B introduces a CSI",
     {"\x1b\x9b"
      "31m"},
     {"csi [m] 31"}},
    {"24 parameters dispatch", {"\x1b[" + params(24, "1") + "m"}, {"csi [m] " + params(24, "1")}},
    {"a 25th parameter voids the sequence", {"\x1b[" + params(25, "1") + "mA"}, {"print \"A\""}},
    {"the limit holds across chunks",
     {"\x1b[" + params(20, "1"), ";2;3;4;5", ";6m", "A"},
     {"print \"A\""}},
    {"values saturate at 65535",
     {"\x1b[99999;65535;65534;0065536m"},
     {"csi [m] 65535;65535;65534;65535"}},
    {"saturation holds across chunks", {"\x1b[6553", "6;7m"}, {"csi [m] 65535;7"}},
    {"omitted parameters stay apart from 0", {"\x1b[;0;;H"}, {"csi [H] ;0;;"}},
    {"colons mark sub-parameters", {"\x1b[38:2::10:20:30;4:3m"}, {"csi [m] 38:2::10:20:30;4:3"}},
    {"private marker and intermediates are collected",
     {"\x1b[?2026h\x1b[2 q\x1b[>0;2t"},
     {"csi [?h] 2026", "csi [ q] 2", "csi [>t] 0;2"}},
    {"a colon right after CSI is an error and the rest prints",
     {"\x1b[:1m"},
     {"error csiEntry 3A", "print \"1m\""}},
    {"a marker after parameters makes the sequence ignored", {"\x1b[1?2hA"}, {"print \"A\""}},
    {"CAN inside a CSI executes and the sequence goes on",
     {"\x1b[1\x18"
      "2m"},
     {"exec 18", "csi [m] 12"}},
    {"SUB inside a CSI abandons it",
     {"\x1b[1\x1a"
      "2m"},
     {"exec 1A", "print \"2m\""}},
    {"LF inside a CSI executes and the sequence goes on",
     {"\x1b[2\n;3H"},
     {"exec 0A", "csi [H] 2;3"}},
    {"ESC inside a CSI starts over", {"\x1b[1\x1b[2m"}, {"csi [m] 2"}},
    {"escape sequences with intermediates",
     {"\x1b(0\x1b#8\x1b"
      "7"},
     {"esc [(0]", "esc [#8]", "esc [7]"}},
    {"four intermediates dispatch",
     {"\x1b[?!\"#p\x1b  !\"0"},
     {"csi [?!\\x22#p] ", "esc [  !\\x220]"}},
    {"a fifth collected byte voids a CSI", {"\x1b[?!\"#$pA"}, {"print \"A\""}},
    {"a fifth intermediate voids an ESC", {"\x1b!!!!!0A"}, {"print \"A\""}},
    {"OSC ended by BEL", {"\x1b]2;title\x07"}, {"osc 2 \"title\""}},
    {"OSC ended by ESC backslash", {"\x1b]2;title\x1b\\"}, {"osc 2 \"title\"", "esc [\\x5C]"}},
    {"OSC ended by ST in a later chunk", {"\x1b]2;title", "\x9c"}, {"osc 2 \"title\""}},
    {"OSC ended by ST in the same chunk",
     {"\x1b]2;title\x9cX"},
     {"osc 2 \"title\"", "print \"X\""}},
    {"0x9C inside a UTF-8 character is title text",
     {"\x1b]2;\xd0\x9c\xd0\xb8\x9c"},
     {"osc 2 \"\\xD0\\x9C\\xD0\\xB8\""}},
    {"0x9C inside a UTF-8 character at a chunk start is title text",
     {"\x1b]2;\xd0", "\x9c\xd0\xb8", "\x9c"},
     {"osc 2 \"\\xD0\\x9C\\xD0\\xB8\""}},
    {"C1 bytes inside an OSC are text wherever the chunk starts",
     {"\x1b]0;a", "\x85\x90\x9b"
                  "b\x07"},
     {"osc 0 \"a\\x85\\x90\\x9Bb\""}},
    {"a control byte inside an OSC is dropped",
     {"\x1b]2;ti\ntle", "\r\x19!\x07"},
     {"osc 2 \"title!\""}},
    {"an OSC without a numeric code is dropped", {"\x1b];x\x07\x1b]abc\x07\x1b]1x;y\x07"}, {}},
    {"an OSC with only a code has empty data", {"\x1b]104\x07"}, {"osc 104 \"\""}},
    {"CAN and SUB abort an OSC",
     {"\x1b]2;a\x18"
      "b",
      "\x1b]2;a",
      "\x1a"
      "c"},
     {"print \"bc\""}},
    {"APC G goes to kitty graphics",
     {"\x1b_Ga=T,f=100;QUJD\x1b\\"},
     {"kitty \"a=T,f=100;QUJD\"", "esc [\\x5C]"}},
    {"APC with another command goes to the fallback", {"\x1b_Xyz\x9c"}, {"apc X \"yz\""}},
    {"an empty APC does nothing", {"\x1b_\x1b\\"}, {"esc [\\x5C]"}},
    {"APC introduced by the C1 byte after ESC", {"\x1b\x9fGm=1\x07"}, {"kitty \"m=1\""}},
    {"SOS and PM strings are skipped",
     {"\x1bXsos\x1b\\\x1b^pm\x9c"
      "A"},
     {"esc [\\x5C]", "print \"A\""}},
    {"DECRQSS hooks, puts and unhooks once",
     {"\x1bP$qm\x1b\\"},
     {"hook decrqss [$q] ", "put decrqss \"m\"", "unhook decrqss", "esc [\\x5C]"}},
    {"DECRQSS split before the terminator",
     {"\x1bP$qm", "\x1b\\"},
     {"hook decrqss [$q] ", "put decrqss \"m\"", "unhook decrqss", "esc [\\x5C]"}},
    {"a DCS without a handler is consumed", {"\x1bP100$x\x1b\\A"}, {"esc [\\x5C]", "print \"A\""}},
    {"sixel data reaches its handler",
     {"\x1bP0;1q#0;2;0;0;0~~-\x9c"},
     {"hook sixel [q] 0;1", "put sixel \"#0;2;0;0;0~~-\"", "unhook sixel"}},
    {"DEL inside DCS data is dropped",
     {"\x1bPq~\x7f~\x9c"},
     {"hook sixel [q] ", "put sixel \"~~\"", "unhook sixel"}},
    {"UTF-8 inside DCS data is data",
     {"\x1bPq\xc3\xa9\x9c"},
     {"hook sixel [q] ", "put sixel \"\\xC3\\xA9\"", "unhook sixel"}},
    {"SUB aborts a DCS without unhooking",
     {"\x1bPq~~\x1a"
      "A"},
     {"hook sixel [q] ", "put sixel \"~~\"", "exec 1A", "print \"A\""}},
    {"a void DCS after an aborted one reaches no handler",
     {"\x1bPq~\x1a", "\x1bP" + params(25, "1") + "q~~\x1b\\"},
     {"hook sixel [q] ", "put sixel \"~\"", "exec 1A", "esc [\\x5C]"}},
    {"a private marker is not a plain sixel DCS", {"\x1bP?q~\x1b\\"}, {"esc [\\x5C]"}},
    {"EM in text reaches the error handler and printing goes on",
     {"ab\x19"
      "cd"},
     {"print \"ab\"", "error ground 19", "print \"cd\""}},
    {"C0 controls cut print runs",
     {"ab\r\ncd\x07"},
     {"print \"ab\"", "exec 0D", "exec 0A", "print \"cd\"", "exec 07"}},
    {"lines after a CR LF reach the sink as text, CR and LF up to the first line that is not plain",
     {"a\r\nbc\r\n\r\nd\xc3\xa9\r\ne\r\nf\x1b[31mg\r\nh\r"},
     {"print \"a\"",  "exec 0D",     "exec 0A",
      "print \"bc\"", "exec 0D",     "exec 0A",
      "exec 0D",      "exec 0A",     "print \"d\\xC3\\xA9\"",
      "exec 0D",      "exec 0A",     "print \"e\"",
      "exec 0D",      "exec 0A",     "print \"f\"",
      "csi [m] 31",   "print \"g\"", "exec 0D",
      "exec 0A",      "print \"h\"", "exec 0D"}},
    {"lines ended by LF CR reach the sink as LF, CR and the text after them, whatever it holds",
     {"a\n\rbc\x1b[2Sd\n\re\xc3\xa9\n\r\n\r\x7fx\n\r\x1b[1;1Hf\n\r\rg\n\r"},
     {"print \"a\"",  "exec 0A",          "exec 0D",
      "print \"bc\"", "csi [S] 2",        "print \"d\"",
      "exec 0A",      "exec 0D",          "print \"e\\xC3\\xA9\"",
      "exec 0A",      "exec 0D",          "exec 0A",
      "exec 0D",      "print \"\\x7Fx\"", "exec 0A",
      "exec 0D",      "csi [H] 1;1",      "print \"f\"",
      "exec 0A",      "exec 0D",          "exec 0D",
      "print \"g\"",  "exec 0A",          "exec 0D"}},
    {"C0 controls execute in the escape state", {"\x1b\n7"}, {"exec 0A", "esc [7]"}},
    {"DEL and high bytes in ground are text",
     {"a\x7f\xc3\xa9\xff"},
     {"print \"a\\x7F\\xC3\\xA9\\xFF\""}},
    {"a high byte after ESC is an error, then text",
     {"\x1b\xc3\xa9"},
     {"error escape C3", "print \"\\xA9\""}},
    {"C1 controls outside ground execute",
     {"\x1b[1\x84"
      "A"},
     {"exec 84", "print \"A\""}},
};

TEST(EscapeSequenceParser, ParsesSequencesAsTheProtocolDefines) {
    for (const ParseCase& c : parseCases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case keeps one case's parser state out of the next.
        ParserRecorder r;
        r.feed(c.chunks);
        EXPECT_THAT(r.merged(), ElementsAreArray(c.events));
        // The print hint flag the recorder tracks must never disagree, even in the small cases.
        EXPECT_FALSE(r.printHintMismatch);
    }
}

// Streams that exercise every state, split at every byte boundary and byte by byte, must give the
// same calls as when they arrive whole.
const std::vector<std::string> splitCorpus = [] {
    // Each table case is joined into one string, so every case is also tested at every split
    // point.
    std::vector<std::string> corpus;
    for (const ParseCase& c : parseCases) {
        std::string whole;
        for (const std::string& chunk : c.chunks) {
            whole += chunk;
        }
        corpus.push_back(whole);
    }
    // Typical screen traffic: private modes, cursor moves, erase, 256-colour and direct-colour
    // SGR, a scroll region and synchronised update marks.
    corpus.push_back("\x1b[?1049h\x1b[1;1H\x1b[2J\x1b[38;5;208;48;2;1;2;3mhello\x1b[0m\r\n"
                     "\x1b[?2026h\x1b[5;10r\x1b[10;1H\n\n\x1b[3M\x1b[?2026l\x1b[?25h");
    // A screen drawn a cell or two at a time: sequences apart by short text, by nothing, by text
    // of fifteen bytes and more, by DEL and by a character beyond ASCII.
    corpus.push_back("\x1b[31;42Hg\x1b[7Dq\x1b[2C}\x1b[A<\x1b[12;29Hhi\x1b[105G\x1b[m\x1b[1;2H"
                     "abc\x1b[38;2;10;20;30mfifteen-bytes-x\x1b[Kxy\x7f\x1b[Bz\xc3\xa9\x1b[1X"
                     "\x1b[?25l!\x1b[1;1H\x1b" "7\x1b[5;5Hq\x1b" "8sixteen-bytes-xy\x1b[0K");
    // One byte between two sequences: a character, DEL, a byte beyond ASCII, a control, and a
    // character before an ESC that starts no control sequence.
    corpus.push_back("\x1b[2Cq\x1b[3D\x7f\x1b[4G\xc3\x1b[5H\a\x1b[1;2Hz\x1b"
                     "7\x1b[Aw\x1b[Bx\x1b[?5hy\x1b[Cv\x1b[D");
    // Multibyte UTF-8 of two, three and four bytes, a combining mark, and a CR LF, to exercise
    // split points inside characters.
    corpus.push_back(
        "\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 e\xcc\x81"
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\r\n");
    // OSC strings ended by ESC backslash and by BEL, one holding a two-byte UTF-8 character in its
    // data.
    corpus.push_back("\x1b]8;id=1;https://example.com/\xd0\x9c\x1b\\link\x1b]8;;\x1b\\"
                     "\x1b]133;A\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07\x1b]133;D;0\x07");
    // Graphics APC strings, a sixel DCS whose data holds a C1 byte (0x85), an 8-bit DCS introducer
    // (0x90) ended by 0x9C, and another DCS.
    corpus.push_back(
        "\x1b_Gf=100,m=1;iVBORw0KGgo\x1b\\\x1b_Gm=0;AAAA\x1b\\\x1bPq\"1;1;4;4#0;2;100;0;0"
        "#0!4~-\x85"
        "!4~\x1b\\\x90$qm\x9c\x1bP1$r0m\x1b\\");
    // Edge cases at once: 25 parameters (past the limit), 30 omitted ones, a 300-byte OSC 52
    // payload, and 8-bit OSC, CSI, SOS, PM and APC introducers. The stream ends with EM, SUB and
    // CAN.
    corpus.push_back("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25H"
                     "\x1b[" +
                     params(30, "") + "m\x1b]52;c;" + std::string(300, 'A') +
                     "\x07"
                     "\x9d"
                     "0;\xe2\x9c\x93\x9c\x9b"
                     "2J\x98sos\x9c\x9e\x9c\x9f\x9c\x19\x1a\x18");
    return corpus;
}();

// Gives the reference log for an input fed in a single call.
std::vector<std::string> parseWhole(const std::string& input) {
    ParserRecorder r;
    r.feed(input);
    // The fast paths see whole chunks only; the flag they pass with a run must hold too.
    EXPECT_FALSE(r.printHintMismatch);
    return r.merged();
}

TEST(EscapeSequenceParser, SplittingTheInputAnywhereChangesNothing) {
    for (const std::string& input : splitCorpus) {
        SCOPED_TRACE(escapeBytes(asBytes(input)));
        const std::vector<std::string> whole = parseWhole(input);
        // Split points run from 1 to size - 1, so both parts are non-empty. ASSERT stops at the
        // first split that differs.
        for (std::size_t at = 1; at < input.size(); ++at) {
            ParserRecorder r;
            r.feed({input.substr(0, at), input.substr(at)});
            ASSERT_EQ(r.merged(), whole) << "split at " << at;
        }
        ParserRecorder bytewise;
        // One parse call per byte, the hardest split for state carried between calls.
        for (char c : input) {
            bytewise.feed(std::string(1, c));
        }
        EXPECT_EQ(bytewise.merged(), whole);
        EXPECT_FALSE(bytewise.printHintMismatch);
    }
}

TEST(EscapeSequenceParser, RandomSplitsOfRandomStreamsChangeNothing) {
    // Random streams biased towards the bytes that change states.
    const std::string alphabet = std::string("\x1b\x1b[]P_X^\\;:?$ 0123456789mqGh\x07\x18\x1a\x19"
                                             "\n\x7f\x9c\x9b\x9d\x90\x9f\x85\xd0\xc3\xe2\xa9\x80") +
                                 std::string(1, '\0');
    // A fixed seed makes every failing stream reproducible from its trace.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const int length = 1 + static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i) {
            // Two bytes in three come from the alphabet and the rest are fully random. The NUL is
            // appended apart from the literal, because a C string would end at it.
            input +=
                random() % 3 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        }
        SCOPED_TRACE(escapeBytes(asBytes(input)));
        const std::vector<std::string> whole = parseWhole(input);
        ParserRecorder r;
        for (std::size_t at = 0; at < input.size();) {
            // Chunks are 1 to 8 bytes long; substr clamps at the end, so the last chunk may be
            // shorter.
            const std::size_t n = 1 + random() % 8;
            r.feed(input.substr(at, n));
            at += n;
        }
        ASSERT_EQ(r.merged(), whole);
        ASSERT_FALSE(r.printHintMismatch);
    }
}

TEST(EscapeSequenceParser, StringsOverTheLimitAreDroppedAtTheirTerminator) {
    ParserRecorder r;
    // With a limit of 8, the count covers the whole string, including the OSC code and the APC
    // command letter.
    r.parser.maxStringLength = 8;
    r.feed({"\x1b]2;123456\x07", "\x1b]2;1234567\x07", "\x1b_G1234567\x1b\\", "\x1b_G123456",
            "78\x1b\\", "\x1bPq1234567\x1b\\", "\x1bPq12345", "6789\x1b\\", "\x1b]2;ok\x07"});
    // "2;123456" is 8 bytes and dispatches, while "2;1234567" is 9 and vanishes. "G1234567" is 8
    // and reaches kitty; "G12345678", split across chunks, is 9 and vanishes. An over-long DCS
    // still gets its first 8 data bytes, but no unhook.
    EXPECT_THAT(r.merged(), ElementsAre("osc 2 \"123456\"", "kitty \"1234567\"", "esc [\\x5C]",
                                        "esc [\\x5C]", "hook sixel [q] ", "put sixel \"1234567\"",
                                        "unhook sixel", "esc [\\x5C]", "hook sixel [q] ",
                                        "put sixel \"12345678\"", "esc [\\x5C]", "osc 2 \"ok\""));
    // Dropped strings leave nothing behind in the OSC buffer.
    EXPECT_THAT(r.parser.osc(), IsEmpty());
}

TEST(EscapeSequenceParser, PrintStateIsResetAtIntroducersAndStringEndsOnly) {
    ParserRecorder r;
    // An unfinished UTF-8 prefix followed by CR LF does not reset the print state.
    r.feed("\xe2\x80\r\n");
    EXPECT_EQ(r.printStateResets, 0);
    r.feed("\x1b[m");
    EXPECT_EQ(r.printStateResets, 1); // ESC [ at once
    r.feed("\x1b]0;x\x07");
    EXPECT_EQ(r.printStateResets, 3); // ESC, and the end of the string
    r.feed("\x1bPq~\x1b\\");
    EXPECT_EQ(r.printStateResets, 6); // ESC, P, and the unhook at the final ESC
}

TEST(EscapeSequenceParser, AnAbortingErrorHandlerDropsTheRestOfTheChunk) {
    ParserRecorder r;
    // The handler receives the parsing state by value and returns it; setting abort asks the
    // parser to stop the current chunk.
    r.parser.errorHandler = [&](ParsingState state) {
        // Position 7 is the EM byte: a=0, b=1, ESC=2, '['=3, '1'=4, ';'=5, '2'=6, EM=7.
        r.log.push_back("error at " + std::to_string(state.position));
        state.abort = true;
        return state;
    };
    r.feed("ab\x1b[1;2\x19"
           "cd");
    r.feed("ef");
    // Abort drops "cd" and the half-read CSI, and the next chunk starts in ground.
    EXPECT_THAT(r.merged(), ElementsAre("print \"ab\"", "error at 7", "print \"ef\""));
    EXPECT_EQ(r.parser.currentState(), ParserState::ground);
}

TEST(EscapeSequenceParser, ResetReturnsToTheInitialState) {
    ParserRecorder r;
    r.feed("\x1bPq~~");
    ASSERT_EQ(r.parser.activeDcsHandler(), &r.sixel);
    // Reset in the middle of a DCS clears the active handler without unhooking it.
    r.parser.reset();
    EXPECT_EQ(r.parser.activeDcsHandler(), nullptr);
    EXPECT_EQ(r.parser.currentState(), ParserState::ground);
    EXPECT_EQ(r.printStateResets, 3); // ESC, P and the reset
    // After the reset, the leftover '~' is printed text and ESC backslash is a plain escape
    // dispatch.
    r.feed("~\x1b\\");
    EXPECT_THAT(r.merged(),
                ElementsAre("hook sixel [q] ", "put sixel \"~~\"", "print \"~\"", "esc [\\x5C]"));

    // A handler may reset the parser from inside a dispatch (a full reset does).
    ParserRecorder inside;
    inside.parser.escHandler = [&](const SequenceId& s) {
        inside.log.push_back("esc " + std::string(1, static_cast<char>(s.final)));
        // The dispatch for final 'c' resets the parser from inside a handler. The 'A' and the CSI
        // that follow must then parse normally.
        inside.parser.reset();
    };
    inside.feed("\x1b"
                "cA\x1b[1m");
    EXPECT_THAT(inside.merged(), ElementsAre("esc c", "print \"A\"", "csi [m] 1"));
}

TEST(EscapeSequenceParser, DispatchPrefersRegisteredHandlersToFallbacks) {
    ParserRecorder r;
    // OSC code 2 goes to the registered handler; code 1 has none and reaches the recorder's
    // fallback.
    r.parser.oscHandlers[2] = [&](std::span<const std::uint8_t> data) {
        r.log.push_back("registered \"" + escapeBytes(data) + "\"");
    };
    std::vector<std::uint32_t> ids;
    // Replacing csiHandler takes CSI dispatches out of the recorded log, so they are checked
    // through the collected ids.
    r.parser.csiHandler = [&](const SequenceId& s, const ParserParams& p) {
        ids.push_back(s.id);
        // The handler receives the parser's own parameter list by reference, not a copy.
        EXPECT_EQ(&p, &r.parser.params());
    };
    r.feed("\x1b]2;a\x07\x1b]1;b\x07\x1b[?2026h\x1b[2 q\x1b[H");
    EXPECT_THAT(r.merged(), ElementsAre("registered \"a\"", "osc 1 \"b\""));
    EXPECT_THAT(ids, ElementsAre(sequenceId("?", 'h'), sequenceId(" ", 'q'), sequenceId("", 'H')));
}

TEST(EscapeSequenceParser, SequenceIdsAreDistinct) {
    // The 16 intermediates from 0x20 to 0x2F and the 4 markers '<' to '?' make 20 collectable
    // bytes.
    const std::string collectable = " !\"#$%&'()*+,-./<=>?";
    // Zero, one or two collected bytes give 1 + 20 + 400 = 421 prefixes; each is paired with 79
    // finals.
    std::vector<std::string> collects = {""};
    for (char a : collectable) {
        collects.push_back(std::string(1, a));
        for (char b : collectable) {
            collects.push_back(std::string{a, b});
        }
    }
    std::set<std::uint32_t> seen;
    for (const std::string& c : collects) {
        for (int final = 0x30; final <= 0x7E; ++final) {
            const std::uint32_t id = sequenceId(c, static_cast<char>(final));
            ASSERT_NE(id, invalidSequenceId);
            ASSERT_TRUE(seen.insert(id).second) << c << static_cast<char>(final);
        }
    }
    // Five collected bytes, or a digit among them, give the invalid id.
    EXPECT_EQ(sequenceId("?!\"#$", 'p'), invalidSequenceId);
    EXPECT_EQ(sequenceId("1", 'p'), invalidSequenceId);
}

TEST(EscapeSequenceParser, ParseDecimalAcceptsOnlyDigitsInRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"", std::nullopt},
        {"0", 0},
        {"0104", 104},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Empty text, signs, trailing non-digits and anything past INT64_MAX give no value;
        // leading zeros are accepted.
        EXPECT_EQ(EscapeSequenceParser::parseDecimal(asBytes(c.text)), c.value);
    }
}

// An encoding of the transition rows written independently of the table builder: the action and
// next state for each (state, byte), bytes from 0xA0 up as 0xA0.
std::pair<ParserAction, ParserState> expectedTransition(ParserState s, int b) {
    using A = ParserAction;
    using S = ParserState;
    // Executable C0 leaves out EM (0x19), SUB (0x1A) and ESC (0x1B). EM therefore falls to error,
    // and SUB and ESC fall to the shared rows below.
    const bool executable = b <= 0x18 || (b >= 0x1C && b <= 0x1F);
    // The OSC and APC string states share one rule set, and it returns before the shared rows, so
    // those rows never apply to them.
    const bool stringState = s == S::oscString || s == S::apcString;
    auto in = [b](int from, int to) { return b >= from && b <= to; };

    if (stringState) {
        // BEL, CAN, SUB, ESC and ST all end the string and return to ground.
        if (b == 0x07 || b == 0x18 || b == 0x1A || b == 0x1B || b == 0x9C) {
            return {A::oscEnd, S::ground};
        }
        if (b < 0x20) {
            return {A::ignore, s};
        }
        // Everything from 0x20 up, including DEL, C1 and high bytes, is kept as string data.
        return {A::oscPut, s};
    }
    switch (s) {
    case S::ground:
        // Bytes with no row here, such as DEL and bytes from 0x80 up, fall through to the shared
        // rows.
        if (executable)
            return {A::execute, s};
        if (in(0x20, 0x7E))
            return {A::print, s};
        break;
    case S::escape:
        if (executable)
            return {A::execute, s};
        if (b == 0x7F)
            return {A::ignore, s};
        if (in(0x20, 0x2F))
            return {A::collect, S::escapeIntermediate};
        if (b == 'P')
            return {A::clear, S::dcsEntry};
        // SOS and PM are skipped whole; APC ('_') gets its own string state, so its data can be
        // collected.
        if (b == 'X' || b == '^')
            return {A::ignore, S::sosPmApcString};
        if (b == '[')
            return {A::clear, S::csiEntry};
        if (b == ']')
            return {A::oscStart, S::oscString};
        if (b == '_')
            return {A::oscStart, S::apcString};
        if (in(0x30, 0x7E))
            return {A::escDispatch, S::ground};
        break;
    case S::escapeIntermediate:
        if (executable)
            return {A::execute, s};
        if (b == 0x7F)
            return {A::ignore, s};
        if (in(0x20, 0x2F))
            return {A::collect, s};
        if (in(0x30, 0x7E))
            return {A::escDispatch, S::ground};
        break;
    case S::csiEntry:
        if (executable)
            return {A::execute, s};
        if (b == 0x7F)
            return {A::ignore, s};
        if (in(0x20, 0x2F))
            return {A::collect, S::csiIntermediate};
        // A colon has no row in csiEntry, so it falls through to error. The "colon right after
        // CSI" case relies on this.
        if (in('0', '9') || b == ';')
            return {A::param, S::csiParam};
        if (in('<', '?'))
            return {A::collect, S::csiParam};
        if (in(0x40, 0x7E))
            return {A::csiDispatch, S::ground};
        break;
    case S::csiParam:
        if (executable)
            return {A::execute, s};
        if (b == 0x7F)
            return {A::ignore, s};
        if (in('0', '9') || b == ':' || b == ';')
            return {A::param, s};
        // A marker after parameters sends the rest of the sequence to csiIgnore.
        if (in('<', '?'))
            return {A::ignore, S::csiIgnore};
        if (in(0x20, 0x2F))
            return {A::collect, S::csiIntermediate};
        if (in(0x40, 0x7E))
            return {A::csiDispatch, S::ground};
        break;
    case S::csiIntermediate:
        if (executable)
            return {A::execute, s};
        if (b == 0x7F)
            return {A::ignore, s};
        if (in(0x20, 0x2F))
            return {A::collect, s};
        // A parameter byte after an intermediate also voids the sequence.
        if (in(0x30, 0x3F))
            return {A::ignore, S::csiIgnore};
        if (in(0x40, 0x7E))
            return {A::csiDispatch, S::ground};
        break;
    case S::csiIgnore:
        if (executable)
            return {A::execute, s};
        // csiIgnore swallows everything up to a final byte, which returns to ground without a
        // dispatch.
        if (in(0x20, 0x3F) || b == 0x7F)
            return {A::ignore, s};
        if (in(0x40, 0x7E))
            return {A::ignore, S::ground};
        break;
    case S::sosPmApcString:
        if (executable || in(0x20, 0x7F))
            return {A::ignore, s};
        break;
    case S::dcsEntry:
        if (executable || b == 0x7F)
            return {A::ignore, s};
        if (in(0x20, 0x2F))
            return {A::collect, S::dcsIntermediate};
        if (in('0', '9') || b == ';')
            return {A::param, S::dcsParam};
        // A colon in dcsEntry voids the whole DCS.
        if (b == ':')
            return {A::ignore, S::dcsIgnore};
        if (in('<', '?'))
            return {A::collect, S::dcsParam};
        if (in(0x40, 0x7E))
            return {A::dcsHook, S::dcsPassthrough};
        break;
    case S::dcsParam:
        if (executable || b == 0x7F)
            return {A::ignore, s};
        if (in('0', '9') || b == ';')
            return {A::param, s};
        if (b == ':' || in('<', '?'))
            return {A::ignore, S::dcsIgnore};
        if (in(0x20, 0x2F))
            return {A::collect, S::dcsIntermediate};
        if (in(0x40, 0x7E))
            return {A::dcsHook, S::dcsPassthrough};
        break;
    case S::dcsIgnore:
        if (executable || in(0x20, 0x7F))
            return {A::ignore, s};
        break;
    case S::dcsIntermediate:
        if (executable || b == 0x7F)
            return {A::ignore, s};
        if (in(0x20, 0x2F))
            return {A::collect, s};
        if (in(0x30, 0x3F))
            return {A::ignore, S::dcsIgnore};
        if (in(0x40, 0x7E))
            return {A::dcsHook, S::dcsPassthrough};
        break;
    case S::dcsPassthrough:
        // Passthrough sends C0 controls other than EM, SUB and ESC, and all printable bytes, to
        // the handler.
        if (executable || in(0x1C, 0x7E))
            return {A::dcsPut, s};
        if (b == 0x7F)
            return {A::ignore, s};
        // ESC and ST both unhook; when ESC is followed by '\', the log shows a separate escape
        // dispatch.
        if (b == 0x1B || b == 0x9C)
            return {A::dcsUnhook, S::ground};
        break;
    default:
        break;
    }
    // Bytes that act the same in every state.
    if (b == 0x18 || b == 0x1A || in(0x80, 0x8F) || in(0x91, 0x97) || b == 0x99 || b == 0x9A) {
        // CAN, SUB, and C1 controls other than the string introducers and ST, execute and return
        // to ground from any state that is not a string state.
        return {A::execute, S::ground};
    }
    // The introducers that follow are the 8-bit forms: 0x9C is ST, 0x9D OSC, 0x98 SOS, 0x9E PM,
    // 0x9F APC, 0x9B CSI, 0x90 DCS.
    if (b == 0x9C)
        return {A::ignore, S::ground};
    if (b == 0x1B)
        return {A::clear, S::escape};
    if (b == 0x9D)
        return {A::oscStart, S::oscString};
    if (b == 0x98 || b == 0x9E)
        return {A::ignore, S::sosPmApcString};
    if (b == 0x9F)
        return {A::oscStart, S::apcString};
    if (b == 0x9B)
        return {A::clear, S::csiEntry};
    if (b == 0x90)
        return {A::clear, S::dcsEntry};
    // Anything left, such as 0xA0 and up outside strings or EM in ground, is an error and returns
    // to ground.
    return {A::error, S::ground};
}

TEST(EscapeSequenceParser, TransitionTableMatchesTheTransitionRows) {
    const TransitionTable& table = TransitionTable::sharedVt500Table();
    // The loop covers every state numbered from 0 to dcsPassthrough.
    for (int s = 0; s <= static_cast<int>(ParserState::dcsPassthrough); ++s) {
        const auto state = static_cast<ParserState>(s);
        for (int b = 0; b <= 0xFF; ++b) {
            // The rules treat all bytes from 0xA0 up alike, so the expected side collapses them,
            // while the table is queried with the real byte.
            const auto [action, next] = expectedTransition(state, b < 0xA0 ? b : 0xA0);
            SCOPED_TRACE(testing::Message() << "state " << s << " byte " << b);
            ASSERT_EQ(table.action(state, static_cast<std::uint8_t>(b)), action);
            ASSERT_EQ(table.next(state, static_cast<std::uint8_t>(b)), next);
        }
    }
}

TEST(ParserScan, VectorScannersAgreeWithTheByteLoops) {
    std::mt19937 random(99);
    std::vector<std::uint8_t> data(300);
    for (int round = 0; round < 3000; ++round) {
        // Mostly one class of bytes with a few others, so that stops land everywhere.
        const int mode = round % 3;
        // Mode 0 gives printable ASCII, mode 1 gives 0x20 to 0xFF, and mode 2 gives any byte.
        for (auto& b : data) {
            const unsigned r = random();
            b = mode == 0   ? static_cast<std::uint8_t>(0x20 + r % 0x5F)
                : mode == 1 ? static_cast<std::uint8_t>(0x20 + r % 0xE0)
                            : static_cast<std::uint8_t>(r);
            // About one byte in 97 is replaced by another byte, so scans also stop at bytes
            // outside the mode's class.
            if (r % 97 == 0) {
                b = static_cast<std::uint8_t>(r >> 8);
            }
        }
        const std::size_t from = random() % 40;
        // to is at least from, so the range may be empty.
        const std::size_t to = from + random() % (data.size() - from);
        const std::uint8_t* begin = data.data() + from;
        const std::uint8_t* end = data.data() + to;

        // Each scanner gets its own flag, so their outputs can be compared with each other.
        bool asciiScalar = true, asciiSwar = true, asciiFast = true;
        const std::uint8_t* stop = scan::groundScalar(begin, end, asciiScalar);
        ASSERT_EQ(scan::groundSwar(begin, end, asciiSwar), stop);
        ASSERT_EQ(scan::ground(begin, end, asciiFast), stop);
        ASSERT_EQ(asciiSwar, asciiScalar);
        ASSERT_EQ(asciiFast, asciiScalar);
        ASSERT_EQ(scan::printable(begin, end), scan::printableScalar(begin, end));
        // The printable scan stops where the ground scan stops exactly when the ASCII flag stays
        // true.
        ASSERT_EQ(scan::printableScalar(begin, end) == stop, asciiScalar);
        ASSERT_EQ(scan::string(begin, end), scan::stringScalar(begin, end));
        ASSERT_EQ(scan::dcs(begin, end), scan::dcsScalar(begin, end));
        // shortText reads a fixed window of shortTextLimit bytes, so it is called only when that
        // many bytes are in range. Its result is the printable run capped at the limit.
        if (end - begin >= scan::shortTextLimit) {
            const int text = scan::shortTextScalar(begin);
            ASSERT_EQ(scan::shortText(begin), text);
            ASSERT_EQ(text, std::min<std::ptrdiff_t>(scan::printableScalar(begin, end) - begin,
                                                     scan::shortTextLimit));
        }
    }
}

// Appends `count` bytes drawn from `alphabet`.
void appendRandom(std::string& input, const std::string& alphabet, std::size_t count,
                  std::mt19937& random) {
    for (std::size_t i = 0; i < count; ++i) {
        input += alphabet[random() % alphabet.size()];
    }
}

TEST(ParserScan, MoveShapedListsReadAsTheParameterReaderReadsThem) {
    // Lists of every shape near the limits of a move's: values of up to six digits, empty ones,
    // one to three separators of either kind, markers, then a final or more list.
    const std::string alphabet = "0123456789999;;:?H";
    std::mt19937 random(21);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        appendRandom(input, alphabet, random() % 19, random);
        // The 'H' padding gives shortList a full window to read and a final byte after the random
        // part.
        input += std::string(scan::shortListReach, 'H');
        SCOPED_TRACE(input);
        const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
        const scan::ShortList list = scan::shortList(p);
        // pairSeparator is negative for a list that is not move-shaped. Otherwise it is the index
        // of the ';', or the list length when there is none.
        const int separator = scan::pairSeparator(list);
        // A move's shape: at most one ';', and at most four digits on either side of it.
        const std::string_view digits(input.data(), size_t(list.length));
        // find gives npos when there is no ';', so cut becomes the whole length. The clamp on cut
        // + 1 then leaves second empty.
        const size_t cut = std::min(digits.find(';'), digits.size());
        const std::string_view second = digits.substr(std::min(cut + 1, digits.size()));
        // Examples: "12;345" is move-shaped; "12345" (five digits) is not, and neither is "1;2;3".
        const bool moveShaped = cut <= 4 && second.size() <= 4 && second.find(';') == second.npos;
        ASSERT_EQ(separator >= 0, moveShaped);
        if (!moveShaped) {
            continue;
        }
        ASSERT_EQ(size_t(separator), cut);
        if (p[list.length] == ':') {
            continue; // a sub-parameter: not a final, which the caller finds out
        }
        ParserParams params;
        params.reset();
        // addParameterBytes returns where it stopped, which must match the length shortList found.
        ASSERT_EQ(params.addParameterBytes(p, p + input.size()) - p, list.length);
        // A separator equal to the length means there was no ';' and so only one value.
        const bool two = separator < list.length;
        ASSERT_EQ(params.size(), two ? 2 : 1);
        ASSERT_EQ(params[0], int(ParserParams::shortValue(p, unsigned(separator))));
        if (two) {
            ASSERT_EQ(params.separatorBefore(1), ';');
            ASSERT_EQ(params[1],
                      int(ParserParams::shortValue(p + separator + 1,
                                                   unsigned(list.length - separator - 1))));
        }
        // Both values at once, as a cursor move in a cell-by-cell run reads them.
        if (list.length <= ParserParams::shortValuesLength) {
            // Only lists short enough for the packed read are checked this way.
            const ParserParams::ShortValues values =
                ParserParams::shortValues(p, separator, list.length);
#if defined(__SSE2__)
            std::int16_t lanes[8];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), values);
            for (int lane = 0; lane < 8; ++lane) {
                SCOPED_TRACE(lane);
                // Lanes alternate in pairs: lanes 0, 1, 4 and 5 hold the first value, and lanes 2,
                // 3, 6 and 7 the second. lane >> 1 & 1 computes that index, so lane 5 gives 2 & 1
                // = 0.
                ASSERT_EQ(lanes[lane], params[lane >> 1 & 1]);
            }
#else
            ASSERT_EQ(int(values.first), params[0]);
            ASSERT_EQ(int(values.second), params[1]);
#endif
        }
    }
}

TEST(ParserScan, ShortListsReadAsTheParameterReaderReadsThem) {
    // Lists of every length up to past the reach, with values of up to six digits, empty ones,
    // and separators of either kind, then a final or more list.
    const std::string alphabet = "0123456789999;;;:m";
    std::mt19937 random(22);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        appendRandom(input, alphabet, random() % 40, random);
        input += 'm';
        // The 'm' is followed by filler up to 48 bytes in all, so the scan never runs past the
        // string.
        appendRandom(input, alphabet, 48 - input.size(), random);
        SCOPED_TRACE(input);
        const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
        const scan::ShortList list = scan::shortListScalar(p);
        const scan::ShortList fast = scan::shortList(p);
        ASSERT_EQ(fast.length, list.length);
        ASSERT_EQ(fast.separators, list.separators);
        // The scalar scan stops before its reach.
        ASSERT_LT(list.length, scan::shortListReach);
        // separators has one bit per separator position, so the value count is their popcount plus
        // one. "1;22:3" sets bits 1 and 4, which gives 3 values.
        const int values = std::popcount(list.separators) + 1;
        // Past maxCount values the reader's limit applies, which this test leaves to the edge
        // tests.
        if (p[list.length] != 'm' || values > ParserParams::maxCount) {
            continue; // no final, or a list past the reader's limit
        }
        ParserParams params;
        params.reset();
        ASSERT_EQ(params.addParameterBytes(p, p + input.size()) - p, list.length);
        ASSERT_EQ(params.size(), values);
        std::uint32_t separators = list.separators;
        for (int i = 0, start = 0; i < values; ++i) {
            // A sentinel bit at list.length makes the last value end at the list end. For "1;22m":
            // stop is 1 for "1", then 4 for "22".
            const int stop = std::countr_zero(separators | 1u << list.length);
            // Clearing the lowest set bit moves on to the next separator.
            separators &= separators - 1;
            // Only values short enough for shortValue are compared.
            if (stop - start <= scan::shortParameterDigits) {
                ASSERT_EQ(params[i],
                          int(ParserParams::shortValue(p + start, unsigned(stop - start))));
            }
            start = stop + 1;
        }
    }
}

// Reads `input` with addParameterBytes into a list that already holds `prefix` (as when a read
// splits a sequence) and checks stop, values, omissions and separators against addDigit and
// addSeparator one byte at a time.
void expectRunReadsAsBytes(const std::string& prefix, const std::string& input) {
    SCOPED_TRACE(prefix + " | " + input);
    ParserParams run;
    ParserParams bytewise;
    // Both lists get the same prefix through the same single-byte calls.
    for (ParserParams* params : {&run, &bytewise}) {
        params->reset();
        for (char c : prefix) {
            if (c == ';' || c == ':') {
                // A refused separator means the list is full, so the prefix stops there.
                if (!params->addSeparator(static_cast<std::uint8_t>(c))) {
                    break;
                }
            } else if (c >= '0' && c <= '9') {
                params->addDigit(static_cast<std::uint8_t>(c - '0'));
            } else {
                break;
            }
        }
    }
    const std::span<const std::uint8_t> bytes = asBytes(input);
    // The bulk reader returns a pointer to the first byte it did not take.
    const std::uint8_t* const stop =
        run.addParameterBytes(bytes.data(), bytes.data() + bytes.size());
    const std::uint8_t* expectedStop = bytes.data();
    // The reference stops at the first byte that is neither a digit nor a separator, or at a
    // separator the full list refuses.
    for (; expectedStop != bytes.data() + bytes.size(); ++expectedStop) {
        const std::uint8_t c = *expectedStop;
        if (c >= '0' && c <= '9') {
            bytewise.addDigit(static_cast<std::uint8_t>(c - '0'));
        } else if ((c != ';' && c != ':') || !bytewise.addSeparator(c)) {
            break;
        }
    }
    // The stop, the count, and each value, omission flag and separator must all agree.
    ASSERT_EQ(stop - bytes.data(), expectedStop - bytes.data());
    ASSERT_EQ(run.size(), bytewise.size());
    for (int i = 0; i < bytewise.size(); ++i) {
        ASSERT_EQ(run[i], bytewise[i]) << i;
        ASSERT_EQ(run.isOmitted(i), bytewise.isOmitted(i)) << i;
        ASSERT_EQ(run.separatorBefore(i), bytewise.separatorBefore(i)) << i;
    }
}

TEST(ParserParams, ReadingARunAgreesWithOneByteAtATime) {
    // Long digit runs (saturation), lists past the limit and runs that stop at another byte, each
    // resumed from a list already holding a few parameters, as when a read splits a sequence.
    const std::string alphabet = "0123456789;:;:9m";
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        // Lengths of 0 to 79, with an extra quarter of '9's, give long saturating runs.
        const int length = static_cast<int>(random() % 80);
        for (int i = 0; i < length; ++i) {
            input += random() % 4 ? alphabet[random() % alphabet.size()] : '9';
        }
        // The prefix is a random leading part of the same input, so the run resumes a list that
        // already holds some values.
        expectRunReadsAsBytes(input.substr(0, random() % (input.size() + 1)), input);
        // An ASSERT inside the helper returns only from the helper, so the loop checks for a fatal
        // failure and stops.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(ParserParams, AFreshListReadsAsOneByteAtATime) {
    // Lists of short values as programs write them, ending anywhere around 16 bytes, some with a
    // value of five or more digits or leading zeros, followed by a final byte and more data.
    std::mt19937 random(11);
    // Some of these finals ('9' and ';') continue the list instead of ending it, so the stop can
    // land past them.
    const std::string finals = "mH\x1b?$ 9;";
    for (int round = 0; round < 5000; ++round) {
        std::string input;
        const int count = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                input += random() % 5 ? ';' : ':';
            }
            // One round in seven uses zero to seven digits per value; the rest use zero to three.
            const int digits = static_cast<int>(random() % 7 == 0 ? random() % 8 : random() % 4);
            for (int d = 0; d < digits; ++d) {
                input += static_cast<char>('0' + random() % 10);
            }
        }
        input += finals[random() % finals.size()];
        // A filler of '7' can extend a digit run that the final did not end.
        const char filler = random() % 2 ? '7' : 'x';
        input += std::string(random() % 24, filler);
        expectRunReadsAsBytes("", input);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(ParserParams, ValuesAtTheEdges) {
    // Each input is followed by a final byte and enough data for every way of reading it.
    const std::string tail = "mxxxxxxxxxxxxxxxxxxxxxxxx";
    struct Case {
        std::string text;
        std::vector<std::int32_t> values;
        std::vector<bool> omitted;
    };
    const Case cases[] = {
        {"", {0}, {true}},
        {"0", {0}, {false}},
        {"0000", {0}, {false}},
        {"0009", {9}, {false}},
        {"9999", {9999}, {false}},
        {"00001", {1}, {false}},
        {"65535", {65535}, {false}},
        {"65536", {65535}, {false}},
        {"99999999999999999999", {65535}, {false}},
        {"000000000000000000001", {1}, {false}},
        {";", {0, 0}, {true, true}},
        {"1;;2", {1, 0, 2}, {false, true, false}},
        {"7;", {7, 0}, {false, true}},
        {"0;0009;9999;0", {0, 9, 9999, 0}, {false, false, false, false}},
        {"1;2;00000", {1, 2, 0}, {false, false, false}},
        {"38:2::10:20:30", {38, 2, 0, 10, 20, 30}, {false, false, true, false, false, false}},
        {"1;70000;3", {1, 65535, 3}, {false, false, false}},
        {"1;2;3;4;5;6;7;8", {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<bool>(8, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParserParams params;
        params.reset();
        // The tail starts with the final 'm', followed by enough bytes for readers that look
        // ahead.
        const std::string input = c.text + tail;
        const std::span<const std::uint8_t> bytes = asBytes(input);
        // The reader must stop right at the final, so the stop equals the text length.
        EXPECT_EQ(params.addParameterBytes(bytes.data(), bytes.data() + bytes.size()) -
                      bytes.data(),
                  static_cast<std::ptrdiff_t>(c.text.size()));
        ASSERT_EQ(params.size(), static_cast<int>(c.values.size()));
        for (int i = 0; i < params.size(); ++i) {
            EXPECT_EQ(params[i], c.values[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(params.isOmitted(i), c.omitted[static_cast<std::size_t>(i)]) << i;
        }
    }
    // At the limit a list stops in front of the separator that has no room, keeping the rest.
    std::string full;
    // full holds exactly maxCount values, so the list has no room left.
    for (int i = 0; i < ParserParams::maxCount; ++i) {
        full += i == 0 ? "1" : ";1";
    }
    // Three ways past the limit: a new ';' value, a ':' sub-parameter, or digits that extend the
    // last value and are then followed by a ';'.
    for (const std::string& past : {full + ";2m", full + ":2m", full + "2;3m"}) {
        SCOPED_TRACE(past);
        expectRunReadsAsBytes("", past + tail);
    }
}

TEST(Profile, OnlyTheValueOneTurnsMarkersOn) {
    EXPECT_TRUE(profile::isEnabledValue("1"));
    // Only the exact string "1" enables; "11", "true", a leading space and empty all do not.
    for (const char* off : {"0", "", "11", "true", " 1"}) {
        SCOPED_TRACE(off);
        EXPECT_FALSE(profile::isEnabledValue(off));
    }
    // A null pointer reads as disabled.
    EXPECT_FALSE(profile::isEnabledValue(nullptr));
}

} // namespace
} // namespace veldatron::test
