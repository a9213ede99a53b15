/*
 * Lays out wrapped paragraphs in bidirectional visual order for rows not in explicit mode, and
 * reverses single rows for explicit mode. paragraphResult() finds the paragraph's rows and first
 * tries an identity cache keyed by buffer, rows and a revision hash. It then tries a content cache
 * keyed by a hash of the collected cells, and only then builds with ICU through ParagraphOrder,
 * place() and placeTrailing(). Both caches live in one process-wide Caches object behind one mutex
 * and are emptied whole at cacheLimit.
 */
#include "TerminalBidi.h"

#include "Buffer.h"
#include "BufferLine.h"
#include "Terminal.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace veldatron {

namespace {

// A 64-bit hash of a sequence of values; meaningful only within one run of the process.
class Hasher {
public:
    // Folds each value into the running state, then multiplies and xor-shifts so that high bits
    // reach low ones. The order of the calls is part of the input.
    void add(uint64_t value) {
        m_hash ^= value + 0x9E3779B97F4A7C15ull + (m_hash << 6) + (m_hash >> 2);
        m_hash *= 0xBF58476D1CE4E5B9ull;
        m_hash ^= m_hash >> 31;
    }
    uint64_t value() const { return m_hash; }

private:
    uint64_t m_hash = 0x84222325CBF29CE4ull;
};

// Puts each field in its own byte. Keys still compare the state itself, so an overlap could only
// cause a hash collision.
uint64_t packedState(const BidiPresentationState& state) {
    return uint64_t(state.supportMode) | uint64_t(state.autodetectDirection) << 8 |
           uint64_t(state.fallbackDirection) << 16 | uint64_t(state.boxMirroring) << 24;
}

// Matches only the same buffer address and row span with an unchanged revision, width, font and
// state. The address is hashed and compared but never dereferenced.
struct ParagraphKey {
    const Buffer* buffer;
    int firstRow;
    int lastRow;
    uint64_t revision;
    int cols;
    uint64_t font;
    BidiPresentationState state;
    friend bool operator==(const ParagraphKey&, const ParagraphKey&) = default;
};

// Carries no buffer or row numbers, so the same cells at another row or in another buffer find the
// same entry. matches() then confirms it, since hashes can collide.
struct ParagraphContentKey {
    uint64_t contentHash;
    int rowCount;
    int cols;
    uint64_t font;
    BidiPresentationState state;
    friend bool operator==(const ParagraphContentKey&, const ParagraphContentKey&) = default;
};

struct KeyHash {
    size_t operator()(const ParagraphKey& key) const {
        Hasher h;
        h.add(uint64_t(reinterpret_cast<uintptr_t>(key.buffer)));
        h.add(uint64_t(key.firstRow));
        h.add(uint64_t(key.lastRow));
        h.add(key.revision);
        h.add(uint64_t(key.cols));
        h.add(key.font);
        h.add(packedState(key.state));
        return size_t(h.value());
    }
    size_t operator()(const ParagraphContentKey& key) const {
        Hasher h;
        h.add(key.contentHash);
        h.add(uint64_t(key.rowCount));
        h.add(uint64_t(key.cols));
        h.add(key.font);
        h.add(packedState(key.state));
        return size_t(h.value());
    }
};

// A paragraph as the content cache keeps it: rows are offsets from its first row.
struct CachedParagraph {
    // Rows here are relative to the paragraph's first row, the form matches() compares against.
    std::vector<TerminalBidi::Cell> cells;
    // One slot per row. A slot is null for a row ICU could not order, and every slot is null for a
    // paragraph that needed no layout.
    std::vector<std::shared_ptr<const BidiRowLayout>> rowsByOffset;
    BidiDirection baseDirection = BidiDirection::leftToRight;

