// The link at a cell: OSC 8 runs, and links detected in the text of a logical line (wrapped rows,
// or rows that only look continued at the right edge), mapped back to the cells they cover.
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace veldatron {
namespace {

using testing::TerminalFixture;
using RowRange = LinkMatch::RowRange;

std::string osc8(std::string_view payload) {
    return "\x1b]8;" + std::string(payload) + "\x1b\\";
}

// "row:start-end" for each row a link covers.
std::vector<std::string> rowRanges(const LinkMatch& match) {
    std::vector<std::string> out;
    for (const RowRange& r : match.rowRanges) {
        out.push_back(std::to_string(r.row) + ":" + std::to_string(r.range.start) + "-" +
                      std::to_string(r.range.end));
    }
    return out;
}

} // namespace

void PrintTo(const LinkMatch& match, std::ostream* out) {
    *out << "\"" << match.text << "\" at row " << match.row;
    for (const std::string& range : rowRanges(match)) {
        *out << " " << range;
    }
}

namespace {

TEST(TerminalLinks, AnOscEightLinkIsTheRunOfCellsWithItsPayload) {
    TerminalFixture t({.cols = 20, .rows = 4});
    t.feed("abcd" + osc8("id=1;http://a.example/x;y") + "lin\u65e5" + osc8(";") + " " +
           osc8(";https://b.example/") + "B" + osc8(";https://c.example/") + "C" + osc8(";") +
           "\r\n" + osc8("no-separator") + "https://d.example/" + osc8(";"));
    Buffer& buffer = t.terminal.buffer();
    for (const int col : {4, 6, 7, 8}) {
        SCOPED_TRACE(col);
        const std::optional<LinkMatch> match =
            t.terminal.explicitLinkMatch(Position{col, 0}, buffer);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->text, "http://a.example/x;y");
        EXPECT_EQ(match->range, (ColumnRange{4, 9}));
        EXPECT_TRUE(match->isExplicit);
        EXPECT_THAT(rowRanges(*match), ::testing::ElementsAre("0:4-9"));
    }
    // Adjacent links with different payloads stay apart.
    EXPECT_EQ(t.terminal.explicitLinkMatch(Position{10, 0}, buffer)->range, (ColumnRange{10, 11}));
    EXPECT_EQ(t.terminal.explicitLinkMatch(Position{11, 0}, buffer)->text, "https://c.example/");
    EXPECT_EQ(t.terminal.explicitLinkMatch(Position{9, 0}, buffer), std::nullopt);
    EXPECT_EQ(t.terminal.payloadCode(Position{9, 0}, buffer), std::nullopt);
    EXPECT_EQ(t.terminal.payloadCode(Position{8, 0}, buffer),
              t.terminal.payloadCode(Position{7, 0}, buffer));

    // A payload without a URI is no explicit link; the text itself still is a detected one.
    EXPECT_EQ(t.terminal.explicitLinkMatch(Position{3, 1}, buffer), std::nullopt);
    EXPECT_EQ(t.terminal.link(LinkLookupLocation::buffer({3, 1}), LinkLookupMode::explicitOnly),
              std::nullopt);
    EXPECT_EQ(
        t.terminal.link(LinkLookupLocation::buffer({3, 1}), LinkLookupMode::explicitAndImplicit),
        "https://d.example/");
    EXPECT_EQ(t.terminal.link(LinkLookupLocation::buffer({5, 0}), LinkLookupMode::explicitOnly),
              "http://a.example/x;y");
}

TEST(TerminalLinks, ScreenLocationsCountFromTheTopVisibleRow) {
    TerminalFixture t({.cols = 40, .rows = 4, .scrollback = 50});
    t.feed("x\r\nsee https://example.org/a\r\n");
    for (int i = 0; i < 20; ++i) {
        t.feed("line\r\n");
    }
    Buffer& buffer = t.terminal.buffer();
    buffer.setYDisp(1);
    EXPECT_EQ(t.terminal.resolveLinkLocation(LinkLookupLocation::screen({6, 0}), buffer),
              (Position{6, 1}));
    EXPECT_EQ(
        t.terminal.link(LinkLookupLocation::screen({6, 0}), LinkLookupMode::explicitAndImplicit),
        "https://example.org/a");
    EXPECT_EQ(t.terminal.resolveLinkLocation(LinkLookupLocation::buffer({99, -5}), buffer),
              (Position{39, 0}));
    EXPECT_EQ(t.terminal.resolveLinkLocation(LinkLookupLocation::screen({-1, 500}), buffer),
              (Position{0, buffer.lines().count() - 1}));
}

// A detected link: the text fed from the top-left corner of a screen `cols` wide, the cell looked
// up and the link found there (none when empty), with the cells it covers.
struct DetectedLink {
    const char* name;
    int cols;
    std::string text;
    int col;
    int row;
    std::string link;
    std::vector<std::string> rows = {};
};

void expectDetectedLinks(std::span<const DetectedLink> cases) {
    for (const DetectedLink& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = c.cols, .rows = 5});
        t.feed(c.text);
        const std::optional<LinkMatch> match =
            t.terminal.implicitLinkMatch(Position{c.col, c.row}, t.terminal.buffer());
        if (c.link.empty()) {
            EXPECT_EQ(match, std::nullopt);
            continue;
        }
        if (!match) {
            ADD_FAILURE() << "no link";
            continue;
        }
        EXPECT_EQ(match->text, c.link);
        EXPECT_FALSE(match->isExplicit);
        EXPECT_EQ(match->row, c.row);
        EXPECT_EQ(rowRanges(*match), c.rows);
        for (const RowRange& r : match->rowRanges) {
            if (r.row == c.row) {
                EXPECT_EQ(match->range, r.range);
            }
        }
    }
}

