/*
 * Checks how the terminal turns its cell buffer back into text: reading a single row, building
 * selection lines from wrapped and unwrapped rows, handling blank rows, clamping and ordering
 * positions, and exporting whole buffers in several encodings. Each test builds a TerminalFixture
 * of a chosen size and feeds it printable text and escape sequences. It then reads the buffer back
 * through Terminal's text methods and compares the result with literal strings. The helpers below
 * turn each result into one comparable string, and the case tables run under SCOPED_TRACE so that
 * a failure names its case.
 */
#include "TerminalFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// Reads one row of the active buffer between the start and end columns and re-encodes each
// returned char32_t as UTF-8, so the result compares directly with the UTF-8 literals in the
// cases; the cases pass -1 as end to read the whole row.
std::string rowString(Terminal& terminal, int row, int start, int end) {
    std::string out;
    for (char32_t c : terminal.translateBufferLineToString(terminal.buffer(), row, start, end)) {
        UnicodeUtil::appendUtf8(out, c);
    }
    return out;
}

// Joins every line's debugDescription with a "|" after each one, so a whole list of lines compares
// as one string and each line boundary shows as "|".
std::string describe(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& line : lines) {
        out += line.debugDescription() + "|";
    }
    return out;
}

// Copies the raw bytes into a std::string for escaped, so that line feeds and non-ASCII bytes
// appear in the expected strings as "\\x" escapes, for example "\\x0a".
std::string bytes(const std::vector<uint8_t>& data) {
    return escaped(std::string(data.begin(), data.end()));
}

} // namespace

// Cells that were never written are dropped at the end of a row but read as a space between
// letters, while printed spaces are kept. The column range is half-open: columns 1 to 3 of "hello"
// give "el".
TEST(TerminalText, RowText) {
    struct Case {
        const char* name;
        std::string printed;
        int start;
        int end;
        std::string expected;
    };
    const Case cases[] = {
        {"letters, then empty cells left out", "ab", 0, -1, "ab"},
        {"from a column past the text", "ab", 5, -1, ""},
        {"a wide character's empty half adds nothing", "\xe4\xb8\xadx", 0, -1, "\xe4\xb8\xadx"},
        {"an empty cell between letters is a space", "a\x1b[Cb", 0, -1, "a b"},
        {"printed spaces stay, as they are not empty cells", "a  b  ", 0, -1, "a  b  "},
        {"a column range", "hello", 1, 3, "el"},
        {"an end beyond the text", "hello", 0, 70, "hello"},
        {"a combining mark stays with its letter", "e\xcc\x81x", 0, -1, "e\xcc\x81x"},
        {"an emoji sequence is one character", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb!", 0,
         -1, "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb!"},
        {"starting on a wide character's empty half", "\xe4\xb8\xadx", 1, -1, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture, so nothing printed by an earlier case can remain in row
        // 0.
        TerminalFixture t({.cols = 20, .rows = 3});
        t.feed(c.printed);
        EXPECT_EQ(rowString(t.terminal, 0, c.start, c.end), c.expected);
    }
}

// Twenty characters in ten columns wrap onto row 1. The selection from column 3 of row 0 to column
// 2 of row 2 gives two Lines: the first joins both wrapped rows and ends in a line-break fragment,
// and the second holds "AB".
TEST(TerminalText, SelectedLinesJoinWrappedRowsAndBreakOthers) {
    TerminalFixture t({.cols = 10, .rows = 4});
    t.feed("0123456789abcdefghij\r\nABCDEFG");
    // The "~" in the expected screen marks row 1 as the wrapped continuation of row 0, not as a
    // printed character.
    ASSERT_EQ(t.screen(), (Rows{"0123456789", "~abcdefghij", "ABCDEFG", ""}));

    const auto lines = t.terminal._getSelectedLines({3, 0}, {2, 2}, t.terminal.buffer());
    // The first line's fragment lengths of 7, 10 and 1 add up to the 18 shown in its description.
    EXPECT_EQ(describe(lines), "3/18: [3456789][abcdefghij][\\n][|1/2: [AB][|");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].fragments()[0], (LineFragment{"3456789", 0, 3, 7}));
    EXPECT_EQ(lines[0].fragments()[2], (LineFragment{"\n", 1, -1, 1}));
    // getText flattens the same selection: the wrapped rows join with nothing between them, and
    // only the real row break becomes "\n".
    EXPECT_EQ(t.terminal.getText({3, 0}, {2, 2}), "3456789abcdefghij\nAB");
}

// getText runs from the start of the first row to column 5 of the last row. Blank rows at the end
// add nothing, but each blank row that comes before text adds a line break.
TEST(TerminalText, BlankRows) {
    struct Case {
        const char* name;
        Rows rows;
        Position start;
        Position end;
        std::string expected;
    };
    const Case cases[] = {
        {"trailing blank rows leave nothing", {"a", "", ""}, {0, 0}, {5, 2}, "a"},
        {"a blank row between rows with text is an empty line",
         {"a", "", "b"},
         {0, 0},
         {5, 2},
         "a\n\nb"},
        {"a first blank row starts with a line break", {"", "b"}, {0, 0}, {5, 1}, "\nb"},
        {"two blank rows between", {"a", "", "", "b"}, {0, 0}, {5, 3}, "a\n\n\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = 10, .rows = 5});
        t.feed(writeRows(c.rows));
        EXPECT_EQ(t.terminal.getText(c.start, c.end), c.expected);
    }

    // A background colour is content: the row is not blank.
    TerminalFixture t({.cols = 10, .rows = 5});
    t.feed("a\r\n\x1b[41m\x1b[K\x1b[m\r\n");
    // The row erased in red yields an empty line after "a", while the truly blank row after it
    // still adds nothing.
    EXPECT_EQ(t.terminal.getText({0, 0}, {5, 2}), "a\n");
}

TEST(TerminalText, FragmentLengthsCountCharacters) {
    TerminalFixture t({.cols = 20, .rows = 3});
    // A decomposed letter, a wide character and an emoji sequence: one character each.
    t.feed("e\xcc\x81\xe4\xb8\xad\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbbz");
    const auto lines = t.terminal._getSelectedLines({0, 0}, {20, 0}, t.terminal.buffer());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].fragments().size(), 1u);
    // The length counts characters, not UTF-8 bytes or code points, so the four characters give 4.
    // The row stays one fragment because no wrap or row break splits it.
    EXPECT_EQ(lines[0].fragments()[0].length, 4);
    EXPECT_EQ(lines[0].length(), 4);
}