    // For example, a cached cell on row 1 matches a fresh cell on row 41 when firstRow is 40.
    bool matches(std::span<const TerminalBidi::Cell> other, int firstRow) const {
        if (other.size() != cells.size()) {
            return false;
        }
        for (size_t i = 0; i < cells.size(); ++i) {
            const TerminalBidi::Cell& mine = cells[i];
            const TerminalBidi::Cell& theirs = other[i];
            if (mine.row != theirs.row - firstRow || mine.logicalCol != theirs.logicalCol ||
                mine.width != theirs.width || mine.text != theirs.text) {
                return false;
            }
        }
        return true;
    }
};

// Both caches and their counters, behind one lock that is held only for a lookup or an
// insertion: never while cells are collected or a paragraph is laid out.
struct Caches {
    std::mutex lock;
    std::unordered_map<ParagraphKey, std::shared_ptr<const TerminalBidi::ParagraphResult>, KeyHash>
        paragraphs;
    // Entries become a result for a new position only through rebase().
    std::unordered_map<ParagraphContentKey, CachedParagraph, KeyHash> contents;
    TerminalBidi::CacheStatistics statistics;
};

// A function-local static, built on first use and shared by every thread.
Caches& caches() {
    static Caches instance;
    return instance;
}

// Takes the lock itself, so callers must not hold it. A full map is dropped whole before the
// insert.
void storeIdentity(const ParagraphKey& key,
                   const std::shared_ptr<const TerminalBidi::ParagraphResult>& result) {
    Caches& c = caches();
    const std::lock_guard guard(c.lock);
    if (c.paragraphs.size() >= TerminalBidi::cacheLimit) {
        c.paragraphs.clear();
    }
    c.paragraphs.insert_or_assign(key, result);
}

bool inRange(char32_t s, char32_t lo, char32_t hi) {
    return s >= lo && s <= hi;
}

// A cell with code 0 reads as one space, so every collected cell has text.
std::u32string cellText(const CharData& cell, const TerminalServices& terminal) {
    const int32_t code = cell.code();
    return code == 0 ? std::u32string(U" ") : terminal.character(code);
}

// Appends the cells of one row: one per cluster, over the row's text up to `cols` columns.
// Returns the column after the last cell.
int collectCells(const BufferLine& line, int row, int cols, const TerminalServices& terminal,
                 std::vector<TerminalBidi::Cell>& out) {
    // Stops at the least of the trimmed length, the stored count and cols, leaving trailing blanks
    // to placeTrailing(). A width of zero or less counts as 1, so the loop always advances. Widths
    // 2 then 1 give cells at columns 0 and 2 and return 3. A wide last cell can return more than
    // n, so callers clamp the result to cols.
    const int n = std::min(line.getTrimmedLength(), std::min(line.count(), cols));
    int column = 0;
    while (column < n) {
        const CharData& cell = line[column];
        const int width = cell.width() <= 0 ? 1 : cell.width();
        out.push_back({row, column, width, cellText(cell, terminal)});
        column += width;
    }
    return column;
}

// Folds each row's serial, generation and wrap flag in row order. A change to any of them in any
// row gives a new revision, barring a collision.
uint64_t paragraphRevision(int first, int last, const Buffer& buffer) {
    Hasher h;
    for (int row = first; row <= last; ++row) {
        const BufferLine& line = buffer.lines().row(row);
        h.add(line.serial());
        h.add(line.generation());
        h.add(uint64_t(line.isWrapped()));
    }
    return h.value();
}

// Adds one cell at visual column v of a row's layout.
void place(BidiRowLayout& layout, int logicalCol, int width, std::optional<std::u32string> display,
           int& v) {
    // Columns outside 0..cols-1 are skipped in both maps. Every visual column a cell covers maps
    // back to its first logical column. For example, logicalCol 4 with width 2 at v 7 maps logical
    // 4→7 and 5→8, and visual 7 and 8→4.
    const int cols = int(layout.logicalToVisualCol.size());
    layout.visualCells.push_back({logicalCol, width, std::move(display)});
    for (int j = 0; j < width; ++j) {
        if (logicalCol + j >= 0 && logicalCol + j < cols) {
            layout.logicalToVisualCol[size_t(logicalCol + j)] = v + j;
        }
        if (v + j >= 0 && v + j < cols) {
            layout.visualToLogicalCol[size_t(v + j)] = logicalCol;
        }
    }
    v += width;
}

// The columns right of a row's last cell, one blank cell each.
void placeTrailing(BidiRowLayout& layout, int used, BidiDirection base, int& v) {
    const int cols = int(layout.logicalToVisualCol.size());
    if (base == BidiDirection::rightToLeft) {
        for (int c = cols - 1; c >= used; --c) {
            place(layout, c, 1, std::nullopt, v);
        }
    } else {
        for (int c = used; c < cols; ++c) {
            place(layout, c, 1, std::nullopt, v);
        }
    }
}

// Only single-scalar cells mirror. The box-drawing mirror applies only when boxMirroring is set
// and the general one found nothing. nullopt means the cell's own text is drawn.
std::optional<std::u32string> mirrored(const std::u32string& text, bool boxMirroring) {
    if (text.size() == 1) {
        if (const std::optional<char32_t> mirror = TerminalBidi::mirror(text[0])) {
            return std::u32string(1, *mirror);
        }
        if (boxMirroring) {
            if (const std::optional<char32_t> mirror = TerminalBidi::boxMirror(text[0])) {
                return std::u32string(1, *mirror);
            }
        }
    }
    return std::nullopt;
}

// The visual order of a paragraph's rows from ICU's bidirectional algorithm, over the probe
// string of its cells with the paragraph level given (never guessed by ICU: the base direction is
// ours). Each row is a line of the paragraph, so trailing white space takes the paragraph's
// direction as a typeset line's does.
class ParagraphOrder {
public:
    struct Row {
        // The row's cells from left to right, as offsets from its first cell.
        std::vector<int> order;
        // Per cell in logical order: it lies in a right-to-left run.
        std::vector<bool> rtl;
    };

