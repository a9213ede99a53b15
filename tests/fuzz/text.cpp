// Reads a screen that the input wrote back as text, selections and search results, and checks
// that what comes back stays inside the screen and agrees with itself.
//
// The first byte picks the screen size, the second the length of a search term taken from the
// bytes that follow it; the rest is program output, fed with a selection already active so that
// scrolls move or drop it. With the first byte's top bit the screen narrows halfway through the
// output (by 1 to 4 columns, from the second byte's upper bits). Then: double clicks on every cell
// of the screen, select-all and the selected text in both orders, every match of the term as
// plain text, as a regular expression and as whole words, next and previous from each, and the
// screens as bytes in a few encodings. Last, everything read again once the cells the screens do
// not show (kept beyond the width when the alternate screen narrowed, a wide character whose right
// half the width cuts off) are erased: nothing read changes.

#include "../veldatron/TerminalFixture.h"
#include "SearchService.h"
#include "SelectionService.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace veldatron;
using namespace veldatron::testing;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "text invariant broken: %s\n", what);
        std::abort();
    }
}

void checkResult(Terminal& terminal, const SearchResult& result) {
    check(result.row >= 0 && result.row < terminal.buffer().lines().count(), "match row");
    check(result.col >= 0 && result.col < terminal.cols(), "match column");
    check(result.size >= 1, "match size");
}

void search(Terminal& terminal, const std::string& term, const SearchOptions& options) {
    SearchService service(terminal);
    const std::vector<SearchResult> all = service.findAll(term, options, 64);
    for (size_t i = 0; i < all.size(); ++i) {
        checkResult(terminal, all[i]);
        if (i > 0) {
            check(Position{all[i - 1].col, all[i - 1].row} < Position{all[i].col, all[i].row},
                  "matches in reading order");
        }
    }
    const std::optional<SearchResult> first = service.findNext(term, options);
    check(first.has_value() == !all.empty(), "findNext finds what findAll finds");
    check(!first || (first->col == all[0].col && first->row == all[0].row),
          "findNext from nothing is the first match");
    for (int i = 0; i < 4; ++i) {
        const auto next =
            i % 2 ? service.findPrevious(term, options) : service.findNext(term, options);
        check(next.has_value() == !all.empty(), "a match is found again");
        if (next) {
            checkResult(terminal, *next);
        }
    }
}

// What the reads give: select-all, a double click on every cell, every match of the term and the
// screens as bytes.
std::string everythingRead(Terminal& terminal, const std::string& term) {
    std::string out;
    const auto position = [&](const Position& p) {
        out += std::to_string(p.col) + "," + std::to_string(p.row) + " ";
    };
    auto selection = SelectionService::create(terminal);
    selection->selectAll();
    out += selection->getSelectedText() + "|";
    Buffer& buffer = terminal.buffer();
    for (int64_t row = 0; row < buffer.lines().count(); ++row) {
        for (int64_t col = 0; col <= terminal.cols(); ++col) {
            selection->selectWordOrExpression({col, row}, buffer);
            position(selection->start());
            position(selection->end());
        }
    }
    if (!term.empty()) {
        for (const SearchOptions& options : {SearchOptions{}, SearchOptions{.regex = true}}) {
            SearchService service(terminal);
            for (const SearchResult& result : service.findAll(term, options, 64)) {
                position({result.col, result.row});
                out += std::to_string(result.size) + " ";
            }
        }
    }
    for (Terminal::BufferKind kind : {Terminal::BufferKind::normal, Terminal::BufferKind::alt}) {
        const std::vector<uint8_t> data = terminal.getBufferAsData(kind, StringEncoding::utf8);
        out += "|" + std::string(data.begin(), data.end());
    }
    return out;
}

// Erases the cells of the screen's rows that a screen as wide as the terminal does not show.
void eraseUnshownCells(Buffer& buffer, int cols) {
    for (int row = 0; row < buffer.lines().count(); ++row) {
        BufferLine& line = buffer.lines()[row];
        const int shown = line.shownCount(cols);
        line.replaceCells(shown, line.count(), CharData::Null);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t selector = data[0];
    const size_t termLength = std::min<size_t>(data[1] % 8, size - 2);
    const std::string term(reinterpret_cast<const char*>(data + 2), termLength);
    const std::string_view output(reinterpret_cast<const char*>(data + 2 + termLength),
                                  size - 2 - termLength);

    TerminalFixture t({.cols = 4 + selector % 11,
                       .rows = 2 + selector % 4,
                       .scrollback = selector & 0x40 ? 0 : 6});
    Terminal& terminal = t.terminal;
    auto selection = SelectionService::create(terminal);
    selection->setSelection({selector % 5, 1}, {selector % 3, selector % 7});
    if (selector & 0x80) {
        const size_t half = output.size() / 2;
        t.feed(output.substr(0, half));
        terminal.resize(std::max(terminal.cols() - 1 - (data[1] >> 3) % 4, 2), terminal.rows());
        t.feed(output.substr(half));
    } else {
        t.feed(output);
    }

    Buffer& buffer = terminal.buffer();
    const int64_t lines = buffer.lines().count();
    if (selection->active()) {
        check(std::min(selection->start().row, selection->end().row) >= 0 &&
                  std::max(selection->start().row, selection->end().row) < lines,
              "a selection that scrolled stays in the ring");
    }
    for (int64_t row = 0; row < lines; ++row) {
        for (int64_t col = 0; col <= terminal.cols(); ++col) {
            selection->selectWordOrExpression({col, row}, buffer);
            check(selection->start() <= selection->end(), "a double click selects forwards");
            (void)selection->getSelectedText();
            selection->dragExtend(Position{terminal.cols() - col, lines - 1 - row});
            selection->shiftExtend(Position{col - 1, row});
            check(terminal.getText(selection->start(), selection->end()) ==
                      terminal.getText(selection->end(), selection->start()),
                  "text in either order");
        }
    }
    selection->selectAll();
    check(selection->getSelectedText() == terminal.getText({0, 0}, {terminal.cols(), lines - 1}),
          "select-all reads every line");

    if (!term.empty()) {
        search(terminal, term, {});
        search(terminal, term, {.caseSensitive = true, .wholeWord = true});
        search(terminal, term, {.regex = true});
    }
    for (StringEncoding encoding :
         {StringEncoding::utf8, StringEncoding::ascii, StringEncoding::utf16LittleEndian}) {
        (void)terminal.getBufferAsData(Terminal::BufferKind::normal, encoding);
        (void)terminal.getBufferAsData(Terminal::BufferKind::alt, encoding);
    }

    const std::string read = everythingRead(terminal, term);
    eraseUnshownCells(terminal.normalBuffer(), terminal.cols());
    eraseUnshownCells(terminal.altBuffer(), terminal.cols());
    check(everythingRead(terminal, term) == read, "cells the screen does not show are not read");
    return 0;
}
