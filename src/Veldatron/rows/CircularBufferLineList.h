#pragma once

#include "BufferLine.h"
#include "DroppedPayloads.h"
#include "WorkCount.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>
#include <vector>

namespace veldatron {

// The rows of one screen, scrollback included: a ring of at most `maxLength` lines, logical line
// 0 being the oldest kept. Pushing onto a full ring drops the oldest line without moving the
// others; `recycle` turns the oldest row object into the newest without allocating.
//
//   slots     [ C ][ D ][ A ][ B ][   ]        startIndex = 2, count = 4
//   lines       2    3    0    1   (stale)     line i lives in slot (startIndex + i) % slots
//
// Slots are allocated as the ring fills, doubling up to `maxLength`, so a huge scrollback
// setting costs nothing until lines arrive. While the ring is not full the slot count may be below
// `maxLength`; the layout is the same modular one, and growing repacks the slots in logical order
// with startIndex 0 (as changing maxLength does). startIndex is kept below the slot count, so an
// index costs an add and a compare, no division.
//
// Empty slots are filled on first read by `makeEmpty` (the screen's blank-row factory). Lines at
// or beyond `count` may be read (and so materialised) while they lie within the slots; other
// out-of-range requests (a negative index, a ring without slots, an empty slot without a factory)
// read a row of no cells that stands for nothing and ignores writes to its cells.
//
// Owned by its Buffer; single-threaded; callbacks run synchronously inside the operation.
class CircularBufferLineList {
public:
    // Slots allocated up front: a ring up to this size is allocated whole.
    static constexpr int eagerSlots = 4096;

    explicit CircularBufferLineList(int maxLength);

    // Factory for empty slots; receives the slot position.
    std::function<BufferLinePtr(int)> makeEmpty;
    // Told when a recycled row had images.
    std::function<void()> onLineRecycledWithImages;
    // Told whether a pushed row has images.
    std::function<void(bool)> onLinePushed;
    // Told of every row stored into the ring.
    std::function<void(BufferLine&)> onLineAttached;
    // Told of the link payloads of every row that leaves the ring for good (the oldest, pushed off
    // a full ring; rows trimmed or cut off), while it watches; null: nobody asks.
    DroppedPayloads* droppedPayloads = nullptr;

    int count() const { return m_count; }
    // Clamped to 0...maxLength; rows beyond a reduced count stay in their slots.
    void setCount(int count);
    bool isFull() const { return m_count == m_maxLength; }
    int maxLength() const { return m_maxLength; }
    // Repacks the slots in logical order from slot 0; the count is kept (clamped to the new
    // maximum: callers trim first).
    void setMaxLength(int maxLength);
    int startIndex() const { return m_startIndex; }
    int slotCount() const { return int(m_slotCount); }

    // The row of logical line i, materialising an empty slot (without onLineAttached).
    BufferLine& operator[](int index) { return *line(index); }
    const BufferLinePtr& line(int index) {
        if (unsigned(index) < unsigned(m_count)) {
            size_t slot = size_t(m_startIndex) + unsigned(index);
            if (slot >= m_slotCount) {
                slot -= m_slotCount;
            }
            BufferLinePtr& row = m_array[slot];
            if (row) {
                return row;
            }
        }
        return lineSlow(index);
    }
    // The row of logical line i for reading, never materialising anything: what a slot holds,
    // or, for an empty slot or an index outside the slots, a blank row of no cells shared by
    // every ring. Drawing reads rows this way, so painting never creates one.
    const BufferLine& row(int index) const;
    // The row of logical line i without materialising: null for an empty slot or an index
    // outside the lines in use.
    BufferLine* peek(int index) const;
    // The row held in slot `slot` of the array, whatever line it stands for (a diagnostic view
    // of the ring): null for an empty slot or one outside the array.
    const BufferLine* storedLine(int slot) const {
        return unsigned(slot) < m_slotCount ? m_array[size_t(slot)].get() : nullptr;
    }
    // Calls f(row) for every row held in a slot, within the lines in use or beyond them (rows
    // beyond a reduced count stay in their slots and may come back), in slot order.
    template <typename F> void forEachStoredLine(F&& f) const {
        for (const BufferLinePtr& row : m_array) {
            if (row) {
                f(static_cast<const BufferLine&>(*row));
            }
        }
    }
    // Stores a row at logical line i, then onLineAttached.
    void set(int index, BufferLinePtr row);