TEST(TerminalLinks, DetectedLinks) {
    const DetectedLink cases[] = {
        {"http with a query",
         40,
         "see http://example.com/a?b=1 now",
         10,
         0,
         "http://example.com/a?b=1",
         {"0:4-28"}},
        {"https without the sentence's full stop",
         40,
         "at https://x.org/p.",
         5,
         0,
         "https://x.org/p",
         {"0:3-18"}},
        {"a closing bracket and comma end it",
         40,
         "(https://x.org/p), more",
         3,
         0,
         "https://x.org/p",
         {"0:1-16"}},
        {"a bracketed word inside belongs to it",
         40,
         "https://w.org/wiki/Foo_(bar) x",
         2,
         0,
         "https://w.org/wiki/Foo_(bar)",
         {"0:0-28"}},
        {"square brackets around it", 40, "[http://x.y/z]", 5, 0, "http://x.y/z", {"0:1-13"}},
        {"file", 40, "open file:///tmp/a.txt", 9, 0, "file:///tmp/a.txt", {"0:5-22"}},
        {"mailto", 40, "mail mailto:me@example.com.", 20, 0, "mailto:me@example.com", {"0:5-26"}},
        {"a relative path", 40, "wrote ./build/out.log", 8, 0, "./build/out.log", {"0:6-21"}},
        {"a path with a blank, after the blank",
         40,
         "see /home/me/My Documents/report.txt",
         22,
         0,
         "/home/me/My Documents/report.txt",
         {"0:4-36"}},
        {"a home path", 40, "cat ~/notes.txt", 4, 0, "~/notes.txt", {"0:4-15"}},
        {"not after a dollar sign", 40, "price$/usr/lib/x.so", 8, 0, ""},
        {"whitespace beside a link", 40, "see http://example.com/a now", 3, 0, ""},
        {"wide characters before and after",
         40,
         "\u65e5\u672c http://example.com/x \u8a9e",
         10,
         0,
         "http://example.com/x",
         {"0:5-25"}},
        {"a wide character inside",
         40,
         "\u65e5http://x.org/\u8a9e z",
         16,
         0,
         "http://x.org/\u8a9e",
         {"0:2-17"}},
        {"a character outside the BMP before it",
         40,
         "\U0001F600 http://x.org",
         5,
         0,
         "http://x.org",
         {"0:3-15"}},
        {"wrapped over two rows",
         20,
         "get https://example.com/a/b/c/d/ef ok",
         3,
         1,
         "https://example.com/a/b/c/d/ef",
         {"0:4-20", "1:0-14"}},
        {"wrapped over three rows",
         10,
         "https://example.com/abc/def x",
         5,
         1,
         "https://example.com/abc/def",
         {"0:0-10", "1:0-10", "2:0-7"}},
        {"continued at the right edge without a wrap",
         20,
         "see https://example.\r\ncom/path ok",
         2,
         1,
         "https://example.com/path",
         {"0:4-20", "1:0-8"}},
        {"an upper row that ends early is not continued", 40, "see https://example.\r\ncom/path ok",
         2, 1, ""},
        // One column between the margins: the wide character wraps into the last column,
        // which has no room for its right half.
        {"a wide character without its right half",
         8,
         "\x1b[?69h\x1b[8s/usr/ab\xe4\xb8\xad",
         7,
         1,
         "/usr/ab\xe4\xb8\xad",
         {"0:0-7", "1:7-8"}},
        {"an indented continuation joins without the indentation",
         20,
         "ls /usr/share/doc/ab\r\n   cd/readme.txt",
         5,
         1,
         "/usr/share/doc/abcd/readme.txt",
         {"0:3-20", "1:3-16"}},
    };
    expectDetectedLinks(cases);
}

