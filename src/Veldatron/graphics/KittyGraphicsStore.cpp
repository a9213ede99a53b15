// The kitty image store: storing, access ticks, the byte budget and its eviction order, freeing
// images nothing uses, and what resets and screen switches remove.

#include "Terminal.h"

#include <algorithm>
#include <vector>

namespace veldatron {

namespace {

// Upper bound of the budget, 2^32 bytes. kittyImageCacheLimit clamps the option into [0, this], so
// a negative option leaves a budget of zero.
constexpr int64_t maxCacheLimit = int64_t(1) << 32;

// Keeps a byte total from going below zero, even when the amount subtracted exceeds it.
void subtractClamped(int64_t& total, int64_t amount) {
    total = std::max<int64_t>(total - amount, 0);
}

} // namespace

// Replacing an id first removes the old image's bytes and age entry, so totalImageBytes and
// imagesByAge keep one entry per image. A number that already names another image is moved here
// and its reverse pair rewritten; the numbers of a replaced image stay with its id. The budget
// check at the end may evict this image too: it has the newest tick, so it comes last in each
// pass.
void Terminal::storeKittyImage(const KittyGraphicsPayload& payload, uint32_t imageId,
                               std::optional<uint32_t> imageNumber) {
    KittyGraphicsState& state = m_kittyGraphicsState;
    const int64_t byteSize = payload.byteSize();
    const uint64_t tick = state.nextImageAccessTick++;
    if (const auto old = state.imagesById.find(imageId); old != state.imagesById.end()) {
        subtractClamped(state.totalImageBytes, old->second.byteSize);
        state.imagesByAge.erase({old->second.lastAccessTick, imageId});
    }
    state.imagesById.insert_or_assign(imageId,
                                      KittyGraphicsImage{payload, byteSize, tick});
    state.imagesByAge.emplace(tick, imageId);
    state.totalImageBytes += byteSize;
    noteKittyImageChanged(imageId);
    if (imageNumber) {
        const auto [number, added] = state.imageNumbers.try_emplace(*imageNumber, imageId);
        if (!added) {
            state.numbersById.erase({number->second, *imageNumber});
            number->second = imageId;
        }
        state.numbersById.emplace(imageId, *imageNumber);
    }
    enforceKittyImageCacheLimit();
}

// Moves the image to the newest end of the eviction order, or returns nullptr when the id is not
// stored. The pointer points into imagesById and stays valid until that entry is erased.
const KittyGraphicsImage* Terminal::updateKittyImageAccess(uint32_t imageId) {
    KittyGraphicsState& state = m_kittyGraphicsState;
    const auto image = state.imagesById.find(imageId);
    if (image == state.imagesById.end()) {
        return nullptr;
    }
    state.imagesByAge.erase({image->second.lastAccessTick, imageId});
    image->second.lastAccessTick = state.nextImageAccessTick++;
    state.imagesByAge.emplace(image->second.lastAccessTick, imageId);
    return &image->second;
}

int64_t Terminal::kittyImageCacheLimit() const {
    return std::clamp<int64_t>(m_options.kittyImageCacheLimitBytes, 0, maxCacheLimit);
}

// Payload bytes plus a fixed cost per image, record and number. Example: two images of 1000 bytes
// in all, three records and one number give 1000 + 640 + 576 + 96 = 2312.
int64_t Terminal::kittyStoreBytes() const {
    const KittyGraphicsState& state = m_kittyGraphicsState;
    return state.totalImageBytes +
           int64_t(state.imagesById.size()) * KittyGraphicsState::imageEntryBytes +
           int64_t(state.placementsByKey.size()) * KittyGraphicsState::placementEntryBytes +
           int64_t(state.imageNumbers.size()) * KittyGraphicsState::numberEntryBytes;
}

void Terminal::enforceKittyImageCacheLimit() {
    KittyGraphicsState& state = m_kittyGraphicsState;
    const int64_t limit = kittyImageCacheLimit();
    if (kittyStoreBytes() <= limit) {
        return;
    }
    // Used: by a placement record (looked up per image), or by a row image (all found at once,
    // when first needed).
    std::optional<std::set<uint32_t>> inRows;
    const auto used = [&](uint32_t id) {
        // lower_bound on {id, 0} lands on the image's first record if it has one, since keys order
        // by image id first.
        const auto record = state.placementsByKey.lower_bound({id, 0});
        if (record != state.placementsByKey.end() && record->first.imageId == id) {
            return true;
        }
        if (!inRows) {
            inRows.emplace();
            collectUsedKittyImageIds(*m_normalBuffer, *inRows);
            collectUsedKittyImageIds(*m_altBuffer, *inRows);
        }
        return inRows->count(id) != 0;
    };
    // Unused images, oldest first; then, while still over, every image, oldest first.
    for (const bool unusedOnly : {true, false}) {
        for (auto at = state.imagesByAge.begin(); at != state.imagesByAge.end();) {
            if (kittyStoreBytes() <= limit) {
                return;
            }
            // The iterator moves on before forgetKittyImage erases the age entry it points at.
            const uint32_t id = (at++)->second;
            if (!unusedOnly || !used(id)) {
                forgetKittyImage(state.imagesById.find(id));
            }
        }
    }
    // No image is left, and the placement records alone are more than the budget: they go too,
    // in the order of their keys.
    auto& records = state.placementsByKey;
    // Records are erased directly, leaving childKeys and sliceHints to their own pruning. The
    // image of a virtual record is announced as changed.
    while (kittyStoreBytes() > limit && !records.empty()) {
        const KittyPlacementRecord gone = records.begin()->second;
        records.erase(records.begin());
        if (gone.isVirtual) {
            noteKittyImageChanged(gone.imageId);
        }
    }
}

std::set<uint32_t> Terminal::collectUsedKittyImageIds() {
    std::set<uint32_t> used;
    collectUsedKittyImageIds(*m_normalBuffer, used);
    collectUsedKittyImageIds(*m_altBuffer, used);
    for (const auto& [key, record] : m_kittyGraphicsState.placementsByKey) {
        used.insert(record.imageId);
    }
    return used;
}

// Counts every KittyPlacementImage that has an image id, including those without a placement id,
// which kittySlice would reject.
void Terminal::collectUsedKittyImageIds(Buffer& buffer, std::set<uint32_t>& into) {
    buffer.forEachImage([&](int, const std::shared_ptr<TerminalImage>& image) {
        if (const auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get())) {
            if (kitty->kittyImageId) {
                into.insert(*kitty->kittyImageId);
            }
        }
    });
}