    void push(BufferLinePtr row);
    // Only on a full ring (otherwise nothing happens): the oldest row, cleared with the attribute
    // and stripped of marks, wrap flag, render mode and images, becomes the newest line, which it
    // returns (null when nothing happened). Runs once per line that scrolls into a full scrollback,
    // so it is inline and allocation-free.
    BufferLine* recycle(const Attribute& clearAttribute) {
        if (m_count == 0 || m_count != m_maxLength) {
            return nullptr;
        }
        // A full ring has exactly maxLength slots.
        const size_t slot = size_t(m_startIndex);
        m_startIndex = slot + 1 < m_slotCount ? int(slot + 1) : 0;
        BufferLine* row = m_array[slot].get();
        prefetchAhead(m_array.data(), m_slotCount, slot);
        noteDropped(row);
        // Most rows never held an image: no call for them.
        if (row != nullptr && row->recycleAsBlank(clearAttribute) && onLineRecycledWithImages) {
            onLineRecycledWithImages();
        }
        return row;
    }
    // recycle() for many rows in turn (a run of lines scrolling into a full scrollback), with
    // the slots and the position in them kept in registers: recycle() loads them again for
    // every row, as the stores that clear a row might change the ring for all the compiler
    // knows. The ring is kept up to date row by row, so it may be read meanwhile; only the
    // recycler may change it while the recycler lives.
    class Recycler {
    public:
        // The ring must be full (isFull() with at least one line). Every row is cleared with
        // `clearAttribute`. Whether the payloads of the rows dropped are watched does not change
        // meanwhile: no link is printed during a run of rows.
        Recycler(CircularBufferLineList& ring, const Attribute& clearAttribute)
            : m_ring(ring), m_rows(ring.m_array.data()), m_slotCount(ring.m_slotCount),
              m_slot(size_t(ring.m_startIndex)), m_blank(clearAttribute, 0, 1),
              m_droppedPayloads(ring.droppedPayloads && ring.droppedPayloads->watching()
                                    ? ring.droppedPayloads
                                    : nullptr) {}
        BufferLine* recycle() {
            const size_t slot = m_slot;
            m_slot = slot + 1 < m_slotCount ? slot + 1 : 0;
            m_ring.m_startIndex = int(m_slot);
            BufferLine* row = m_rows[slot].get();
            prefetchAhead(m_rows, m_slotCount, slot);
            if (m_droppedPayloads != nullptr && row != nullptr) {
                m_droppedPayloads->noteRow(*row);
            }
            if (row != nullptr && row->recycleAsBlank(m_blank) && m_ring.onLineRecycledWithImages) {
                m_ring.onLineRecycledWithImages();
            }
            return row;
        }

    private:
        CircularBufferLineList& m_ring;
        const BufferLinePtr* m_rows;
        size_t m_slotCount;
        size_t m_slot;
        CharData m_blank;
        DroppedPayloads* m_droppedPayloads;
    };
    // The rows of `length` lines from `first` on (a screen), looked up as operator[] looks them
    // up, for someone who looks them up at random many times in a row (a screen drawn cell by
    // cell): operator[] reloads the slots, the start and the count for every line, as any store
    // between two lookups might change them for all the compiler knows. Valid until the ring
    // next changes its slots or the position of its lines (a push, a rotation, a resize);
    // rows filled into empty slots meanwhile are found.
    class Window {
    public:
        Window() = default;
        Window(CircularBufferLineList& ring, int first, int length)
            : m_ring(&ring), m_rows(ring.m_array.data()), m_slotCount(ring.m_slotCount),
              m_first(first) {
            // Lines outside the ring's lines in use take operator[]'s way.
            if (first >= 0 && length > 0 && int64_t(first) + length <= ring.m_count) {
                m_slot = ring.slotOf(first);
                m_length = unsigned(length);
            }
        }
        BufferLine& operator[](int offset) const {
            if (unsigned(offset) < m_length) {
                size_t slot = m_slot + unsigned(offset);
                if (slot >= m_slotCount) {
                    slot -= m_slotCount;
                }
                if (BufferLine* row = m_rows[slot].get()) {
                    return *row;
                }
            }
            return (*m_ring)[m_first + offset];
        }

