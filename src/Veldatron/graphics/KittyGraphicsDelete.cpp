// Kitty deletion: the delete command's selections, and the removal steps that placements,
// screen switches and deletion share.

#include "Terminal.h"

#include "Saturating.h"
#include "WorkCount.h"

#include <algorithm>
#include <cctype>

namespace veldatron {

namespace {

// A placement's rows or columns: `start` ... `start` + max(`length`, 1) - 1. The distance is
// taken unsigned: a row a program names near the top of the range, beside a placement pushed
// above row 0, is further from it than a signed difference can tell.
bool covers(int64_t start, int64_t length, int64_t at) {
    // The distance is taken only once `at` is known to be at or past `start`, so it is never
    // negative, and unsigned arithmetic cannot overflow where a signed one would, for example with
    // start -10 and at near INT64_MAX. A length of 0 or less counts as 1: start 3 with length 2
    // covers 3 and 4 (at 5 gives 2 < 2, false), and start 3 with length 0 covers only 3.
    return at >= start && uint64_t(at) - uint64_t(start) < uint64_t(std::max<int64_t>(length, 1));
}

// The buffer row of a screen row the program names (1-based), saturated like the number.
int64_t bufferRowOf(const Buffer& buffer, int64_t screenRow) {
    // Screen row 1 is the buffer row at yBase: with yBase 100, screen row 3 is buffer row 102. The
    // callers pass rows of at least 1, so `screenRow - 1` stays in range.
    return Saturating::add(buffer.yBase(), screenRow - 1);
}

// Whether a slice covers a column: every slice carries the columns of its whole placement.
bool sliceCoversColumn(const KittyPlacementImage& slice, int64_t col) {
    // Columns are 0-based here; callers subtract 1 from the program's 1-based column first.
    return covers(slice.kittyCol, slice.kittyCols, col);
}

// True only when both the column range and the row range of the record hold the cell.
bool recordCovers(const KittyPlacementRecord& record, int64_t col, int64_t row) {
    return covers(record.col, record.cols, col) && covers(record.row, record.rows, row);
}

} // namespace

// ---- Removal steps --------------------------------------------------------------------------

std::set<KittyPlacementKey>
Terminal::removeKittyPlacements(Buffer& buffer, int64_t firstRow, int64_t endRow,
                                FunctionRef<bool(const KittyPlacementImage&, int row)> predicate) {
    // Keys are collected only for slices that carry both an image id and a placement id; other
    // matching slices are still removed, just not reported.
    std::set<KittyPlacementKey> keys;
    CircularBufferLineList& lines = buffer.lines();
    // Both ends are clamped into the line list, so negative or too-large rows shrink the range,
    // and a first row at or past the end runs no iterations.
    const int first = int(std::clamp<int64_t>(firstRow, 0, lines.count()));
    const int end = int(std::clamp<int64_t>(endRow, 0, lines.count()));
    // This check comes after the clamping but before any scan: a buffer with no images has nothing
    // to take.
    if (!buffer.hasAnyImages()) {
        return keys;
    }
    VELDATRON_WORK(end - first);
    int firstChanged = -1;
    int lastChanged = -1;
    for (int i = first; i < end; ++i) {
        // Only kitty placement slices flagged kittyIsKitty are offered to `predicate`, along with
        // their buffer row; any other image on the line is left in place.
        const BufferLine::Images taken =
            buffer.takeImagesFromLine(i, [&](const std::shared_ptr<TerminalImage>& image) {
                const auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get());
                return kitty != nullptr && kitty->kittyIsKitty && predicate(*kitty, i);
            });
        if (taken.empty()) {
            continue;
        }
        for (const std::shared_ptr<TerminalImage>& image : taken) {
            const auto& kitty = static_cast<const KittyPlacementImage&>(*image);
            if (kitty.kittyImageId && kitty.kittyPlacementId) {
                keys.insert({*kitty.kittyImageId, *kitty.kittyPlacementId});
            }
        }
        // The first and last rows that lost a slice bound the repaint below.
        firstChanged = firstChanged < 0 ? i : firstChanged;
        lastChanged = i;
    }
    // Only the buffer now shown is repainted. Buffer rows become screen rows by subtracting yBase,
    // and a range wholly above or below the screen is skipped. With yBase 100, 24 rows and changes
    // in rows 95 to 110, top is -5 and bottom is 10, so rows 0 and 10 are passed.
    if (&buffer == m_buffer && firstChanged >= 0) {
        const int top = firstChanged - buffer.yBase();
        const int bottom = lastChanged - buffer.yBase();
        if (bottom >= 0 && top < m_rows) {
            updateRange(std::max(top, 0));
            updateRange(std::min(bottom, m_rows - 1));
        }
    }
    return keys;
}

