#pragma once

#include "Terminal.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace veldatron {

// A region scrolled line by line below the top of the screen (a log pane under a title, a chat
// above an input line): lines ended by LF CR on the region's bottom margin, with the cursor
// placed (CUP) and the region scrolled or edited (SU, SD, IL, DL, RI) between them. The parser
// hands such a run to this cursor, which keeps the column, the row and the rows it marked in
// registers and makes the line feeds and the edits itself. The region's rows are moved as one
// rotated range (CircularBufferLineList::RotatedRange): a line feed or a scroll of the whole
// region only moves where its first row lies, and the rows are put in order once, with the
// cursor and the marks stored, at the end. The host hears of the run's scrolls and line feeds,
// one call each and in order, once the run is stored: none of the rest tells it anything.
//
// Made by the parse loop after an LF CR, and finished (finish()) before the terminal hears of
// anything else. It takes only what the general path would do without another call: with origin
// mode, left and right margins, insert mode, a translating character set, a hyperlink, bytes
// carried over, a region from the top of the screen (whose line feeds feed the scrollback),
// images, a selection, a prompt being edited or a window that does not follow the output it is
// not active and the parser goes the general way. Nothing the run takes changes any of those.
class Terminal::RegionRun {
public:
    explicit RegionRun(Terminal& terminal)
        : m_terminal(terminal), m_buffer(*terminal.m_buffer), m_lines(m_buffer.lines()),
          m_cols(terminal.m_cols), m_rows(terminal.m_rows) {
        const Terminal& t = terminal;
        Buffer& buffer = m_buffer;
        m_scrollTop = buffer.scrollTop();
        m_scrollBottom = buffer.scrollBottom();
        m_yBase = buffer.yBase();
        m_bottomRow = m_yBase + m_scrollBottom;
        m_active = t.runsMayWriteCells() && m_scrollTop > 0 && m_scrollTop <= m_scrollBottom &&
                   m_bottomRow < m_lines.count() && buffer.cols() == m_cols &&
                   !buffer.hasAnyImages() && t.m_selections.empty() &&
                   (t.m_userScrolling || buffer.yDisp() == buffer.yBase()) &&
                   buffer.semanticInput != SemanticInputState::prompt &&
                   buffer.semanticInput != SemanticInputState::armed;
        if (m_active) {
            m_region =
                CircularBufferLineList::RotatedRange(m_lines, m_yBase + m_scrollTop, m_bottomRow);
            m_cell = terminal.asciiCell();
            m_blank = CharData(t.scrollBlankAttribute(), 0, 1);
            m_wraparound = buffer.wraparound();
            reload();
        }
    }
    RegionRun(const RegionRun&) = delete;
    RegionRun& operator=(const RegionRun&) = delete;

    bool active() const { return m_active; }

    // Whether a final byte is one of the edits of the region the run makes (SU, SD, IL, DL).
    static bool isEdit(std::uint8_t final) {
        return final == 'S' || final == 'T' || final == 'L' || final == 'M';
    }
    // The edit of `final` (isEdit) whose first parameter is `value` (0 when omitted), as its
    // handler (cmdScrollUp, cmdScrollDown, cmdInsertLines, cmdDeleteLines) makes it without left
    // and right margins: the same rows move, the same rows are reset and hardened, in the same
    // order, and the same rows are marked.
    void edit(std::uint8_t final, int value) {
        switch (final) {
        case 'S':
            scrollUp(value);
            break;
        case 'T':
            scrollDown(value);
            break;
        case 'L':
            insertLines(value);
            break;
        default:
            deleteLines(value);
            break;
        }
    }
    // RI, as Terminal::reverseIndex makes it without left and right margins.
    void reverseIndex() {
        restrictCursor();
        if (m_y != m_scrollTop) {
            m_y -= int(m_y > 0);
            return;
        }
        m_region.rotate(1);
        resetRows(0, 1, m_buffer.defaultBidiState);
        markRegion();
    }

    // CUP with its two parameters (0 when omitted, never negative), as cmdCursorPosition makes
    // it outside origin mode: it marks the row it leaves and the row it reaches.
    void position(int row, int column) {
        mark(m_y);
        m_x = std::min(column - int(column != 0), m_cols - 1);
        m_y = std::min(row - int(row != 0), m_rows - 1);
        mark(m_y);
    }

    // The `n` (at least 1) bytes of printable ASCII at `text`, as handlePrint writes them when
    // they fit the cursor's row; false, writing nothing, when they do not.
    bool print(const std::uint8_t* text, int n) {
        const int rightLimit = m_cols - 1;
        if (m_x > rightLimit || n > rightLimit - m_x + int(m_wraparound)) {
            return false;
        }
        BufferLine& line = row(m_y);
        if (m_x + n > line.count()) {
            return false;
        }
        Buffer::writeAsciiCells(line, m_x, {text, static_cast<std::size_t>(n)}, m_cell);
        m_x += n;
        m_printed = true;
        mark(m_y);
        return true;
    }

    // LF then CR on the region's bottom margin: the region's rows move up one, the top row comes
    // round to the bottom as the new blank line (cmdLineFeedBasic's region shortcut), and the
    // cursor goes back to column 0. False, changing nothing, off the bottom margin.
    bool lineFeed() {
        if (m_y != m_scrollBottom) {
            return false;
        }
        m_region.rotate(-1);
        resetRows(m_region.height() - 1, 1, m_terminal.m_currentBidiState);
        m_x = 0;
        ++m_lineFeeds;
        mark(m_scrollTop);
        mark(m_scrollBottom);
        return true;
    }