// Where the terminal wraps a line right after a link's last character, the blank that follows it
// starts the next row: that row is marked wrapped, and its leading blanks are text that ends the
// link (only the indentation of rows joined for looking continued is layout).
TEST(TerminalLinks, ALinkEndingAWrappedRowEndsWhereItIsPrinted) {
    const DetectedLink cases[] = {
        {"a URL followed by a word",
         20,
         "see https://ex.com/a next word\r\n",
         8,
         0,
         "https://ex.com/a",
         {"0:4-20"}},
        {"the word after it is no link", 20, "see https://ex.com/a next word\r\n", 2, 1, ""},
        {"a signed URL over two rows followed by a word",
         20,
         "see https://ex.com/s?sig=a1b2&e=66938c0f bdc\r\n",
         5,
         1,
         "https://ex.com/s?sig=a1b2&e=66938c0f",
         {"0:4-20", "1:0-20"}},
        {"a URL followed by a row of blanks",
         20,
         "see https://ex.com/a" + std::string(20, ' ') + "more\r\n",
         8,
         0,
         "https://ex.com/a",
         {"0:4-20"}},
        {"a URL followed by another URL",
         20,
         "see https://ex.com/a https://b.org/x y\r\n",
         8,
         0,
         "https://ex.com/a",
         {"0:4-20"}},
        {"the other URL",
         20,
         "see https://ex.com/a https://b.org/x y\r\n",
         5,
         1,
         "https://b.org/x",
         {"1:1-16"}},
        // Left and right margins: the wrap passes over the cells left of the margin.
        {"a URL at the right margin followed by a word",
         20,
         "\x1b[?69h\x1b[4;20s\x1b[1;4Hhttps://ex.com/ab next\r\n",
         5,
         0,
         "https://ex.com/ab",
         {"0:3-20"}},
        {"a path followed by a word",
         20,
         "ls ./build/out/a.log then\r\n",
         6,
         0,
         "./build/out/a.log",
         {"0:3-20"}},
        {"a path wrapped at the blank inside it",
         15,
         "see /home/me/My Documents/report.txt\r\n",
         6,
         0,
         "/home/me/My Documents/report.txt",
         {"0:4-15", "1:0-15", "2:0-6"}},
    };
    expectDetectedLinks(cases);
}

