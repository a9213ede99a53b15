#pragma once

#include "CharData.h"
#include "HugePages.h"
#include "SpeltCluster.h"
#include "SpeltLetters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace veldatron {

// The joins a cluster table has decided: the code of a cell code followed by a scalar (-1 where
// the two are not one cluster), by a key of the two, so that a join decided once is one read the
// next time. Its writer (the written cluster) keeps notes of its own under keys of another kind.
//
// Beside the map, a row per letter of what the letter and each mark join to: the spelt code of
// a mark the letter keeps (SpeltLetters), and what the map holds for one it does not (0: nothing
// there, or a note). A letter and its first mark are then one read whatever they make: text
// with accents composes nearly every letter with its first mark, and letters with random marks
// keep some and compose with others. Every write goes through put(), which keeps the rows in
// step with the map: a row that kept a join the map no longer holds would give a code that may
// have been freed and handed to another cluster since.
//
// Belongs to one cluster table.
class JoinMap {
public:
    // A join of `base` and `scalar`. Keys with keyKindBit set are the writer's notes: no row
    // mirrors them.
    static uint64_t key(int32_t base, char32_t scalar) {
        return uint64_t(uint32_t(base)) << 21 | scalar;
    }
    static constexpr uint64_t keyKindBit = uint64_t(1) << 63;
    static int32_t keyBase(uint64_t key) { return int32_t(key >> 21); }
    static char32_t keyScalar(uint64_t key) { return char32_t(key & 0x1FFFFF); }
    // Codes from here on are notes, read by their writer only; a row answers them with 0.
    static constexpr int32_t noteCode = 1 << 30;
    static_assert(CharData::maxCode < noteCode);
    static_assert(std::bit_width(uint32_t(CharData::maxCode)) + 21 < 64);

    // A join is its key and its code, in two words: a code of a table as large as a long
    // scrollback of distinct clusters shows does not fit beside the key in one.
    struct Slot {
        uint64_t key;
        int32_t code;
    };
    static_assert(sizeof(Slot) == 16);
    // No key is all ones (its scalar would be above U+10FFFF).
    static constexpr uint64_t emptyKey = ~uint64_t(0);

    JoinMap();
    JoinMap(const JoinMap&) = delete;
    JoinMap& operator=(const JoinMap&) = delete;

    // What the row of `letter` (below SpeltCluster::lettersEnd) holds for a mark (by index):
    // a code, or 0 for none.
    int32_t letterJoin(int32_t letter, int32_t mark) const { return m_rows[letter][mark]; }
    // False when the map certainly does not hold `key`; true when it may. Asked before the
    // home slot where a join is rarely there: a stream of distinct clusters asks for a join never
    // decided at nearly every cluster, and the map's slots are far from the nearest cache (even
    // a small map's, among the cells and clusters written meanwhile), its filter near.
    bool mayHold(uint64_t key) const {
        const uint64_t hash = hashOf(key);
        return (m_filter[filterWord(hash)] & filterBits(hash)) == filterBits(hash);
    }
    // The slot where `key` is looked for first, which holds it nearly always when it is there.
    const Slot& home(uint64_t key) const { return m_slots[homeOf(key)]; }
    // The code kept for `key`, wherever it is. Inline, so that the optional stays in registers
    // rather than come back through memory.
    std::optional<int32_t> find(uint64_t key) const {
        if (!mayHold(key)) {
            return std::nullopt;
        }
        const Slot* const slot = findSlot(key);
        return slot != nullptr ? std::optional(slot->code) : std::nullopt;
    }
    // Keeps `code` for `key`, replacing what was kept for it.
    void put(uint64_t key, int32_t code);
    // Gives the row of `letter` the spelt codes of the marks it keeps.
    void keepMarks(char32_t letter, const SpeltLetters::Marks& marks);
    // Joins held.
    size_t size() const { return m_count; }
    void clear() { reset(minimumBuckets * bucketSlots); }
    // Keeps only the joins `keep(key, code)` holds to, in a map sized for them.
    template <typename Keep> void retain(Keep keep);

private:
    // Slots a bucket: four fill one cache line, so that a lookup reads one line.
    static constexpr size_t bucketSlots = 4;
    // Buckets of the smallest map: room for a script's joins without growing.
    static constexpr size_t minimumBuckets = 1024;
    // Slots a small map keeps per join: a script's frequent joins then find their home free.
    static constexpr size_t smallMapSlotsPerJoin = 8;
    // Slots (512 KiB) from which a map keeps two per join: beyond the core's cache, memory costs.
    static constexpr size_t sparseSlots = size_t(1) << 15;
    // Slots per word of the filter: four bits a slot, at least eight a join, which lets about
    // one key in twenty that is not there through to the slots (in a filter a thirty-second of
    // the map's size, which stays in the caches where the map does not).
    static constexpr size_t filterSlots = 16;

