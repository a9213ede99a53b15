#pragma once

#include "Terminal.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veldatron {

// A screen drawn cell by cell: cursor moves (CUU, CUD, CUF, CUB, CHA, CUP, VPA) and changes of
// colours (SGR), each followed by a character or a word of ASCII, many in a row. The parser hands
// such a run to this cursor, which keeps the column, the row and the rows it marked in registers
// and stores them once when the run ends: through the general entry points every move and every
// print would load them from the buffer and store them back, one sequence waiting on the stores
// of the last.
//
// Made by the parse loop, which stores it (store()) before the terminal hears of anything else.
// It takes only what dispatchCsi and handlePrint would do without another call: with origin
// mode, left and right margins, insert mode, a translating character set, a hyperlink or bytes
// carried over it is not active and the parser goes the general way. Moves, SGR and prints change
// none of those; other sequences within a run are stored around and go to their handlers
// directly (ECH, EL, DECSC, and DECRC, after which the run takes the cursor and the modes again),
// and so is text it does not write (beyond ASCII, longer than a word, or not fitting the row),
// which the terminal prints the general way before the run reloads.
class Terminal::CellRun {
public:
    explicit CellRun(Terminal& terminal)
        : m_terminal(terminal), m_buffer(*terminal.m_buffer), m_cols(terminal.m_cols),
          m_rows(terminal.m_rows) {
        reload();
    }
    CellRun(const CellRun&) = delete;
    CellRun& operator=(const CellRun&) = delete;

    bool active() const { return m_active; }

    // Takes the screen, the cursor, the modes and the cell again after text printed the general
    // way, which may have scrolled; false when the run can no longer go on.
    bool reload() {
        m_active = std::max({m_cols, m_rows, m_buffer.cols(), m_buffer.rows()}) <= largestScreen;
        if (!m_active) {
            return false;
        }
        const int bufferCols = m_buffer.cols();
        const int bufferRows = m_buffer.rows();
        const int top = m_buffer.scrollTop();
        const int bottom = m_buffer.scrollBottom();
        // No sequence the run lets through moves lines in the ring.
        m_screen = CircularBufferLineList::Window(m_buffer.lines(), m_buffer.yBase(), bufferRows);
#if defined(__SSE2__)
        m_limits = lanes(m_cols - 1, bottom);
        m_limitsBeyond = lanes(bufferCols - m_cols, bufferRows - 1 - bottom);
        m_screenLimits = lanes(m_cols - 1, m_rows - 1);
        m_belowTop = lanes(largestScreen, top - 1);
        m_top = lanes(0, top);
#else
        m_bufferCols = bufferCols;
        m_bufferRows = bufferRows;
        m_scrollTop = top;
        m_scrollBottom = bottom;
#endif
        return reloadCursor();
    }
    // The part of reload() that DECRC changes: the cursor, the attribute of the cell and the
    // modes. The screen's size, its region and its rows stay, and are not looked up again: about
    // one sequence in twelve of cursor-motion is DECRC.
    bool reloadCursor() {
        m_active = m_terminal.runsMayWriteCells();
        if (!m_active) {
            return false;
        }
        m_cell = m_terminal.asciiCell();
        // A run of n characters fits when the column plus n is at most this: up to the last
        // column, or onto the pending-wrap column after it with autowrap.
        m_printLimit = m_buffer.cols() - 1 + int(m_buffer.wraparound());
#if defined(__SSE2__)
        m_position = lanes(m_buffer.x(), m_buffer.y());
#else
        m_x = m_buffer.x();
        m_y = m_buffer.y();
#endif
        return true;
    }

    // Whether a final byte is an edit of the cursor's row that leaves the cursor where it is
    // (ECH, EL).
    static bool isEdit(std::uint8_t final) { return final == 'X' || final == 'K'; }

    // The edit of `final` (isEdit) with the parameters `pars` (no intermediates), by the
    // handler dispatchCsi calls, the run stored before it.
    void edit(std::uint8_t final, const ParserParams& pars) {
        store();
        if (final == 'K') {
            m_terminal.cmdEraseInLine(pars);
        } else {
            m_terminal.cmdEraseChars(pars);
        }
    }

    // DECSC, which saves what the run keeps, and DECRC, which brings back a cursor, an attribute
    // and modes, by the handlers dispatchEsc calls: the run stored before, and what DECRC
    // changes taken again after it. False when the run can no longer go on.
    void saveCursor() {
        store();
        m_terminal.cmdSaveCursor();
    }
    bool restoreCursor() {
        store();
        m_terminal.cmdRestoreCursor();
        return reloadCursor();
    }