    private:
        CircularBufferLineList* m_ring = nullptr;
        const BufferLinePtr* m_rows = nullptr;
        size_t m_slotCount = 0;
        size_t m_slot = 0;
        int m_first = 0;
        unsigned m_length = 0;
    };

    // Lines first..last of the ring (a scroll region) rotated many times in a row, as
    // rotateLines rotates them, and reset as resetLine resets them: a rotation of the whole
    // range only moves where its first line lies among the range's slots, and the rows move
    // once, when settle() puts them in order. (A region scrolled line by line would otherwise
    // move the pointers of all its rows for every line.) Until then the lines of the range lie
    // out of order in the ring: nothing else may read or change them, nor change the ring.
    class RotatedRange {
    public:
        RotatedRange() = default;
        // first..last within the lines in use, first <= last.
        RotatedRange(CircularBufferLineList& ring, int first, int last)
            : m_ring(&ring), m_rows(ring.m_array.data()), m_slotCount(ring.m_slotCount),
              m_begin(ring.slotOf(first)), m_first(first), m_height(last - first + 1) {}
        RotatedRange(const RotatedRange&) = delete;
        RotatedRange& operator=(const RotatedRange&) = delete;
        RotatedRange& operator=(RotatedRange&&) = default;

        int height() const { return m_height; }
        // The row of line first + i (0 <= i < height). An empty slot is materialised by
        // operator[] of the ring once the lines are in order, so that the ring's factory is
        // told the slot it would be told without the range.
        BufferLine& operator[](int i) {
            if (BufferLine* row = m_rows[slot(wrap(m_start + size_t(i)))].get()) {
                return *row;
            }
            settle();
            return (*m_ring)[m_first + i];
        }
        // rotateLines(first, last, by) for -height <= by <= height.
        void rotate(int by) {
            // The first line's row moves `by` places, so the row `by` places before it becomes
            // the first.
            const int start = int(m_start) - by;
            m_start = wrap(size_t(start < 0 ? start + m_height : start));
        }
        // rotateLines(first + from, last, by) for 0 <= from < height and |by| <= height - from
        // (lines inserted or deleted at `from`).
        void rotateFrom(int from, int by);
        // resetLine(first + i, <a blank row: BufferLine::create(cols, blank, isWrapped,
        // bidiState)>) for 0 <= i < height, without the blank row to copy.
        void resetLine(int i, int cols, const CharData& blank, bool isWrapped,
                       BidiPresentationState bidiState) {
            const size_t position = wrap(m_start + size_t(i));
            BufferLinePtr& row = m_rows[slot(position)];
            if (!row || !row->reuseAsBlank(cols, blank, isWrapped, bidiState)) {
                m_ring->set(m_first + int(position),
                            BufferLine::create(cols, blank, isWrapped, bidiState));
            }
        }
        // Puts the lines of the range in order in the ring.
        void settle() {
            if (m_start != 0) {
                m_ring->rotateLines(m_first, m_first + m_height - 1, -int(m_start));
                m_start = 0;
            }
        }

    private:
        // Positions count from the range's first slot, round the range.
        size_t wrap(size_t position) const {
            return position >= size_t(m_height) ? position - size_t(m_height) : position;
        }
        size_t slot(size_t position) const {
            const size_t at = m_begin + position;
            return at >= m_slotCount ? at - m_slotCount : at;
        }
        // Rotates the `length` rows from position `at` on (round the range) by `by` places
        // towards the end, 0 <= by <= length.
        void rotatePositions(size_t at, size_t length, size_t by);
        void reversePositions(size_t at, size_t length);