// Rows that only look continued at the right edge may be lines that touch by chance: a link
// across them stands only where the host says that its text opens something; otherwise the
// cell's row holds the link on its own. A link over wrapped rows, or within one row, is not
// asked about.
TEST(TerminalLinks, ALinkAcrossRowsThatOnlyLookContinuedStandsOnlyWhereItOpens) {
    struct Case {
        const char* name;
        int cols;
        std::string text;
        Position cell;
        bool opens;
        std::string link;
        std::vector<std::string> rows;
        std::vector<std::string> asked;
    };
    const std::string broken = "see https://example.\r\ncom/path ok";
    const std::string joined = "https://example.com/path";
    const std::string glued = std::string(30, 'x') + "\r\n./a/notes.txt:1:z";
    const Case cases[] = {
        {"opens, from the lower row",
         20,
         broken,
         {2, 1},
         true,
         joined,
         {"0:4-20", "1:0-8"},
         {joined}},
        {"opens, from the upper row",
         20,
         broken,
         {6, 0},
         true,
         joined,
         {"0:4-20", "1:0-8"},
         {joined}},
        {"opens nothing, the lower row alone", 20, broken, {2, 1}, false, "", {}, {joined}},
        {"opens nothing, the upper row alone",
         20,
         broken,
         {6, 0},
         false,
         "https://example",
         {"0:4-19"},
         {joined}},
        {"a path glued to a long row",
         30,
         glued,
         {2, 1},
         false,
         "./a/notes.txt:1:z",
         {"1:0-17"},
         {std::string(30, 'x') + "./a/notes.txt:1:z"}},
        {"wrapped rows",
         20,
         "get https://example.com/a/b/c/d/ef ok",
         {3, 1},
         false,
         "https://example.com/a/b/c/d/ef",
         {"0:4-20", "1:0-14"},
         {}},
        {"a link within one of the rows",
         20,
         "https://ex.org/a ok\r\nwww/b.c",
         {2, 0},
         false,
         "https://ex.org/a",
         {"0:0-16"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = c.cols, .rows = 5});
        t.feed(c.text);
        std::vector<std::string> asked;
        const auto opens = [&](const LinkMatch& link) {
            asked.push_back(link.text);
            return Terminal::LinkOpening{false,
                                         c.opens ? std::optional(link.text.size()) : std::nullopt};
        };
        const std::optional<LinkMatch> match =
            t.terminal.implicitLinkMatch(c.cell, t.terminal.buffer(), opens);
        EXPECT_EQ(asked, c.asked);
        if (c.link.empty()) {
            EXPECT_EQ(match, std::nullopt);
            continue;
        }
        ASSERT_TRUE(match);
        EXPECT_EQ(match->text, c.link);
        EXPECT_EQ(rowRanges(*match), c.rows);
        // Without a host to ask, the join stands.
        EXPECT_EQ(
            t.terminal.implicitLinkMatch(c.cell, t.terminal.buffer()).value_or(LinkMatch()).text,
            c.opens || c.asked.empty() ? c.link : c.asked.front());
    }
}

// A row that only ends near the right edge is not broken there: the next row is a line of its
// own, unless it holds nothing but the link's tail (a URL too long for the rest of the row, put
// on the next one) or the upper row's text reaches the last column (a program that breaks links
// at the edge). Nothing here is marked wrapped.
TEST(TerminalLinks, ALinkEndingNearTheEdgeContinuesOnlyWhereTheProgramBrokeIt) {
    const std::string grep = "grep: see https://example.com/docs\r\n"
                             "sub/deep/notes.txt:1:zq7 next after url";
    const std::string readme = "see https://example.com/docs/v2/options\r\n"
                               "Next paragraph starts here.";
    const std::string log = "12:00 fetched https://example.com/x/y\r\n"
                            "2026-12-16T10:00:01Z info next";
    const std::string atEdge = "see https://example.com/pppppppppppppppp\r\n"
                               "q/rest.html for details";
    const std::string tailBelow = "see https://example.com/docs/abcdef\r\n"
                                  "    ghi/rest.html";
    const std::string broken = "https://example.com/ppppppppppppppppq/rest.html";
    const std::string tail = "https://example.com/docs/abcdefghi/rest.html";
    const DetectedLink cases[] = {
        {"a URL ending a grep line", 40, grep, 15, 0, "https://example.com/docs", {"0:10-34"}},
        {"the grep line after it",
         40,
         grep,
         3,
         1,
         "sub/deep/notes.txt:1:zq7",
         {"1:0-24"}},
        {"a URL ending a paragraph's line",
         40,
         readme,
         10,
         0,
         "https://example.com/docs/v2/options",
         {"0:4-39"}},
        {"the next paragraph's first word", 40, readme, 1, 1, ""},
        {"a URL ending a log line", 40, log, 20, 0, "https://example.com/x/y", {"0:14-37"}},
        {"the next log line's timestamp", 40, log, 3, 1, ""},
        {"broken at the edge, its first row", 40, atEdge, 10, 0, broken, {"0:4-40", "1:0-11"}},
        {"broken at the edge, its second row", 40, atEdge, 3, 1, broken, {"0:4-40", "1:0-11"}},
        {"the words after the broken URL", 40, atEdge, 14, 1, ""},
        {"a tail on a row of its own, the first row", 40, tailBelow, 10, 0, tail,
         {"0:4-35", "1:4-17"}},
        {"a tail on a row of its own, the second row", 40, tailBelow, 6, 1, tail,
         {"0:4-35", "1:4-17"}},
    };
    expectDetectedLinks(cases);
}

// The text padded on the left so that its last character is in column `lastCol`, and a line end.
std::string endingAt(std::string_view text, int lastCol) {
    return std::string(size_t(lastCol + 1) - text.size(), ' ') + std::string(text) + "\r\n";
}