void Terminal::cleanupUnusedKittyImages() {
    KittyGraphicsState& state = m_kittyGraphicsState;
    const std::set<uint32_t> used = collectUsedKittyImageIds();
    for (auto image = state.imagesById.begin(); image != state.imagesById.end();) {
        // next is taken before forgetKittyImage erases the current entry.
        const auto next = std::next(image);
        if (used.count(image->first) == 0) {
            forgetKittyImage(image);
        }
        image = next;
    }
}

// image must point into imagesById. The image's placement records are left in place.
void Terminal::forgetKittyImage(std::map<uint32_t, KittyGraphicsImage>::iterator image) {
    KittyGraphicsState& state = m_kittyGraphicsState;
    const uint32_t id = image->first;
    subtractClamped(state.totalImageBytes, image->second.byteSize);
    state.imagesByAge.erase({image->second.lastAccessTick, id});
    state.imagesById.erase(image);
    removeKittyImageNumbers(id);
    noteKittyImageChanged(id);
}

void Terminal::noteKittyImageChanged(uint32_t imageId) {
    tell([&](TerminalDelegate& d) { d.kittyImageChanged(*this, imageId); });
}

void Terminal::removeKittyImageNumbers(uint32_t imageId) {
    KittyGraphicsState& state = m_kittyGraphicsState;
    // numbersById orders pairs by id, then number, so an image's numbers form one range starting
    // at {imageId, 0}. Each number is erased from imageNumbers, then the whole range at once.
    const auto first = state.numbersById.lower_bound({imageId, 0});
    auto end = first;
    for (; end != state.numbersById.end() && end->first == imageId; ++end) {
        state.imageNumbers.erase(end->second);
    }
    state.numbersById.erase(first, end);
}

// Clears the rows of the current screen and of the alternate one, then empties the store.
// nextImageId, nextPlacementId, sliceHints and pending are not reset, and no image change is
// announced.
void Terminal::clearAllKittyImages() {
    // Every image of the rows goes, kitty or not; the normal screen keeps its images when the
    // reset or erase happens on the alternate one.
    for (Buffer* buffer : {m_buffer, m_altBuffer.get()}) {
        if (!buffer->hasAnyImages()) {
            continue;
        }
        CircularBufferLineList& lines = buffer->lines();
        for (int i = 0; i < lines.count(); ++i) {
            const BufferLine* line = lines.peek(i);
            if (line != nullptr && line->hasImages()) {
                buffer->clearImagesFromLine(i);
            }
        }
    }
    KittyGraphicsState& state = m_kittyGraphicsState;
    state.imagesById.clear();
    state.imagesByAge.clear();
    state.imageNumbers.clear();
    state.numbersById.clear();
    state.placementsByKey.clear();
    state.childKeys.clear();
    state.nextImageAccessTick = 1;
    state.totalImageBytes = 0;
    updateRange(m_buffer->scrollTop());
    updateRange(m_buffer->scrollBottom());
}

// Removes every slice on this buffer's rows and every record of this screen. Records without a
// slice among those rows, virtual ones for instance, go through removeKittyPlacementsByKey, and
// images left unused are then freed.
void Terminal::clearKittyImages(Buffer& buffer, bool isAlternateBuffer) {
    const std::set<KittyPlacementKey> lineKeys = removeKittyPlacements(
        buffer, 0, buffer.lines().count(), [](const KittyPlacementImage&, int) { return true; });
    const std::set<KittyPlacementKey> recordKeys =
        removePlacementRecords([&](const KittyPlacementRecord& record) {
            return record.isAlternateBuffer == isAlternateBuffer;
        });
    std::set<KittyPlacementKey> elsewhere;
    std::set_difference(recordKeys.begin(), recordKeys.end(), lineKeys.begin(), lineKeys.end(),
                        std::inserter(elsewhere, elsewhere.end()));
    removeKittyPlacementsByKey(elsewhere);
    cleanupUnusedKittyImages();
}

} // namespace veldatron