        CircularBufferLineList* m_ring = nullptr;
        BufferLinePtr* m_rows = nullptr;
        size_t m_slotCount = 0;
        size_t m_begin = 0;
        int m_first = 0;
        int m_height = 0;
        // The position of line `first`.
        size_t m_start = 0;
    };

    // Deletes `deleteCount` lines at `start`, inserts `items` there and calls change(line) for
    // every line whose slot was rewritten, in the order written. On a full ring the oldest lines
    // fall off.
    template <typename Change>
    void splice(int start, int deleteCount, std::span<const BufferLinePtr> items, Change&& change);
    void splice(int start, int deleteCount, std::span<const BufferLinePtr> items) {
        splice(start, deleteCount, items, [](int) {});
    }
    // Drops the n oldest lines (clamped to 0...count).
    void trimStart(int n);
    // Moves `count` lines from `start` by `offset` lines. A request that would leave the ring or
    // move onto line 0 prints one diagnostic line and returns false without changing anything.
    bool shiftElements(int start, int count, int offset);
    // Rotates lines first..last (within the lines in use, line 0 included) by `by` places
    // towards the end (towards the start when negative): the rows that pass `last` come back at
    // `first`. Rows shifted inside a screen stay in it, so nothing is called back.
    void rotateLines(int first, int last, int by) {
        VELDATRON_WORK(std::max(last - first + 1, 0));
        // By one place within the slots (a scroll region's line feed, a reverse index, one
        // inserted or deleted line): one block move of the pointers, inline.
        if ((by == 1 || by == -1) && first >= 0 && first < last && last < m_count) {
            const size_t begin = slotOf(first);
            const size_t n = size_t(last - first) + 1;
            if (begin + n <= m_slotCount) {
                rotateSlotsByOne(begin, n, by == 1);
                return;
            }
        }
        rotateLinesGeneral(first, last, by);
    }
    // Makes line i (within the lines in use) a copy of `from`, as set(i, BufferLine::copyReusing(
    // from, takeLine(i))) would, but in place: a row that only the ring holds becomes the copy
    // (new serial; it stays attached, so no onLineAttached), any other is replaced by a new one.
    void resetLine(int index, const BufferLine& from) {
        if (index < 0 || index >= m_count) {
            return;
        }
        BufferLinePtr& row = m_array[slotOf(index)];
        if (!row || !row->reuseAsCopyOf(from)) {
            set(index, BufferLine::create(from));
        }
    }
    // Takes the row of line i out of its slot (null outside the lines in use); the slot holds
    // none until a row is stored there.
    BufferLinePtr takeLine(int index);
    // A row (or none) that leaves the ring for good: the ring's own operations tell of the rows
    // they drop; one that rebuilds the ring from outside tells of those it leaves out.
    void noteDropped(const BufferLine* row) {
        if (droppedPayloads != nullptr && row != nullptr && droppedPayloads->watching()) {
            droppedPayloads->noteRow(*row);
        }
    }

private:
    // Rows are recycled in slot order, each last touched a whole ring ago, so all of them are
    // far out of cache: the row a few lines ahead is asked for now, its header first and, once
    // that has arrived, its cells, for writing.
    static constexpr size_t headerAhead = 16;
    static constexpr size_t cellsAhead = 6;
    static void prefetchAhead(const BufferLinePtr* rows, size_t ringSlots, size_t slot) {
        if (ringSlots <= headerAhead) {
            return;
        }
        size_t header = slot + headerAhead;
        header -= header >= ringSlots ? ringSlots : 0;
        if (const BufferLine* row = rows[header].get()) {
            row->prefetchHeader();
        }
        size_t cells = slot + cellsAhead;
        cells -= cells >= ringSlots ? ringSlots : 0;
        if (const BufferLine* row = rows[cells].get()) {
            row->prefetchRecycledCells();
        }
    }
    size_t slotOf(int64_t index) const {
        const int64_t size = int64_t(m_slotCount);
        const int64_t slot = m_startIndex + index;
        if (slot >= 0 && slot < size) {
            return size_t(slot);
        }
        // Lines in use wrap around the end of the slots at most once: no division for them.
        if (slot >= size && slot < 2 * size) {
            return size_t(slot - size);
        }
        return size_t(((slot % size) + size) % size);
    }
    void advanceStart(int64_t by);
    // Rotates the n slots from `begin` (not wrapping around the end) by one place.
    void rotateSlotsByOne(size_t begin, size_t n, bool towardsEnd) {
        // A RefPtr is one pointer, and nothing points at a slot: moving the slots' bytes relocates
        // the references, every row still held exactly once, so no count changes and no row is
        // touched. (Moving them one by one costs a test and a store per row for the emptied
        // source.)
        static_assert(sizeof(BufferLinePtr) == sizeof(BufferLine*));
        static_assert(std::is_standard_layout_v<BufferLinePtr>);
        // (Not named "slots": Qt defines that word as a macro for every file of the view.)
        void* const range = static_cast<void*>(m_array.data() + begin);
        BufferLine** const rows = static_cast<BufferLine**>(range);
        if (towardsEnd) {
            BufferLine* const moved = rows[n - 1];
            std::memmove(rows + 1, rows, (n - 1) * sizeof(BufferLine*));
            rows[0] = moved;
        } else {
            BufferLine* const moved = rows[0];
            std::memmove(rows, rows + 1, (n - 1) * sizeof(BufferLine*));
            rows[n - 1] = moved;
        }
    }
    void rotateLinesGeneral(int first, int last, int by);
    // Reverses the order of lines first..last (within the lines in use).
    void reverseLines(int first, int last);
    // Makes at least `needed` slots (at most maxLength), doubling, repacked from slot 0.
    void ensureSlots(int64_t needed);
    const BufferLinePtr& lineSlow(int index);
    void attach(BufferLine& row) {
        if (onLineAttached) {
            onLineAttached(row);
        }
    }

