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
// registers and makes the line feeds and the edits itself, storing the cursor and the marks once
// at the end. The host hears of the run's scrolls and line feeds, one call each and in order,
// once the run is stored: none of the rest tells it anything.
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
        m_topRow = m_yBase + m_scrollTop;
        m_bottomRow = m_yBase + m_scrollBottom;
        m_active = t.runsMayWriteCells() && m_scrollTop > 0 && m_bottomRow < m_lines.count() &&
                   !buffer.hasAnyImages() && t.m_selections.empty() &&
                   (t.m_userScrolling || buffer.yDisp() == buffer.yBase()) &&
                   buffer.semanticInput != SemanticInputState::prompt &&
                   buffer.semanticInput != SemanticInputState::armed;
        if (m_active) {
            m_cell = terminal.asciiCell();
            m_blank = t.scrollBlankAttribute();
            m_bufferCols = buffer.cols();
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
        m_terminal.rotateRows(m_topRow, m_bottomRow, 1, RowEntry::atTop, m_blank);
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
        const int rightLimit = m_bufferCols - 1;
        if (m_x > rightLimit || n > rightLimit - m_x + int(m_wraparound)) {
            return false;
        }
        BufferLine& line = m_lines[m_yBase + m_y];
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
        Terminal& t = m_terminal;
        // The edits between the line feeds make the blank row ready with other settings.
        const BufferLine& blank = t.prepareBlankLine(m_buffer, false, t.m_currentBidiState, m_blank);
        m_lines.rotateLines(m_topRow, m_bottomRow, -1);
        m_lines.resetLine(m_bottomRow, blank);
        m_x = 0;
        ++m_lineFeeds;
        mark(m_scrollTop);
        mark(m_scrollBottom);
        return true;
    }

    // Stores the cursor and the rows marked, as the sequences and prints of the run would have
    // left them, then tells the host of its line feeds.
    void finish() {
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
    void scrollUp(int value) {
        const int n = std::min(std::max(value, 1), 2 * m_rows);
        m_terminal.rotateRows(m_topRow, m_bottomRow, n, RowEntry::atBottom, m_blank);
        harden(m_topRow);
        harden(m_bottomRow + 1);
        markRegion();
    }
    void scrollDown(int value) {
        const int n = std::clamp(value, 1, m_rows);
        m_terminal.rotateRows(m_topRow, m_bottomRow, n, RowEntry::atTop, m_blank);
        harden(m_topRow);
        if (n < m_bottomRow - m_topRow + 1) {
            // The first row pushed down no longer continues the blank row above it.
            harden(m_topRow + n);
        }
        harden(m_bottomRow + 1);
        markRegion();
    }
    void insertLines(int value) {
        const int n = std::max(value, 1);
        if (m_y < m_scrollTop || m_y > m_scrollBottom) {
            return;
        }
        const int row = m_yBase + m_y;
        m_terminal.rotateRows(row, m_bottomRow, n, RowEntry::atTop, m_blank);
        harden(row);
        if (m_y + n <= m_scrollBottom) {
            harden(row + n);
        }
        harden(m_bottomRow + 1);
        markRegion();
    }
    void deleteLines(int value) {
        restrictCursor();
        const int n = std::min(std::max(value, 1), m_rows + 1);
        if (m_y < m_scrollTop || m_y > m_scrollBottom) {
            return;
        }
        const int row = m_yBase + m_y;
        m_terminal.rotateRows(row, m_bottomRow, n, RowEntry::atBottom, m_blank);
        harden(row);
        harden(m_bottomRow + 1);
        markRegion();
    }
    // Terminal::restrictCursor outside origin mode.
    void restrictCursor() {
        m_x = std::clamp(m_x, 0, m_cols - 1);
        m_y = std::clamp(m_y, 0, m_rows - 1);
        mark(m_y);
    }
    // A row that moved rows no longer continues, or no longer is continued by, the row beyond
    // them (hardenBidiScrollBoundaries, hardenBidiLineShiftBoundaries).
    void harden(int row) {
        if (row < m_lines.count()) {
            m_lines[row].setIsWrapped(false);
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
    int m_bufferCols = 0;
    int m_scrollTop = 0;
    int m_scrollBottom = 0;
    int m_yBase = 0;
    // The region's edges as rows of the ring, which no edit the run makes moves.
    int m_topRow = 0;
    int m_bottomRow = 0;
    int m_x = 0;
    int m_y = 0;
    int m_markedFirst = INT_MAX;
    int m_markedLast = -1;
    int m_lineFeeds = 0;
    CharData m_cell;
    Attribute m_blank;
    bool m_wraparound = false;
    bool m_printed = false;
    bool m_active = false;
};

} // namespace veldatron
