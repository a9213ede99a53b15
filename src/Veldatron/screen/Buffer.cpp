/*
 * Implements one screen's ring of rows and the state around it. The ring's capacity is the screen
 * rows plus the clamped scrollback. Cell lookups turn viewport rows into ring indices through
 * m_yDisp. The file also handles tab stops, clearing, shrinking the history, and per-row image
 * bookkeeping. Each time m_lines is replaced, setupLinesCallbacks must run again: its row factory
 * and callbacks keep new rows owned by this screen and keep m_linesWithImagesCount in step with
 * pushes and recycles. Trimming history moves m_yBase, m_yDisp and savedY down by the number of
 * rows removed.
 */
#include "Buffer.h"

#include "WorkCount.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace veldatron {

namespace {

// A history size the ring can hold beside `rows` screen rows. A negative setting would make the
// ring smaller than the screen, and a huge one must not overflow the ring size.
std::optional<int> clampScrollback(std::optional<int> scrollback, int rows) {
    // No scrollback stays none, which means a ring exactly as tall as the screen.
    if (!scrollback) {
        return std::nullopt;
    }
    // With 24 rows: 1000 stays 1000, -5 becomes 0, and maxRingLength becomes maxRingLength - 24,
    // so rows plus history fits in an int.
    return std::clamp(*scrollback, 0, Buffer::maxRingLength - rows);
}

} // namespace

Buffer::Buffer(int cols, int rows, int tabStopWidth, std::optional<int> scrollback,
               BidiPresentationState bidiState)
    : defaultBidiState(bidiState), m_lines(0), m_hasScrollback(scrollback.has_value()),
      m_cols(std::max(cols, 1)), m_rows(std::max(rows, 1)) {
    // This uses m_rows, already raised to at least 1, rather than the raw argument.
    m_scrollback = clampScrollback(scrollback, m_rows);
    m_scrollBottom = m_rows - 1;
    m_marginRight = m_cols - 1;
    // Any autowrap that scrolls before the owner installs the real handler stops the program here.
    scroll = [](bool) {
        std::fputs("This should be set after creating a buffer\n", stderr);
        std::abort();
    };
    // m_scrollback must be set first, because getCorrectBufferLength reads it. The new ring is
    // empty.
    m_lines = CircularBufferLineList(getCorrectBufferLength(m_rows));
    // A fresh ring has no factory or callbacks until this call.
    setupLinesCallbacks();
    setupTabStops(-1, tabStopWidth);
}

int Buffer::getCorrectBufferLength(int rows) const {
    if (!m_hasScrollback) {
        return rows;
    }
    // The sum is done in 64 bits because `rows` can differ from the rows the scrollback was
    // clamped against. For example, 100 rows with a scrollback of maxRingLength - 24 is 76 over
    // the limit, and the min caps it.
    const int64_t length = int64_t(rows) + m_scrollback.value_or(0);
    return int(std::min<int64_t>(length, maxRingLength));
}

BufferLinePtr Buffer::getBlankLine(const Attribute& attribute, bool isWrapped) {
    BufferLinePtr line =
        BufferLine::create(m_cols, CharData(attribute, 0, 1), isWrapped, defaultBidiState);
    line->setOwningBuffer(weak_from_this());
    return line;
}

void Buffer::fillViewportRows(std::optional<Attribute> attribute) {
    // A second call on a filled ring does nothing.
    if (m_lines.count() != 0) {
        return;
    }
    const Attribute fill = attribute.value_or(Attribute());
    for (int i = 0; i < m_rows; ++i) {
        m_lines.push(getBlankLine(fill, false));
    }
}

CharData Buffer::getChar(const Position& at) {
    // A viewport row becomes a ring index by adding m_yDisp: with yDisp 100, viewport row 3 reads
    // ring row 103.
    return getCharAtBufferRelative(Position{at.col, at.row + m_yDisp});
}

CharData Buffer::getCharAtBufferRelative(const Position& at) {
    // Out-of-range rows and columns return CharData::Null instead of indexing the ring or the row.
    if (at.row < 0 || at.row >= m_lines.count()) {
        return CharData::Null;
    }
    const BufferLine& line = m_lines[int(at.row)];
    if (at.col < 0 || at.col >= line.count()) {
        return CharData::Null;
    }
    return line[int(at.col)];
}