// A line that starts in its first column is a line of its own, whatever its characters: the
// shell's prompt below a URL that a command printed last, a log line, a grep result. So is a
// prompt that shell integration marks, and a row that starts with a URL of its own. Where the
// program broke the link (at the last column, or its tail alone on an indented row) it joins.
TEST(TerminalLinks, ALineBelowALinkStartsALineOfItsOwn) {
    const std::string url = "https://api.example.com/v1/items?page=5&per=50";
    // The URL in columns 30-75 of 80.
    const std::string printed = endingAt("12:00:00 done, see " + url, 75);
    const std::vector<std::string> onUrl = {"0:30-76"};
    const std::string prompt = "user@host:~/dir$ ";
    const std::string marked = "\x1b]133;A\x07" + prompt + "\x1b]133;B\x07";
    // A prompt that starts with a blank (the mark moves a prompt to a row's first column).
    const std::string indentedMarked = "\x1b]133;A\x07 " + prompt + "\x1b]133;B\x07";
    const std::string grep = "src/net.c:12:return;";
    // A URL in columns 45-79.
    const std::string edgeUrl = "https://example.com/ppppppppppppppp";
    const std::string atEdge = endingAt("see " + edgeUrl, 79);
    const std::string first = "https://a.example.com/first/list/entry/aaaa";
    const std::string second = "https://b.example.com/second";
    const std::string twoUrls = endingAt("  " + first, 74) + "  " + second;
    const std::string cellA = "https://a.example.com/one/two/three/four/five/aaaa";
    const std::string cellB = "https://b.example.com/one/two/three/four/five/bbbb";
    const std::string table = "| " + cellA + " |\r\n| " + cellB + " |";
    const std::string inCell = ":2-" + std::to_string(2 + cellA.size());
    const DetectedLink cases[] = {
        {"a URL above the prompt", 80, printed + prompt, 40, 0, url, onUrl},
        {"the prompt", 80, printed + prompt, 2, 1, ""},
        {"a URL above a marked prompt", 80, printed + marked, 40, 0, url, onUrl},
        {"the marked prompt", 80, printed + marked, 2, 1, ""},
        {"a URL above an indented marked prompt", 80, printed + indentedMarked, 40, 0, url, onUrl},
        {"a URL at the last column above a marked prompt",
         80,
         atEdge + marked,
         50,
         0,
         edgeUrl,
         {"0:45-80"}},
        {"a URL above a log line", 80, printed + "2026-12-16T10:00:01.512Z;GET;/v1/items;200", 40,
         0, url, onUrl},
        {"a URL above a grep result", 80, printed + grep, 40, 0, url, onUrl},
        {"the grep result", 80, printed + grep, 2, 1, grep, {"1:0-20"}},
        {"broken at the last column, prose below, above",
         80,
         atEdge + "q/rest.html for details",
         50,
         0,
         edgeUrl + "q/rest.html",
         {"0:45-80", "1:0-11"}},
        {"broken at the last column, prose below, below",
         80,
         atEdge + "q/rest.html for details",
         3,
         1,
         edgeUrl + "q/rest.html",
         {"0:45-80", "1:0-11"}},
        {"its tail alone, indented, above",
         80,
         printed + "    ghi/rest.html",
         40,
         0,
         url + "ghi/rest.html",
         {"0:30-76", "1:4-17"}},
        {"its tail alone, indented, below",
         80,
         printed + "    ghi/rest.html",
         6,
         1,
         url + "ghi/rest.html",
         {"0:30-76", "1:4-17"}},
        {"two indented URLs, the first", 80, twoUrls, 40, 0, first, {"0:32-75"}},
        {"two indented URLs, the second", 80, twoUrls, 10, 1, second, {"1:2-30"}},
        {"a URL in a table's cell", 80, table, 30, 0, cellA, {"0" + inCell}},
        {"the URL in the same cell below", 80, table, 30, 1, cellB, {"1" + inCell}},
    };
    expectDetectedLinks(cases);
}