    // Whether a final byte is SGR, which changes only the attribute of the cells printed after it.
    static bool isAttributes(std::uint8_t final) { return final == 'm'; }

    // SGR with the parameters `pars` (no intermediates), as dispatchCsi makes it; the cells
    // printed after it take the new attribute.
    void setAttributes(const ParserParams& pars) {
        m_terminal.cmdCsiM(pars, {});
        m_cell = m_terminal.asciiCell();
    }
    // The same for the list of short values at `list` in the shapes colourful output sends
    // (Terminal::setShortAttributes); false, changing nothing, for any other list.
    bool setAttributes(const std::uint8_t* list, int length, std::uint32_t separators) {
        if (!m_terminal.setShortAttributes(list, length, separators)) {
            return false;
        }
        m_cell = m_terminal.asciiCell();
        return true;
    }

    // Whether a final byte is one of the moves this cursor makes.
    static bool isMove(std::uint8_t final) {
        // A B C D G H d
        constexpr std::uint64_t moves = 0xCFull << 1 | 1ull << ('d' - 0x40);
        const unsigned k = final - 0x40u;
        return k < 64 && ((moves >> k) & 1u) != 0;
    }

    // The move of `final` (isMove) with its first two parameters (0 when omitted), as the
    // handlers dispatchCsi calls make it outside origin mode and margins.
    //
    // Which move comes next is as random as the screen being drawn, so a switch on it
    // mispredicts on nearly every move: the moves are one computation, whose terms the final's
    // entry in a table picks.
#if defined(__SSE2__)
    //
    // The column and the row are lanes 0 and 1 of one vector, so that each step takes both at
    // once: from the cursor as far as the final keeps it (the relative moves), plus the count
    // (or the column) the final's multipliers pick, then clamped between limits, each
    // picked from the candidates by masks. The row a move may reach depends on where it starts
    // (the scrolling region's edges hold it only from inside), and so does the column CUF may
    // reach (from a pending wrap on, the buffer's last).
    void move(std::uint8_t final, ParserParams::ShortValues values) {
        const MoveLanes& terms = moveLanes[final - 0x40u];
        // [count, column, count, count]: each at least 1.
        const __m128i counts =
            _mm_shufflelo_epi16(_mm_max_epi16(values, _mm_set1_epi16(1)), _MM_SHUFFLE(0, 0, 2, 0));
        const __m128i steps =
            _mm_packs_epi32(_mm_madd_epi16(counts, load(terms.multipliers)), _mm_setzero_si128());
        const __m128i from = m_position;
        // Saturating: a step far past the limits stays past them.
        __m128i to = _mm_adds_epi16(
            _mm_add_epi16(_mm_and_si128(from, load(terms.keep)), load(terms.offset)), steps);
        const __m128i regionLimits =
            _mm_add_epi16(m_limits, _mm_and_si128(_mm_cmpgt_epi16(from, m_limits), m_limitsBeyond));
        const __m128i upper =
            _mm_min_epi16(_mm_or_si128(regionLimits, load(terms.regionLimitOr)),
                          _mm_or_si128(m_screenLimits, load(terms.screenLimitOr)));
        const __m128i lower = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(from, m_belowTop), m_top),
                                            load(terms.topMask));
        to = _mm_min_epi16(_mm_max_epi16(to, lower), upper);
        m_position = to;
        // CUP marks the row it leaves and the row it reaches.
        m_markedFirst = _mm_min_epi16(
            m_markedFirst, _mm_or_si128(_mm_min_epi16(from, to), load(terms.unmarkedFirst)));
        m_markedLast = _mm_max_epi16(
            m_markedLast, _mm_or_si128(_mm_max_epi16(from, to), load(terms.unmarkedLast)));
    }
#else
    //
    // Every candidate column and row is computed and the final's entry in moveShapes picks one
    // of each. The choices in between are masks rather than conditions, which the compiler turns
    // back into branches on the same random finals and omitted values.
    void move(std::uint8_t final, ParserParams::ShortValues values) {
        const int first = static_cast<int>(values.first);
        const int second = static_cast<int>(values.second);
        // The values are never negative: at least 1 in one addition.
        const int count = first + int(first == 0);
        const int absolute = -int(final == 'H');
        // CHA takes its column from the first value, CUP from the second.
        const int column = ((second + int(second == 0)) & absolute) | (count & ~absolute);
        const int xs[] = {
            m_x,
            // CUD: off a pending wrap onto the last column.
            std::min(m_x, m_cols - 1),
            // CUF: right of the last column (a pending wrap) the cursor may still reach the
            // buffer's.
            std::min(m_x + count, m_x > m_cols - 1 ? m_bufferCols - 1 : m_cols - 1),
            std::max(m_x - count, 0),
            std::min(column - 1, m_cols - 1),
        };
        const int ys[] = {
            m_y,
            // CUU: above the region the cursor may go on to the top of the screen.
            std::max(m_y - count, m_y >= m_scrollTop ? m_scrollTop : 0),
            std::min(m_y + count, m_y <= m_scrollBottom ? m_scrollBottom : m_bufferRows - 1),
            std::min(count - 1, m_rows - 1),
        };
        const std::uint8_t shape = moveShapes[final - 0x40u];
        // CUP marks the row it leaves and the row it reaches.
        const int oldY = m_y;
        m_x = xs[shape & 7u];
        m_y = ys[shape >> 3];
        m_markedFirst =
            std::min(m_markedFirst, (std::min(oldY, m_y) & absolute) | (INT_MAX & ~absolute));
        m_markedLast = std::max(m_markedLast, std::max(oldY, m_y) | ~absolute);
    }