    std::vector<BufferLinePtr> m_array;
    // m_array's size, kept beside it: every lookup of a row reads it.
    size_t m_slotCount = 0;
    int m_startIndex = 0;
    int m_count = 0;
    int m_maxLength = 0;
    // What out-of-range reads get.
    BufferLinePtr m_outOfRange;
};

template <typename Change>
void CircularBufferLineList::splice(int start, int deleteCount,
                                    std::span<const BufferLinePtr> items, Change&& change) {
    // Requests past the lines in use are clipped to them.
    start = std::clamp(start, 0, m_count);
    deleteCount = std::clamp(deleteCount, 0, m_count - start);
    if (m_array.empty()) {
        return;
    }
    // The oldest lines whose slots the shifted lines take fall off a full ring.
    const int64_t overflow = int64_t(m_count) - deleteCount + int64_t(items.size()) - m_maxLength;
    for (int64_t line = 0; line < std::min<int64_t>(overflow, m_count); ++line) {
        noteDropped(m_array[slotOf(line)].get());
    }
    if (deleteCount > 0) {
        for (int a = start; a < m_count - deleteCount; ++a) {
            m_array[slotOf(a)] = m_array[slotOf(int64_t(a) + deleteCount)];
            change(a);
        }
        m_count -= deleteCount;
    }
    const int64_t n = int64_t(items.size());
    ensureSlots(m_count + n);
    for (int i = m_count - 1; i >= start; --i) {
        m_array[slotOf(i + n)] = m_array[slotOf(i)];
        change(int(i + n));
    }
    for (int64_t k = 0; k < n; ++k) {
        change(int(start + k));
        attach(*items[size_t(k)]);
        m_array[slotOf(start + k)] = items[size_t(k)];
    }
    const int64_t total = m_count + n;
    const int64_t slotTotal = int64_t(m_array.size());
    if (total > slotTotal) {
        // The oldest lines, whose slots the shifted lines took, are gone.
        advanceStart(total - slotTotal);
        m_count = int(slotTotal);
    } else {
        m_count = int(total);
    }
}

} // namespace veldatron
