#pragma once

#include "CharData.h"
#include "HugePages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veldatron {

// The clusters a cluster table holds, by code from CharData::firstInternedCode up, each as it
// was first seen, and found again by a hash that canonically equivalent texts share
// (GraphemeClusters::canonicalKey()): canonically equivalent clusters are one. A cluster is
// compared as it came, and normalised only where the hash agrees and the text does not: a new
// cluster is held without working out its NFC form. Codes of freed clusters are handed out
// again.
//
// Belongs to one cluster table, which decides what to hold and when to free it.
class ClusterIndex {
public:
    // The longest cluster held (a caller may intern any character).
    static constexpr size_t maxScalars = 0xFFFF;

    ClusterIndex() = default;
    ClusterIndex(const ClusterIndex&) = delete;
    ClusterIndex& operator=(const ClusterIndex&) = delete;

    // A held cluster of up to this many scalars, all in the first plane, is kept two bytes a
    // scalar in its entry.
    static constexpr size_t narrowScalars = 6;

    // Where text() puts the scalars of a cluster kept two bytes a scalar.
    using Scratch = std::array<char32_t, narrowScalars>;

    // Clusters held.
    size_t size() const { return m_entries.size() - (m_free.size() - m_freeFront); }
    // Codes below firstInternedCode + this have been handed out (and perhaps freed since).
    size_t codes() const { return m_entries.size(); }
    // Whether the code names a held cluster.
    bool holds(int32_t code) const {
        const uint64_t index = uint64_t(int64_t(code) - CharData::firstInternedCode);
        return index < m_entries.size() && m_entries[size_t(index)].length != 0;
    }
    // The scalars of a held cluster, or none: where the index keeps them (read until the next
    // change), or in `scratch`.
    std::optional<std::u32string_view> text(int32_t code, Scratch& scratch) const {
        return holds(code) ? std::optional(textOf(entryOf(code), scratch)) : std::nullopt;
    }
    // Of a code held: its scalar at `at` (below its length).
    char32_t scalarAt(int32_t code, size_t at) const {
        const Entry& entry = entryOf(code);
        return entry.narrow ? narrowScalar(entry, at) : scalarsOf(entry)[at];
    }
    size_t lengthOf(int32_t code) const { return entryOf(code).length; }

    // Fetches the slot the search for a cluster of this hash starts from, mark and entry index
    // both: a cluster found reads the index next, and a new one is written there.
    void prefetch(uint32_t hash) const {
        if (!m_index.empty()) {
            const size_t home = homeGroup(hash) * groupSlots;
            __builtin_prefetch(&m_indexTags[home]);
            __builtin_prefetch(&m_index[home]);
        }
    }
    // The code of the cluster held that is canonically equivalent to `cluster` (`hash` its
    // canonical key's hash), or -1.
    int32_t find(std::u32string_view cluster, uint32_t hash) const;
    // Holds `cluster` (`hash` its canonical key's hash), to which no cluster held is
    // canonically equivalent, and gives its code; U+FFFD when no code is left. `low`: the code
    // is taken from the lowest free ones, else from the highest. `crowd`: fill the index past
    // its capacity, up to nine tenths, rather than build it again larger (a reclaim is due,
    // which builds it again where it frees clusters; where it frees none, the next add() grows
    // it).
    int32_t add(std::u32string_view cluster, uint32_t hash, bool low, bool crowd);
    // What add() changes, to take a cluster back.
    struct Mark {
        size_t entries = 0;
        size_t free = 0;
        size_t freeFront = 0;
        size_t texts = 0;
    };
    Mark mark() const { return {m_entries.size(), m_free.size(), m_freeFront, m_long.size()}; }
    // Frees `code`, the last cluster add() held, as it stood at `before`, taken right before:
    // the same code goes to the next cluster added.
    void takeBack(int32_t code, const Mark& before);

    // Frees every cluster for which `kept(index)` (its code less firstInternedCode) is false;
    // storage beyond four times what is left, and what `room` clusters like those held take, is
    // given back. Where a cluster was freed, the index is left for rebuildIndex(), which must
    // come next; else it holds what it did.
    template <typename Kept> void keepOnly(Kept kept, size_t room);
    // Indexes every cluster held again, in an index sized for `count` of them.
    void rebuildIndex(size_t count);

private:
    // A held cluster in place where it fits, a longer one in m_long: up to three scalars as they
    // are (a letter and two marks, emoji sequences), up to narrowScalars of the first plane two
    // to a word (a letter with up to five marks). A long scrollback of such clusters so holds
    // each in one line of memory, written once.
    struct Entry {
        // For one kept in m_long: text[0] where.
        std::array<char32_t, 3> text{};
        uint16_t length = 0; // 0: free
        bool narrow = false;
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr size_t inPlaceScalars = 3;
    using Words = std::array<char32_t, 3>;
    static_assert(2 * std::tuple_size_v<Words> == narrowScalars);
    // Before each text in m_long: its entry and its length.
    static constexpr size_t longHeader = 2;
    // Slots up to which the index stays half full, beyond four fifths: there memory costs most.
    static constexpr size_t denseIndexSlots = size_t(1) << 18;