#endif

    // The `n` (at least 1) bytes of printable ASCII at `text`, as handlePrint writes them when
    // they fit the cursor's row; false, writing nothing, when they do not.
    bool print(const std::uint8_t* text, int n) {
        const int x = column();
        const int end = x + n;
        if (end > m_printLimit) {
            return false;
        }
        BufferLine& line = m_screen[row()];
        if (end > line.count()) {
            return false;
        }
        Buffer::writeAsciiCells(line, x, {text, static_cast<std::size_t>(n)}, m_cell);
        m_printed = true;
        advance(n);
        return true;
    }

    // Stores the cursor and the rows marked, as the moves and prints so far would have left
    // them: before any other sequence, and at the end of the run.
    void store() {
        m_buffer.endCellRun(column(), row(), m_printed);
        m_printed = false;
        const auto [first, last] = markedRows();
        if (first <= last) {
            m_terminal.updateRangeEdges(m_buffer, first, last);
            clearMarks();
        }
    }

private:
    // The largest size of a screen the run takes: its coordinates fit 16-bit lanes, with room
    // for the pending-wrap column.
    static constexpr int largestScreen = 0x7FFE;

#if defined(__SSE2__)
    static __m128i lanes(int column, int row) {
        return _mm_setr_epi16(static_cast<std::int16_t>(column), static_cast<std::int16_t>(row), 0,
                              0, 0, 0, 0, 0);
    }
    static __m128i load(const std::int16_t (&terms)[8]) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(terms));
    }
    int column() const {
        return _mm_extract_epi16(m_position, 0);
    }
    int row() const {
        return _mm_extract_epi16(m_position, 1);
    }
    // The cursor moves right by n after printing, and marks its row.
    void advance(int n) {
        m_position = _mm_add_epi16(m_position, _mm_cvtsi32_si128(n));
        m_markedFirst = _mm_min_epi16(m_markedFirst, m_position);
        m_markedLast = _mm_max_epi16(m_markedLast, m_position);
    }
    std::pair<int, int> markedRows() const {
        return {static_cast<std::int16_t>(_mm_extract_epi16(m_markedFirst, 1)),
                static_cast<std::int16_t>(_mm_extract_epi16(m_markedLast, 1))};
    }
    void clearMarks() {
        m_markedFirst = _mm_set1_epi16(largestScreen);
        m_markedLast = _mm_set1_epi16(-1);
    }

    // The terms of move() for each final from 0x40 (lane 0 the column, lane 1 the row).
    struct alignas(16) MoveLanes {
        // What is kept of the cursor (relative moves), and added to it (-1 from a 1-based
        // position).
        std::int16_t keep[8];
        std::int16_t offset[8];
        // The step, from [count, column, count, count]: the column takes the sum of the first
        // two products, the row that of the last two.
        std::int16_t multipliers[8];
        // The upper limit is the smaller of the two candidates left after these are or-ed in
        // (largestScreen rules one out): the region's edge (below it, or from a pending wrap the
        // buffer's last column) and the screen's.
        std::int16_t regionLimitOr[8];
        std::int16_t screenLimitOr[8];
        // Whether the lower limit is the region's top (once the cursor is at it or below).
        std::int16_t topMask[8];
        // Or-ed into the rows a move marks: none but for CUP.
        std::int16_t unmarkedFirst[8];
        std::int16_t unmarkedLast[8];
    };
    static constexpr std::array<MoveLanes, 64> moveLanes = [] {
        std::array<MoveLanes, 64> table{};
        constexpr std::int16_t none = largestScreen;
        struct Terms {
            char final;
            bool keepColumn, keepRow;
            std::int16_t offsetColumn, offsetRow;
            std::int16_t countToColumn, columnToColumn, countToRow;
            std::int16_t regionColumnOr, regionRowOr, screenColumnOr, screenRowOr;
            bool fromTop, marks;
        };
        // clang-format off
        const Terms moves[] = {
            // CUU, CUD, CUF, CUB: from the cursor, up to the region's edge or the screen's
            {'A', true, true, 0, 0, 0, 0, -1, none, 0, none, none, true, false},
            {'B', true, true, 0, 0, 0, 0, 1, none, 0, 0, none, true, false},
            {'C', true, true, 0, 0, 1, 0, 0, 0, 0, none, none, true, false},
            {'D', true, true, 0, 0, -1, 0, 0, none, 0, none, none, true, false},
            // CHA, CUP, VPA: 1-based, within the screen
            {'G', false, true, -1, 0, 1, 0, 0, none, 0, 0, none, true, false},
            {'H', false, false, -1, -1, 0, 1, 1, none, none, 0, 0, false, true},
            {'d', true, false, 0, -1, 0, 0, 1, none, none, none, 0, false, false},
        };
        // clang-format on
        for (const Terms& t : moves) {
            MoveLanes& l = table[std::size_t(t.final - 0x40)];
            l.keep[0] = t.keepColumn ? -1 : 0;
            l.keep[1] = t.keepRow ? -1 : 0;
            l.offset[0] = t.offsetColumn;
            l.offset[1] = t.offsetRow;
            l.multipliers[0] = t.countToColumn;
            l.multipliers[1] = t.columnToColumn;
            l.multipliers[2] = t.countToRow;
            l.regionLimitOr[0] = t.regionColumnOr;
            l.regionLimitOr[1] = t.regionRowOr;
            l.screenLimitOr[0] = t.screenColumnOr;
            l.screenLimitOr[1] = t.screenRowOr;
            l.topMask[1] = t.fromTop ? -1 : 0;
            l.unmarkedFirst[1] = t.marks ? 0 : none;
            l.unmarkedLast[1] = t.marks ? 0 : -1;
        }
        return table;
    }();