// Rows drawn as a terminal multiplexer draws a vertical split: each pane's row written after a
// cursor move, a divider in one column of every row, nothing marked wrapped. A line the program in
// a pane printed wraps at the pane's edge, and continues in the same pane on the next row.
TEST(TerminalLinks, PanesBetweenDividersJoinRowsOnTheirOwn) {
    // Columns 0-38 and 40-79 of an 80-column screen, the divider in column 39.
    const auto panes = [](const std::vector<std::pair<std::string, std::string>>& rows) {
        std::string out;
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::string at = "\x1b[" + std::to_string(r + 1);
            out += at + ";1H" + rows[r].first + at + ";40H\u2502" + rows[r].second;
        }
        return out;
    };
    // Its tail wraps onto the next row: the URL ends the right pane's row in column 79.
    const std::string right = "https://r.example.com/abcdefghij";
    // Its tail wraps at column 38, before the divider.
    const std::string left = "see https://l.example.com/abcdefghijklmn";
    const std::string split = panes({
        {"$ make", std::string(39 - right.size(), '0') + " " + right},
        {"sub/bad.c:2: text", "klmnopq1"},
        {left.substr(0, 39), "$ "},
        {"   " + left.substr(39) + "/tail.html", ""},
    });
    const std::string rightWhole = right + "klmnopq1";
    const std::string leftWhole = left.substr(4) + "/tail.html";

    // A box as full-screen programs draw it, its borders in columns 0 and 50, padded by a blank
    // inside them; a URL's tail on the next row, indented.
    const auto boxRow = [](const std::string& inside) {
        return "\u2502" + inside + std::string(49 - inside.size(), ' ') + "\u2502\r\n";
    };
    const std::string boxUrl = "https://box.example.com/auth/callback/code";
    const std::string box = "\u256d" + std::string(49, '-') + "\u256e\r\n" +
                            boxRow(" see " + boxUrl) + boxRow("   xyz/done") + "\u2570" +
                            std::string(49, '-') + "\u256f";
    const std::string lone =
        endingAt("a | see https://example.com/docs/abcdef", 70) + "    ghi/rest.html";
    const DetectedLink cases[] = {
        {"a right pane's URL wrapped at the last column",
         80,
         split,
         60,
         0,
         rightWhole,
         {"0:48-80", "1:40-48"}},
        {"its tail", 80, split, 42, 1, rightWhole, {"0:48-80", "1:40-48"}},
        {"the left pane's path beside the tail", 80, split, 3, 1, "sub/bad.c:2", {"1:0-11"}},
        {"a left pane's URL wrapped before the divider",
         80,
         split,
         10,
         2,
         leftWhole,
         {"2:4-39", "3:3-14"}},
        {"its tail", 80, split, 5, 3, leftWhole, {"2:4-39", "3:3-14"}},
        {"a URL in a box", 80, box, 10, 1, boxUrl + "xyz/done", {"1:6-48", "2:4-12"}},
        {"its tail in the box", 80, box, 5, 2, boxUrl + "xyz/done", {"1:6-48", "2:4-12"}},
        {"a lone bar in one of the rows",
         80,
         lone,
         45,
         0,
         "https://example.com/docs/abcdefghi/rest.html",
         {"0:40-71", "1:4-17"}},
    };
    expectDetectedLinks(cases);
}

// A long URL a program broke short of the edge, over many rows, its continuation rows indented:
// every row of it opens all of it, however far its scheme is from a break; the prose after it is
// a line of its own.
TEST(TerminalLinks, AUrlBrokenOverManyRowsJoinsWhole) {
    const auto urlOf = [](std::string start, size_t length) {
        for (int k = 0; start.size() < length; ++k) {
            start += (k % 7 == 0 ? "&v" : "%2F") + std::to_string(k % 10) + "x";
        }
        start.resize(length);
        return start;
    };
    const struct {
        const char* name;
        std::string url;
    } urls[] = {
        {"a repository's tree, 218 characters",
         [] {
             std::string url = "https://github.com/team/proj/tree/main";
             for (int k = 0; url.size() < 218; ++k) {
                 url += "/src" + std::string(k < 10 ? "0" : "") + std::to_string(k);
             }
             url.resize(218);
             return url;
         }()},
        {"a sign-in URL, 338 characters",
         urlOf("https://auth.example.com/oauth/authorize?client_id=cli&redirect_uri=", 338)},
        {"a signed URL, 1,000 characters", urlOf("https://cdn.example.com/get?sig=", 1000)},
    };
    for (const int cols : {148, 94}) {
        for (const auto& c : urls) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cols) + " columns");
            // Broken 16 columns short of the edge, each row indented by two.
            const size_t piece = size_t(cols) - 16;
            std::string text;
            std::vector<std::string> rows;
            int row = 0;
            for (size_t at = 0; at < c.url.size(); at += piece, ++row) {
                const size_t length = std::min(piece, c.url.size() - at);
                text += "  " + c.url.substr(at, length) + "\r\n";
                rows.push_back(std::to_string(row) + ":2-" + std::to_string(2 + length));
            }
            text += "  then run ./setup.sh";
            TerminalFixture t({.cols = cols, .rows = 20});
            t.feed(text);
            for (int r = 0; r < row; ++r) {
                SCOPED_TRACE(r);
                const std::optional<LinkMatch> match =
                    t.terminal.implicitLinkMatch({5, r}, t.terminal.buffer());
                EXPECT_EQ(match.value_or(LinkMatch()).text, c.url);
                EXPECT_EQ(match ? rowRanges(*match) : std::vector<std::string>(), rows);
            }
            EXPECT_EQ(t.terminal.implicitLinkMatch({13, row}, t.terminal.buffer())
                          .value_or(LinkMatch())
                          .text,
                      "./setup.sh");
        }
    }
}