    // Each cell becomes one UTF-16 unit, so ICU's indices are cell indices. One error code runs
    // through both opens and setPara, so any failure leaves m_valid false.
    ParagraphOrder(std::span<const TerminalBidi::Cell> cells, BidiDirection base) {
        m_probe.reserve(cells.size());
        for (const TerminalBidi::Cell& cell : cells) {
            m_probe.push_back(TerminalBidi::probeScalar(cell.text));
        }
        UErrorCode error = U_ZERO_ERROR;
        m_paragraph.reset(ubidi_openSized(int32_t(m_probe.size()), 0, &error));
        m_line.reset(ubidi_openSized(int32_t(m_probe.size()), 0, &error));
        if (U_SUCCESS(error)) {
            ubidi_setPara(m_paragraph.get(), m_probe.data(), int32_t(m_probe.size()),
                          base == BidiDirection::rightToLeft ? 1 : 0, nullptr, &error);
        }
        m_valid = U_SUCCESS(error);
    }
    // ICU keeps a pointer to the probe string.
    ParagraphOrder(const ParagraphOrder&) = delete;
    ParagraphOrder& operator=(const ParagraphOrder&) = delete;

    // Cells lo..<hi; none when ICU cannot lay the line out or its map misses a cell.
    std::optional<Row> row(int lo, int hi) {
        Row row;
        // Empty rows succeed without ICU, even when it failed.
        if (lo == hi) {
            return row;
        }
        if (!m_valid) {
            return std::nullopt;
        }
        UErrorCode error = U_ZERO_ERROR;
        // The line covers cells lo..hi, so its map and levels count from 0 at lo.
        ubidi_setLine(m_paragraph.get(), lo, hi, m_line.get(), &error);
        const int n = hi - lo;
        // Starts at -1, so any entry ICU leaves unwritten fails the check below.
        std::vector<int32_t> map(size_t(n), -1);
        ubidi_getVisualMap(m_line.get(), map.data(), &error);
        // A different result length means the units no longer pair with cells.
        if (U_FAILURE(error) || ubidi_getResultLength(m_line.get()) != n) {
            return std::nullopt;
        }
        // The map must be a permutation of 0..n-1, or else the row is dropped.
        std::vector<bool> seen(size_t(n), false);
        row.order.reserve(size_t(n));
        for (int32_t logical : map) {
            if (logical < 0 || logical >= n || seen[size_t(logical)]) {
                return std::nullopt;
            }
            seen[size_t(logical)] = true;
            row.order.push_back(logical);
        }
        row.rtl.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            // Odd embedding levels are right-to-left.
            row.rtl[size_t(i)] = (ubidi_getLevelAt(m_line.get(), i) & 1) != 0;
        }
        return row;
    }

private:
    struct Close {
        void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
    };
    std::u16string m_probe;
    std::unique_ptr<UBiDi, Close> m_paragraph;
    std::unique_ptr<UBiDi, Close> m_line;
    bool m_valid = false;
};