std::set<KittyPlacementKey>
Terminal::removePlacementRecords(FunctionRef<bool(const KittyPlacementRecord&)> predicate) {
    // Each erased record's key is returned. Images that lost a virtual placement are gathered in a
    // set so each is noted once, after the erase has finished.
    std::set<KittyPlacementKey> keys;
    std::set<uint32_t> placeholderImages;
    std::erase_if(m_kittyGraphicsState.placementsByKey, [&](const auto& entry) {
        if (!predicate(entry.second)) {
            return false;
        }
        keys.insert(entry.first);
        if (entry.second.isVirtual) {
            placeholderImages.insert(entry.second.imageId);
        }
        return true;
    });
    for (const uint32_t imageId : placeholderImages) {
        noteKittyImageChanged(imageId);
    }
    return keys;
}

std::set<KittyPlacementKey>
Terminal::removeKittyPlacementsByKey(const std::set<KittyPlacementKey>& keys) {
    std::set<KittyPlacementKey> found;
    // An empty set returns at once, without scanning every line of both screens.
    if (keys.empty()) {
        return found;
    }
    const auto inKeys = [&](const KittyPlacementImage& image, int) {
        return image.kittyImageId && image.kittyPlacementId &&
               keys.count({*image.kittyImageId, *image.kittyPlacementId}) != 0;
    };
    // Both the normal and the alternate buffer are searched in full. The result holds only the
    // keys of slices that were actually found.
    for (Buffer* buffer : {m_normalBuffer.get(), m_altBuffer.get()}) {
        found.merge(removeKittyPlacements(*buffer, 0, buffer->lines().count(), inKeys));
    }
    return found;
}

void Terminal::removeKittyPlacement(uint32_t imageId, uint32_t placementId) {
    const KittyPlacementKey key{imageId, placementId};
    // The slices are looked for at their hints first; both buffers are scanned only when that
    // lookup reports failure.
    if (!takeKittySlicesAtHints(key)) {
        removeKittyPlacementsByKey({key});
    }
    // The record is erased whether or not any slices were found, and an image that loses a virtual
    // placement is noted as changed.
    const auto record = m_kittyGraphicsState.placementsByKey.find(key);
    if (record != m_kittyGraphicsState.placementsByKey.end()) {
        const bool isVirtual = record->second.isVirtual;
        m_kittyGraphicsState.placementsByKey.erase(record);
        if (isVirtual) {
            noteKittyImageChanged(imageId);
        }
    }
}

// ---- The delete command ---------------------------------------------------------------------

void Terminal::handleKittyDelete(const KittyGraphicsControl& control) {
    // With no `d` key the command deletes the placements visible on the screen.
    const char mode = control.deleteMode.value_or('a');
    // Characters without case (digits among them) count as upper case.
    const bool upperCase = std::toupper(uint8_t(mode)) == uint8_t(mode);
    const int64_t x = control.cropX;
    const int64_t y = control.cropY;
    // Upper and lower case share one case here; the case only decides the cleanup at the end. The
    // error paths return before that cleanup, but the default case does not: an unsupported
    // upper-case mode still runs it.
    switch (std::tolower(uint8_t(mode))) {
    case 'a':
        deletePlacementsVisibleOnScreen();
        break;
    case 'i':
        if (!control.imageId) {
            sendKittyError(control, "EINVAL: missing image id");
            return;
        }
        deletePlacementsByImageId(*control.imageId, control.placementId);
        break;
    case 'n': {
        if (!control.imageNumber) {
            sendKittyError(control, "EINVAL: missing image number");
            return;
        }
        // An image number that maps to no image deletes nothing and sends no reply.
        const auto& numbers = m_kittyGraphicsState.imageNumbers;
        if (const auto id = numbers.find(*control.imageNumber); id != numbers.end()) {
            deletePlacementsByImageId(id->second, control.placementId);
        }
        break;
    }
    case 'c':
        // The cursor's 0-based position is turned into the 1-based cell that the `p` mode takes
        // from the program.
        deletePlacementsAtCell(int64_t(m_buffer->x()) + 1, int64_t(m_buffer->y()) + 1,
                               std::nullopt);
        break;
    case 'p':
    case 'q':
        // `x` and `y` default to 0 when absent, so any value below 1 counts as missing.
        if (x < 1 || y < 1) {
            sendKittyError(control, "EINVAL: missing cell position");
            return;
        }
        // Only `q` also filters by z index. Its `z` defaults to 0, so a `q` without `z` matches
        // the placements at z index 0.
        deletePlacementsAtCell(x, y,
                               std::tolower(uint8_t(mode)) == 'q'
                                   ? std::optional<int64_t>(control.zIndex)
                                   : std::nullopt);
        break;
    case 'x':
        if (x < 1) {
            sendKittyError(control, "EINVAL: missing column");
            return;
        }
        deletePlacementsInColumn(x);
        break;
    case 'y':
        if (y < 1) {
            sendKittyError(control, "EINVAL: missing row");
            return;
        }
        deletePlacementsInRow(y);
        break;
    case 'z':
        deletePlacementsWithZIndex(control.zIndex);
        break;
    case 'r': {
        if (x < 1 || y < 1) {
            sendKittyError(control, "EINVAL: missing id range");
            return;
        }
        // Image ids are 32-bit: a bound beyond them reaches the last id.
        const auto bound = [](int64_t v) {
            return uint32_t(std::min<int64_t>(v, int64_t(UINT32_MAX)));
        };
        // The bounds may come in either order: x=10, y=3 gives ids 3 to 10. Both are at least 1 by
        // this point, so id 0 is never in the range.
        deletePlacementsByImageIdRange(bound(std::min(x, y)), bound(std::max(x, y)));
        break;
    }
    default:
        sendKittyError(control, "EINVAL: unsupported delete");
        break;
    }
    // Cleanup comes after the deletion, so images that have just lost their last placement are
    // included.
    if (upperCase) {
        cleanupUnusedKittyImages();
    }
}

