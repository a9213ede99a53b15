#include "Terminal.h"

#include "ImplicitLinkSearch.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace veldatron {

namespace {

// The characters a link can end a row with, or start the next one with, when it runs over the
// right edge without a wrap flag.
constexpr bool isContinuationCharacter(char32_t c) {
    constexpr std::string_view set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789-._~:/?#[]@!$&*+,;=%()";
    return c < 0x80 && set.find(char(c)) != std::string_view::npos;
}

// The characters that draw the vertical lines between panes and around boxes: tmux's and screen's
// splits, vim's vertical split, the borders of boxes that full-screen programs draw, tables.
constexpr bool isDivider(int32_t code) {
    switch (code) {
    case U'|':
    case U'\u2502': // │
    case U'\u2503': // ┃
    case U'\u2551': // ║
    case U'\u254E': // ╎
    case U'\u254F': // ╏
    case U'\u2506': // ┆
    case U'\u2507': // ┇
    case U'\u250A': // ┊
    case U'\u250B': // ┋
        return true;
    default:
        return false;
    }
}

bool isWhitespace(std::u32string_view character) {
    return !character.empty() && u_isUWhiteSpace(UChar32(character.front()));
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

void appendUtf16(std::u16string& out, std::u32string_view text) {
    for (const char32_t c : text) {
        appendUtf16(out, c);
    }
}

// A match right after a "$" is a shell variable's expansion, not a link ("$HOME/x" is taken
// whole by the path rule, which sees the "$").
bool followsDollar(std::u16string_view text, int start) {
    return start > 0 && text[size_t(start) - 1] == u'$';
}

// How far back from a seam the text of a line broken over rows is read: more than the longest URLs
// in use, and sixteen rows of the pane.
constexpr size_t seamReachCharacters = 2048;
constexpr int seamReachRows = 16;

// The first and last cells of a row that are not whitespace (within its text and the screen).
struct RowEdges {
    int firstCol;
    std::u32string firstCharacter;
    int lastCol;
    std::u32string lastCharacter;
};

// Rows top..bottom of a screen's lines.
struct RowSpan {
    int top;
    int bottom;
};

// The rows of a logical line a lookup reads, and whether the line goes on above or below them.
struct LineRows {
    int start;
    int end;
    bool cutBefore = false;
    bool cutAfter = false;
    // The rows were joined because they look continued at the right edge, not by wrap flags.
    bool heuristic = false;
    // The columns of each row the line holds, where they were joined within a pane; whole rows
    // otherwise.
    std::optional<ColumnRange> pane = std::nullopt;
};

// How two rows not marked wrapped may be one line broken by a program: within a pane, the upper
// row's text reaches its last column, or the lower row holds only the tail of a link that the
// upper one ends with (`tailOnly`). What the seam between them must hold is tested apart.
struct SeamShape {
    ColumnRange pane;
    RowEdges top;
    RowEdges bottom;
    bool tailOnly;
};

// The cell looked up (within its row, on the first half of a wide character) and the rows of its
// logical line a lookup may read.
struct LineAround {
    int row;
    int col;
    LineRows rows;
};

// The steps of one implicit lookup over one screen, sharing its time budget.
class ImplicitLinkScanner {
public:
    ImplicitLinkScanner(Terminal& terminal, Buffer& buffer, const LinkBudget& budget)
        : m_terminal(terminal), m_buffer(buffer), m_budget(budget) {}

    std::optional<LineAround> lineAround(const Position& at);
    // The map of rows first..last of the line (first <= the cell's row <= last).
    std::optional<ImplicitLineMap> buildImplicitLineMap(const LineAround& line, int first,
                                                        int last);

private:
    CircularBufferLineList& lines() { return m_buffer.lines(); }
    bool hasRow(int row) { return row >= 0 && row < lines().count(); }
    int usableWidth(const BufferLine& line) const {
        return std::min(line.count(), m_terminal.cols());
    }
    static bool isEmptyWideHalf(const BufferLine& line, int col) {
        return col > 0 && line[col].code() == 0 && line[col - 1].width() == 2;
    }
    // The cell's character; a space for an empty cell.
    std::u32string cellCharacter(const BufferLine& line, int col) const {
        const int32_t code = line[col].code();
        return code == 0 ? std::u32string(U" ") : m_terminal.character(code);
    }
    // The same appended to a text; a lookup appends every cell of the rows it reads.
    void appendCellCharacter(std::u16string& text, const CharData& cell) const {
        const int32_t code = cell.code();
        if (code == 0) {
            text.push_back(u' ');
        } else if (code < CharData::firstInternedCode) {
            const bool scalar = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
            appendUtf16(text, scalar ? char32_t(code) : U' ');
        } else {
            appendUtf16(text, m_terminal.character(code));
        }
    }

    RowSpan lookupWindow(int row);
    template <typename Joins> LineRows extendLine(int row, RowSpan window, Joins joins);
    // The rows around the row that a program broke one line over, within the pane of the
    // column; none where the row stands alone.
    std::optional<LineRows> heuristicImplicitGroup(int row, int col, RowSpan window);
    // How two neighbouring rows could join within the pane around the column, where their
    // shapes allow it.
    std::optional<SeamShape> canJoinImplicitRows(int upper, int lower, int col);
    // The pane of two neighbouring rows around a column: the columns between the nearest ones
    // left and right of it where both rows hold a divider, the rows' edges where none does;
    // none on a divider.
    std::optional<ColumnRange> paneAround(int upper, int lower, int col);
    std::optional<RowEdges> linkRowEdgeInfo(int row, ColumnRange pane);
    // Where a link the pattern finds from `from` on starts that runs across the seam at the end
    // of `text` (the line's text so far) into the lower row's; none where none does. The lower
    // row's text is appended where one does.
    std::optional<size_t> seamContainsImplicitLink(std::u16string& text, size_t from, int lower,
                                                   const SeamShape& shape);
    // Appends the characters of the columns startCol..<endCol of a row.
    void implicitLineSegmentText(std::u16string& text, const BufferLine& line, int startCol,
                                 int endCol) const;

    Terminal& m_terminal;
    Buffer& m_buffer;
    const LinkBudget& m_budget;
};

// The rows a screen shows with the row on it (the viewport when it holds the row, else as few
// rows from it as the view would scroll), and implicitLinkMargin cells' worth of rows above and
// below them. A lookup reads no other row, so its cost is that of the screen, however long the
// logical line is: one of 2 MB without a line end took 0.13 s a lookup, and its end was never
// reached within the time limit.
RowSpan ImplicitLinkScanner::lookupWindow(int row) {
    const int shown = std::max(m_terminal.rows(), 1);
    const int cols = std::max(m_terminal.cols(), 1);
    const int margin = (Terminal::implicitLinkMargin + cols - 1) / cols;
    const int shownTop = std::clamp(m_buffer.yDisp(), row - shown + 1, row);
    const int64_t bottom = int64_t(shownTop) + shown - 1 + margin;
    return RowSpan{std::max(shownTop - margin, 0),
                   int(std::min<int64_t>(bottom, lines().count() - 1))};
}

// From the row, the rows above and below that `joins(upper, lower)` joins to it, within the
// window.
template <typename Joins>
LineRows ImplicitLinkScanner::extendLine(int row, RowSpan window, Joins joins) {
    LineRows line{row, row};
    while (line.start > window.top && joins(line.start - 1, line.start)) {
        --line.start;
    }
    while (line.end < window.bottom && joins(line.end, line.end + 1)) {
        ++line.end;
    }
    line.cutBefore =
        line.start == window.top && line.start > 0 && joins(line.start - 1, line.start);
    line.cutAfter = line.end == window.bottom && line.end + 1 < lines().count() &&
                    joins(line.end, line.end + 1);
    return line;
}

std::optional<LineAround> ImplicitLinkScanner::lineAround(const Position& at) {
    if (at.row < 0 || at.row >= lines().count()) {
        return std::nullopt;
    }
    const int row = int(at.row);
    const int usable = usableWidth(lines()[row]);
    if (usable < 1) {
        return std::nullopt;
    }
    int col = int(std::clamp<int64_t>(at.col, 0, usable - 1));
    if (isEmptyWideHalf(lines()[row], col)) {
        --col;
    }
    const RowSpan window = lookupWindow(row);
    LineRows rows =
        extendLine(row, window, [&](int, int lower) { return lines()[lower].isWrapped(); });
    if (rows.start == row && rows.end == row) {
        if (std::optional<LineRows> group = heuristicImplicitGroup(row, col, window)) {
            rows = *group;
        }
    }
    return LineAround{row, col, rows};
}

std::optional<ImplicitLineMap> ImplicitLinkScanner::buildImplicitLineMap(const LineAround& around,
                                                                         int first, int last) {
    const LineRows& rows = around.rows;
    const int row = around.row;
    const int col = around.col;
    ImplicitLineMap map;
    map.row = row;
    map.col = col;
    const size_t cellsRead = size_t(last - first + 1) * size_t(m_terminal.cols());
    map.text.reserve(cellsRead);
    map.cells.reserve(cellsRead);
    map.cutBefore = first > rows.start || rows.cutBefore;
    map.cutAfter = last < rows.end || rows.cutAfter;
    bool covered = false;
    for (int k = first; k <= last; ++k) {
        const BufferLine& line = lines()[k];
        const int usableCols = usableWidth(line);
        int contentEnd =
            line.getTrimmedLength(rows.pane ? std::min(rows.pane->end, usableCols) : usableCols);
        int from = rows.pane ? rows.pane->start : 0;
        // Blanks that pad a row up to its pane's edge (a box's border, a table's) are layout
        // where the row joined below continues its link.
        if (rows.heuristic && k < rows.end) {
            while (contentEnd > from && !isEmptyWideHalf(line, contentEnd - 1) &&
                   isWhitespace(cellCharacter(line, contentEnd - 1))) {
                --contentEnd;
            }
        }
        if (contentEnd <= from) {
            continue;
        }
        // The indentation of a row joined for looking continued is layout, not text: a path
        // split over two rows with indentation joins without a gap. A wrapped row's blanks are
        // text, the terminal broke the line right before them: they end a link that reached the
        // right edge. Only the empty cells a wrap passed over (left of a margin) are not. (Every
        // row after a line's first continues the row above it, the window's first too when the
        // line goes on above the window.)
        if (k > rows.start || rows.cutBefore) {
            const bool wrapped = line.isWrapped();
            while (from < contentEnd && (line[from].code() == 0 ||
                                         (!wrapped && isWhitespace(cellCharacter(line, from))))) {
                ++from;
            }
            if (from >= contentEnd) {
                continue;
            }
        }
        if (k == row && col >= from && col < contentEnd) {
            covered = true;
        }
        int previousWidth = from > 0 ? line[from - 1].width() : 1;
        for (int c = from; c < contentEnd; ++c) {
            const CharData& cell = line[c];
            const int width = cell.width();
            const int32_t code = cell.code();
            // The empty right half of a wide character adds nothing.
            const bool emptyHalf = code == 0 && previousWidth == 2;
            previousWidth = width;
            if (emptyHalf) {
                continue;
            }
            // A wide character that margins left in the last column has no right half there.
            const ImplicitCellRef ref{k, c, std::clamp(width, 1, usableCols - c)};
            // One unit for a character of the basic plane (an empty cell is a space), by far the
            // commonest: a lookup appends every cell of the rows it reads.
            if (code < 0xD800 || (code > 0xDFFF && code < 0x10000)) {
                map.text.push_back(code == 0 ? u' ' : char16_t(code));
                map.cells.push_back(ref);
                continue;
            }
            const size_t units = map.text.size();
            appendCellCharacter(map.text, cell);
            for (size_t unit = units; unit < map.text.size(); ++unit) {
                map.cells.push_back(ref);
            }
        }
    }
    if (map.text.empty() || !covered) {
        return std::nullopt;
    }
    return map;
}

// Whether a program broke a line at a seam is told from the top down: the seam is tested with the
// link's text from where it starts, in the rows already joined above, so that a URL broken over
// any number of rows joins whole. (A window of text on each side of each seam missed the long
// ones: rows in the middle of a sign-in URL hold neither its scheme nor a dot near their breaks.)
// The walk starts at the highest row the rows' shapes could join to this one, within the reach
// of a seam's look back, and below any row that holds a place no link runs across: a link that
// runs on from that row starts after it, whatever lies above. Rows that only look continued (a
// wall of text up to the edge) cost a seam's test each.
std::optional<LineRows> ImplicitLinkScanner::heuristicImplicitGroup(int row, int col,
                                                                    RowSpan window) {
    const int reachRows =
        std::max(seamReachRows, int(seamReachCharacters) / std::max(m_terminal.cols(), 1) + 1);
    const int highest = std::max(window.top, row - reachRows);
    int top = row;
    while (top > highest) {
        const std::optional<SeamShape> shape = canJoinImplicitRows(top - 1, top, col);
        if (!shape) {
            break;
        }
        --top;
        std::u16string upperText;
        implicitLineSegmentText(upperText, lines()[top], shape->top.firstCol,
                                shape->top.lastCol + 1);
        if (searchStart(upperText, upperText.size() - 1, false).value_or(0) > 0) {
            break;
        }
    }
    LineRows group{top, top};
    // The text of the group's rows, as the line map reads them up to the last seam, and where in
    // it the link that ran across the last seam starts.
    std::u16string text;
    size_t linkStart = 0;
    for (int upper = top; upper <= window.bottom && upper + 1 < lines().count(); ++upper) {
        const int lower = upper + 1;
        std::optional<SeamShape> shape = canJoinImplicitRows(upper, lower, col);
        // A line broken within a pane stays in it: it never runs across a divider.
        if (shape && group.pane && shape->pane != *group.pane) {
            shape.reset();
        }
        if (shape && !group.pane) {
            text.clear();
            implicitLineSegmentText(text, lines()[upper], shape->pane.start,
                                    shape->top.lastCol + 1);
            // The upper row's link starts after the last place in it that no link runs across.
            linkStart = searchStart(text, text.size() - 1, false).value_or(0);
        }
        std::optional<size_t> link;
        if (shape) {
            link = seamContainsImplicitLink(text, linkStart, lower, *shape);
        }
        if (link) {
            linkStart = *link;
            group.pane = shape->pane;
            if (lower > window.bottom) {
                group.cutAfter = true;
                break;
            }
            group.end = lower;
            continue;
        }
        if (upper >= row) {
            break;
        }
        group = LineRows{lower, lower};
    }
    if (group.start == group.end) {
        return std::nullopt;
    }
    // Whether the line goes on above the window is told from the rows' shapes alone: the text
    // that would decide it lies outside the rows a lookup reads.
    if (group.start == window.top && group.start > 0) {
        const std::optional<SeamShape> above =
            canJoinImplicitRows(group.start - 1, group.start, col);
        group.cutBefore = above && above->pane == *group.pane;
    }
    group.heuristic = true;
    return group;
}

std::optional<SeamShape> ImplicitLinkScanner::canJoinImplicitRows(int upper, int lower, int col) {
    if (!hasRow(upper) || !hasRow(lower)) {
        return std::nullopt;
    }
    const std::optional<ColumnRange> pane = paneAround(upper, lower, col);
    if (!pane) {
        return std::nullopt;
    }
    const std::optional<RowEdges> top = linkRowEdgeInfo(upper, *pane);
    if (!top) {
        return std::nullopt;
    }
    // The upper row must reach (nearly) the pane's right edge: text that stops early ended its
    // line.
    const int width = pane->end - pane->start;
    const int slack = width < 10 ? 2 : width / 5;
    if (top->lastCol < pane->end - slack) {
        return std::nullopt;
    }
    const std::optional<RowEdges> bottom = linkRowEdgeInfo(lower, *pane);
    if (!bottom) {
        return std::nullopt;
    }
    const auto allContinuation = [](std::u32string_view character) {
        return std::all_of(character.begin(), character.end(), isContinuationCharacter);
    };
    if (!allContinuation(top->lastCharacter) || !allContinuation(bottom->firstCharacter)) {
        return std::nullopt;
    }
    // A program breaks a link at the edge of the screen or its pane (a mail reader that splits a
    // URL with a newline there, tmux wrapping a pane's line) or puts its tail on a row of its
    // own, indented (a URL too long for what is left of the row). Text that merely ends near the
    // edge is a line that ended: a URL at the end of a README's line is not continued by the next
    // paragraph's first word, nor a log line's by the next one's timestamp, nor a URL printed last
    // by the shell's prompt, which starts in the first column and is made of URL characters.
    const bool tailOnly = top->lastCol < pane->end - 1;
    if (tailOnly && bottom->firstCol == pane->start) {
        return std::nullopt;
    }
    // A prompt, and a link of its own (two URLs listed one a row), start a line wherever they
    // stand.
    const BufferLine& below = lines()[lower];
    if (!below.semanticMarks().empty() ||
        below[bottom->firstCol].semanticContent().kind() == SemanticContent::Case::prompt) {
        return std::nullopt;
    }
    std::u16string start;
    implicitLineSegmentText(start, below, bottom->firstCol,
                            bottom->firstCol + int(longestLinkScheme));
    if (startsWithLinkScheme(start)) {
        return std::nullopt;
    }
    return SeamShape{*pane, *top, *bottom, tailOnly};
}

std::optional<ColumnRange> ImplicitLinkScanner::paneAround(int upper, int lower, int col) {
    const BufferLine& top = lines()[upper];
    const BufferLine& bottom = lines()[lower];
    const int width = std::min(usableWidth(top), usableWidth(bottom));
    const auto divides = [&](int c) {
        return isDivider(top[c].code()) && isDivider(bottom[c].code());
    };
    if (col < width && divides(col)) {
        return std::nullopt;
    }
    int start = std::min(col, width);
    while (start > 0 && !divides(start - 1)) {
        --start;
    }
    int end = col + 1;
    while (end < width && !divides(end)) {
        ++end;
    }
    return ColumnRange{start, end < width ? end : std::max(m_terminal.cols(), col + 1)};
}

std::optional<RowEdges> ImplicitLinkScanner::linkRowEdgeInfo(int row, ColumnRange pane) {
    const BufferLine& line = lines()[row];
    const int limit = line.getTrimmedLength(std::min(usableWidth(line), pane.end));
    // The empty right half of a wide character stands for the character.
    const auto character = [&](int col) {
        return cellCharacter(line, isEmptyWideHalf(line, col) ? col - 1 : col);
    };
    int first = pane.start;
    while (first < limit && isWhitespace(character(first))) {
        ++first;
    }
    if (first >= limit) {
        return std::nullopt;
    }
    int last = limit - 1;
    while (isWhitespace(character(last))) {
        --last;
    }
    return RowEdges{first, character(first), last, character(last)};
}

std::optional<size_t> ImplicitLinkScanner::seamContainsImplicitLink(std::u16string& text,
                                                                    size_t from, int lower,
                                                                    const SeamShape& shape) {
    if (!hasImplicitLinkPattern() || text.empty()) {
        return std::nullopt;
    }
    // The search starts with the link that ran across the seam above, which is most often the
    // one that runs on, so a link over many rows costs a match of its text a seam. Looking back
    // is bounded, by more than the longest URLs in use and sixteen rows of the pane.
    const size_t seam = text.size();
    const size_t reach = std::max<size_t>(
        seamReachCharacters, size_t(seamReachRows) * size_t(shape.pane.end - shape.pane.start));
    from = std::max(from, seam - std::min(seam, reach));
    implicitLineSegmentText(text, lines()[lower], shape.bottom.firstCol, shape.bottom.lastCol + 1);
    const int end = int(text.size());
    // A row that holds only a link's tail holds all of it.
    std::optional<size_t> start;
    findImplicitLinks(text, from, seam - 1, false, m_budget, [&](const PatternMatch& match) {
        if (followsDollar(text, match.start) || size_t(match.end) <= seam ||
            (shape.tailOnly && match.end != end)) {
            return false;
        }
        start = size_t(match.start);
        return true;
    });
    if (!start) {
        text.resize(seam);
    }
    return start;
}

void ImplicitLinkScanner::implicitLineSegmentText(std::u16string& text, const BufferLine& line,
                                                  int startCol, int endCol) const {
    const int stop = std::min(endCol, line.count());
    for (int col = std::max(startCol, 0); col < stop; ++col) {
        if (!isEmptyWideHalf(line, col)) {
            appendCellCharacter(text, line[col]);
        }
    }
}

// The link an implicit lookup found in the rows it read, or what it must read besides: the rows
// above, where nothing in the rows read separates the cell from a link that may have begun before
// them; the rows below, where a match may run on past them. `start` and `end` are the link's
// offsets in the text read.
struct FoundLink {
    enum class More : uint8_t { nothing, above, below };
    std::optional<LinkMatch> link;
    More more = More::nothing;
    int start = 0;
    int end = 0;
};

std::string toUtf8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

// The link made of the text's units start..<end, where it covers the cell looked up.
std::optional<LinkMatch> linkOver(const ImplicitLineMap& map, int start, int end) {
    const int refs = int(map.cells.size());
    std::map<int, ColumnRange> perRow;
    std::optional<ColumnRange> queried;
    bool hit = false;
    const auto merge = [](std::optional<ColumnRange>& range, ColumnRange cells) {
        range = range ? ColumnRange{std::min(range->start, cells.start),
                                    std::max(range->end, cells.end)}
                      : cells;
    };
    for (int k = start; k < std::min(end, refs); ++k) {
        const ImplicitCellRef& ref = map.cells[size_t(k)];
        const ColumnRange cells{ref.col, ref.col + ref.width};
        std::optional<ColumnRange> rowRange;
        if (const auto found = perRow.find(ref.row); found != perRow.end()) {
            rowRange = found->second;
        }
        merge(rowRange, cells);
        perRow[ref.row] = *rowRange;
        if (ref.row == map.row) {
            merge(queried, cells);
            hit = hit || cells.contains(map.col);
        }
    }
    if (!hit || !queried || queried->isEmpty()) {
        return std::nullopt;
    }
    LinkMatch match;
    match.text = toUtf8(std::u16string_view(map.text).substr(size_t(start), size_t(end - start)));
    match.row = map.row;
    match.range = *queried;
    match.isExplicit = false;
    for (const auto& [row, range] : perRow) {
        if (!range.isEmpty()) {
            match.rowRanges.push_back(LinkMatch::RowRange{row, range});
        }
    }
    return match;
}

// The link over the cell looked up in the map's text; with `from`, among the matches a search from
// that offset finds (the line before it is known to hold no link over the cell).
FoundLink implicitLinkIn(const ImplicitLineMap& map, const LinkBudget& budget,
                         std::optional<size_t> from = std::nullopt) {
    const std::u16string& text = map.text;
    const int refs = int(map.cells.size());
    // A match that starts after the cell looked up does not cover it; one that covers it starts
    // after the last place before it that no match runs across.
    size_t lastStart = 0;
    for (size_t k = map.cells.size(); k-- > 0;) {
        const ImplicitCellRef& ref = map.cells[k];
        if (ref.row == map.row && ref.col <= map.col && map.col < ref.col + ref.width) {
            lastStart = k;
            break;
        }
    }
    const std::optional<size_t> first = from ? from : searchStart(text, lastStart, map.cutBefore);
    if (!first) {
        return {std::nullopt, FoundLink::More::above};
    }
    if (*first > lastStart) {
        return {};
    }
    FoundLink result;
    const MatchSearch search = findImplicitLinks(
        text, *first, lastStart, map.cutAfter, budget, [&](const PatternMatch& candidate) {
            if (candidate.start == candidate.end || followsDollar(text, candidate.start) ||
                candidate.start >= refs) {
                return false;
            }
            result.link = linkOver(map, candidate.start, candidate.end);
            result.start = candidate.start;
            result.end = candidate.end;
            return result.link.has_value();
        });
    if (search == MatchSearch::cutShort) {
        return {std::nullopt, FoundLink::More::below};
    }
    // A search that ran out of time says nothing about the rest of the line.
    if (search != MatchSearch::found) {
        return {};
    }
    return result;
}

} // namespace

std::optional<std::string> Terminal::link(const LinkLookupLocation& at, LinkLookupMode mode) {
    const std::optional<Position> position = resolveLinkLocation(at, *m_buffer);
    if (!position) {
        return std::nullopt;
    }
    if (std::optional<LinkMatch> match = explicitLinkMatch(*position, *m_buffer)) {
        return std::move(match->text);
    }
    if (mode == LinkLookupMode::explicitAndImplicit) {
        if (std::optional<LinkMatch> match = implicitLinkMatch(*position, *m_buffer)) {
            return std::move(match->text);
        }
    }
    return std::nullopt;
}

std::optional<Position> Terminal::resolveLinkLocation(const LinkLookupLocation& location,
                                                      Buffer& buffer) {
    const int count = buffer.lines().count();
    if (count == 0) {
        return std::nullopt;
    }
    int64_t row = location.position.row;
    if (location.kind == LinkLookupLocation::Kind::screen) {
        row += buffer.yDisp();
    }
    return Position{std::clamp<int64_t>(location.position.col, 0, m_cols - 1),
                    std::clamp<int64_t>(row, 0, count - 1)};
}

std::optional<uint16_t> Terminal::payloadCode(const Position& at, Buffer& buffer) {
    if (at.row < 0 || at.row >= buffer.lines().count()) {
        return std::nullopt;
    }
    const BufferLine& line = buffer.lines()[int(at.row)];
    const int usable = std::min(line.count(), m_cols);
    if (usable == 0) {
        return std::nullopt;
    }
    const int col = int(std::clamp<int64_t>(at.col, 0, usable - 1));
    if (const uint16_t code = line[col].payload().code; code != 0) {
        return code;
    }
    // The empty right half of a wide character belongs to the character's link.
    if (col > 0 && line[col].code() == 0 && line[col - 1].width() == 2) {
        if (const uint16_t code = line[col - 1].payload().code; code != 0) {
            return code;
        }
    }
    return std::nullopt;
}

std::optional<LinkMatch> Terminal::explicitLinkMatch(const Position& at, Buffer& buffer) {
    const std::optional<uint16_t> code = payloadCode(at, buffer);
    if (!code) {
        return std::nullopt;
    }
    const int row = int(at.row);
    const BufferLine& line = buffer.lines()[row];
    const int usable = std::min(line.count(), m_cols);
    const int col = int(std::clamp<int64_t>(at.col, 0, usable - 1));
    // Explicit links never span rows: the run of cells with the same handle on this row.
    int start = col;
    while (start > 0 && line[start - 1].payload().code == *code) {
        --start;
    }
    int end = col + 1;
    while (end < usable && line[end].payload().code == *code) {
        ++end;
    }
    std::optional<std::string> payload = line[col].payload().target();
    if (!payload && col > 0) {
        payload = line[col - 1].payload().target();
    }
    if (!payload) {
        return std::nullopt;
    }
    std::optional<std::string> uri = parseHyperlinkPayload(*payload);
    if (!uri) {
        return std::nullopt;
    }
    const ColumnRange range{start, end};
    return LinkMatch{std::move(*uri), row, range, true, {LinkMatch::RowRange{row, range}}};
}

std::optional<LinkMatch> Terminal::implicitLinkMatch(const Position& at, Buffer& buffer,
                                                     LinkOpens opens) {
    // The pattern is compiled (once) before the budget starts.
    if (!hasImplicitLinkPattern()) {
        return std::nullopt;
    }
    const LinkBudget budget(implicitLinkTimeLimitMs);
    ImplicitLinkScanner scanner(*this, buffer, budget);
    const std::optional<LineAround> line = scanner.lineAround(at);
    if (!line) {
        return std::nullopt;
    }
    // The link, and the text it was found in (rows firstRow..lastRow).
    struct Found {
        ImplicitLineMap map;
        FoundLink link;
        int firstRow = 0;
        int lastRow = 0;
    };
    // First the rows right around the cell, which hold most links whole; all the rows above when
    // nothing there separates the cell from a link that began before them, all those below when
    // a match may run on past them. A search `from` an offset of the text read from `firstRow`
    // needs no rows above.
    const auto linkIn = [&](const LineAround& around, int firstRow, int lastRow,
                            std::optional<size_t> from) -> std::optional<Found> {
        for (;;) {
            std::optional<ImplicitLineMap> map =
                scanner.buildImplicitLineMap(around, firstRow, lastRow);
            if (!map) {
                return std::nullopt;
            }
            FoundLink found = implicitLinkIn(*map, budget, from);
            if (found.more == FoundLink::More::above && firstRow > around.rows.start) {
                firstRow = around.rows.start;
            } else if (found.more == FoundLink::More::below && lastRow < around.rows.end) {
                lastRow = around.rows.end;
            } else if (!found.link) {
                return std::nullopt;
            } else {
                return Found{std::move(*map), std::move(found), firstRow, lastRow};
            }
        }
    };
    const auto nearby = [&](const LineAround& around) {
        constexpr int nearbyRows = 2;
        return linkIn(around, std::max(around.rows.start, around.row - nearbyRows),
                      std::min(around.rows.end, around.row + nearbyRows), std::nullopt);
    };
    std::optional<Found> found = nearby(*line);
    if (!found || !opens) {
        return found ? std::move(found->link.link) : std::nullopt;
    }
    LineAround around = *line;
    // Rows that only look continued may be two lines that touch by chance: a long line of text
    // above a path glued the path to its last word, and the path opened nothing. A link across
    // them stands only where it opens something; otherwise (or until the host knows) the row's
    // own text holds the link.
    if (line->rows.heuristic && found->link.link->rowRanges.size() > 1) {
        const LinkOpening answer = opens(*found->link.link);
        if (!answer.pending && answer.length) {
            const int start = found->link.start;
            const size_t length = size_t(found->link.end - start);
            if (*answer.length == 0 || *answer.length >= length) {
                return std::move(found->link.link);
            }
            if (std::optional<LinkMatch> link =
                    linkOver(found->map, start, start + int(*answer.length))) {
                return link;
            }
        }
        around.rows = LineRows{line->row, line->row};
        found = nearby(around);
        if (!found) {
            return std::nullopt;
        }
    }
    // A path followed by other words ("dir/top.txt -il", "./a.c; next", "cc -o tool a.c b.c"):
    // the link is the part that opens, and the cells after it hold a link of their own, found
    // again from the next word. Where no part opens, the first word is the link: the words after
    // it are not part of a path that is not there.
    for (;;) {
        const std::u16string_view text(found->map.text);
        const size_t start = size_t(found->link.start);
        const size_t end = size_t(found->link.end);
        const std::u16string_view linkText = text.substr(start, end - start);
        if (!hasPathPrefixEnds(linkText)) {
            return std::move(found->link.link);
        }
        const LinkOpening answer = opens(*found->link.link);
        if (answer.pending) {
            return std::move(found->link.link);
        }
        const size_t units = answer.length.value_or(pathPrefixEnds(linkText).front());
        if (units == 0 || units >= linkText.size()) {
            return std::move(found->link.link);
        }
        if (std::optional<LinkMatch> link = linkOver(found->map, int(start), int(start + units))) {
            return link;
        }
        // The punctuation after the part, then the blanks before the next word.
        size_t next = start + units;
        while (next < end && text[next] != u' ') {
            ++next;
        }
        while (next < end && text[next] == u' ') {
            ++next;
        }
        found = linkIn(around, found->firstRow, found->lastRow, next);
        if (!found) {
            return std::nullopt;
        }
    }
}

} // namespace veldatron