// Picks the base direction, from the cells when autodetect is set and otherwise from the fallback.
// It then shapes Arabic and orders each row with one ParagraphOrder. It mirrors right-to-left
// cells that shaping left alone and fills one layout per row. Rows ICU fails on stay null.
std::shared_ptr<TerminalBidi::ParagraphResult>
buildParagraph(int first, std::span<const TerminalBidi::Cell> cells,
               std::span<const std::pair<int, int>> ranges, std::span<const int> usedColumns,
               int cols, BidiPresentationState state, bool hasPotentialRTL, uint64_t revision) {
    auto result = std::make_shared<TerminalBidi::ParagraphResult>();
    result->firstRow = first;
    BidiDirection base = state.fallbackDirection;
    if (state.autodetectDirection) {
        base = TerminalBidi::detectedBaseDirection(cells, base);
    }
    result->baseDirection = base;
    // Reached with no right-to-left candidate only when the fallback is right-to-left and
    // autodetection turned the base left-to-right. The result has no rows.
    if (!hasPotentialRTL && base == BidiDirection::leftToRight) {
        return result;
    }
    std::vector<std::optional<std::u32string>> shaped = TerminalBidi::shapeArabic(cells);
    ParagraphOrder paragraph(cells, base);
    result->rowsByOffset.resize(ranges.size());
    for (size_t offset = 0; offset < ranges.size(); ++offset) {
        const auto [a, b] = ranges[offset];
        std::optional<ParagraphOrder::Row> order = paragraph.row(a, b);
        if (!order) {
            continue;
        }
        for (int k = 0; k < b - a; ++k) {
            const size_t index = size_t(a + k);
            // Mirroring never overrides a shaped form.
            if (order->rtl[size_t(k)] && !shaped[index]) {
                shaped[index] = mirrored(cells[index].text, state.boxMirroring);
            }
        }
        auto layout = std::make_shared<BidiRowLayout>();
        layout->logicalToVisualCol.assign(size_t(cols), 0);
        layout->visualToLogicalCol.assign(size_t(cols), 0);
        layout->visualCells.reserve(size_t(cols));
        layout->baseDirection = base;
        layout->paragraphRevision = revision;
        // collectCells can return more than cols after a wide cell.
        const int used = std::min(usedColumns[offset], cols);
        int v = 0;
        // A right-to-left base puts the trailing blanks at the left, before the ordered cells.
        if (base == BidiDirection::rightToLeft) {
            placeTrailing(*layout, used, base, v);
        }
        for (int k : order->order) {
            const TerminalBidi::Cell& cell = cells[size_t(a + k)];
            place(*layout, cell.logicalCol, cell.width, shaped[size_t(a + k)], v);
        }
        if (base == BidiDirection::leftToRight) {
            placeTrailing(*layout, used, base, v);
        }
        result->rowsByOffset[offset] = std::move(layout);
    }
    return result;
}

// Copies each layout before stamping the new revision, because the content cache keeps sharing the
// originals. Null rows stay null.
std::shared_ptr<const TerminalBidi::ParagraphResult> rebase(const CachedParagraph& cached,
                                                            int first, uint64_t revision) {
    auto result = std::make_shared<TerminalBidi::ParagraphResult>();
    result->firstRow = first;
    result->baseDirection = cached.baseDirection;
    result->rowsByOffset.reserve(cached.rowsByOffset.size());
    for (const std::shared_ptr<const BidiRowLayout>& layout : cached.rowsByOffset) {
        if (!layout) {
            result->rowsByOffset.emplace_back();
            continue;
        }
        auto moved = std::make_shared<BidiRowLayout>(*layout);
        moved->paragraphRevision = revision;
        result->rowsByOffset.push_back(std::move(moved));
    }
    return result;
}

} // namespace

// Rows outside the paragraph, and rows left null, give nullptr.
std::shared_ptr<const BidiRowLayout> TerminalBidi::ParagraphResult::row(int row) const {
    const int offset = row - firstRow;
    if (offset < 0 || offset >= int(rowsByOffset.size())) {
        return nullptr;
    }
    return rowsByOffset[size_t(offset)];
}

// A test against fixed code point ranges and four single scalars, not ICU's bidi class.
bool TerminalBidi::isRightToLeft(char32_t s) {
    return inRange(s, 0x0590, 0x08FF) || inRange(s, 0xFB1D, 0xFDFF) || inRange(s, 0xFE70, 0xFEFC) ||
           inRange(s, 0x10800, 0x10FFF) || inRange(s, 0x1E800, 0x1EFFF) || s == 0x200F ||
           s == 0x202B || s == 0x202E || s == 0x2067;
}

