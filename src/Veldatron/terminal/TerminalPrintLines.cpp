#include "Terminal.h"

#include <algorithm>
#include <cassert>

namespace veldatron {

// ---- Plain lines ----------------------------------------------------------------------------
// The print path's first tier (see Terminal.h): whole lines of text, each ended by CR LF, as the
// parser hands them over after a CR LF.

void Terminal::feedPlainLines(PlainLines& plain) {
    // A copy the calls below never see stays in registers.
    PlainLines lines = plain;
    while (lines.available()) {
        if (!(lines.printableAscii() ? scrollPlainLines(lines) : scrollTextLines(lines))) {
            plainLineGeneral(lines.front(), lines.printableAscii());
            lines.pop();
        }
    }
    plain = lines;
}

bool Terminal::startsPlainLines(Buffer& buffer) {
    return buffer.x() == 0 && buffer.y() == m_rows - 1 && !buffer.insertMode() &&
           m_putbackLength == 0 && !translatesAscii() &&
           scrollsFullScreenIntoFullScrollback(buffer);
}

bool Terminal::scrollPlainLines(PlainLines& taken) {
    PlainLines plain = taken;
    Buffer& buffer = *m_buffer;
    // Every line of the run starts at column 0 of the bottom row and only recycles the oldest
    // row of the ring; a host call could change that (start a selection, scroll the view), so
    // none is made until the run is written.
    if (!startsPlainLines(buffer)) {
        return false;
    }
    CircularBufferLineList& lines = buffer.lines();
    const CharData& cell = asciiCell();
    const Attribute blank = scrollBlankAttribute();
    const int64_t firstRow = int64_t(m_rows - 1) + buffer.yDisp();
    const int64_t laterRows = int64_t(m_rows - 1) + buffer.yBase();
    BufferLine* row = &lines[buffer.yBase() + m_rows - 1];
    int64_t scrolls = 0;
    // Autowraps of the run's last line: a line that wraps ends the run, whose host calls then
    // come in the order of the general path (a scroll for each autowrap, then the line feed's).
    int64_t wraps = 0;
    // Rows written, marked for drawing once the run is written: the first line is written into
    // the bottom row as it was, every later one into the bottom row the scrolls made.
    bool wroteFirstRow = false;
    bool wroteLaterRows = false;
    CircularBufferLineList::Recycler recycler(lines, blank);
    for (; plain.asciiAvailable(); plain.pop()) {
        const std::span<const uint8_t> text = plain.front();
        if (!text.empty()) {
            if (text.size() <= size_t(m_cols)
                    ? text.size() > size_t(row->count())
                    : !wrapsPlainLine(lines, *row, text.size(), buffer.wraparound())) {
                break;
            }
            (scrolls == 0 ? wroteFirstRow : wroteLaterRows) = true;
            if (text.size() > size_t(m_cols)) {
                wraps = (text.size() - 1) / size_t(m_cols);
                row = writeWrappingPlainLine(recycler, row, text, cell);
                wroteLaterRows = true;
            } else {
                Buffer::writeLineCells(*row, text, cell);
            }
        }
        row = recycleIntoBottomRow(recycler, false, m_currentBidiState);
        ++scrolls;
        if (wraps != 0) {
            plain.pop();
            break;
        }
    }
    taken = plain;
    if (scrolls == 0) {
        return false;
    }
    finishPlainLines(scrolls, wraps, wroteFirstRow ? firstRow : -1,
                     wroteLaterRows ? laterRows : -1);
    return true;
}

bool Terminal::scrollTextLines(PlainLines& taken) {
    Buffer& buffer = *m_buffer;
    // Printed as printRun prints them, from column 0: there nothing held is resumed (but on a
    // screen one column wide, where column 0 is the right limit), and the hold after each line
    // leaves what printRun's leaves.
    if (m_cols < 2 || !startsPlainLines(buffer)) {
        return false;
    }
    const int64_t firstRow = int64_t(m_rows - 1) + buffer.yDisp();
    const int64_t laterRows = int64_t(m_rows - 1) + buffer.yBase();
    int64_t scrolls = 0;
    bool wroteLaterRows = false;
    // The span's cells are made afresh once, as printGeneral makes them for every run: nothing
    // within the run changes what they are made from.
    m_runCellsReady = false;
    CircularBufferLineList::Recycler recycler(buffer.lines(), scrollBlankAttribute());
    // The span writer takes each line's text up to its first control, so the lines after the
    // first are not scanned before: the run goes on while a CR LF follows what the span took.
    // A line of printable ASCII (as many columns as bytes) ends the run, for the writer of such
    // lines to take the lines after it.
    const uint8_t* p = taken.position();
    const uint8_t* const end = taken.end();
    // Where the span stopped in the line the run ends in, when it took some of it: the rest of
    // a line it did not take whole (it wraps, or holds a character the span leaves to the
    // general path), or text that no CR LF ends.
    const uint8_t* stop = nullptr;
    for (;;) {
        const uint8_t* text = p;
        if (p != end && *p >= 0x20) {
            m_plainBefore = false;
            text = printSpan(p, end, true);
            wroteLaterRows = wroteLaterRows || (scrolls > 0 && text != p);
        }
        if (end - text < 2 || text[0] != '\r' || text[1] != '\n') {
            if (text != p) {
                stop = text;
            }
            break;
        }
        const bool printableAscii = text != p && text - p == buffer.x();
        if (text != p) {
            // A run that reaches the feed's end gets the cluster it wrote last from the span,
            // to park: this line's CR LF ends it.
            finishWritingCell();
            buffer.holdCursorAtRightLimit();
        }
        buffer.setX(0);
        recycleIntoBottomRow(recycler, false, m_currentBidiState);
        ++scrolls;
        p = text + 2;
        if (printableAscii) {
            break;
        }
    }
    const bool printed = stop != nullptr;
    if (scrolls == 0 && !printed) {
        return false;
    }
    finishPlainLines(scrolls, 0, firstRow, wroteLaterRows ? laterRows : -1);
    if (printed) {
        // It goes on as printGeneral goes on after the span, up to the first control, then
        // ends as printRun ends.
        const uint8_t* lineEnd = stop;
        if (stop != end && *stop >= 0x20) {
            bool printableAscii = false;
            lineEnd = scan::ground(stop, end, printableAscii);
        }
        printAfterSpan(stop, lineEnd);
        buffer.holdCursorAtRightLimit();
        p = lineEnd;
        if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') {
            cmdCarriageReturn();
            cmdLineFeedBasic();
            p += 2;
        }
    }
    assert(!m_writingCell && !m_clusterTable.writing());
    taken = PlainLines(p, end);
    return true;
}

