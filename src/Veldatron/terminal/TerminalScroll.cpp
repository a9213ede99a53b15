/*
 * Moves the cursor one step down, up or sideways, and scrolls the scroll region's rows or its
 * margin columns when that step would leave the region. Each path reads the active buffer's
 * cursor, its scroll top and bottom, and its left and right margins. A full-width row scroll
 * rotates whole lines and moves selections along with the text. A scroll held inside left and
 * right margins copies cell ranges instead and invalidates the selections it touches. After a row
 * scroll, the region's edge rows are queued for redraw.
 */
#include "Terminal.h"

#include "Diagnostics.h"

#include <algorithm>
#include <string>

namespace veldatron {

namespace {

// Spells out the flag for the diagnostic text below, e.g. "isAlternate=true".
const char* boolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

void Terminal::cmdIndex() {
    restrictCursor();
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    const int y = buffer.y();
    const int scrollBottom = buffer.scrollBottom();
    bool moved = false;
    // Any row before the region's bottom row, including rows above the region, only steps down.
    // E.g. with scrollBottom 23, y 10 becomes 11 and nothing scrolls.
    if (y + 1 <= scrollBottom) {
        buffer.setY(y + 1);
        moved = true;
    } else if (y > scrollBottom) {
        // Below the region the cursor goes down to the last row and never scrolls the region,
        // as a line feed there does.
        if (y + 1 < m_rows) {
            buffer.setY(y + 1);
            moved = true;
        }
    } else if (!m_marginMode || (x >= buffer.marginLeft() && x <= buffer.marginRight())) {
        scroll(false);
        moved = true;
    }
    // The flag is false when the cursor stayed put: on the last screen row below the region, or
    // outside the margins.
    finishSemanticLineAdvance(moved);
}

void Terminal::reverseIndex() {
    restrictCursor(true);
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    const int y = buffer.y();
    const int scrollTop = buffer.scrollTop();
    const int scrollBottom = buffer.scrollBottom();
    // Away from the region's top row the cursor only moves up, stopping at screen row 0; only the
    // top row scrolls the region down.
    if (y != scrollTop) {
        if (y > 0) {
            buffer.setY(y - 1);
        }
        return;
    }
    const int left = buffer.marginLeft();
    const int right = buffer.marginRight();
    if (m_marginMode && (x < left || x > right)) {
        return;
    }
    CircularBufferLineList& lines = buffer.lines();
    const int top = buffer.yBase() + scrollTop;
    const int bottom = buffer.yBase() + scrollBottom;
    // Absolute rows past the ring's end leave nothing to rotate, so the cursor and region state is
    // reported and nothing moves.
    if (top >= lines.count() || bottom >= lines.count()) {
        static DiagnosticSite site;
        site.emit("reverseIndex: start index " + std::to_string(top) + " >= lines.count " +
                  std::to_string(lines.count()) + ", state: y=" + std::to_string(y) + " yBase=" +
                  std::to_string(buffer.yBase()) + " scrollTop=" + std::to_string(scrollTop) +
                  " scrollBottom=" + std::to_string(scrollBottom) +
                  " isAlternate=" + boolText(isCurrentBufferAlternate()));
        return;
    }
    // Margins that span the full width count as no margins: whole lines rotate, a blank line
    // enters at the top, and selections follow the text down one row.
    if (!m_marginMode || (left == 0 && right == m_cols - 1)) {
        rotateRows(top, bottom, 1, RowEntry::atTop, scrollBlankAttribute());
        selectionsAdjustForInPlaceScroll(top, bottom, -1);
    } else {
        const int width = right - left + 1;
        // The wrap flag, images and double-size rendering belonged to the line's old content, so
        // each touched row drops them.
        const auto settle = [&](int row) {
            BufferLine& line = lines[row];
            line.setIsWrapped(false);
            buffer.clearImagesFromLine(row);
            line.setRenderMode(BufferLine::RenderLineMode::single);
        };
        // Works from the bottom up, so each row copies its upper neighbour before that neighbour
        // is overwritten. The top row then gets erased cells between the margins.
        for (int row = bottom; row > top; --row) {
            lines[row].copyFrom(lines[row - 1], left, left, width);
            settle(row);
        }
        lines[top].fill(erasedCell(), left, width);
        settle(top);
        selectionsInvalidateForColumnRestrictedScroll(top, bottom, left, right);
    }
    updateRangeEdges(buffer, scrollTop, scrollBottom);
}

void Terminal::cmdScrollDown(const ParserParams& pars) {
    Buffer& buffer = *m_buffer;
    // Counts below 1 scroll one line, and counts above the screen height are capped at it. E.g. 0
    // gives 1, and 100 on 24 rows gives 24.
    const int n = std::clamp(pars[0], 1, m_rows);
    const int top = buffer.yBase() + buffer.scrollTop();
    const int bottom = buffer.yBase() + buffer.scrollBottom();
    if (m_marginMode) {
        // The column path is taken whatever the margins, full width included.
        shiftRowsWithinMargins(top, bottom, n, RowEntry::atTop, erasedCell());
        selectionsInvalidateForColumnRestrictedScroll(top, bottom, buffer.marginLeft(),
                                                      buffer.marginRight());
    } else {
        rotateRows(top, bottom, n, RowEntry::atTop, scrollBlankAttribute());
        selectionsAdjustForInPlaceScroll(top, bottom, -n);
    }
    hardenBidiScrollBoundaries(true, n);
    updateRangeEdges(buffer, buffer.scrollTop(), buffer.scrollBottom());
}

void Terminal::columnIndex(bool back) {
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    // Back: at the left margin the margin columns shift right and a blank column enters at the
    // cursor; elsewhere the cursor steps left. Forward mirrors this from the right margin.
    if (back) {
        if (x == buffer.marginLeft()) {
            columnScroll(true, x);
        } else {
            cursorBackward(1);
        }
        return;
    }
    if (x == buffer.marginRight()) {
        columnScroll(false, buffer.marginLeft());
    } else if (x != buffer.cols()) {
        cursorForward(1);
    }
}

void Terminal::columnScroll(bool back, int at) {
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    const int y = buffer.y();
    // Only a cursor inside both the scroll region and the margins scrolls columns; anywhere else
    // the step does nothing.
    if (y < buffer.scrollTop() || y > buffer.scrollBottom() || x < buffer.marginLeft() ||
        x > buffer.marginRight()) {
        return;
    }
    // Back: the text moves right and a blank column enters at `at`; forward: it moves left and
    // the blank column enters at the right limit, with the current background.
    if (back) {
        shiftRegionColumns(at, 1, CharData(Attribute::empty, ' ', 1), false);
    } else {
        shiftRegionColumns(at, -1, CharData(scrollBlankAttribute(), ' ', 1), false);
    }
}

} // namespace veldatron