// Cells the alternate screen keeps beyond its width after narrowing are not on the screen: a path
// that ends a row's shown text is not followed by the blanks up to them (which the pattern would
// take, as blanks that run to the end of the text).
TEST(TerminalLinks, ALinkEndsWithTheTextTheScreenShows) {
    TerminalFixture t({.cols = 30, .rows = 3});
    t.feed("\x1b[?1049h\x1b[Hsee /tmp/x.log\x1b[1;25Hkept");
    t.terminal.resize(20, 3);
    const std::optional<LinkMatch> match =
        t.terminal.implicitLinkMatch({6, 0}, t.terminal.buffer());
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text, "/tmp/x.log");
    EXPECT_THAT(rowRanges(*match), ::testing::ElementsAre("0:4-14"));
}

// `count` bytes of filler text made of `piece` repeated.
std::string filler(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(count + piece.size());
    while (out.size() < count) {
        out += piece;
    }
    out.resize(count);
    return out;
}

// A URL at the end of a logical line of hundreds of kilobytes, with the pointer on it: the lookup
// reads the rows around the pointer, so what came before (what it is, how much) changes neither
// what it finds nor what it costs. Reading the whole line, a lookup ran out of time before it
// reached the end and found nothing.
TEST(TerminalLinks, AUrlAtTheEndOfALongLineIsFound) {
    const std::string url = "https://example.org/end?page=2";
    const struct {
        const char* name;
        std::string_view piece;
    } fillers[] = {
        {"words", "lorem ipsum dolor sit amet "},
        {"one letter", "x"},
        {"base64", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo+/"},
        {"a minified listing", "{\"name\":\"a.txt\",\"url\":\"https://example.net/a.txt\"},"},
    };
    for (const auto& filling : fillers) {
        for (const size_t size : {(size_t(100) << 10) + 7, (size_t(2) << 20) + 7}) {
            SCOPED_TRACE(std::string(filling.name) + ", " + std::to_string(size) + " bytes");
            TerminalFixture t({.cols = 80, .rows = 24, .scrollback = 30000});
            t.feed(filler(filling.piece, size) + " " + url);
            Buffer& buffer = t.terminal.buffer();
            const int last = buffer.yBase() + buffer.y();
            ASSERT_TRUE(buffer.lines()[last].isWrapped()) << "one logical line";
            const std::optional<LinkMatch> match =
                t.terminal.implicitLinkMatch(Position{buffer.x() - 2, last}, buffer);
            if (!match) {
                ADD_FAILURE() << "no link";
                continue;
            }
            EXPECT_EQ(match->text, url);
            EXPECT_EQ(t.terminal.link(LinkLookupLocation::screen({buffer.x() - 2, buffer.y()}),
                                      LinkLookupMode::explicitAndImplicit),
                      url);
        }
    }
}

// The rows a lookup reads end a margin above and below the rows a screen shows. A URL that
// reaches into the margin is found whole; one that runs on past the window's edge is no link,
// never the part the window holds (which could read as another link: the edge looks like the
// start or the end of the text to the pattern, where the line goes on).
TEST(TerminalLinks, AtTheEdgesOfTheRowsALookupReadsALinkIsWholeOrNone) {
    constexpr int cols = 80;
    constexpr int rows = 24;
    const int margin = Terminal::implicitLinkMargin;
    const std::string words = "lorem ipsum dolor sit amet ";
    struct Case {
        const char* name;
        std::string url;
        // Where the pointer is: an offset into the URL (negative: from its end), and the screen
        // row it is shown on (the view is scrolled to put it there).
        int pointer;
        int screenRow;
        bool found;
    };
    const std::string longPath = "https://example.org/" + std::string(size_t(margin) + 500, 'a');
    const Case cases[] = {
        {"reaching into the margin above",
         "https://example.org/" + std::string(size_t(margin) - 100, 'p'), -1, 0, true},
        {"reaching into the margin below",
         "https://example.org/" + std::string(size_t(margin) - 100, 'p'), 0, rows - 1, true},
        {"running on past the top", "https://example.org/" + std::string(size_t(margin) + 200, 'q'),
         -1, 0, false},
        // Its part in the window reads as a path of its own from the window's edge on.
        {"running on past the top, its tail a path", longPath + "/tmp/x.txt?u=/etc/passwd.conf", -3,
         0, false},
        {"running on past the bottom", longPath, 0, rows - 1, false},
        {"running on past the bottom from its path", "https://example.org/a/" + longPath.substr(8),
         2, rows - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = cols, .rows = rows, .scrollback = 5000});
        // Enough words before and after that the window lies inside one logical line.
        const std::string before = filler(words, size_t(margin) * 3 + 17);
        t.feed(before + " " + c.url + " " + filler(words, size_t(margin) * 3));
        const int at =
            int(before.size()) + 1 + (c.pointer < 0 ? int(c.url.size()) + c.pointer : c.pointer);
        const Position cell{at % cols, at / cols};
        Buffer& buffer = t.terminal.buffer();
        buffer.setYDisp(int(cell.row) - c.screenRow);
        ASSERT_LE(buffer.yDisp(), buffer.yBase());
        const std::optional<LinkMatch> match = t.terminal.implicitLinkMatch(cell, buffer);
        if (c.found) {
            EXPECT_TRUE(match);
            EXPECT_EQ(match.value_or(LinkMatch()).text, c.url);
        } else {
            EXPECT_FALSE(match) << match->text.size() << " characters from \""
                                << match->text.substr(0, 40) << "\"";
        }
    }
}

