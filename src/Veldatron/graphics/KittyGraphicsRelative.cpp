// Relative kitty placements: where a placement is now, the origin of a placement made relative
// to a parent, and children following their parents when the screen scrolls.

#include "Terminal.h"

#include "Saturating.h"
#include "WorkCount.h"

#include <algorithm>
#include <climits>

namespace veldatron {

namespace {

// Yields the image only when it is a kitty placement image flagged as kitty with both an image id
// and a placement id. Callers dereference both ids because of this; any other image, including a
// kitty one lacking an id, gives nullptr.
const KittyPlacementImage* kittySlice(const std::shared_ptr<TerminalImage>& image) {
    const auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get());
    return kitty != nullptr && kitty->kittyIsKitty && kitty->kittyImageId && kitty->kittyPlacementId
               ? kitty
               : nullptr;
}

} // namespace

// Walks every row image of the buffer and maps each placement key to a slice's ring index and
// column. emplace keeps the first slice visited for a key, so the later slices of a multi-row
// placement add nothing.
Terminal::KittyPositions Terminal::collectKittyPlacementPositions(Buffer& buffer) {
    KittyPositions positions;
    buffer.forEachImage([&](int index, const std::shared_ptr<TerminalImage>& image) {
        if (const KittyPlacementImage* kitty = kittySlice(image)) {
            positions.emplace(KittyPlacementKey{*kitty->kittyImageId, *kitty->kittyPlacementId},
                              KittyCell{index, kitty->col()});
        }
    });
    return positions;
}

// Results are memoised in resolved, and visiting holds the keys on the current parent chain so
// that a cycle ends in nullopt. A failure is not memoised, so a later call for the same key walks
// the chain again.
std::optional<Terminal::KittyCell>
Terminal::resolveKittyPlacementPosition(const KittyPlacementKey& key,
                                        const KittyPositions& positions, KittyPositions& resolved,
                                        std::set<KittyPlacementKey>& visiting) {
    if (const auto known = resolved.find(key); known != resolved.end()) {
        return known->second;
    }
    const auto& records = m_kittyGraphicsState.placementsByKey;
    const auto record = records.find(key);
    // A missing record, one of the other screen, or a parent cycle.
    if (record == records.end() || record->second.isAlternateBuffer != isCurrentBufferAlternate() ||
        visiting.count(key) != 0) {
        return std::nullopt;
    }
    visiting.insert(key);
    // Starts from the record's stored cell. For a non-virtual placement, the position of its slice
    // replaces that cell where one was found, since rows move when the screen scrolls.
    KittyCell position{record->second.row, record->second.col};
    if (!record->second.isVirtual) {
        if (const auto slices = positions.find(key); slices != positions.end()) {
            position = slices->second;
        }
    }
    // A child's own cell is discarded: it becomes its parent's resolved cell plus the offsets,
    // with the row unclamped and the column clamped. Example: parent column 78, offsetH 5 and 80
    // columns give 83, which is clamped to 79.
    if (record->second.hasParent()) {
        const std::optional<KittyCell> parent = resolveKittyPlacementPosition(
            {*record->second.parentImageId, *record->second.parentPlacementId}, positions, resolved,
            visiting);
        if (!parent) {
            // The key leaves visiting on both exits, so a sibling that shares this ancestor is not
            // taken for a cycle.
            visiting.erase(key);
            return std::nullopt;
        }
        // The column is kept on the screen as the display keeps a new child's: otherwise a
        // child shown at the edge would jump beyond it at the first scroll.
        position = {Saturating::add(parent->row, record->second.parentOffsetV),
                    std::clamp<int64_t>(Saturating::add(parent->col, record->second.parentOffsetH),
                                        0, m_cols - 1)};
    }
    visiting.erase(key);
    resolved[key] = position;
    return position;
}

