/*
 * Keeps the selection over the terminal's buffer: a start and an end in buffer coordinates (view
 * row plus yDisp), a flag on each telling whether it is an exclusive limit or a cell that is
 * itself taken, and a mode (character, word or row) with its anchor. Clicks start or set the
 * selection; a double click classifies the character under it and either scans a run of like cells
 * or matches brackets. Shift, drag and pivot extensions then move one end by the rules of the
 * mode. Scroll and erase notices move or drop the selection, and getSelectedText turns it into a
 * half-open range and asks the terminal for that text. Each change that is shown ends in
 * selectionChanged.
 */
#include "SelectionService.h"

#include "Buffer.h"
#include "TerminalServices.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

namespace veldatron {

namespace {

// What a run of cells started from a character is made of (a double click, a word extension).
enum class RunClass : uint8_t {
    nul,   // never-written cells
    space, // blanks
    word,  // letters and numbers, continued by ".", "_" and "-" as well
    none,  // anything else starts no run
};

// Letters and numbers as the first scalar of the character has them: Alphabetic, or any
// numeric type (digits, numerals such as U+2167, fractions).
bool isLetterOrNumber(const std::u32string& character) {
    // An empty character is neither a letter nor a number.
    if (character.empty()) {
        return false;
    }
    // Only the first scalar counts, so a letter followed by combining marks still reads as a
    // letter.
    const auto scalar = UChar32(character.front());
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

RunClass classOf(const std::u32string& character) {
    // The never-written cell has to be that one scalar alone.
    if (character.size() == 1 && character.front() == SelectionService::nullChar) {
        return RunClass::nul;
    }
    // Only a plain space is a blank. Any other character that is neither a letter nor a number
    // starts no run.
    if (character == U" ") {
        return RunClass::space;
    }
    return isLetterOrNumber(character) ? RunClass::word : RunClass::none;
}

bool continuesRun(RunClass run, const std::u32string& character) {
    switch (run) {
    case RunClass::nul:
    case RunClass::space:
        // Blank and never-written runs go on only through cells of their own class, so a run of
        // spaces stops at the first never-written cell.
        return classOf(character) == run;
    case RunClass::word:
        // The punctuation continues a word but cannot start one. Clicking "b" in "foo.bar" selects
        // all seven cells, while clicking the "." selects nothing.
        return character == U"." || character == U"_" || character == U"-" ||
               isLetterOrNumber(character);
    case RunClass::none:
        break;
    }
    return false;
}

// The closing bracket an opening one expects, and the other way round; 0 for other characters.
char32_t closingFor(const std::u32string& character) {
    return character == U"(" ? U')' : character == U"[" ? U']' : character == U"{" ? U'}' : 0;
}
char32_t openingFor(const std::u32string& character) {
    return character == U")" ? U'(' : character == U"]" ? U'[' : character == U"}" ? U'{' : 0;
}

// One step of a bracket match: pushes what `character` opens, pops what it closes; true when the
// outermost bracket is closed.
bool matchBracket(std::vector<char32_t>& expected, const std::u32string& character,
                  char32_t (*opens)(const std::u32string&)) {
    // For a forward search `opens` is closingFor, so each opening bracket pushes the closer it now
    // waits for. The very first character, the clicked bracket, is pushed this way.
    if (const char32_t other = opens(character)) {
        expected.push_back(other);
        return false;
    }
    // A closer that is not the one awaited is passed over, not popped. In "(a]b)" the "]" is
    // ignored and the ")" ends the match.
    if (!expected.empty() && character.size() == 1 && character.front() == expected.back()) {
        expected.pop_back();
        return expected.empty();
    }
    return false;
}

// Whether the cell is the empty right half of the wide character to its left.
bool isRightHalf(Buffer& buffer, Position at) {
    const CharData cell = buffer.getCharAtBufferRelative(at);
    // The column test comes before the read of the cell to the left, so column 0 never looks at
    // column -1.
    return cell.code() == 0 && cell.width() == 0 && at.col > 0 &&
           buffer.getCharAtBufferRelative({at.col - 1, at.row}).width() == 2;
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::shared_ptr<SelectionService> SelectionService::create(TerminalServices& terminal) {
    // The service is registered with the terminal before it is returned, so the terminal holds it
    // from the start.
    std::shared_ptr<SelectionService> service(new SelectionService(terminal));
    terminal.registerSelection(service);
    return service;
}

Buffer& SelectionService::currentBuffer() const {
    return m_terminal.buffer();
}

int SelectionService::cols() const {
    return m_terminal.cols();
}

std::u32string SelectionService::characterAt(Buffer& buffer, Position at) const {
    // Cells the screen does not show (kept beyond its width when it narrowed) read as never
    // written: a word or a bracket is never found in them.
    if (at.row >= 0 && at.row < buffer.lines().count() &&
        at.col >= buffer.lines()[int(at.row)].shownCount(cols())) {
        return std::u32string(1, nullChar);
    }
    // A right half reads as the wide character itself, so word scans and bracket matches pass over
    // both halves.
    if (isRightHalf(buffer, at)) {
        return m_terminal.character(buffer.getCharAtBufferRelative({at.col - 1, at.row}).code());
    }
    return m_terminal.character(buffer.getCharAtBufferRelative(at).code());
}

// ---- State ----------------------------------------------------------------------------------

void SelectionService::setActive(bool active) {
    // Turning the selection off keeps its text for a later copy. Turning it on notifies only when
    // it was off before.
    if (!active) {
        deactivate(RowsKept::yes);
    } else if (!m_active) {
        m_active = true;
        m_terminal.selectionChanged();
    }
}

void SelectionService::deactivate(RowsKept rows) {
    if (m_active) {
        // The text is read while the range still holds, before m_active drops. RowsKept::no leaves
        // an empty string, so a copy after that finds nothing.
        m_lastSelectedText = rows == RowsKept::yes ? getSelectedText() : std::string();
        m_active = false;
        m_terminal.selectionChanged();
    }
    // The pivot is dropped even when the selection was already off.
    m_pivot.reset();
}

void SelectionService::setActiveAndNotify() {
    m_active = true;
    m_terminal.selectionChanged();
}

void SelectionService::setStart(Position start) {
    m_start = start;
    m_startIsBoundary = false;
    // The flag clears, so the end is taken as a cell and not as an exclusive limit.
    m_hasSelectionRange = m_start != m_end;
}

void SelectionService::setEnd(Position end) {
    m_end = end;
    m_endIsBoundary = false;
    m_hasSelectionRange = m_start != m_end;
}

std::string SelectionService::debugDescription() const {
    return "[Selection (active=" + boolText(m_active) + ", start=" + m_start.debugDescription() +
           " end=" + m_end.debugDescription() + " hasSR=" + boolText(m_hasSelectionRange) +
           " pivot=" + (m_pivot ? m_pivot->debugDescription() : std::string("nil")) + ")]";
}

// ---- Starting and setting -------------------------------------------------------------------

void SelectionService::startSelection(int64_t row, int64_t col) {
    // The row passed in counts from the top of the view. Adding yDisp turns it into a buffer row
    // that stays put as the view scrolls.
    setSoftStart(Position{col, row + currentBuffer().yDisp()});
    m_selectingRows = false;
    m_selectionMode = SelectionMode::character;
    m_wordSelectionAnchor.reset();
    m_rowSelectionAnchor.reset();
    setActiveAndNotify();
}

void SelectionService::startSelection() {
    // The selection collapses at the start it already has.
    m_end = m_start;
    m_endIsBoundary = false;
    m_hasSelectionRange = false;
    m_selectingRows = false;
    m_selectionMode = SelectionMode::character;
    m_wordSelectionAnchor.reset();
    m_rowSelectionAnchor.reset();
    setActiveAndNotify();
}

void SelectionService::setSoftStart(int64_t row, int64_t col) {
    setSoftStart(Position{col, row + currentBuffer().yDisp()});
}

void SelectionService::setSoftStart(Position bufferPosition) {
    m_start = bufferPosition;
    m_end = bufferPosition;
    m_startIsBoundary = false;
    m_endIsBoundary = false;
    // A press without a drag is an active selection with an empty range.
    m_active = true;
    m_hasSelectionRange = false;
    m_terminal.selectionChanged();
}

Position SelectionService::clamp(const Buffer& buffer, Position position) {
    // Only the upper bounds are clamped: the column to the last column and the row to the last
    // line (0 when there are no lines). Negative values pass through.
    return Position{std::min<int64_t>(position.col, buffer.cols() - 1),
                    std::min<int64_t>(position.row, std::max(buffer.lines().count() - 1, 0))};
}

void SelectionService::setSelection(Position start, Position end) {
    const Buffer& buffer = currentBuffer();
    m_start = clamp(buffer, start);
    // The end may lie right after the last column, where a selection that takes the last
    // column ends (as a double-clicked word at the edge does): clamped onto the last column, a
    // single cell there would select nothing.
    m_end = clamp(buffer, end);
    // This applies only when the row was not clamped. With 80 columns, an end of {80, 5} clamps to
    // {79, 5} and is put back to {80, 5}: a boundary just after the last column, so column 79 is
    // taken.
    if (end.col >= buffer.cols() && end.row == m_end.row) {
        m_end.col = buffer.cols();
    }
    m_startIsBoundary = false;
    m_endIsBoundary = true;
    m_hasSelectionRange = m_start != m_end;
    setActiveAndNotify();
}

void SelectionService::selectAll() {
    m_start = Position{0, 0};
    // The end sits on the last column of the last possible line and is not a boundary, so
    // getSelectedText takes that column too. The range is empty only for one column and one line.
    m_end = Position{cols() - 1, currentBuffer().lines().maxLength() - 1};
    m_startIsBoundary = false;
    m_endIsBoundary = false;
    m_hasSelectionRange = m_end != Position{0, 0};
    setActiveAndNotify();
}

void SelectionService::select(int64_t row) {
    m_start = Position{0, row};
    m_end = Position{cols() - 1, row};
    m_startIsBoundary = false;
    m_endIsBoundary = false;
    // With a single column, start and end coincide.
    m_hasSelectionRange = cols() != 1;
    m_selectingRows = true;
    m_selectionMode = SelectionMode::row;
    m_wordSelectionAnchor.reset();
    // The clicked row is the anchor that later row extensions measure from.
    m_rowSelectionAnchor = row;
    setActiveAndNotify();
}

void SelectionService::setRowSelection(int64_t from, int64_t through) {
    // The rows are ordered so the start is always the earlier one. The caller notifies.
    m_start = Position{0, std::min(from, through)};
    m_end = Position{cols() - 1, std::max(from, through)};
    m_startIsBoundary = false;
    m_endIsBoundary = false;
    m_hasSelectionRange = from != through || cols() != 1;
}

Position SelectionService::extendToWordBoundary(Position position, Buffer& buffer,
                                                Direction direction) {
    // Columns outside the row read as never-written cells; the scan starts inside it, so that a
    // wild column costs no more than a row.
    Position at{std::clamp<int64_t>(position.col, 0, cols()), position.row};
    const RunClass run = classOf(characterAt(buffer, at));
    // A character that starts no run leaves the position as given, unclamped.
    if (run == RunClass::none) {
        return position;
    }
    if (direction == Direction::left) {
        // Leftward the result is the first cell of the run, which is taken. Rightward it is the
        // column after the run, possibly cols(). In "hello world", column 2 gives 0 to the left
        // and 5 to the right.
        while (at.col > 0 && continuesRun(run, characterAt(buffer, {at.col - 1, at.row}))) {
            --at.col;
        }
    } else {
        while (at.col < cols() && continuesRun(run, characterAt(buffer, at))) {
            ++at.col;
        }
    }
    return at;
}

void SelectionService::simpleScanSelection(Position from, Buffer& buffer,
                                           FunctionRef<bool(const std::u32string&)> includeFunc) {
    Position first{std::clamp<int64_t>(from.col, 0, cols()), from.row};
    Position after = first;
    // first ends on the run's first cell, which is taken, and after on the column past its last.
    // That is why the end is marked a boundary.
    while (first.col > 0 && includeFunc(characterAt(buffer, {first.col - 1, first.row}))) {
        --first.col;
    }
    while (after.col < cols() && includeFunc(characterAt(buffer, after))) {
        ++after.col;
    }
    m_start = first;
    m_end = after;
    m_startIsBoundary = false;
    m_endIsBoundary = true;
    m_hasSelectionRange = m_start != m_end;
}

void SelectionService::balancedSearchForward(Position from, Buffer& buffer) {
    m_start = from;
    m_startIsBoundary = false;
    m_endIsBoundary = false;
    m_hasSelectionRange = from != m_end;
    // Down to the bottom of the visible screen, not beyond.
    const int64_t bottom =
        std::min<int64_t>(int64_t(buffer.yDisp()) + buffer.rows(), buffer.lines().count());
    std::vector<char32_t> expected;
    for (int64_t row = std::max<int64_t>(from.row, 0); row < bottom; ++row) {
        const int64_t firstCol = row == from.row ? std::max<int64_t>(from.col, 0) : 0;
        for (int64_t col = firstCol; col < cols(); ++col) {
            // The clicked opening bracket is the first character read, so the stack starts with
            // its closer.
            if (matchBracket(expected, characterAt(buffer, {col, row}), closingFor)) {
                // One past the closing bracket, marked as a boundary, so the closer is included.
                m_end = Position{col + 1, row};
                m_endIsBoundary = true;
                m_hasSelectionRange = m_start != m_end;
                return;
            }
        }
    }
    // With no match down to the bottom of the screen, the selection collapses at the bracket.
    m_start = from;
    m_end = from;
    m_hasSelectionRange = false;
}

void SelectionService::balancedSearchBackward(Position from, Buffer& buffer) {
    m_end = from;
    m_endIsBoundary = false;
    m_hasSelectionRange = from != m_start;
    // Up through the scrollback to its oldest line.
    std::vector<char32_t> expected;
    // The search starts no lower than the buffer's last line.
    for (int64_t row = std::min<int64_t>(from.row, buffer.lines().count() - 1); row >= 0; --row) {
        const int64_t lastCol =
            row == from.row ? std::min<int64_t>(from.col, cols() - 1) : cols() - 1;
        for (int64_t col = lastCol; col >= 0; --col) {
            if (matchBracket(expected, characterAt(buffer, {col, row}), openingFor)) {
                // The end goes just past the clicked closing bracket, so both brackets are taken.
                m_end = Position{from.col + 1, from.row};
                m_endIsBoundary = true;
                m_start = Position{col, row};
                m_startIsBoundary = false;
                m_hasSelectionRange = m_start != m_end;
                return;
            }
        }
    }
    m_start = from;
    m_end = from;
    m_hasSelectionRange = false;
}

void SelectionService::selectWordOrExpression(Position at, Buffer& buffer) {
    // The column is clamped into 0..cols() and the row to at least 0 before anything is read.
    const Position p{std::clamp<int64_t>(at.col, 0, cols()), std::max<int64_t>(at.row, 0)};
    const std::u32string character = characterAt(buffer, p);
    if (const RunClass run = classOf(character); run != RunClass::none) {
        simpleScanSelection(p, buffer,
                            [run](const std::u32string& c) { return continuesRun(run, c); });
    } else if (closingFor(character) != 0) {
        balancedSearchForward(p, buffer);
    } else if (openingFor(character) != 0) {
        balancedSearchBackward(p, buffer);
    } else {
        // Any other character gives an empty selection at the clicked cell.
        m_start = p;
        m_end = p;
        m_startIsBoundary = false;
        m_endIsBoundary = false;
        m_hasSelectionRange = false;
    }
    m_selectionMode = SelectionMode::word;
    // The anchor keeps the double-clicked word, so later drags always cover it.
    m_wordSelectionAnchor = WordSelectionAnchor{m_start, m_end};
    m_rowSelectionAnchor.reset();
    m_selectingRows = false;
    setActiveAndNotify();
}

void SelectionService::clearSelection(RowsKept rows) {
    deactivate(rows);
    m_selectionMode = SelectionMode::character;
    m_wordSelectionAnchor.reset();
    m_rowSelectionAnchor.reset();
    m_selectingRows = false;
}

void SelectionService::selectNone() {
    if (m_active) {
        clearSelection();
    }
}

void SelectionService::discard() {
    if (m_active) {
        clearSelection(RowsKept::no);
    }
    // The range collapses even when the selection is off, so getSelectedText then reads nothing.
    m_end = m_start;
    m_hasSelectionRange = false;
}

// ---- Extending ------------------------------------------------------------------------------

SelectionService::End SelectionService::extensionEnd(Position p, Direction direction) {
    // Only word mode snaps to word edges. Other modes use the position as given, taken as a cell.
    if (m_selectionMode != SelectionMode::word) {
        return {p, false};
    }
    const Position at = extendToWordBoundary(p, currentBuffer(), direction);
    // Only a rightward snap that moved yields an exclusive column. A leftward result is a cell
    // that is itself taken.
    return {at, direction == Direction::right && at != p};
}

void SelectionService::shiftExtend(int64_t row, int64_t col) {
    shiftExtend(Position{col, row + currentBuffer().yDisp()});
}

void SelectionService::shiftExtend(Position bufferPosition) {
    if (m_selectionMode == SelectionMode::row) {
        // Without a row anchor the start row stands in for it.
        setRowSelection(m_rowSelectionAnchor.value_or(m_start.row), bufferPosition.row);
        setActiveAndNotify();
        return;
    }
    const End end =
        extensionEnd(bufferPosition, bufferPosition < m_start ? Direction::left : Direction::right);
    const Position p = end.at;
    // A position beyond the anchor on its far side makes the old end the anchor, so the new
    // selection holds the old one: a word's end stays exact there.
    const bool beyondAnchor = m_start < m_end ? p < m_start : m_end < m_start && m_start < p;
    if (beyondAnchor) {
        m_start = m_end;
        m_startIsBoundary = m_endIsBoundary;
    }
    m_end = p;
    m_endIsBoundary = end.isBoundary;
    m_hasSelectionRange = m_start != m_end;
    setActiveAndNotify();
}

void SelectionService::dragExtend(int64_t row, int64_t col) {
    dragExtend(Position{col, row + currentBuffer().yDisp()});
}

void SelectionService::dragExtend(Position bufferPosition) {
    const Position p = bufferPosition;
    const auto endAtWordBoundary = [&](Direction direction) {
        const End end = extensionEnd(p, direction);
        m_end = end.at;
        m_endIsBoundary = end.isBoundary;
    };
    switch (m_selectionMode) {
    case SelectionMode::character:
        // In character mode the end follows the pointer cell for cell.
        m_end = p;
        m_endIsBoundary = false;
        break;
    case SelectionMode::row:
        setRowSelection(m_rowSelectionAnchor.value_or(m_start.row), p.row);
        break;
    case SelectionMode::word:
        if (m_wordSelectionAnchor) {
            const auto [anchorStart, anchorEnd] = *m_wordSelectionAnchor;
            m_startIsBoundary = false;
            // Left of the anchored word, the start snaps to the word under the pointer and the end
            // stays at the anchor's end.
            if (p < anchorStart) {
                m_start = extendToWordBoundary(p, currentBuffer(), Direction::left);
                m_end = anchorEnd;
                // A double click that chose nothing leaves the clicked cell as the anchor.
                m_endIsBoundary = anchorStart != anchorEnd;
            } else if (p <= anchorEnd) {
                m_start = anchorStart;
                m_end = anchorEnd;
                m_endIsBoundary = anchorStart != anchorEnd;
            } else {
                m_start = anchorStart;
                endAtWordBoundary(Direction::right);
            }
        } else {
            // With no anchor, the end snaps away from the start toward the pointer.
            endAtWordBoundary(p < m_start ? Direction::left : Direction::right);
        }
        break;
    }
    m_hasSelectionRange = m_start != m_end;
    setActiveAndNotify();
}

void SelectionService::pivotExtend(int64_t row, int64_t col) {
    pivotExtend(Position{col, row + currentBuffer().yDisp()});
}

void SelectionService::pivotExtend(Position bufferPosition) {
    if (!m_pivot) {
        // Without a pivot the call does nothing.
        return;
    }
    const Position pivot = *m_pivot;
    if (m_selectionMode == SelectionMode::row) {
        setRowSelection(pivot.row, bufferPosition.row);
        setActiveAndNotify();
        return;
    }
    const End end =
        extensionEnd(bufferPosition, bufferPosition < pivot ? Direction::left : Direction::right);
    const Position q = end.at;
    // Whichever side of the pivot the pointer is on, start is the earlier position.
    m_start = std::min(q, pivot);
    m_end = std::max(q, pivot);
    m_startIsBoundary = false;
    // The snapped end is an exclusive limit only when it is the later end, which is the one kept
    // in m_end.
    m_endIsBoundary = pivot < q && end.isBoundary;
    m_hasSelectionRange = m_start != m_end;
    setActiveAndNotify();
}

// ---- Scrolling ------------------------------------------------------------------------------

void SelectionService::adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    // A positive `lines` moves rows up: a row r inside top..bottom goes to r - lines.
    if (!m_active || lines == 0) {
        return;
    }
    const int64_t low = std::min(m_start.row, m_end.row);
    const int64_t high = std::max(m_start.row, m_end.row);
    // A selection wholly outside the region does not move.
    if (high < top || low > bottom) {
        return;
    }
    // A selection that straddles the region's edge would be torn apart by the move, so it is
    // dropped.
    if (low < top || high > bottom) {
        clearSelection(RowsKept::no);
        return;
    }
    // Rows inside the region move with it; a row that the move carries out of the region takes
    // the selection with it.
    bool leftRegion = false;
    const auto moved = [&](int64_t row) {
        if (row < top || row > bottom) {
            return row;
        }
        const int64_t to = row - lines;
        leftRegion = leftRegion || to < top || to > bottom;
        return to;
    };
    Position start{m_start.col, moved(m_start.row)};
    Position end{m_end.col, moved(m_end.row)};
    std::optional<Position> pivot = m_pivot;
    // The pivot moves only when it sits on one of the ends.
    if (pivot && (*pivot == m_start || *pivot == m_end)) {
        pivot->row = moved(pivot->row);
    }
    std::optional<WordSelectionAnchor> word = m_wordSelectionAnchor;
    if (word) {
        word->start.row = moved(word->start.row);
        word->end.row = moved(word->end.row);
    }
    std::optional<int64_t> rowAnchor = m_rowSelectionAnchor;
    if (rowAnchor) {
        rowAnchor = moved(*rowAnchor);
    }
    // Everything is worked out on copies first, so a selection that is dropped leaves no
    // half-moved fields behind.
    if (leftRegion) {
        clearSelection(RowsKept::no);
        return;
    }
    m_start = start;
    m_end = end;
    m_pivot = pivot;
    m_wordSelectionAnchor = word;
    m_rowSelectionAnchor = rowAnchor;
    m_hasSelectionRange = m_start != m_end;
    m_terminal.selectionChanged();
}

void SelectionService::invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom,
                                                           int64_t left, int64_t right) {
    if (!m_active) {
        return;
    }
    const Position earlier = std::min(m_start, m_end);
    const Position later = std::max(m_start, m_end);
    // The selection survives only when its rows miss the scrolled rows, or when it is one row
    // lying wholly left or right of the scrolled columns. A multi-row selection that touches those
    // rows is always dropped.
    if (later.row < top || earlier.row > bottom) {
        return;
    }
    if (earlier.row == later.row && (later.col < left || earlier.col > right)) {
        return;
    }
    clearSelection(RowsKept::no);
}

void SelectionService::invalidateForErase(Position from, Position to) {
    const Position earlier = std::min(m_start, m_end);
    const Position later = std::max(m_start, m_end);
    // An empty selection counts as covered when its position lies in [from, to). A range counts
    // when the two half-open spans overlap. A selection {0,3}..{5,3} and an erase {5,3}..{9,3}
    // only touch, so the selection stays.
    const bool covered =
        earlier == later ? from <= earlier && earlier < to : from < later && earlier < to;
    // Also when no longer active: getSelectedText reads the range either way, and must not find
    // the text that now stands there. What a copy without a selection takes is the text kept
    // when the selection ended, and stays.
    if (covered) {
        discard();
    }
}

// ---- Reading --------------------------------------------------------------------------------

bool SelectionService::laterEndTakesLastColumn() const {
    const bool startIsLater = m_end < m_start;
    const Position& later = startIsLater ? m_start : m_end;
    // A later end on the last column that is not a boundary takes that column, as setSelection and
    // selectAll expect.
    return later.col == cols() - 1 && !(startIsLater ? m_startIsBoundary : m_endIsBoundary);
}

std::string SelectionService::getSelectedText() const {
    Position earlier = std::min(m_start, m_end);
    Position later = std::max(m_start, m_end);
    if (earlier == later) {
        return {};
    }
    // The text is what the view shows.
    if (laterEndTakesLastColumn()) {
        // With 80 columns, a later end of {79, r} becomes {80, r}, so column 79 is copied.
        later.col = cols();
    }
    // Either half of a wide character selects all of it: the view highlights the whole
    // character, and a drag from the right half of 中 in 中文字 copied only 文字.
    Buffer& buffer = currentBuffer();
    // earlier is a taken cell, so it steps back onto the left half. later is exclusive, so it
    // steps past the right half.
    if (isRightHalf(buffer, earlier)) {
        --earlier.col;
    }
    if (isRightHalf(buffer, later)) {
        ++later.col;
    }
    return m_terminal.getText(earlier, later);
}

} // namespace veldatron