void Terminal::deleteKittyPlacements(FunctionRef<bool(const KittyPlacementImage&)> imageTest,
                                     FunctionRef<bool(const KittyPlacementRecord&)> recordTest) {
    // The slice pass and the record pass use separate tests, so a record can match while none of
    // its slices does.
    std::set<KittyPlacementKey> lineKeys;
    for (Buffer* each : {m_normalBuffer.get(), m_altBuffer.get()}) {
        lineKeys.merge(removeKittyPlacements(
            *each, 0, each->lines().count(),
            [&](const KittyPlacementImage& image, int) { return imageTest(image); }));
    }
    const std::set<KittyPlacementKey> recordKeys = removePlacementRecords(recordTest);
    std::set<KittyPlacementKey> elsewhere;
    // Keys of matched records whose slices were not taken above are removed from both screens by
    // key, so a deleted record leaves no picture behind. The difference needs sorted input, which
    // std::set gives.
    std::set_difference(recordKeys.begin(), recordKeys.end(), lineKeys.begin(), lineKeys.end(),
                        std::inserter(elsewhere, elsewhere.end()));
    removeKittyPlacementsByKey(elsewhere);
}

void Terminal::deleteKittyPlacementsInPlace(
    int64_t firstRow, int64_t endRow, KittyDeletedSlices deleted,
    FunctionRef<bool(const KittyPlacementImage&, int row)> sliceTest,
    FunctionRef<bool(const KittyPlacementRecord&)> virtualTest) {
    // Unlike deleteKittyPlacements, this works only on the buffer now shown.
    Buffer& buffer = *m_buffer;
    std::set<KittyPlacementKey> keys;
    // onTheRowsSearched takes only the matching slices within the rows; ofTheWholePicture takes
    // every slice of a picture that any matching slice belongs to.
    if (deleted == KittyDeletedSlices::onTheRowsSearched) {
        keys = removeKittyPlacements(buffer, firstRow, endRow, sliceTest);
    } else {
        // The pictures a slice of the rows searched selects; a slice that is a picture of its own
        // is judged alone.
        std::set<uint64_t> pictures;
        // A pictureId of 0 marks a slice that is not part of a larger picture; it is left out of
        // the set.
        buffer.forEachImage([&](int index, const std::shared_ptr<TerminalImage>& image) {
            const auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get());
            if (kitty != nullptr && kitty->kittyIsKitty && kitty->pictureId != 0 &&
                index >= firstRow && index < endRow && sliceTest(*kitty, index)) {
                pictures.insert(kitty->pictureId);
            }
        });
        // This second pass covers every row, because a selected picture's other slices may lie
        // outside the rows searched.
        keys = removeKittyPlacements(
            buffer, 0, buffer.lines().count(), [&](const KittyPlacementImage& image, int row) {
                return image.pictureId != 0
                           ? pictures.count(image.pictureId) != 0
                           : row >= firstRow && row < endRow && sliceTest(image, row);
            });
    }
    // A placement's record goes with its picture. Only a virtual placement, which placeholder
    // cells show wherever the program writes them, is judged by the cells its record names.
    removePlacementRecords([&](const KittyPlacementRecord& record) {
        // The record's key comes from its identifiers, so it matches the keys that the slice pass
        // reported.
        return keys.count(record.key()) != 0 || (record.isVirtual && virtualTest(record));
    });
}

