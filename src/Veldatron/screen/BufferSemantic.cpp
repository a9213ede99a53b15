/*
 * Tracks shell-integration prompts in the buffer: lines carry semantic marks tagged with a group
 * id, and the buffer remembers the line that opened the active group. beginSemanticPromptGroup
 * issues a new group id and records the start line with a cached row, and setSemanticMark stamps
 * marks with that id. semanticPromptStartRow finds the start line again as rows move, or rebinds
 * to another row that holds an opening mark of the active group. The row and origin queries call
 * it first, so they can update the cache or the start line as a side effect.
 */
#include "Buffer.h"

#include <algorithm>
#include <limits>

namespace veldatron {

namespace {

// Initial and secondary marks open a prompt group; every other kind only joins one.
bool isOpeningKind(SemanticPromptKind kind) {
    return kind == SemanticPromptKind::initial || kind == SemanticPromptKind::secondary;
}

// Checks for an opening mark of any group, not just the active one.
bool hasOpeningMark(const BufferLine& line) {
    return std::any_of(line.semanticMarks().begin(), line.semanticMarks().end(),
                       [](const SemanticMark& mark) { return isOpeningKind(mark.kind()); });
}

} // namespace

// Rows are looked up without materialising empty slots: an empty slot holds no marks and no
// identity anybody looks for.
template <typename Test> std::optional<int> Buffer::findRow(int near, Test test) const {
    // Searches outward from near, alternating the row after and the row before at each distance,
    // so a tie goes to the higher row. For example, start 5 with count 8 tests rows 5, 6, 4, 7, 3,
    // 2, 1, 0.
    const int count = m_lines.count();
    if (count == 0) {
        return std::nullopt;
    }
    // Clamping lets a stale or out-of-range hint still start a full search.
    const int start = std::clamp(near, 0, count - 1);
    auto passes = [&](int row) {
        // peek yields null for empty slots, which fail the test.
        const BufferLine* line = m_lines.peek(row);
        return line && test(*line);
    };
    if (passes(start)) {
        return start;
    }
    for (int distance = 1; start + distance < count || start - distance >= 0; ++distance) {
        if (start + distance < count && passes(start + distance)) {
            return start + distance;
        }
        if (start - distance >= 0 && passes(start - distance)) {
            return start - distance;
        }
    }
    return std::nullopt;
}

void Buffer::beginSemanticPromptGroup(int originRow) {
    // An out-of-range origin changes nothing, and no group id is used up.
    if (originRow < 0 || originRow >= m_lines.count()) {
        return;
    }
    // Wraps to 1 rather than 0, because 0 means no group to rowContinuesActiveGroupHard and
    // joiningMarkGroup.
    m_semanticGroupCounter = m_semanticGroupCounter == std::numeric_limits<uint64_t>::max()
                                 ? 1
                                 : m_semanticGroupCounter + 1;
    m_activeSemanticGroupID = m_semanticGroupCounter;
    // The line itself is kept so the row can be found again after scrolling; the row is only a
    // first guess.
    m_semanticPromptStartLine = m_lines.line(originRow);
    m_semanticPromptStartRowCache = originRow;
}

bool Buffer::canReuseSemanticGroup(int row) {
    // Reuse needs a prompt or armed input state. The row must also be the remembered start line
    // and still hold an opening mark of the active group.
    if (semanticInput != SemanticInputState::prompt && semanticInput != SemanticInputState::armed) {
        return false;
    }
    if (row < 0 || row >= m_lines.count()) {
        return false;
    }
    const std::optional<int> start = semanticPromptStartRow();
    return start && m_lines.line(*start) == m_lines.line(row) && rowHasGroupOpeningMark(row);
}

void Buffer::setSemanticMark(SemanticPromptKind kind, int row, int64_t column) {
    // Out-of-range rows and empty lines are ignored. The column is clamped into the line, so 100
    // on an 80-cell line lands on 79.
    if (row < 0 || row >= m_lines.count()) {
        return;
    }
    BufferLine& line = m_lines[row];
    if (line.count() == 0) {
        return;
    }
    line.setSemanticMark(kind, std::clamp<int64_t>(column, 0, line.count() - 1),
                         m_activeSemanticGroupID);
}

std::optional<int> Buffer::semanticPromptStartRow() {
    if (!m_semanticPromptStartLine) {
        return std::nullopt;
    }
    const BufferLine* startLine = m_semanticPromptStartLine.get();
    const int cache = m_semanticPromptStartRowCache;
    // Fast path: the cached row still holds the start line and that line still has opening marks.
    if (m_lines.peek(cache) == startLine && hasOpeningMark(*startLine)) {
        return cache;
    }
    // Counts only the slow-path lookups that need a scan.
    ++m_semanticPromptRowScanCount;
    const std::optional<int> found =
        findRow(cache, [&](const BufferLine& line) { return &line == startLine; });
    if (found && hasOpeningMark(*startLine)) {
        m_semanticPromptStartRowCache = *found;
        return found;
    }
    // The row left the ring, or was recycled and lost its marks.
    const std::optional<int> rebound = findSemanticPromptRebindRow();
    // With no row to rebind to, the start line is dropped, so later calls return nothing until a
    // new group begins.
    if (!rebound) {
        m_semanticPromptStartLine = nullptr;
        return std::nullopt;
    }
    m_semanticPromptStartLine = m_lines.line(*rebound);
    m_semanticPromptStartRowCache = *rebound;
    return rebound;
}

std::optional<int> Buffer::findSemanticPromptRebindRow() const {
    const int count = m_lines.count();
    if (count == 0) {
        return std::nullopt;
    }
    // The rebind search runs upward from row m_yBase + m_y first, then below it.
    const int start = std::clamp(m_yBase + m_y, 0, count - 1);
    for (int row = start; row >= 0; --row) {
        if (rowHasGroupOpeningMark(row)) {
            return row;
        }
    }
    for (int row = start + 1; row < count; ++row) {
        if (rowHasGroupOpeningMark(row)) {
            return row;
        }
    }
    return std::nullopt;
}

// A mark counts only if it is of an opening kind and carries the active group id.
bool Buffer::rowHasGroupOpeningMark(int row) const {
    const BufferLine* line = m_lines.peek(row);
    if (!line) {
        return false;
    }
    return std::any_of(
        line->semanticMarks().begin(), line->semanticMarks().end(), [&](const SemanticMark& mark) {
            return isOpeningKind(mark.kind()) && mark.group == m_activeSemanticGroupID;
        });
}

std::optional<Buffer::SemanticOrigin> Buffer::rawSemanticOrigin() const {
    if (!m_semanticPromptStartLine) {
        return std::nullopt;
    }
    // Initial is preferred over secondary wherever each sits on the line. The first mark of the
    // chosen kind gives the column, read straight from the start line without a row lookup.
    for (SemanticPromptKind kind : {SemanticPromptKind::initial, SemanticPromptKind::secondary}) {
        for (const SemanticMark& mark : m_semanticPromptStartLine->semanticMarks()) {
            if (mark.kind() == kind) {
                return SemanticOrigin{m_semanticPromptStartLine, kind, mark.column};
            }
        }
    }
    return std::nullopt;
}

std::optional<Position> Buffer::activeSemanticPromptOrigin() {
    const std::optional<int> start = semanticPromptStartRow();
    if (!start) {
        return std::nullopt;
    }
    // The stored column can exceed the line's current cells, so it is clamped before use.
    const int cells = m_lines[*start].count();
    const std::optional<SemanticOrigin> origin = rawSemanticOrigin();
    if (cells == 0 || !origin) {
        return std::nullopt;
    }
    return Position{std::clamp<int64_t>(origin->column, 0, cells - 1), *start};
}

// Gives one anchor per mark, with its column clamped into the line, and an empty list for missing
// or empty lines.
std::vector<SemanticPromptAnchor> Buffer::semanticPromptMarks(int row) {
    std::vector<SemanticPromptAnchor> anchors;
    const BufferLine* line = m_lines.peek(row);
    if (!line || line->count() == 0) {
        return anchors;
    }
    for (const SemanticMark& mark : line->semanticMarks()) {
        anchors.push_back(SemanticPromptAnchor{
            Position{std::clamp<int64_t>(mark.column, 0, line->count() - 1), row}, mark.kind()});
    }
    return anchors;
}

std::optional<uint64_t> Buffer::originMarkGroup(int row, std::optional<int> activeOrigin) const {
    const BufferLine* line = m_lines.peek(row);
    if (!line) {
        return std::nullopt;
    }
    for (const SemanticMark& mark : line->semanticMarks()) {
        // An initial mark makes any row an origin. A secondary mark counts only on the active
        // origin row.
        if (mark.kind() == SemanticPromptKind::initial) {
            return mark.group;
        }
    }
    if (activeOrigin == row) {
        for (const SemanticMark& mark : line->semanticMarks()) {
            if (mark.kind() == SemanticPromptKind::secondary) {
                return mark.group;
            }
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> Buffer::joiningMarkGroup(int row) const {
    const BufferLine* line = m_lines.peek(row);
    if (!line) {
        return std::nullopt;
    }
    for (const SemanticMark& mark : line->semanticMarks()) {
        // The first mark that is not initial and has a nonzero group joins the row to that group.
        if (mark.kind() != SemanticPromptKind::initial && mark.group != 0) {
            return mark.group;
        }
    }
    return std::nullopt;
}

std::optional<SemanticPromptKind> Buffer::semanticRowKind(int row) {
    if (row < 0 || row >= m_lines.count()) {
        return std::nullopt;
    }
    const std::optional<int> start = semanticPromptStartRow();
    if (originMarkGroup(row, start)) {
        return SemanticPromptKind::initial;
    }
    if (joiningMarkGroup(row)) {
        return SemanticPromptKind::continuation;
    }
    // Walk up through soft wraps and hard-continuation groups to the row that opened the line.
    std::optional<uint64_t> hardGroup;
    // The walk goes upward to the nearest row above that is an origin or joins a group. Each
    // unwrapped row on the way must carry the same hard-continuation group, and that group must
    // match the one found. For example, row 7 wrapped, row 6 unwrapped with hard group 3 and row 5
    // with an initial mark of group 3 make row 7 a continuation.
    for (int k = row; k > 0; --k) {
        const BufferLine* line = m_lines.peek(k);
        if (!line) {
            return std::nullopt;
        }
        if (!line->isWrapped()) {
            const std::optional<uint64_t> group = line->semanticHardContinuationGroup();
            if (!group) {
                return std::nullopt;
            }
            if (!hardGroup) {
                hardGroup = group;
            } else if (group != hardGroup) {
                return std::nullopt;
            }
        }
        std::optional<uint64_t> above = originMarkGroup(k - 1, start);
        if (!above) {
            above = joiningMarkGroup(k - 1);
        }
        if (above) {
            if (!hardGroup || above == hardGroup) {
                return SemanticPromptKind::continuation;
            }
            return std::nullopt;
        }
    }
    // Reaching row 0 with no origin above leaves the row unclassified.
    return std::nullopt;
}

bool Buffer::rowContinuesActiveGroupHard(int row) {
    // Group id 0 means no group has been started.
    if (m_activeSemanticGroupID == 0) {
        return false;
    }
    const BufferLine* line = m_lines.peek(row);
    if (!line) {
        return false;
    }
    return line->semanticHardContinuationGroup() == m_activeSemanticGroupID ||
           joiningMarkGroup(row) == m_activeSemanticGroupID;
}

// Returns the last secondary mark of the active group from the origin row through the position's
// row. Marks past the position's column on its own row are skipped, and a position above the
// origin gets the origin itself.
std::optional<Position> Buffer::semanticPromptRelativeOrigin(const Position& position) {
    const std::optional<Position> origin = activeSemanticPromptOrigin();
    if (!origin) {
        return std::nullopt;
    }
    if (position.row < origin->row) {
        return origin;
    }
    Position result = *origin;
    // Rows past the buffer end are not scanned.
    const int64_t last = std::min<int64_t>(m_lines.count() - 1, position.row);
    for (int64_t i = origin->row; i <= last; ++i) {
        const BufferLine* line = m_lines.peek(int(i));
        if (!line) {
            continue;
        }
        for (const SemanticMark& mark : line->semanticMarks()) {
            if (mark.kind() != SemanticPromptKind::secondary ||
                mark.group != m_activeSemanticGroupID) {
                continue;
            }
            if (i >= position.row && mark.column > position.col) {
                continue;
            }
            result = Position{mark.column, i};
        }
    }
    return result;
}

std::optional<int> Buffer::absoluteRow(const BufferLine& line) {
    // The search starts from the cached start row, so lines near the prompt are found first.
    return findRow(m_semanticPromptStartRowCache,
                   [&](const BufferLine& candidate) { return &candidate == &line; });
}

void Buffer::resetSemanticState() {
    semanticContent = SemanticContent::none;
    semanticInput = SemanticInputState::idle;
    semanticClickMode = SemanticPromptClickMode::none;
    semanticUsesSpecialCursorKeys = false;
    // The group counter, the active group id and the marks already on lines are left as they are.
    m_semanticPromptStartLine = nullptr;
}

} // namespace veldatron