    // The slots a map of `size` slots keeps for each join at least: it grows past that.
    static size_t slotsPerJoin(size_t size) {
        return size < sparseSlots ? smallMapSlotsPerJoin : 2;
    }
    // The fewest slots that hold `joins` joins without growing.
    static size_t slotsFor(size_t joins);
    // The home slot: its bucket times four plus its place in the bucket. Codes are handed out one
    // after another: the key is turned so that the code is in its low bits, which a product by
    // the golden ratio spreads best over the high bits the slot is taken from.
    static uint64_t hashOf(uint64_t key) { return std::rotr(key, 21) * 0x9E3779B97F4A7C15ull; }
    size_t homeOf(uint64_t key) const { return size_t(hashOf(key) >> m_homeShift); }
    // The filter: a word per filterSlots slots, two bits of it per join, from the bits of the
    // hash below those of the home slot.
    size_t filterWord(uint64_t hash) const { return size_t(hash >> m_homeShift) / filterSlots; }
    uint64_t filterBits(uint64_t hash) const {
        return uint64_t(1) << ((hash >> (m_homeShift - 6)) & 63) |
               uint64_t(1) << ((hash >> (m_homeShift - 12)) & 63);
    }
    const Slot* findSlot(uint64_t key) const;
    // Stores a join the map has room for: in its home slot when that is free, else in the first
    // free slot of its bucket or the buckets after; and in its letter's row.
    void place(const Slot& join);
    // Empties the map, with `size` slots (a power of two, at least the minimum). The rows keep
    // the spelt codes, which name no cluster that could be freed.
    void reset(size_t size);
    // The row of a letter, made for it where it has none.
    int32_t* row(char32_t letter);
    // Mirrors a join in its letter's row, when its key is a letter and a mark a code may spell.
    void mirror(const Slot& join);

    // Storage for the map, starting a bucket, so that no bucket straddles two cache lines.
    using Slots = std::vector<Slot, hugepages::TableAllocator<Slot, bucketSlots * sizeof(Slot)>>;
    Slots m_slots;
    int m_homeShift = 64;
    size_t m_count = 0;
    // Per letter, its row: a shared row of zeros until a join or a kept mark is written to it.
    using Row = std::array<int32_t, SpeltCluster::markCount>;
    static constexpr Row noJoins{};
    std::array<const int32_t*, SpeltCluster::lettersEnd> m_rows;
    std::vector<std::unique_ptr<Row>> m_ownRows;
    std::vector<uint64_t> m_filter;
};

template <typename Keep> void JoinMap::retain(Keep keep) {
    const size_t before = m_count;
    // Storage of its own each time: a long scrollback's joins take tens of megabytes, and what
    // reclaims them reads every cell, which costs far more than allocating it.
    std::vector<Slot> kept;
    for (const Slot& slot : m_slots) {
        if (slot.key != emptyKey && keep(slot.key, slot.code)) {
            kept.push_back(slot);
        }
    }
    // The map keeps its size while it would fill again as before, so that a steady stream does
    // not allocate it again each time; after a burst it shrinks. It is sized by the joins it
    // held, not by the clusters: a stream of distinct clusters keeps nearly all of its joins with
    // the clusters, and a map sized for them spread the few recurring pairs over megabytes.
    size_t size = m_slots.size();
    const size_t needed = slotsFor(std::max(kept.size(), before));
    if (size > 4 * needed) {
        size = needed;
    }
    reset(size);
    for (const Slot& join : kept) {
        place(join);
    }
    m_count = kept.size();
}

} // namespace veldatron