void Buffer::setupTabStops(int index, int tabStopWidth) {
    // A width of 0 or less would never advance the fill below.
    const int width = tabStopWidth < 1 ? 8 : tabStopWidth;
    int start = 0;
    if (index < 0) {
        // A negative index rebuilds every flag as false before the fill below.
        m_tabStops.assign(size_t(m_cols), false);
    } else {
        // The old flags are kept; widened columns start false, and columns past the new width are
        // cut off.
        m_tabStops.resize(size_t(m_cols), false);
        const int col = std::min(index, m_cols - 1);
        // For example, widening 40 to 80 columns with width 8 and index 40: column 40 is a new,
        // unset column, so the fill starts from the previous stop, 32, and sets 32, 40, ..., 72.
        start = m_tabStops[size_t(col)] ? index : previousTabStop(col);
    }
    // A 64-bit counter lets a huge width step past m_cols without overflowing.
    for (int64_t i = start; i < m_cols; i += width) {
        m_tabStops[size_t(i)] = true;
    }
}

void Buffer::tabSet(int pos) {
    if (pos >= 0 && size_t(pos) < m_tabStops.size()) {
        m_tabStops[size_t(pos)] = true;
    }
}

void Buffer::tabClear(int pos) {
    if (pos >= 0 && size_t(pos) < m_tabStops.size()) {
        m_tabStops[size_t(pos)] = false;
    }
}

int Buffer::nextTabStop(bool marginMode, int index) const {
    const int limit = marginMode ? m_marginRight : m_cols - 1;
    if (index == -1) {
        index = m_x;
    }
    // This covers a cursor on the pending-wrap column (cols) as well as any column past the limit.
    if (index >= limit) {
        return limit;
    }
    // The limit itself is left out of the search, since it is the fallback answer anyway.
    const int end = std::min<int>(limit, int(m_tabStops.size()));
    // Indexes below -1 start the search at column 0.
    for (int i = std::max(index + 1, 0); i < end; ++i) {
        if (m_tabStops[size_t(i)]) {
            return i;
        }
    }
    return limit;
}

int Buffer::previousTabStop(int index) const {
    if (index == -1) {
        index = m_x;
    }
    // The search is bounded by both cols and the flag count. At index 0 `last` is -1, so no column
    // is searched and the result is 0.
    const int last = std::min({index - 1, m_cols - 1, int(m_tabStops.size()) - 1});
    for (int i = last; i >= 0; --i) {
        if (m_tabStops[size_t(i)]) {
            return i;
        }
    }
    return 0;
}

void Buffer::clear() {
    m_yDisp = 0;
    linesTop = 0;
    m_x = 0;
    m_y = 0;
    m_yBase = 0;
    // m_hasScrollback is left as it was, so the new empty ring keeps the same capacity.
    m_lines = CircularBufferLineList(getCorrectBufferLength(m_rows));
    setupLinesCallbacks();
    // The new ring holds no rows, so no row carries images.
    m_linesWithImagesCount = 0;
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_marginLeft = 0;
    m_marginRight = m_cols - 1;
    semanticContent = SemanticContent::none;
    semanticInput = SemanticInputState::idle;
    semanticClickMode = SemanticPromptClickMode::none;
    semanticUsesSpecialCursorKeys = false;
    m_semanticPromptStartLine = nullptr;
    // Group numbering restarts, unlike in resetSemanticState.
    m_semanticGroupCounter = 0;
    m_activeSemanticGroupID = 0;
}

void Buffer::softReset() {
    savedAttr = Attribute();
    savedY = 0;
    savedX = 0;
    savedCharset = nullptr;
    m_marginLeft = 0;
    m_marginRight = m_cols - 1;
    savedOriginMode = false;
    savedMarginMode = false;
    savedWraparound = true;
    savedReverseWraparound = false;
}

void Buffer::clearScrollback() {
    // The rows above screen row 0 are exactly the m_yBase oldest rows; with none, there is nothing
    // to drop.
    if (m_yBase <= 0) {
        return;
    }
    m_lines.trimStart(m_yBase);
    savedY = std::max(savedY - m_yBase, 0);
    m_yBase = 0;
    m_yDisp = 0;
}

