#pragma once

#include "KittyGraphicsControl.h"
#include "KittyGraphicsPayload.h"
#include "KittyPlacementImage.h"
#include "TerminalDelegate.h"

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace veldatron {

// A stored image: its payload (never changed after storing), what it costs the store and the
// tick of its last store or put. A PNG stays as it was sent: its hosts decode it, at the size
// they show it.
struct KittyGraphicsImage {
    KittyGraphicsPayload payload;
    int64_t byteSize = 0;
    uint64_t lastAccessTick = 0;
};

// A placement: an image id and a placement id.
struct KittyPlacementKey {
    uint32_t imageId = 0;
    uint32_t placementId = 0;

    friend auto operator<=>(const KittyPlacementKey&, const KittyPlacementKey&) = default;
};

// What is known of a placement with a placement id: where it is, how large, and for a relative
// placement its parent. Rows are ring indexes of the screen it was made on.
struct KittyPlacementRecord {
    uint32_t imageId = 0;
    uint32_t placementId = 0;
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    int64_t parentOffsetH = 0;
    int64_t parentOffsetV = 0;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
    int64_t col = 0;
    int64_t row = 0;
    int64_t cols = 0;
    int64_t rows = 0;
    int64_t zIndex = 0;
    bool isVirtual = false;
    bool isAlternateBuffer = false;

    KittyPlacementKey key() const { return {imageId, placementId}; }
    bool hasParent() const { return parentImageId && parentPlacementId; }
    friend bool operator==(const KittyPlacementRecord&, const KittyPlacementRecord&) = default;
};

// A chunked transmission in progress: the first chunk's control block governs it; the payload
// bytes of every chunk are joined, still base64. Past the size a whole payload can have in base64
// nothing more is kept, and the transmission fails when it completes.
struct KittyGraphicsPending {
    KittyGraphicsControl control;
    std::vector<uint8_t> base64Payload;
    bool overflowed = false;
};

// Where a row image of a placement was attached: the slice (held weakly: rows own it), its
// screen, and its row counted from the first row that screen ever had (linesTop + ring index).
struct KittySliceHint {
    std::weak_ptr<KittyPlacementImage> slice;
    bool isAlternateBuffer = false;
    int64_t row = 0;
};

// The placement the terminal hands to its host while the host inserts the image of a real
// placement; the host tags the slices with it and writes the record.
struct KittyPlacementContext {
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    std::optional<uint32_t> placementId;
    std::optional<uint32_t> parentImageId;
    std::optional<uint32_t> parentPlacementId;
    int64_t parentOffsetH = 0;
    int64_t parentOffsetV = 0;
    int64_t zIndex = 0;
    ImageSizeRequest widthRequest;
    ImageSizeRequest heightRequest;
    bool preserveAspectRatio = true;
    int64_t cursorPolicy = 0;
    bool isRelative = false;
    int64_t pixelOffsetX = 0;
    int64_t pixelOffsetY = 0;
};

// The kitty image store of one terminal, shared by its two screens: the images by id, image
// numbers, placement records, the counters that hand out ids and access ticks, and the byte total
// the budget is kept with. Ordered maps, so that every walk (eviction, deletion) is the same on
// every run. The terminal owns it for its whole life; a reset empties it. Read by the renderers
// (placeholder cells draw from `imagesById`).
struct KittyGraphicsState {
    std::map<uint32_t, KittyGraphicsImage> imagesById;
    std::map<uint32_t, uint32_t> imageNumbers; // number -> image id
    uint32_t nextImageId = 1;
    uint32_t nextPlacementId = 1;
    std::optional<KittyGraphicsPending> pending;
    std::map<KittyPlacementKey, KittyPlacementRecord> placementsByKey;
    int64_t totalImageBytes = 0; // the sum of byteSize over imagesById
    uint64_t nextImageAccessTick = 1;
    // The stored images by access tick, oldest first (the order of eviction), and the numbers
    // naming each image (imageNumbers the other way round): the store finds what to evict, and
    // what to remove with an image, without walking every entry.
    std::set<std::pair<uint64_t, uint32_t>> imagesByAge;
    std::set<std::pair<uint32_t, uint32_t>> numbersById;
    // The row images of each placement with both ids, where they were attached: a placement is
    // found again without walking every row image of both screens (each put of a new placement
    // id looked for an old one there). Rows that moved since (a scroll region, a reflow) make a
    // hint miss, and a miss walks the rows. Keys whose slices are all gone are dropped now and
    // then.
    std::map<KittyPlacementKey, std::vector<KittySliceHint>> sliceHints;
    size_t sliceHintsPruneAt = 64;
    // The keys of records that name a parent: the only placements a scroll may have to move, so
    // that a line feed never walks the others. A key whose record has gone is dropped when met.
    std::set<KittyPlacementKey> childKeys;
    // Scrolls left before the records of placements whose slices have all left the rows are
    // dropped. That check walks every row, so it comes about once per ring of scrolled rows, and
    // at once when the scrolling screen, which held slices (by screen: normal, alternate), has
    // none left.
    int64_t scrollsUntilSliceCheck = 0;
    std::array<bool, 2> screenHeldSlices{};
    // Most base64 a chunked transmission gathers: that of the largest payload.
    int64_t maxPendingBytes = KittyGraphicsLimits::maxPendingBase64Bytes;

    // Stores a placement's record, replacing the one under its key.
    void storeRecord(const KittyPlacementRecord& record) {
        placementsByKey[record.key()] = record;
        if (record.hasParent()) {
            childKeys.insert(record.key());
        }
    }

    // What an entry costs besides its pixels or file, counted against the budget so that it
    // bounds the count of entries too (a million images of one pixel took 146 MB while the
    // budget counted 4 MB, a million virtual placements 128 MB): an image's map nodes, payload
    // record and allocation headers (measured: 290 bytes), a placement record's node (160), an
    // image number's two nodes (96).
    static constexpr int64_t imageEntryBytes = 320;
    static constexpr int64_t placementEntryBytes = 192;
    static constexpr int64_t numberEntryBytes = 96;
};

} // namespace veldatron