    // The entry's words of a text kept narrow (those it does not fill zeros), or none where it
    // is kept otherwise.
    static std::optional<Words> narrowWords(std::u32string_view text) {
        if (text.size() <= inPlaceScalars || text.size() > narrowScalars) {
            return std::nullopt;
        }
        Words words{};
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] > 0xFFFF) {
                return std::nullopt;
            }
            words[i / 2] |= text[i] << (i % 2 * 16);
        }
        return words;
    }
    static char32_t narrowScalar(const Entry& entry, size_t at) {
        return entry.text[at / 2] >> (at % 2 * 16) & 0xFFFF;
    }
    static bool isLong(const Entry& entry) {
        return entry.length > inPlaceScalars && !entry.narrow;
    }
    const Entry& entryOf(int32_t code) const {
        return m_entries[size_t(code - CharData::firstInternedCode)];
    }
    // The scalars of an entry not kept narrow.
    const char32_t* scalarsOf(const Entry& entry) const {
        return isLong(entry) ? &m_long[entry.text[0]] : entry.text.data();
    }
    // Whether the entry holds `text` as it is.
    bool holdsAsIs(const Entry& entry, std::u32string_view text) const {
        Scratch scratch;
        return entry.length == text.size() && textOf(entry, scratch) == text;
    }
    std::u32string_view textOf(const Entry& entry, Scratch& scratch) const {
        if (!entry.narrow) {
            return {scalarsOf(entry), entry.length};
        }
        for (size_t i = 0; i < entry.length; ++i) {
            scratch[i] = narrowScalar(entry, i);
        }
        return {scratch.data(), entry.length};
    }
    // Makes room for `count` live entries in the index (rebuilding it when it grows).
    void reserveIndex(size_t count);
    void indexEntry(uint32_t index, uint32_t hash);
    // Moves the texts of m_long still held from `from` on (where one begins; every text before
    // it is held) to follow those before, dropping the rest.
    void compactLongTexts(size_t from);

    // Slots are probed a group at a time: one compare tells which of a group's tags agree.
    static constexpr size_t groupSlots = 16;
    static uint8_t indexTag(uint32_t hash) {
        const auto tag = uint8_t((hash * 0x9E3779B1u) >> 24);
        return tag == 0 ? 1 : tag;
    }
    // The group a hash probes from: its high bits scaled to the index.
    size_t homeGroup(uint32_t hash) const {
        return size_t((uint64_t(hash) * (m_index.size() / groupSlots)) >> 32);
    }
    // One bit per slot of the group at `first` whose tag is `tag` (0: the empty ones).
    uint32_t tagsOf(size_t first, uint8_t tag) const;

    // The tables a long scrollback of distinct clusters makes large, read at random.
    template <typename T> using Table = hugepages::Table<T>;
    Table<Entry> m_entries;
    // Per entry, its canonical key's hash, which the index is keyed by: built again, the index
    // reads these and no text.
    Table<uint32_t> m_hashes;
    // The texts of the entries not kept in place, each after longHeader words (which tell
    // compactLongTexts() what to keep).
    Table<char32_t> m_long;
    // Indices of freed entries, whose codes are handed out again.
    std::vector<uint32_t> m_free;
    // Free codes taken from the front (the highest); the lowest are taken from the back.
    size_t m_freeFront = 0;
    // Canonical key -> entry: open addressing over groups of slots, in two tables. A slot's tag
    // (8 bits of the key's hash, never 0; 0: empty) is all a probe reads until one agrees: a
    // long scrollback of distinct clusters asks nearly every time for a cluster that is not
    // there, and the tags alone, a byte a slot, stay in the caches. A probe ends at the first
    // group with an empty slot. The entry index of an agreeing slot is read then, its hash,
    // and its entry. The index is sized for the entries it is to hold, not to a power of two.
    Table<uint8_t> m_indexTags;
    Table<uint32_t> m_index;
    // Entries the index holds before it is built again, larger.
    size_t m_indexCapacity = 0;
};

template <typename Kept> void ClusterIndex::keepOnly(Kept kept, size_t room) {
    const auto held = [&](size_t i) { return m_entries[i].length != 0 && kept(i); };
    // The room the texts of `room` clusters take, as long as those held so far: a stream of
    // clusters too long to keep in place fills that again before the next reclaim.
    const size_t textRoom = size() == 0 ? 0 : m_long.size() / size() * room;
    // The texts before the first one freed stay where they are: while the scrollback still
    // grows, a reclaim frees none of them.
    size_t firstFreedText = m_long.size();
    const auto noteFreed = [&](const Entry& entry) {
        if (entry.length != 0 && isLong(entry)) {
            firstFreedText = std::min<size_t>(firstFreedText, entry.text[0] - longHeader);
        }
    };
    // Freed entries at the end are dropped, so that codes are handed out again from the first
    // after the screens were cleared.
    size_t end = m_entries.size();
    while (end > 0 && !held(end - 1)) {
        noteFreed(m_entries[--end]);
    }
    m_entries.resize(end);
    m_hashes.resize(end);
    m_free.clear();
    m_freeFront = 0;
    for (size_t i = end; i-- > 0;) {
        if (!held(i)) {
            noteFreed(m_entries[i]);
            m_entries[i] = Entry{};
            m_free.push_back(uint32_t(i));
        }
    }
    compactLongTexts(firstFreedText);
    // The storage stays for the clusters to come while they would fill it again; after a burst
    // it is given back.
    if (m_entries.capacity() > 4 * std::max(m_entries.size(), room)) {
        m_entries.shrink_to_fit();
        m_hashes.shrink_to_fit();
        m_free.shrink_to_fit();
    }
    if (m_long.capacity() > 4 * std::max<size_t>({m_long.size(), textRoom, 65536})) {
        m_long.shrink_to_fit();
    }
}

} // namespace veldatron