void Terminal::finishPlainLines(int64_t scrolls, int64_t wraps, int64_t firstRow,
                                int64_t laterRows) {
    Buffer& buffer = *m_buffer;
    if (scrolls == 0) {
        // Only the first line, which the general path goes on printing: its row, as printGeneral
        // marks it.
        updateRange(buffer, buffer.y());
        return;
    }
    if (firstRow >= 0) {
        markScrollInvariantRow(firstRow);
    }
    if (laterRows >= 0) {
        markScrollInvariantRow(laterRows);
    }
    buffer.linesTop += scrolls + wraps;
    buffer.setYDisp(buffer.yBase());
    m_refreshStart = std::min(m_refreshStart, 0);
    m_refreshEnd = std::max(m_refreshEnd, m_rows - 1);
    const auto scrolled = [&] {
        tell([&](TerminalDelegate& d) { d.scrolled(*this, buffer.yDisp()); });
    };
    for (int64_t i = 1; i < scrolls; ++i) {
        scrolled();
        emitLineFeed();
    }
    for (int64_t k = 0; k < wraps; ++k) {
        scrolled();
    }
    scrolled();
    emitLineFeed();
}

bool Terminal::wrapsPlainLine(CircularBufferLineList& lines, const BufferLine& row, size_t length,
                              bool wraparound) const {
    if (!wraparound || row.count() < m_cols) {
        return false;
    }
    // Each autowrap recycles the oldest row. A row narrower than the screen would take what does
    // not fit in its last cell: that is left to the general path.
    const size_t autowraps = (length - 1) / size_t(m_cols);
    for (size_t i = 0; i < autowraps; ++i) {
        const BufferLine* next = lines.peek(int(i));
        if (next == nullptr || next->count() < m_cols) {
            return false;
        }
    }
    return true;
}

BufferLine* Terminal::writeWrappingPlainLine(CircularBufferLineList::Recycler& lines,
                                             BufferLine* row, std::span<const uint8_t> text,
                                             const CharData& cell) {
    while (text.size() > size_t(m_cols)) {
        Buffer::writeAsciiCells(*row, 0, text.first(size_t(m_cols)), cell);
        text = text.subspan(size_t(m_cols));
        row = recycleIntoBottomRow(lines, true, row->bidiState());
    }
    Buffer::writeLineCells(*row, text, cell);
    return row;
}

} // namespace veldatron