// Positions are written as column then row. The end column is exclusive: column 3 of row 1 stops
// after "ghi". Swapped positions are put in reading order, and equal positions read nothing. A
// start row outside the lines gives an empty result, while an end row past the last line is
// clamped to it. Columns are clamped to the row, so INT64_MAX reads the rest of the row and a
// negative start column begins at column 0.
TEST(TerminalText, GetTextOrdersAndBoundsItsPositions) {
    TerminalFixture t({.cols = 10, .rows = 3});
    t.feed("abcdef\r\nghijkl");
    struct Case {
        const char* name;
        Position start;
        Position end;
        std::string expected;
    };
    const Case cases[] = {
        {"in reading order", {2, 0}, {3, 1}, "cdef\nghi"},
        {"swapped", {3, 1}, {2, 0}, "cdef\nghi"},
        {"equal positions", {2, 1}, {2, 1}, ""},
        {"a start row at the line count", {0, 3}, {5, 3}, ""},
        {"a negative start row", {0, -1}, {5, 1}, ""},
        {"an end row past the last line reads to the last line", {0, 1}, {4, 99}, "ghijkl"},
        {"a huge end column reads the whole row", {1, 0}, {INT64_MAX, 0}, "bcdef"},
        {"a negative end column reads nothing of its row", {4, 0}, {-5, 1}, "ef\n"},
        {"a negative start column reads from the row's start", {-7, 0}, {3, 0}, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(t.terminal.getText(c.start, c.end), c.expected);
    }
}

// getBufferAsData writes every row of the chosen buffer followed by a line feed, empty rows
// included. A 3-row screen holding "word" therefore gives one line of text and three line feeds.
TEST(TerminalText, BufferAsData) {
    {
        TerminalFixture t({.cols = 10, .rows = 3});
        t.feed("word");
        EXPECT_EQ(
            bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active, StringEncoding::utf8)),
            "word\\x0a\\x0a\\x0a");
    }
    {
        // A line the encoding cannot hold is left out with its line feed; wrapped rows stay
        // separate lines.
        TerminalFixture t({.cols = 4, .rows = 4});
        // The buffer has 4 rows: "abc", the wide character, "defg" and the wrapped "h". UTF-8
        // keeps all four lines, while ASCII and Latin-1 drop only the wide-character row, leaving
        // three line feeds.
        t.feed("abc\r\n\xe4\xb8\xad\r\ndefgh");
        EXPECT_EQ(
            bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active, StringEncoding::ascii)),
            "abc\\x0adefg\\x0ah\\x0a");
        EXPECT_EQ(bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active,
                                                   StringEncoding::isoLatin1)),
                  "abc\\x0adefg\\x0ah\\x0a");
        EXPECT_EQ(
            bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active, StringEncoding::utf8)),
            "abc\\x0a\\xe4\\xb8\\xad\\x0adefg\\x0ah\\x0a");
    }
    {
        // Latin-1 holds "é" as one byte; UTF-16 writes the line feed as a whole unit, no BOM.
        TerminalFixture t({.cols = 4, .rows = 1});
        t.feed("\xc3\xa9\xe4\xb8\xad");
        EXPECT_EQ(bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active,
                                                   StringEncoding::utf16LittleEndian)),
                  "\\xe9\\x00-N\\x0a\\x00");
        EXPECT_EQ(bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active,
                                                   StringEncoding::utf16BigEndian)),
                  "\\x00\\xe9N-\\x00\\x0a");
        // Latin-1 cannot hold the wide character, so the only row is dropped and nothing at all is
        // written, not even its line feed.
        EXPECT_EQ(bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active,
                                                   StringEncoding::isoLatin1)),
                  "");
        // Homing the cursor and erasing the row before printing "x" and "é" leaves a row that
        // Latin-1 can hold, so the same export now gives bytes.
        t.feed("\x1b[H\x1b[Kx\xc3\xa9");
        EXPECT_EQ(bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active,
                                                   StringEncoding::isoLatin1)),
                  "x\\xe9\\x0a");
    }
    {
        // Each screen by its kind; the active one is the alternate screen here.
        TerminalFixture t({.cols = 10, .rows = 2, .scrollback = 0});
        // "normal" goes to the main screen, and then "alt" is printed at home on the alternate
        // screen; each kind then reads only its own screen.
        t.feed("normal\x1b[?1049h\x1b[Halt");
        EXPECT_EQ(
            bytes(t.terminal.getBufferAsData(Terminal::BufferKind::normal, StringEncoding::utf8)),
            "normal\\x0a\\x0a");
        EXPECT_EQ(
            bytes(t.terminal.getBufferAsData(Terminal::BufferKind::alt, StringEncoding::utf8)),
            "alt\\x0a\\x0a");
        EXPECT_EQ(
            bytes(t.terminal.getBufferAsData(Terminal::BufferKind::active, StringEncoding::utf8)),
            "alt\\x0a\\x0a");
    }
}
