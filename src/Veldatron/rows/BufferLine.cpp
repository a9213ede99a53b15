/*
 * A terminal row kept as a real prefix plus a virtual tail: the first m_valid cells live in
 * m_data, and every cell from m_valid up to m_count reads as the single value m_tail. Filling or
 * clearing to the row end therefore only moves m_valid and sets m_tail, while methods that write
 * inside the row first materialize the tail up to where they work. Nearly every mutation adds to
 * m_generation, some by the number of parts or cells changed. Semantic marks are kept sorted by
 * column and follow the cells through shifts, copies and resizes. Rows and cells come from row
 * memory, and serials come from per-thread blocks.
 */
#include "BufferLine.h"

#include "Buffer.h"
#include "Diagnostics.h"
#include "RowMemory.h"
#include "UnicodeUtil.h"
#include "WorkCount.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstring>
#include <new>

namespace veldatron {

namespace {

// Cells come from row memory, which starts every block on a cache line: a row's cells occupy as
// few lines as possible and wide stores into them never straddle two lines.
static_assert(rowmemory::alignment % alignof(CharData) == 0);

// A zero or negative count yields null, which the constructors store with a capacity of 0.
CharData* allocateCells(int cells) {
    if (cells <= 0) {
        return nullptr;
    }
    // Raw storage: CharData is trivially copyable, so the fill or copy that follows creates the
    // cells; value-initialising them first would write every cell twice.
    return static_cast<CharData*>(rowmemory::allocate(size_t(cells) * sizeof(CharData)));
}

// A cell with a code or an attribute other than the plain default.
bool holdsContent(const CharData& cell) {
    // A blank cell with a non-default attribute still counts as content for hasContent and
    // hasAnyContent.
    return cell.code() != 0 || cell.attribute() != Attribute();
}

void freeCells(CharData* cells, int capacity) {
    rowmemory::release(cells, size_t(capacity) * sizeof(CharData));
}

// memmove, so the overlapping ranges of one row in shiftCells and a same-row copyFrom are copied
// correctly.
void copyCells(CharData* dst, const CharData* src, int n) {
    if (n > 0) {
        std::memmove(static_cast<void*>(dst), src, size_t(n) * sizeof(CharData));
    }
}

// An empty or negative count writes nothing, so the callers need no guard of their own.
void fillCells(CharData* cells, int n, const CharData& cell) {
    if (n > 0) {
        CharData::fill(cells, size_t(n), cell);
    }
}

// Removes the marks whose column lies in any of the given half-open ranges.
template <typename InRange> void eraseMarks(std::vector<SemanticMark>& marks, InRange inRange) {
    // remove_if keeps the surviving marks in their order, so the list stays sorted.
    marks.erase(std::remove_if(marks.begin(), marks.end(),
                               [&](const SemanticMark& mark) { return inRange(mark.column); }),
                marks.end());
}

// The sort is stable, so marks that share a column keep their insertion order.
void sortMarks(std::vector<SemanticMark>& marks) {
    std::stable_sort(marks.begin(), marks.end(), [](const SemanticMark& a, const SemanticMark& b) {
        return a.column < b.column;
    });
}

} // namespace

BufferLine::BufferLine(int cols, const CharData& fillData, bool isWrapped,
                       BidiPresentationState bidiState)
    : m_isWrapped(isWrapped), m_bidiState(bidiState), m_fillCharacter(fillData),
      m_serial(nextSerial()) {
    // No cell is written here: with m_valid at 0 the whole row reads as fillData through the tail,
    // and a negative width gives an empty row.
    const int n = std::max(cols, 0);
    m_data = allocateCells(n);
    m_capacity = n;
    m_count = n;
    m_valid = 0;
    m_tail = fillData;
}

// The copy takes a serial of its own and a new reference count rather than the source's.
BufferLine::BufferLine(const BufferLine& from) : RefCounted(), m_serial(nextSerial()) {
    assignFrom(from);
}

BufferLine::~BufferLine() {
    freeCells(m_data, m_capacity);
}

void* BufferLine::operator new(size_t bytes) {
    return rowmemory::allocate(bytes);
}

void BufferLine::operator delete(void* row, size_t bytes) {
    rowmemory::release(row, bytes);
}

BufferLinePtr BufferLine::create(int cols, const CharData& fillData, bool isWrapped,
                                 BidiPresentationState bidiState) {
    return BufferLinePtr(new BufferLine(cols, fillData, isWrapped, bidiState));
}

BufferLinePtr BufferLine::create(const BufferLine& from) {
    return BufferLinePtr(new BufferLine(from));
}

BufferLinePtr BufferLine::copyReusing(const BufferLine& from, BufferLinePtr spare) {
    // A spare is reused only when the caller holds its sole reference and it is not the source row
    // itself; otherwise a fresh row is created.
    if (!spare || spare->refCount() != 1 || spare.get() == &from) {
        return create(from);
    }
    spare->assignFrom(from);
    // The reused row drops its old owning buffer and takes a new serial, just as a freshly created
    // row would.
    spare->m_owningBuffer.reset();
    spare->m_serial = nextSerial();
    return spare;
}

uint64_t BufferLine::nextSerial() {
    // A scroll region takes a new serial for every line it scrolls: each thread takes serials
    // from the shared counter a block at a time, not one locked increment per row.
    static std::atomic<uint64_t> counter{1};
    constexpr uint64_t block = 4096;
    thread_local uint64_t next = 0;
    thread_local uint64_t end = 0;
    // Each thread reserves 4096 serials with one fetch_add. For example, the first thread gets 1
    // to 4096 and the next gets 4097 to 8192, so serials are unique but not ordered in time across
    // threads. Since the counter starts at 1, serial 0 is never returned.
    if (next == end) {
        next = counter.fetch_add(block, std::memory_order_relaxed);
        end = next + block;
    }
    return next++;
}

void BufferLine::reserve(int cells, int keep) {
    // Capacity only grows, and to exactly `cells`. At most `keep` materialized cells are copied,
    // because the cells beyond m_valid are represented by the tail.
    if (cells <= m_capacity) {
        return;
    }
    CharData* block = allocateCells(cells);
    copyCells(block, m_data, std::min(keep, m_valid));
    freeCells(m_data, m_capacity);
    m_data = block;
    m_capacity = cells;
}

void BufferLine::reportIndexOutOfRange() {
    static DiagnosticSite site;
    site.emit("BufferLine: You passed an index out of range, adjusting to prevent crash, but you "
              "should debug");
}

void BufferLine::materializeSlow(int end) const {
    // Writes the tail value into cells m_valid through end, clamped to m_count. Example: m_valid
    // 3, m_count 8, end 10 fills cells 3 to 7 and sets m_valid to 8.
    end = std::min(end, m_count);
    if (end > m_valid) {
        fillCells(m_data + m_valid, end - m_valid, m_tail);
        m_valid = end;
    }
}

void BufferLine::prefetchCells() const {
    const char* const bytes = reinterpret_cast<const char*>(m_data);
    constexpr size_t cacheLine = 64;
    // Only materialized cells are prefetched, with write intent (1) and high locality (3).
    for (size_t at = 0; at < size_t(m_valid) * sizeof(CharData); at += cacheLine) {
        __builtin_prefetch(bytes + at, 1, 3);
    }
}

void BufferLine::setTail(int start, const CharData& cell) {
    // Cells before start that were tail are first made real with the old tail value. Example:
    // m_valid 2, tail A, setTail(5, B) writes A into cells 2 to 4, and cells 5 onward then read B.
    materialize(start);
    m_valid = start;
    m_tail = cell;
}

void BufferLine::set(int index, const CharData& cell) {
    if (m_count == 0) {
        return;
    }
    // The unsigned comparison also catches negative indexes, which are clamped to the nearest end
    // of the row after the report.
    if (unsigned(index) >= unsigned(m_count)) {
        reportIndexOutOfRange();
        index = index < 0 ? 0 : m_count - 1;
    }
    cellsForWrite(index, index + 1)[0] = cell;
    ++m_generation;
}

int BufferLine::getTrimmedLength() const {
    // When the tail is non-blank and covers any cell, the last cell has content, giving m_count -
    // 1 plus the tail width. For a width-2 tail that is m_count + 1.
    if (m_valid < m_count && m_tail.code() != 0) {
        return m_count - 1 + m_tail.width();
    }
    // Otherwise the last real cell with a code sets the length, including its width. Example: a
    // width-2 character at column 4 gives 6.
    for (int i = m_valid - 1; i >= 0; --i) {
        if (m_data[i].code() != 0) {
            return i + m_data[i].width();
        }
    }
    return 0;
}

int BufferLine::getTrimmedLength(int end) const {
    end = std::min(end, m_count);
    if (end > m_valid && m_tail.code() != 0) {
        // The same rule applies, but the result is capped at end.
        return std::min(end - 1 + m_tail.width(), end);
    }
    for (int i = std::min(end, m_valid) - 1; i >= 0; --i) {
        if (m_data[i].code() != 0) {
            return std::min(i + m_data[i].width(), end);
        }
    }
    return 0;
}

bool BufferLine::hasContent(int index) const {
    return holdsContent((*this)[index]);
}

bool BufferLine::hasAnyContent() const {
    return hasAnyContent(m_count);
}

bool BufferLine::hasAnyContent(int end) const {
    end = std::clamp(end, 0, m_count);
    // Tail cells count only when the range reaches past the materialized prefix.
    if (end > m_valid && holdsContent(m_tail)) {
        return true;
    }
    return std::any_of(m_data, m_data + std::min(end, m_valid), holdsContent);
}

void BufferLine::replaceCells(int start, int end, const CharData& fillData) {
    start = std::max(start, 0);
    end = std::min(end, m_count);
    // An empty or out-of-row range leaves the generation unchanged, unlike fill(cell, atCol, len).
    if (start >= end) {
        return;
    }
    fillRange(start, end, fillData);
    ++m_generation;
}

void BufferLine::fillRange(int start, int end, const CharData& cell) {
    VELDATRON_WORK(end - start);
    // Precondition: 0 <= start < end <= m_count. A range that reaches the row end becomes the
    // tail, so no cells are written.
    if (end >= m_count) {
        // To the end of the row: the range becomes the tail.
        setTail(start, cell);
        return;
    }
    fillCells(cellsForWrite(start, end), end - start, cell);
}

void BufferLine::fill(const CharData& cell) {
    setTail(0, cell);
    ++m_generation;
}

void BufferLine::fill(const CharData& cell, int atCol, int len) {
    const int start = std::clamp(atCol, 0, m_count);
    // The sum is taken in 64 bits so that a huge len cannot overflow. Example: atCol 5 with len
    // INT_MAX clamps to m_count.
    const int end = int(std::clamp<int64_t>(int64_t(atCol) + std::max(len, 0), start, m_count));
    if (start < end) {
        fillRange(start, end, cell);
    }
    // The generation grows even when the clipped range is empty.
    ++m_generation;
}

void BufferLine::resize(int cols, const CharData& fillData) {
    cols = std::max(cols, 0);
    if (cols == m_count) {
        return;
    }
    if (cols > m_count) {
        reserve(cols, m_count);
        // Cells in the old tail keep their old value by being materialized first. After that, the
        // grown columns alone read fillData.
        if (m_valid < m_count && m_tail != fillData) {
            // The old tail stays what it was; the grown cells are the new tail.
            materialize(m_count);
        }
        // If the tail already equals fillData, nothing is materialized and the grown cells simply
        // extend the same tail.
        if (m_valid == m_count) {
            m_tail = fillData;
        }
        m_count = cols;
    } else {
        // Shrinking keeps the capacity and only cuts the count and the prefix; marks past the new
        // width are pulled in.
        m_count = cols;
        m_valid = std::min(m_valid, cols);
        marksClampTo(cols);
    }
    ++m_generation;
}

void BufferLine::insertCells(int pos, int n, int rightMargin, const CharData& fillData) {
    // A negative n is treated as 0; deleteCells passes the same count negated.
    shiftCells(pos, std::max(n, 0), rightMargin, fillData);
}

void BufferLine::deleteCells(int pos, int n, int rightMargin, const CharData& fillData) {
    shiftCells(pos, -int64_t(std::max(n, 0)), rightMargin, fillData);
}

void BufferLine::shiftCells(int pos, int64_t by, int rightMargin, const CharData& fillData) {
    // A region that does not lie in the row moves nothing. Never reduce `pos` modulo the region:
    // a repeat of a wide character's trailing half in insert mode at the pending-wrap column
    // arrives with pos past the margin and would insert at column 0.
    rightMargin = std::min(rightMargin, m_count - 1);
    if (pos < 0 || pos > rightMargin) {
        return;
    }
    // The whole region is rewritten in m_data directly, so the tail must be real through the
    // margin.
    materialize(rightMargin + 1);
    const int region = rightMargin + 1 - pos;
    const int n = int(std::min<int64_t>(by < 0 ? -by : by, region));
    // Example with pos 2 and margin 9 (region 8): inserting 3 moves cells 2 to 6 to 5 to 9 and
    // fills 2 to 4, while deleting 3 moves cells 5 to 9 to 2 to 6 and fills 7 to 9. A count of 8
    // or more just fills the region.
    if (n == region) {
        fillCells(m_data + pos, region, fillData);
    } else if (by > 0) {
        copyCells(m_data + pos + n, m_data + pos, region - n);
        fillCells(m_data + pos, n, fillData);
    } else {
        copyCells(m_data + pos, m_data + pos + n, region - n);
        fillCells(m_data + rightMargin - n + 1, n, fillData);
    }
    marksShift(pos, by, rightMargin);
    ++m_generation;
}

void BufferLine::copyFrom(BufferLine& src, int srcCol, int dstCol, int len) {
    const bool sameRow = &src == this;
    // The whole-row test uses the arguments before clipping, so it decides whether the hard group
    // moves.
    const bool wholeRow = srcCol == 0 && dstCol == 0 && len >= m_count;
    const std::optional<uint64_t> sourceGroup = src.m_hardGroup;

    // Clip both ranges into their rows, keeping the column offset between them.
    if (srcCol < 0) {
        len += srcCol;
        dstCol -= srcCol;
        srcCol = 0;
    }
    if (dstCol < 0) {
        len += dstCol;
        srcCol -= dstCol;
        dstCol = 0;
    }
    len = std::max(0, std::min({len, src.m_count - srcCol, m_count - dstCol}));
    VELDATRON_WORK(len + 1);

    // memmove copies overlapping ranges of one row as a block in either direction.
    if (len > 0) {
        src.materialize(srcCol + len);
        // Materializing the destination up to dstCol leaves no tail gap before the copied cells,
        // so m_valid can then extend to dstCol + len.
        materialize(dstCol);
        copyCells(m_data + dstCol, src.m_data + srcCol, len);
        m_valid = std::max(m_valid, dstCol + len);
    }

    if (!sameRow) {
        ++src.m_generation;
    }
    ++m_generation;
    // Few rows hold a mark: most copies have none to move, erase or sort.
    if (!src.m_semanticMarks.empty() || !m_semanticMarks.empty()) {
        moveMarksFrom(src, srcCol, dstCol, len);
    }
    // A whole-row copy carries the hard group along, and the source loses it unless both are the
    // same row.
    if (wholeRow) {
        m_hardGroup = sourceGroup;
        if (!sameRow) {
            src.m_hardGroup.reset();
        }
    }
    ++m_generation;
}

void BufferLine::moveMarksFrom(BufferLine& src, int srcCol, int dstCol, int len) {
    const bool sameRow = &src == this;
    const int64_t srcEnd = int64_t(srcCol) + len;
    const int64_t dstEnd = int64_t(dstCol) + len;
    // The marks are collected before any erase, because on a same-row copy the erase would remove
    // them.
    std::vector<SemanticMark> collected;
    for (const SemanticMark& mark : src.m_semanticMarks) {
        if (mark.column >= srcCol && mark.column < srcEnd) {
            collected.push_back(mark);
        }
    }
    std::optional<Buffer::SemanticOrigin> origin;
    std::shared_ptr<Buffer> buffer;
    // The buffer and its prompt origin are looked up only when there is a mark to move.
    if (!collected.empty()) {
        buffer = owningBuffer();
        if (buffer) {
            origin = buffer->rawSemanticOrigin();
        }
    }

    const auto inDst = [&](int64_t column) { return column >= dstCol && column < dstEnd; };
    const auto inSrc = [&](int64_t column) { return column >= srcCol && column < srcEnd; };
    if (sameRow) {
        eraseMarks(m_semanticMarks, [&](int64_t column) { return inSrc(column) || inDst(column); });
    } else {
        eraseMarks(src.m_semanticMarks, inSrc);
        eraseMarks(m_semanticMarks, inDst);
    }

    bool placedOrigin = false;
    // A row keeps at most one mark of each kind. A moved mark whose kind is already present is
    // dropped, unless it is the origin and the existing mark is not.
    for (const SemanticMark& mark : collected) {
        const int64_t column = mark.column + dstCol - srcCol;
        // The origin is identified by its row, kind and column together.
        const bool isOrigin = origin && origin->line.get() == &src && mark.kind() == origin->kind &&
                              mark.column == origin->column;
        auto existing =
            std::find_if(m_semanticMarks.begin(), m_semanticMarks.end(),
                         [&](const SemanticMark& m) { return m.kind() == mark.kind(); });
        if (existing == m_semanticMarks.end()) {
            m_semanticMarks.emplace_back(mark.kind(), column, mark.group);
            placedOrigin = placedOrigin || isOrigin;
            continue;
        }
        // The origin mark of the prompt wins over another mark of its kind, but never displaces
        // the origin itself when this row holds it.
        const bool existingIsOrigin = origin && origin->line.get() == this &&
                                      existing->kind() == origin->kind &&
                                      existing->column == origin->column;
        if (isOrigin && !existingIsOrigin) {
            *existing = SemanticMark(mark.kind(), column, mark.group);
            placedOrigin = true;
        }
    }
    sortMarks(m_semanticMarks);

    // Once the origin mark has moved to another row, the buffer is told that this row now starts
    // the prompt.
    if (!sameRow && placedOrigin && buffer) {
        buffer->setSemanticPromptStartLine(BufferLinePtr(this));
    }
}

void BufferLine::copyFrom(const BufferLine& line) {
    if (&line == this) {
        // A self-copy still adds 4 to the generation, as a real copy would.
        m_generation += 4;
        return;
    }
    if (m_capacity < line.m_count) {
        // Exactly the source's size: the old cells are all overwritten.
        freeCells(m_data, m_capacity);
        m_data = allocateCells(line.m_count);
        m_capacity = line.m_count;
    }
    // Only the materialized prefix is copied, and the tail carries the rest. Images, serial and
    // owning buffer are left as they were.
    copyCells(m_data, line.m_data, line.m_valid);
    m_count = line.m_count;
    m_valid = line.m_valid;
    m_tail = line.m_tail;
    m_isWrapped = line.m_isWrapped;
    m_semanticMarks = line.m_semanticMarks;
    const bool groupChanges = m_hardGroup != line.m_hardGroup;
    m_hardGroup = line.m_hardGroup;
    m_bidiState = line.m_bidiState;
    // Cells, wrap flag, marks and bidirectional state, plus the group when it changes.
    m_generation += groupChanges ? 5 : 4;
}

void BufferLine::copyCellsFrom(const BufferLine& src, int srcCol, int dstCol, int len) {
    if (len <= 0) {
        return;
    }
    // Callers must keep both ranges inside their rows, since the assert checks this only in debug
    // builds.
    assert(srcCol >= 0 && srcCol + len <= src.m_count && dstCol >= 0 && dstCol + len <= m_count);
    src.materialize(srcCol + len);
    // The copy may come from this row's own cells; the block only grows once they are read.
    copyCells(cellsForWrite(dstCol, dstCol + len), src.m_data + srcCol, len);
    m_generation += uint64_t(len);
}

void BufferLine::setValues(int start, int end, int32_t code, int width) {
    if (start >= end) {
        return;
    }
    assert(start >= 0 && end <= m_count);
    // Every written cell must be real before setValue touches it.
    materialize(end);
    for (CharData* cell = m_data + start; cell != m_data + end; ++cell) {
        cell->setValue(code, width);
    }
    m_generation += uint64_t(end - start);
}

void BufferLine::clear(const Attribute& attribute) {
    // After this the whole row reads as blank cells with the given attribute; attached images are
    // dropped and the recycle generation advances.
    setTail(0, CharData(attribute, 0, 1));
    m_images.reset();
    ++m_recycleGeneration;
    m_generation += 2;
}

std::u32string BufferLine::translateToString(bool trimRight, int startCol, int endCol,
                                             bool skipNullCellsFollowingWide,
                                             CharacterProvider characterProvider) const {
    // A negative endCol or one past the row means the row end, and trimming never cuts below
    // startCol.
    if (endCol < 0 || endCol > m_count) {
        endCol = m_count;
    }
    startCol = std::max(startCol, 0);
    if (trimRight) {
        endCol = std::max(startCol, std::min(getTrimmedLength(), endCol));
    }
    std::u32string text;
    if (startCol >= endCol) {
        return text;
    }
    text.reserve(size_t(endCol - startCol));
    for (int i = startCol; i < endCol; ++i) {
        const CharData& cell = (*this)[i];
        // A code-0 cell after a width-2 cell is that character's trailing half and is skipped when
        // asked.
        if (skipNullCellsFollowingWide && cell.code() == 0 && i > 0 &&
            (*this)[i - 1].width() == 2) {
            continue;
        }
        if (characterProvider) {
            text += characterProvider(cell);
        } else {
            text.push_back(cell.code() == 0 ? U'\0' : cell.getCharacter());
        }
    }
    return text;
}

std::string BufferLine::debugDescription() const {
    std::string text;
    for (int i = 0; i < m_count; ++i) {
        // Every cell is written out, including the virtual tail.
        UnicodeUtil::appendUtf8(text, (*this)[i].getCharacter());
    }
    return text;
}

void BufferLine::setSemanticMark(SemanticPromptKind kind, int64_t column, uint64_t group) {
    // Any earlier mark of the same kind is replaced, so a row keeps at most one per kind.
    m_semanticMarks.erase(std::remove_if(m_semanticMarks.begin(), m_semanticMarks.end(),
                                         [&](const SemanticMark& m) { return m.kind() == kind; }),
                          m_semanticMarks.end());
    m_semanticMarks.emplace_back(kind, column, group);
    sortMarks(m_semanticMarks);
    // Remove, append and sort each change the marks.
    m_generation += 3;
}

void BufferLine::marksShift(int64_t from, int64_t by, int64_t rightMargin) {
    if (by == 0 || m_semanticMarks.empty() || from > rightMargin) {
        return;
    }
    for (SemanticMark& mark : m_semanticMarks) {
        // Marks inside the region move by `by` and are clamped into it, so deleted marks pile up
        // at `from`. Example: from 2, margin 9, by -5 sends a mark at 4 to 2 and one at 8 to 3.
        if (mark.column >= from && mark.column <= rightMargin) {
            mark.column = std::clamp(mark.column + by, from, rightMargin);
        }
    }
    ++m_generation;
}

void BufferLine::marksClampTo(int64_t width) {
    if (m_semanticMarks.empty()) {
        return;
    }
    // A width of 0 leaves no column for a mark, so all marks go; otherwise marks past the end move
    // to the last column.
    if (width <= 0) {
        m_semanticMarks.clear();
    } else {
        for (SemanticMark& mark : m_semanticMarks) {
            mark.column = std::clamp<int64_t>(mark.column, 0, width - 1);
        }
    }
    ++m_generation;
}

void BufferLine::destroySemanticState() {
    m_semanticMarks.clear();
    ++m_generation;
    // The generation grows a second time only when there was a hard group to drop.
    if (m_hardGroup) {
        m_hardGroup.reset();
        ++m_generation;
    }
}

void BufferLine::attach(std::shared_ptr<TerminalImage> image) {
    // The image list is created on first use; clear resets it to empty.
    if (!m_images) {
        m_images.emplace();
    }
    m_images->push_back(std::move(image));
    ++m_generation;
}

} // namespace veldatron