// Processor time this thread has used, in milliseconds: what the lookup's time limit counts, so
// that a busy machine which preempts the test does not lengthen it.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Some text makes the pattern scan on from every position where a link could start, so a lookup
// may take long over the rows it reads: here every "a" after a "-" could start a path, and from
// each the pattern reads the rest of the run and back looking for a "/" (without a limit, the
// long run takes seconds). The lookup returns within its time limit, with the link when it found
// it in time (a faster machine or matcher does), else with none, never a part of the run.
TEST(TerminalLinks, ALookupOverAPathologicalLineEndsWithinItsTimeLimit) {
    const std::string url = "http://example.com/x";
    // Room for the work around the search and for the matcher's checks of the limit, which come
    // only now and then; a lookup that ignored the limit takes over ten times this here.
    const double allowedMs = 10.0 * Terminal::implicitLinkTimeLimitMs;
    // A line that starts within the rows a lookup reads: no place in it separates links. The
    // terminal wraps it, or the program breaks it at the edge (rows that look continued are
    // joined by testing the text at their seams).
    for (const size_t run : {size_t(20), size_t(27990)}) {
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(std::to_string(run) + (broken ? ", broken at the edge" : ", wrapped"));
            TerminalFixture t({.cols = 400, .rows = 80, .scrollback = 100});
            std::string text = filler("a-", run) + url;
            for (size_t at = text.size() / 400 * 400; broken && at > 0; at -= 400) {
                text.insert(at, "\r\n");
            }
            t.feed(text);
            Buffer& buffer = t.terminal.buffer();
            const int last = buffer.yBase() + buffer.y();
            const Position onUrl{buffer.x() - 3, last};
            const double start = threadMilliseconds();
            const std::optional<LinkMatch> match = t.terminal.implicitLinkMatch(onUrl, buffer);
            EXPECT_LT(threadMilliseconds() - start, allowedMs);
            if (run == 20) {
                ASSERT_TRUE(match) << "the control: a short run leaves the link to be found";
            }
            if (match) {
                EXPECT_EQ(match->text, url);
            }
        }
    }
}

} // namespace
} // namespace veldatron