// Unlike collectCells, this also scans trimmed blanks. Codes below the lowest value isRightToLeft
// accepts are skipped without a lookup.
bool TerminalBidi::mayNeedBidi(const BufferLine& line, int cols, const TerminalServices& terminal) {
    const int n = std::min(line.count(), cols);
    int column = 0;
    while (column < n) {
        const CharData& cell = line[column];
        const int32_t code = cell.code();
        column += cell.width() <= 0 ? 1 : cell.width();
        if (code < 0x590) {
            continue;
        }
        // Codes from 0x400000 up stand for clusters; below that a code is one scalar.
        if (code >= 0x400000) {
            for (char32_t scalar : terminal.character(code)) {
                if (isRightToLeft(scalar)) {
                    return true;
                }
            }
        } else if (isRightToLeft(char32_t(code))) {
            return true;
        }
    }
    return false;
}

// Walks up while a row is wrapped onto the one above, and down while the next row is wrapped.
// Reaching the limit before either walk ends gives nothing. A maximumRows below 1 counts as 1. For
// example, if rows 3 to 5 are wrapped and rows 2 and 6 are not, row 4 with limit 10 gives (2, 5).
std::optional<std::pair<int, int>> TerminalBidi::paragraphBounds(int row, const Buffer& buffer,
                                                                 int maximumRows) {
    const CircularBufferLineList& lines = buffer.lines();
    const int limit = std::max(maximumRows, 1);
    if (row < 0 || row >= lines.count()) {
        return std::nullopt;
    }
    int start = row;
    int count = 1;
    while (start > 0 && lines.row(start).isWrapped()) {
        if (count == limit) {
            return std::nullopt;
        }
        ++count;
        --start;
    }
    int end = row;
    while (end + 1 < lines.count() && lines.row(end + 1).isWrapped()) {
        if (count == limit) {
            return std::nullopt;
        }
        ++count;
        ++end;
    }
    return std::pair(start, end);
}