#else
    int column() const {
        return m_x;
    }
    int row() const {
        return m_y;
    }
    void advance(int n) {
        m_x += n;
        m_markedFirst = std::min(m_markedFirst, m_y);
        m_markedLast = std::max(m_markedLast, m_y);
    }
    std::pair<int, int> markedRows() const {
        return {m_markedFirst, m_markedLast};
    }
    void clearMarks() {
        m_markedFirst = INT_MAX;
        m_markedLast = -1;
    }

    // The column (low three bits) and the row (the bits above) move() takes for each final
    // from 0x40, as indices into its candidates; 0 keeps the cursor's.
    static constexpr std::array<std::uint8_t, 64> moveShapes = [] {
        std::array<std::uint8_t, 64> shapes{};
        shapes['A' - 0x40] = 1 << 3;
        shapes['B' - 0x40] = 1 | 2 << 3;
        shapes['C' - 0x40] = 2;
        shapes['D' - 0x40] = 3;
        shapes['G' - 0x40] = 4;
        shapes['H' - 0x40] = 4 | 3 << 3;
        shapes['d' - 0x40] = 3 << 3;
        return shapes;
    }();
#endif

    Terminal& m_terminal;
    Buffer& m_buffer;
    const int m_cols;
    const int m_rows;
    int m_printLimit = 0;
    CircularBufferLineList::Window m_screen;
#if defined(__SSE2__)
    // The cursor (lanes 0 and 1), and the rows marked (lane 1).
    __m128i m_position = _mm_setzero_si128();
    __m128i m_markedFirst = _mm_set1_epi16(largestScreen);
    __m128i m_markedLast = _mm_set1_epi16(-1);
    // The limits of move(), set up from the buffer's size and scrolling region, which no
    // sequence the run lets through changes (DECRC brings back modes, not a region).
    __m128i m_limits = _mm_setzero_si128();
    __m128i m_limitsBeyond = _mm_setzero_si128();
    __m128i m_screenLimits = _mm_setzero_si128();
    __m128i m_belowTop = _mm_setzero_si128();
    __m128i m_top = _mm_setzero_si128();
#else
    // The buffer's size and scrolling region, which no sequence the run lets through changes
    // (DECRC brings back modes, not a region).
    int m_bufferCols = 0;
    int m_bufferRows = 0;
    int m_scrollTop = 0;
    int m_scrollBottom = 0;
    int m_x = 0;
    int m_y = 0;
    int m_markedFirst = INT_MAX;
    int m_markedLast = -1;
#endif
    CharData m_cell;
    bool m_printed = false;
    bool m_active = false;
};

} // namespace veldatron