void Terminal::deletePlacementsVisibleOnScreen() {
    Buffer& buffer = *m_buffer;
    // `bottom` is inclusive, while the end row passed below is exclusive: both describe the same
    // m_rows rows.
    const int64_t top = buffer.yBase();
    const int64_t bottom = top + m_rows - 1;
    // Slices of a placement on the screen that lie above it, in the scrollback, stay.
    deleteKittyPlacementsInPlace(
        top, top + m_rows, KittyDeletedSlices::onTheRowsSearched,
        [](const KittyPlacementImage&, int) { return true; },
        [&](const KittyPlacementRecord& record) {
            // A virtual placement's size is the program's number, up to the whole range.
            const int64_t right = Saturating::add(record.col, std::max<int64_t>(record.cols, 1) - 1);
            const int64_t last = Saturating::add(record.row, std::max<int64_t>(record.rows, 1) - 1);
            // A rectangle-overlap test against columns 0 to m_cols-1 and rows top to bottom. A
            // record at column -3 with 5 columns has right edge 1, so it counts as visible.
            return record.col <= m_cols - 1 && right >= 0 && record.row <= bottom && last >= top;
        });
}

void Terminal::deletePlacementsByImageId(uint32_t imageId, std::optional<uint32_t> placementId) {
    deleteKittyPlacements(
        [&](const KittyPlacementImage& image) {
            // Comparing an optional with a value is false when the optional is empty, so slices
            // without an image id never match. When no placement id is given, every placement of
            // the image matches.
            return image.kittyImageId == imageId &&
                   (!placementId || image.kittyPlacementId == placementId);
        },
        [&](const KittyPlacementRecord& record) {
            return record.imageId == imageId &&
                   (!placementId || record.placementId == *placementId);
        });
}

// A slice covers the rows it lies in now: scrolls, edits and reflows move it with its row, and
// on a full ring (the alternate screen, a full scrollback) every line feed moves every row's
// ring index, so the rows its placement covered when it was put say nothing of where it is.
void Terminal::deletePlacementsAtCell(int64_t col, int64_t row, std::optional<int64_t> zIndex) {
    // Both coordinates become 0-based buffer positions, to match the slices' and records' own
    // coordinates.
    const int64_t cellCol = col - 1;
    const int64_t cellRow = bufferRowOf(*m_buffer, row);
    deleteKittyPlacementsInPlace(
        0, m_buffer->lines().count(), KittyDeletedSlices::ofTheWholePicture,
        [&](const KittyPlacementImage& image, int at) {
            // `at` is the slice's current buffer row, which is compared directly.
            return at == cellRow && sliceCoversColumn(image, cellCol) &&
                   (!zIndex || image.kittyZIndex == *zIndex);
        },
        [&](const KittyPlacementRecord& record) {
            return recordCovers(record, cellCol, cellRow) && (!zIndex || record.zIndex == *zIndex);
        });
}

// The program's 1-based column becomes the 0-based one used by slices and records.
void Terminal::deletePlacementsInColumn(int64_t col) {
    deleteKittyPlacementsInPlace(
        0, m_buffer->lines().count(), KittyDeletedSlices::ofTheWholePicture,
        [&](const KittyPlacementImage& image, int) { return sliceCoversColumn(image, col - 1); },
        [&](const KittyPlacementRecord& record) {
            return covers(record.col, record.cols, col - 1);
        });
}

void Terminal::deletePlacementsInRow(int64_t row) {
    // Row 1 is the top screen row, which is yBase in buffer coordinates.
    const int64_t bufferRow = bufferRowOf(*m_buffer, row);
    deleteKittyPlacementsInPlace(
        0, m_buffer->lines().count(), KittyDeletedSlices::ofTheWholePicture,
        [&](const KittyPlacementImage&, int at) { return at == bufferRow; },
        [&](const KittyPlacementRecord& record) {
            return covers(record.row, record.rows, bufferRow);
        });
}

// The z-index tests run over both buffers and all records, not just the screen.
void Terminal::deletePlacementsWithZIndex(int64_t zIndex) {
    deleteKittyPlacements(
        [&](const KittyPlacementImage& image) { return image.kittyZIndex == zIndex; },
        [&](const KittyPlacementRecord& record) { return record.zIndex == zIndex; });
}

// Slices without an image id are never in range; records always have one.
void Terminal::deletePlacementsByImageIdRange(uint32_t minId, uint32_t maxId) {
    deleteKittyPlacements(
        [&](const KittyPlacementImage& image) {
            return image.kittyImageId && *image.kittyImageId >= minId &&
                   *image.kittyImageId <= maxId;
        },
        [&](const KittyPlacementRecord& record) {
            return record.imageId >= minId && record.imageId <= maxId;
        });
}

} // namespace veldatron