std::shared_ptr<const TerminalBidi::ParagraphResult>
TerminalBidi::paragraphResult(int row, const Buffer& buffer, int cols, const Terminal& terminal,
                              uint64_t font) {
    const CircularBufferLineList& lines = buffer.lines();
    // The mode is read from the asked row, while the state used below comes from the paragraph's
    // first row.
    if (row < 0 || row >= lines.count() ||
        lines.row(row).bidiState().supportMode == BidiSupportMode::explicit_) {
        return nullptr;
    }
    const std::optional<std::pair<int, int>> bounds =
        paragraphBounds(row, buffer, terminal.options().maximumBidiParagraphRows);
    if (!bounds) {
        return nullptr;
    }
    const auto [first, last] = *bounds;
    const BidiPresentationState state = lines.row(first).bidiState();
    // Part of the identity key, so any change to a row's counters misses that cache.
    const uint64_t revision = paragraphRevision(first, last, buffer);
    const ParagraphKey key{&buffer, first, last, revision, cols, font, state};
    Caches& c = caches();
    {
        // Held only for the lookup. Two threads may then build the same paragraph, and
        // insert_or_assign keeps whichever inserts last.
        const std::lock_guard guard(c.lock);
        if (const auto found = c.paragraphs.find(key); found != c.paragraphs.end()) {
            ++c.statistics.identityHits;
            return found->second;
        }
    }

    bool hasPotentialRTL = false;
    for (int r = first; r <= last && !hasPotentialRTL; ++r) {
        hasPotentialRTL = mayNeedBidi(lines.row(r), cols, terminal);
    }
    // With a right-to-left fallback even plain text is laid out, since the base can put trailing
    // blanks on the left.
    if (!hasPotentialRTL && state.fallbackDirection == BidiDirection::leftToRight) {
        // Nothing to reorder: later requests cost the bounds, the revision and one lookup.
        auto result = std::make_shared<ParagraphResult>();
        // With no rows, row() gives nullptr for each row of this paragraph.
        result->firstRow = first;
        storeIdentity(key, result);
        return result;
    }

    const int rowCount = last - first + 1;
    std::vector<Cell> cells;
    // Reserves for at most 80 cells per row; more cells simply grow the vector.
    cells.reserve(size_t(rowCount) * size_t(std::min(cols, 80)));
    std::vector<std::pair<int, int>> ranges(static_cast<size_t>(rowCount));
    std::vector<int> usedColumns(static_cast<size_t>(rowCount));
    for (int r = first; r <= last; ++r) {
        const int begin = int(cells.size());
        usedColumns[size_t(r - first)] = collectCells(lines.row(r), r, cols, terminal, cells);
        // Each row's half-open span of cell indices, the unit ParagraphOrder::row takes.
        ranges[size_t(r - first)] = {begin, int(cells.size())};
    }
    // Rows enter relative to first, so identical content one row lower hashes the same.
    Hasher content;
    content.add(cells.size());
    for (const Cell& cell : cells) {
        content.add(uint64_t(cell.row - first));
        content.add(uint64_t(cell.logicalCol));
        content.add(uint64_t(cell.width));
        for (char32_t scalar : cell.text) {
            content.add(scalar);
        }
        content.add(~0ull); // the end of the text
    }
    const ParagraphContentKey contentKey{content.value(), rowCount, cols, font, state};
    std::shared_ptr<const ParagraphResult> result;
    {
        const std::lock_guard guard(c.lock);
        const auto found = c.contents.find(contentKey);
        // A hash hit that fails matches() falls through to a build.
        if (found != c.contents.end() && found->second.matches(cells, first)) {
            ++c.statistics.contentHits;
            result = rebase(found->second, first, revision);
        }
    }
    if (result) {
        storeIdentity(key, result);
        return result;
    }

    std::shared_ptr<ParagraphResult> built =
        buildParagraph(first, cells, ranges, usedColumns, cols, state, hasPotentialRTL, revision);
    // Keeps the built rows resized to rowCount (all null after an early return) and the cells with
    // relative rows, the form matches() expects.
    CachedParagraph entry;
    entry.rowsByOffset = built->rowsByOffset;
    entry.rowsByOffset.resize(size_t(rowCount));
    entry.baseDirection = built->baseDirection;
    entry.cells = std::move(cells);
    for (Cell& cell : entry.cells) {
        cell.row -= first;
    }
    {
        const std::lock_guard guard(c.lock);
        ++c.statistics.builds;
        if (c.contents.size() >= cacheLimit) {
            c.contents.clear();
        }
        c.contents.insert_or_assign(contentKey, std::move(entry));
    }
    // The identity cache gets built itself. The content cache shares its row layouts, which
    // rebase() copies before restamping.
    storeIdentity(key, built);
    return built;
}

// Reverses the row without ICU or caches: blank columns past the used ones first, then the cells
// from last to first, each single-scalar cell mirrored. The revision is the line's generation
// alone, and a negative cols gives empty maps.
std::shared_ptr<const BidiRowLayout>
TerminalBidi::explicitRightToLeftLayout(int row, const Buffer& buffer, int cols,
                                        const TerminalServices& terminal) {
    const CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count()) {
        return nullptr;
    }
    const BufferLine& line = lines.row(row);
    std::vector<Cell> cells;
    const int used = std::min(collectCells(line, row, cols, terminal, cells), cols);
    auto layout = std::make_shared<BidiRowLayout>();
    layout->logicalToVisualCol.assign(size_t(std::max(cols, 0)), 0);
    layout->visualToLogicalCol.assign(size_t(std::max(cols, 0)), 0);
    layout->baseDirection = BidiDirection::rightToLeft;
    layout->paragraphRevision = line.generation();
    int v = 0;
    placeTrailing(*layout, used, BidiDirection::rightToLeft, v);
    const bool boxMirroring = line.bidiState().boxMirroring;
    for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) {
        place(*layout, cell->logicalCol, cell->width, mirrored(cell->text, boxMirroring), v);
    }
    return layout;
}