    // Stores the cursor and the rows marked, as the sequences and prints of the run would have
    // left them, then tells the host of its line feeds.
    void finish() {
        m_region.settle();
        m_buffer.endCellRun(m_x, m_y, m_printed);
        m_printed = false;
        if (m_markedFirst <= m_markedLast) {
            m_terminal.updateRangeEdges(m_buffer, m_markedFirst, m_markedLast);
            m_markedFirst = INT_MAX;
            m_markedLast = -1;
        }
        Terminal& t = m_terminal;
        for (int i = 0; i < m_lineFeeds; ++i) {
            t.tell([&](TerminalDelegate& d) { d.scrolled(t, m_buffer.yDisp()); });
            t.emitLineFeed();
        }
        m_lineFeeds = 0;
    }

private:
    // The rows of the edits follow rotateRows: the rows that fall off come round to where the
    // blank rows enter, and are reset in order from the top.
    void scrollUp(int value) {
        const int n = std::min(std::max(value, 1), 2 * m_rows);
        const int k = std::min(n, m_region.height());
        m_region.rotate(-k);
        resetRows(m_region.height() - k, k, m_buffer.defaultBidiState);
        harden(0);
        hardenBelow();
        markRegion();
    }
    void scrollDown(int value) {
        const int n = std::clamp(value, 1, m_rows);
        const int k = std::min(n, m_region.height());
        m_region.rotate(k);
        resetRows(0, k, m_buffer.defaultBidiState);
        harden(0);
        if (n < m_region.height()) {
            // The first row pushed down no longer continues the blank row above it.
            harden(n);
        }
        hardenBelow();
        markRegion();
    }
    void insertLines(int value) {
        const int n = std::max(value, 1);
        const int at = m_y - m_scrollTop;
        if (at < 0 || m_y > m_scrollBottom) {
            return;
        }
        const int k = std::min(n, m_region.height() - at);
        m_region.rotateFrom(at, k);
        resetRows(at, k, m_buffer.defaultBidiState);
        harden(at);
        if (m_y + n <= m_scrollBottom) {
            harden(at + n);
        }
        hardenBelow();
        markRegion();
    }
    void deleteLines(int value) {
        restrictCursor();
        const int n = std::min(std::max(value, 1), m_rows + 1);
        const int at = m_y - m_scrollTop;
        if (at < 0 || m_y > m_scrollBottom) {
            return;
        }
        const int k = std::min(n, m_region.height() - at);
        m_region.rotateFrom(at, -k);
        resetRows(m_region.height() - k, k, m_buffer.defaultBidiState);
        harden(at);
        hardenBelow();
        markRegion();
    }
    // Rows first..first + count - 1 of the region become blank rows in `state`: copies of the
    // blank row rotateRows and the line feed make ready (prepareBlankLine), as wide as the
    // screen, whose cells and fill character are the blank cell.
    void resetRows(int first, int count, BidiPresentationState state) {
        for (int i = first; i < first + count; ++i) {
            m_region.resetLine(i, m_cols, m_blank, false, state);
        }
    }
    // The cursor's row, in the region or outside it.
    BufferLine& row(int y) {
        const int at = y - m_scrollTop;
        if (static_cast<unsigned>(at) < static_cast<unsigned>(m_region.height())) {
            return m_region[at];
        }
        return m_lines[m_yBase + y];
    }
    // Terminal::restrictCursor outside origin mode.
    void restrictCursor() {
        m_x = std::clamp(m_x, 0, m_cols - 1);
        m_y = std::clamp(m_y, 0, m_rows - 1);
        mark(m_y);
    }
    // Row `at` of the region, which rows moved next to or away from, no longer continues the
    // row above it (hardenBidiScrollBoundaries, hardenBidiLineShiftBoundaries).
    void harden(int at) { m_region[at].setIsWrapped(false); }
    // Nor does the row below the region.
    void hardenBelow() {
        if (m_bottomRow + 1 < m_lines.count()) {
            m_lines[m_bottomRow + 1].setIsWrapped(false);
        }
    }
    void markRegion() {
        mark(m_scrollTop);
        mark(m_scrollBottom);
    }
    // Takes the cursor from the buffer.
    void reload() {
        m_x = m_buffer.x();
        m_y = m_buffer.y();
    }
    void mark(int y) {
        m_markedFirst = std::min(m_markedFirst, y);
        m_markedLast = std::max(m_markedLast, y);
    }

    Terminal& m_terminal;
    Buffer& m_buffer;
    CircularBufferLineList& m_lines;
    const int m_cols;
    const int m_rows;
    int m_scrollTop = 0;
    int m_scrollBottom = 0;
    int m_yBase = 0;
    // The region's bottom edge as a row of the ring, which no edit the run makes moves.
    int m_bottomRow = 0;
    // The rows of the region, in order once the run is finished.
    CircularBufferLineList::RotatedRange m_region;
    int m_x = 0;
    int m_y = 0;
    int m_markedFirst = INT_MAX;
    int m_markedLast = -1;
    int m_lineFeeds = 0;
    CharData m_cell;
    // The cell of the blank rows that enter.
    CharData m_blank;
    bool m_wraparound = false;
    bool m_printed = false;
    bool m_active = false;
};

} // namespace veldatron