// Gives the origin of a new placement relative to a parent: the parent's resolved cell plus the
// control's offsets, added with saturation and not clamped, column first, then row. Without both
// parent ids it returns a default origin.
Terminal::KittyPlacementOrigin
Terminal::resolveKittyPlacementOrigin(const KittyGraphicsControl& control) {
    if (!control.parentImageId || !control.parentPlacementId) {
        return {};
    }
    const KittyPlacementKey parentKey{*control.parentImageId, *control.parentPlacementId};
    const auto& records = m_kittyGraphicsState.placementsByKey;
    const auto parent = records.find(parentKey);
    // The two lookups ahead of resolution tell an absent parent from one on the other screen.
    // Resolution can still fail on a cycle or a missing ancestor higher up.
    if (parent == records.end()) {
        return {std::nullopt, std::nullopt, true, "ENOPARENT: parent placement not found"};
    }
    if (parent->second.isAlternateBuffer != isCurrentBufferAlternate()) {
        return {std::nullopt, std::nullopt, true,
                "ENOPARENT: parent placement not in current buffer"};
    }
    // The parent's position comes from a full walk of the current screen's rows, not from slice
    // hints.
    const KittyPositions positions = collectKittyPlacementPositions(*m_buffer);
    KittyPositions resolved;
    std::set<KittyPlacementKey> visiting;
    const std::optional<KittyCell> position =
        resolveKittyPlacementPosition(parentKey, positions, resolved, visiting);
    if (!position) {
        return {std::nullopt, std::nullopt, true, "ENOPARENT: parent placement not found"};
    }
    return {Saturating::add(position->col, control.offsetH),
            Saturating::add(position->row, control.offsetV), true, std::nullopt};
}