// Clamps both ends to existing rows, then widens each end in implicit mode to its paragraph. If
// both ends share one paragraph, its bounds are returned. With 100 rows, lo 10, hi 12 and a
// paragraph spanning 8 to 15, the result is (8, 15). An end whose paragraph is over-long stays as
// clamped.
std::pair<int, int> TerminalBidi::renderingDependencyRange(int lo, int hi, const Buffer& buffer,
                                                           int maximumRows) {
    const CircularBufferLineList& lines = buffer.lines();
    const int n = lines.count();
    if (n == 0) {
        return {lo, hi};
    }
    int a = std::max(0, std::min(lo, n - 1));
    int b = std::max(a, std::min(hi, n - 1));
    if (lines.row(a).bidiState().supportMode == BidiSupportMode::implicit) {
        if (const auto bounds = paragraphBounds(a, buffer, maximumRows)) {
            if (bounds->first <= b && b <= bounds->second) {
                return *bounds;
            }
            a = bounds->first;
        }
    }
    if (lines.row(b).bidiState().supportMode == BidiSupportMode::implicit) {
        if (const auto bounds = paragraphBounds(b, buffer, maximumRows)) {
            b = bounds->second;
        }
    }
    return {a, b};
}

// Recomputes the revision paragraphResult() keys on, so callers can tell when a row's layout may
// have changed. Out-of-range rows, explicit rows and over-long paragraphs give 0.
uint64_t TerminalBidi::layoutRevision(int row, const Buffer& buffer, int maximumRows) {
    const CircularBufferLineList& lines = buffer.lines();
    if (row < 0 || row >= lines.count() ||
        lines.row(row).bidiState().supportMode == BidiSupportMode::explicit_) {
        return 0;
    }
    const auto bounds = paragraphBounds(row, buffer, maximumRows);
    return bounds ? paragraphRevision(bounds->first, bounds->second, buffer) : 0;
}

// The first 0x200E or 0x200F decides, or else the first alphabetic scalar judged by isRightToLeft.
// Digits are not alphabetic, so they never decide. With neither, the fallback is returned.
BidiDirection TerminalBidi::detectedBaseDirection(std::span<const Cell> cells,
                                                  BidiDirection fallback) {
    for (const Cell& cell : cells) {
        for (char32_t scalar : cell.text) {
            if (scalar == 0x200E) {
                return BidiDirection::leftToRight;
            }
            if (scalar == 0x200F) {
                return BidiDirection::rightToLeft;
            }
            if (u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC)) {
                return isRightToLeft(scalar) ? BidiDirection::rightToLeft
                                             : BidiDirection::leftToRight;
            }
        }
    }
    return fallback;
}

// Reduces a cell to one UTF-16 unit judged by its first scalar, keeping ICU's indices aligned with
// cells. Supplementary scalars cannot fit one unit, so those in isRightToLeft's supplementary
// ranges become 0x200F and the rest become the same neutral as marks.
char16_t TerminalBidi::probeScalar(std::u32string_view text) {
    if (text.empty()) {
        return u' ';
    }
    const char32_t s = text.front();
    const int8_t category = u_charType(UChar32(s));
    // Marks become a neutral of their own, so that they never merge with the cell before them.
    if (u_getCombiningClass(UChar32(s)) != 0 || category == U_NON_SPACING_MARK ||
        category == U_ENCLOSING_MARK) {
        return u'\u00B7';
    }
    // Every Arabic letter stands as hamza: strong right-to-left, joining with nothing.
    if (inRange(s, 0x0620, 0x064A) || inRange(s, 0x0671, 0x06D5) || inRange(s, 0x06FA, 0x06FF) ||
        inRange(s, 0x0750, 0x077F) || inRange(s, 0x0870, 0x088F) || inRange(s, 0x08A0, 0x08D2) ||
        s == 0x066E || s == 0x066F || s == 0x06EE || s == 0x06EF || s == 0x200D) {
        return u'\u0621';
    }
    if (s < 0x10000) {
        return char16_t(s);
    }
    if (inRange(s, 0x10800, 0x10FFF) || inRange(s, 0x1E800, 0x1EFFF)) {
        return u'\u200F';
    }
    return u'\u00B7';
}

// Copies the counters under the lock and adds both maps' current sizes.
TerminalBidi::CacheStatistics TerminalBidi::cacheStatistics() {
    Caches& c = caches();
    const std::lock_guard guard(c.lock);
    CacheStatistics statistics = c.statistics;
    statistics.paragraphCacheSize = c.paragraphs.size();
    statistics.contentCacheSize = c.contents.size();
    return statistics;
}

// Results already handed out stay valid through their shared pointers.
void TerminalBidi::clearCaches() {
    Caches& c = caches();
    const std::lock_guard guard(c.lock);
    c.paragraphs.clear();
    c.contents.clear();
    c.statistics = {};
}

} // namespace veldatron