void Buffer::changeHistorySize(std::optional<int> scrollback) {
    m_scrollback = clampScrollback(scrollback, m_rows);
    m_hasScrollback = m_scrollback.has_value();
    const int newLength = getCorrectBufferLength(m_rows);
    // An unchanged capacity needs no trim and no resize.
    if (newLength == m_lines.maxLength()) {
        return;
    }
    // A larger capacity, or one that still holds every row, drops nothing. For example, 1024 rows
    // shrinking to 524 drops the 500 oldest, and yBase goes from 1000 to 500.
    if (newLength < m_lines.maxLength() && m_lines.count() > newLength) {
        const int dropped = m_lines.count() - newLength;
        m_lines.trimStart(dropped);
        m_yBase = std::max(m_yBase - dropped, 0);
        m_yDisp = std::max(m_yDisp - dropped, 0);
        savedY = std::max(savedY - dropped, 0);
    }
    // The ring is trimmed first, so it never holds more rows than the new capacity.
    m_lines.setMaxLength(newLength);
}

void Buffer::attachImage(std::shared_ptr<TerminalImage> image, int64_t index) {
    // The 64-bit index is checked before it is narrowed to int.
    if (index < 0 || index >= m_lines.count()) {
        return;
    }
    BufferLine& line = m_lines[int(index)];
    const bool hadImages = line.hasImages();
    line.attach(std::move(image));
    // The count moves only on a row's first image, so it counts rows, not images.
    if (!hadImages) {
        ++m_linesWithImagesCount;
    }
}

void Buffer::clearImagesFromLine(int index) {
    if (index < 0 || index >= m_lines.count()) {
        return;
    }
    BufferLine& line = m_lines[index];
    if (!line.hasImages()) {
        return;
    }
    line.setImages(std::nullopt);
    // This never takes the count below 0, even when it has drifted.
    m_linesWithImagesCount = std::max(m_linesWithImagesCount - 1, 0);
    line.bumpGeneration();
}

BufferLine::Images
Buffer::takeImagesFromLine(int index,
                           FunctionRef<bool(const std::shared_ptr<TerminalImage>&)> take) {
    BufferLine::Images taken;
    // peek does not make a row for a slot that was never filled; a null there means nothing to
    // take.
    BufferLine* line = index >= 0 && index < m_lines.count() ? m_lines.peek(index) : nullptr;
    if (line == nullptr || !line->hasImages()) {
        return taken;
    }
    BufferLine::Images kept;
    for (const std::shared_ptr<TerminalImage>& image : *line->images()) {
        (take(image) ? taken : kept).push_back(image);
    }
    // When nothing matched, the row, its images and its generation stay untouched.
    if (taken.empty()) {
        return taken;
    }
    if (kept.empty()) {
        // Taking everything also drops the row from the image count and raises its generation.
        clearImagesFromLine(index);
    } else {
        line->setImages(std::move(kept));
        line->bumpGeneration();
    }
    return taken;
}

void Buffer::forEachImage(
    FunctionRef<void(int index, const std::shared_ptr<TerminalImage>& image)> visit) const {
    // A zero count skips the walk over the whole ring.
    if (!hasAnyImages()) {
        return;
    }
    VELDATRON_WORK(m_lines.count());
    for (int i = 0; i < m_lines.count(); ++i) {
        // Unfilled slots come back null and are skipped, not created.
        const BufferLine* line = m_lines.peek(i);
        if (line == nullptr || !line->hasImages()) {
            continue;
        }
        for (const std::shared_ptr<TerminalImage>& image : *line->images()) {
            visit(i, image);
        }
    }
}

void Buffer::recalculateLinesWithImagesCount() {
    int withImages = 0;
    // A full recount through peek treats unfilled slots as holding no images and never creates
    // them.
    for (int i = 0; i < m_lines.count(); ++i) {
        const BufferLine* line = m_lines.peek(i);
        withImages += line && line->hasImages();
    }
    m_linesWithImagesCount = withImages;
}

void Buffer::setupLinesCallbacks() {
    // The ring lives inside this buffer, so its callbacks cannot outlive it.
    m_lines.makeEmpty = [this](int) { return getBlankLine(Attribute(), false); };
    // Only rows that carry images move the count, and it never goes below 0: rows that leave the
    // ring in other ways (trims, a full ring's push) are not counted out, so it can be high.
    m_lines.onLineRecycledWithImages = [this] {
        if (m_linesWithImagesCount > 0) {
            --m_linesWithImagesCount;
        }
    };
    m_lines.onLinePushed = [this](bool hasImages) {
        if (hasImages) {
            ++m_linesWithImagesCount;
        }
    };
    // Every row the ring takes in gets this screen as its weak owner.
    m_lines.onLineAttached = [this](BufferLine& line) { line.setOwningBuffer(weak_from_this()); };
}

} // namespace veldatron