// Turns key's hints into ring indexes of buffer. Hint rows count from the screen's first row ever,
// so hint row 1050 with linesTop 1000 is index 50. Hints for the other screen or for an expired
// slice are skipped. With no hint entry the result is an empty list. It is nullopt if a live
// hint's row is outside the ring or no longer holds that exact slice; the caller then walks every
// row. The list is sorted without duplicates.
std::optional<std::vector<int>> Terminal::kittySliceRowsAtHints(Buffer& buffer,
                                                                const KittyPlacementKey& key) {
    std::vector<int> rows;
    const auto entry = m_kittyGraphicsState.sliceHints.find(key);
    if (entry == m_kittyGraphicsState.sliceHints.end()) {
        return rows;
    }
    const bool alternate = &buffer == m_altBuffer.get();
    CircularBufferLineList& lines = buffer.lines();
    for (const KittySliceHint& hint : entry->second) {
        const std::shared_ptr<KittyPlacementImage> slice = hint.slice.lock();
        if (hint.isAlternateBuffer != alternate || !slice) {
            continue;
        }
        const int64_t index = hint.row - buffer.linesTop;
        const BufferLine* line =
            index >= 0 && index < lines.count() ? lines.peek(int(index)) : nullptr;
        if (line == nullptr || !line->hasImages() ||
            std::none_of(line->images()->begin(), line->images()->end(),
                         [&](const auto& image) { return image.get() == slice.get(); })) {
            return std::nullopt;
        }
        rows.push_back(int(index));
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Rebuilds this screen's hints from scratch. Each key first loses its hints for this buffer, then
// every slice met on the walk gets a fresh hint, and the first slice of each key gives its
// position. Keys left with an empty list stay in the map.
Terminal::KittyPositions Terminal::collectPositionsNotingHints(Buffer& buffer) {
    const bool alternate = &buffer == m_altBuffer.get();
    auto& hints = m_kittyGraphicsState.sliceHints;
    for (auto& [key, slices] : hints) {
        std::erase_if(slices, [&](const KittySliceHint& hint) {
            return hint.isAlternateBuffer == alternate;
        });
    }
    KittyPositions positions;
    buffer.forEachImage([&](int index, const std::shared_ptr<TerminalImage>& image) {
        if (const KittyPlacementImage* kitty = kittySlice(image)) {
            const KittyPlacementKey key{*kitty->kittyImageId, *kitty->kittyPlacementId};
            positions.emplace(key, KittyCell{index, kitty->col()});
            hints[key].push_back({std::static_pointer_cast<KittyPlacementImage>(image), alternate,
                                  buffer.linesTop + index});
        }
    });
    return positions;
}

// Finds positions for keys and all their ancestors, which are pushed onto pending as their records
// are met; seen skips repeats and ends cycles. Only non-virtual records get a position, from the
// lowest hinted row holding a slice with the key. One stale hint abandons the search and returns
// collectPositionsNotingHints, which covers every placement of the buffer and renews the hints.
Terminal::KittyPositions
Terminal::kittyPlacementPositions(Buffer& buffer, const std::vector<KittyPlacementKey>& keys) {
    const auto& records = m_kittyGraphicsState.placementsByKey;
    KittyPositions positions;
    std::set<KittyPlacementKey> seen;
    std::vector<KittyPlacementKey> pending(keys);
    while (!pending.empty()) {
        const KittyPlacementKey key = pending.back();
        pending.pop_back();
        VELDATRON_WORK(1);
        const auto record = records.find(key);
        if (!seen.insert(key).second || record == records.end()) {
            continue;
        }
        if (!record->second.isVirtual) {
            const std::optional<std::vector<int>> rows = kittySliceRowsAtHints(buffer, key);
            if (!rows) {
                return collectPositionsNotingHints(buffer);
            }
            // An empty list leaves the key without a position, so resolveKittyPlacementPosition
            // falls back to its record.
            if (!rows->empty()) {
                for (const std::shared_ptr<TerminalImage>& image :
                     *buffer.lines()[rows->front()].images()) {
                    const KittyPlacementImage* kitty = kittySlice(image);
                    if (kitty != nullptr &&
                        KittyPlacementKey{*kitty->kittyImageId, *kitty->kittyPlacementId} == key) {
                        positions.emplace(key, KittyCell{rows->front(), kitty->col()});
                        break;
                    }
                }
            }
        }
        if (record->second.hasParent()) {
            pending.push_back({*record->second.parentImageId, *record->second.parentPlacementId});
        }
    }
    return positions;
}

// Moves each child placement of the current screen to follow its parent. It prunes childKeys,
// finds positions for the children and their ancestors, and writes those positions into this
// screen's non-virtual records, so a parent's record follows the scroll. Then it resolves each
// child and moves its slices. resolved is shared, so a common parent is resolved once.
void Terminal::updateKittyRelativePlacementsForCurrentBuffer() {
    KittyGraphicsState& state = m_kittyGraphicsState;
    auto& records = state.placementsByKey;
    const bool alternate = isCurrentBufferAlternate();
    // Only placements with a parent follow anything: the others, however many pictures the
    // scrollback holds, cost a line feed nothing.
    std::vector<KittyPlacementKey> children;
    VELDATRON_WORK(state.childKeys.size());
    // Keys whose record is gone or no longer names a parent are dropped. Keys of the other screen
    // are kept but not gathered.
    for (auto key = state.childKeys.begin(); key != state.childKeys.end();) {
        const auto record = records.find(*key);
        if (record == records.end() || !record->second.hasParent()) {
            key = state.childKeys.erase(key);
            continue;
        }
        if (record->second.isAlternateBuffer == alternate) {
            children.push_back(*key);
        }
        ++key;
    }
    if (children.empty()) {
        return;
    }
    Buffer& buffer = *m_buffer;
    const KittyPositions positions = kittyPlacementPositions(buffer, children);
    for (const auto& [key, cell] : positions) {
        const auto record = records.find(key);
        if (record != records.end() && record->second.isAlternateBuffer == alternate &&
            !record->second.isVirtual) {
            record->second.row = cell.row;
            record->second.col = cell.col;
        }
    }
    KittyPositions resolved;
    std::set<KittyPlacementKey> visiting;
    for (const KittyPlacementKey& key : children) {
        KittyPlacementRecord& record = records.at(key);
        const std::optional<KittyCell> target =
            resolveKittyPlacementPosition(key, positions, resolved, visiting);
        // A child that cannot be resolved keeps the position written above, and its slices stay
        // where they are.
        if (!target) {
            continue; // a missing parent, one on the other screen, or a cycle
        }
        KittyCell current{record.row, record.col};
        if (const auto slices = positions.find(key); slices != positions.end()) {
            current = slices->second;
        }
        // Example: a parent slice now at ring row 8 with parentOffsetV 2 gives target row 10, so a
        // child slice at row 9 moves down by 1.
        if (*target != current) {
            moveKittyPlacementImages(buffer, key, Saturating::subtract(target->row, current.row),
                                     target->row, target->col);
        }
        record.row = target->row;
        record.col = target->col;
    }
}

// Gathers the keys that any slice on either screen shows, and records for each screen (index 0
// normal, 1 alternate) whether it holds any slice. A record stays if its key shows on either
// screen, not just its own. childKeys is left for updateKittyRelativePlacementsForCurrentBuffer to
// prune when met.
void Terminal::forgetKittyPlacementsThatLeft() {
    KittyGraphicsState& state = m_kittyGraphicsState;
    std::set<KittyPlacementKey> shown;
    int64_t rows = 0;
    for (Buffer* buffer : {m_normalBuffer.get(), m_altBuffer.get()}) {
        rows += buffer->lines().count();
        bool held = false;
        buffer->forEachImage([&](int, const std::shared_ptr<TerminalImage>& image) {
            if (const KittyPlacementImage* kitty = kittySlice(image)) {
                shown.insert({*kitty->kittyImageId, *kitty->kittyPlacementId});
                held = true;
            }
        });
        state.screenHeldSlices[buffer == m_altBuffer.get()] = held;
    }
    VELDATRON_WORK(state.placementsByKey.size() + state.sliceHints.size());
    // A placement whose picture no row shows any more is gone with it; a virtual one, which
    // placeholder cells show, stays.
    std::erase_if(state.placementsByKey, [&](const auto& entry) {
        return !entry.second.isVirtual && shown.count(entry.first) == 0;
    });
    std::erase_if(state.sliceHints,
                  [&](const auto& entry) { return shown.count(entry.first) == 0; });
    // The next check comes after about one pass over all rows, and never sooner than 64 scrolls.
    // Example: 1024 plus 24 rows and 10 records give 1058.
    state.scrollsUntilSliceCheck =
        std::max<int64_t>(64, rows + int64_t(state.placementsByKey.size()));
}

// All slices of key are taken first and reattached deltaRow rows on afterwards. Otherwise, during
// the full walk, a slice put on a later row would be taken a second time. Each reattached slice
// gets newLeftCol, and newTopRow (the placement's top row) as kittyRow. With no hint entry the
// list is empty and nothing moves.
void Terminal::moveKittyPlacementImages(Buffer& buffer, const KittyPlacementKey& key,
                                        int64_t deltaRow, int64_t newTopRow, int64_t newLeftCol) {
    CircularBufferLineList& lines = buffer.lines();
    std::vector<std::pair<int64_t, std::shared_ptr<TerminalImage>>> taken;
    const auto takeFrom = [&](int i) {
        for (std::shared_ptr<TerminalImage>& image :
             buffer.takeImagesFromLine(i, [&](const std::shared_ptr<TerminalImage>& image) {
                 const KittyPlacementImage* kitty = kittySlice(image);
                 return kitty != nullptr && *kitty->kittyImageId == key.imageId &&
                        *kitty->kittyPlacementId == key.placementId;
             })) {
            taken.emplace_back(Saturating::add(i, deltaRow), std::move(image));
        }
    };
    if (const std::optional<std::vector<int>> rows = kittySliceRowsAtHints(buffer, key)) {
        for (int i : *rows) {
            takeFrom(i);
        }
    } else {
        VELDATRON_WORK(lines.count());
        for (int i = 0; i < lines.count(); ++i) {
            takeFrom(i);
        }
    }
    // The slices' hints say where they are now, so that the next scroll finds them at once.
    const bool alternate = &buffer == m_altBuffer.get();
    std::vector<KittySliceHint>& hints = m_kittyGraphicsState.sliceHints[key];
    std::erase_if(hints,
                  [&](const KittySliceHint& hint) { return hint.isAlternateBuffer == alternate; });
    for (auto& [target, image] : taken) {
        // A slice whose target row falls outside the ring is not reattached and is released along
        // with taken.
        if (target < 0 || target >= lines.count()) {
            continue;
        }
        auto slice = std::static_pointer_cast<KittyPlacementImage>(image);
        slice->setCol(Saturating::toInt(newLeftCol));
        slice->kittyCol = newLeftCol;
        slice->kittyRow = newTopRow;
        hints.push_back({slice, alternate, buffer.linesTop + target});
        buffer.attachImage(std::move(slice), target);
    }
}

} // namespace veldatron
