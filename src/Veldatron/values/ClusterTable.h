#pragma once

#include "CharData.h"
#include "GraphemeClusters.h"
#include "HugePages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldatron {

// The grapheme clusters a terminal's cells hold by code: every character that is not one scalar
// up to U+FFFF gets a code from CharData::firstInternedCode up, the same for every cell that
// shows it while any cell does. Canonically equivalent clusters share a code.
//
// Text beyond ASCII joins one scalar at a time to the cell before the cursor, so the hot
// question is "the code of cluster `base` followed by `scalar`": it is answered from a map of
// every join decided so far (one cache line read, no text built), and only a join never seen
// before builds the text, segments and normalises it.
//
// A letter followed by one or two combining diacritics, the cluster text with accents and
// combining-mark noise are made of, is its own code: the code spells the letter and the marks
// of the cluster's NFC form (from firstDirectCode up), and no entry, lookup or reclaiming is
// needed for it. Such a cluster reads back in NFC whatever form it came in, as the code it
// shares with every canonically equivalent one.
//
// Codes no cell holds any more are reclaimed by a mark: once the table has grown enough since
// the last one, the owner is asked to mark every code its cells hold, and every other entry is
// freed, its code reused for a later cluster. The table thus stays within a small multiple of
// what the cells can show, whatever stream of distinct clusters arrives. A code returned here is
// only kept while a cell holds it: store it before asking for another, or hold reclaiming while
// the cells stored are out of the mark's sight.
//
// Belongs to one terminal and its thread.
class ClusterTable {
public:
    // A long scrollback of distinct clusters keeps hundreds of thousands of them: a cluster
    // of up to three scalars (a letter and two marks, most emoji) is held in place, a longer
    // one in storage of its own.
    class Cluster {
    public:
        // As first seen.
        std::u32string_view text() const {
            return {m_long ? m_long.get() : m_short.data(), m_length};
        }
        char32_t lastScalar() const { return m_length == 0 ? 0 : text().back(); }
        // Capped at 255.
        uint8_t scalarCount() const { return uint8_t(std::min<uint32_t>(m_length, 255)); }

    private:
        friend class ClusterTable;
        void assign(std::u32string_view text);

        std::unique_ptr<char32_t[]> m_long;
        std::array<char32_t, 3> m_short{};
        uint32_t m_length = 0;
    };
    // The scalars of a cluster code: those of a cluster held, or those the code spells.
    class ClusterText {
    public:
        std::u32string_view text() const {
            return m_held ? m_held->text() : std::u32string_view(m_own.data(), m_ownLength);
        }
        char32_t lastScalar() const {
            return m_held ? m_held->lastScalar() : m_ownLength == 0 ? 0 : m_own[m_ownLength - 1];
        }
        // Capped at 255.
        uint8_t scalarCount() const { return m_held ? m_held->scalarCount() : m_ownLength; }

    private:
        friend class ClusterTable;
        const Cluster* m_held = nullptr;
        std::array<char32_t, 3> m_own{};
        uint8_t m_ownLength = 0;
    };
    // First code that spells its cluster; the codes of held clusters stay below.
    static constexpr int32_t firstDirectCode = 1 << 25;
    // A cell's cluster holds at most this many scalars: a base followed by an endless stream of
    // combining marks must not grow one cell (and the table) without bound.
    static constexpr size_t maxClusterScalars = 32;
    // The table is never swept below this many entries: a mark reads every stored cell, which
    // must stay rare next to the clusters interned between two marks. A screen with little or no
    // scrollback (the alternate screen) holds few cells, yet text that comes back to the same few
    // thousand clusters must find them kept rather than freed and built again: reclaiming below
    // this made such a stream four times slower to print. A short scrollback of clusters that
    // never repeat reaches this again and again, and each mark frees the clusters of a base and
    // one mark that the next ones are built on, which are interned again: from a quarter of the
    // size, marks and what they freed took a fifth of the time such a stream printed in.
    static constexpr size_t minimumSweepSize = 65536;

    // `markCells` calls mark() for the code of every cell that may be shown again (both screens
    // and the scrollback) and returns the number of cells it read.
    explicit ClusterTable(std::function<size_t(ClusterTable&)> markCells);
    ~ClusterTable();
    ClusterTable(const ClusterTable&) = delete;
    ClusterTable& operator=(const ClusterTable&) = delete;

    // The code of a cluster of one or more scalars (the caller handles lone scalars up to
    // U+FFFF and CR LF); U+FFFD when no code is left.
    int32_t intern(std::u32string_view cluster);
    // The code of the cell code `base` followed by `scalar`, or -1 when the two are not one
    // grapheme cluster or the cluster would be too long.
    int32_t join(int32_t base, char32_t scalar) {
        // A letter and its marks: the code is worked out from the marks the letter keeps, and
        // the map is not asked.
        if (const int32_t mark = directMarkIndex(scalar); mark >= 0 && m_directStarters) {
            if (const int32_t code = keptDirectJoin(base, mark); code >= 0) {
                return code;
            }
        }
        if (base >= firstDirectCode) {
            if (const int32_t code = directJoin(base, scalar); code >= 0) {
                return code;
            }
        }
        const uint64_t key = joinKey(base, scalar);
        if (base >= CharData::firstInternedCode) {
            // A cluster's own join, kept with it: the next mark of the cluster just built.
            const size_t index = size_t(base - CharData::firstInternedCode);
            if (index < m_entries.size()) {
                const uint64_t own = m_ownJoins[index];
                if ((own >> 32 & ownScalarMask) == scalar) {
                    return int32_t(uint32_t(own));
                }
                // Its other joins are in the map, or nowhere.
                if ((own & spilledJoins) == 0) {
                    return joinMiss(key, base, scalar);
                }
            }
        }
        // Only the home slot is looked at here: the rest of the bucket, compared inline, made
        // every caller's loop longer, and text with few distinct clusters about 2% slower,
        // for keys that are rarely anywhere else.
        const JoinSlot& slot = m_joins[homeOf(key)];
        if (slot.key != key) {
            return joinMiss(key, base, scalar);
        }
        // A letter and its first mark: the next mark joins this cluster, whose words are
        // fetched while that mark is read (a long scrollback of clusters keeps them far).
        const size_t next = size_t(int64_t(slot.code) - CharData::firstInternedCode);
        if (next < m_entries.size()) {
            __builtin_prefetch(&m_ownJoins[next]);
            __builtin_prefetch(&m_entries[next]);
        }
        return slot.code;
    }
    // The code of a lone scalar above U+FFFF.
    int32_t scalar(char32_t scalar) { return join(0, scalar); }

    // The scalars of a cluster code, or none (a code below firstInternedCode, never handed out
    // or freed). A held cluster's text is kept until the next intern or join.
    std::optional<ClusterText> find(int32_t code) const {
        if (code >= firstDirectCode) {
            return directText(code);
        }
        const int64_t index = int64_t(code) - CharData::firstInternedCode;
        if (index < 0 || index >= int64_t(m_entries.size())) {
            return std::nullopt;
        }
        const Entry& entry = m_entries[size_t(index)];
        if (!entry.live) {
            return std::nullopt;
        }
        ClusterText text;
        text.m_held = &entry.cluster;
        return text;
    }
    // Clusters held now.
    size_t size() const { return m_entries.size() - (m_free.size() - m_freeFront); }
    // Joins remembered now (the map behind the cache).
    size_t joinCount() const { return m_joinCount + m_ownJoinCount; }

    // During markCells: the code is held by a cell.
    void mark(int32_t code) {
        const uint64_t index = uint64_t(int64_t(code) - CharData::firstInternedCode);
        if (index < m_marks.size() * 64) {
            m_marks[index / 64] |= uint64_t(1) << (index % 64);
        }
    }
    // Marks now and frees every cluster no cell holds.
    void sweep();
    // While held, interning never reclaims. A writer whose cells stay out of the mark's sight
    // until it is done (the span writer publishes its row's cells at the end) holds the table
    // meanwhile and releases it once they are published; the release reclaims if the table
    // grew enough in between.
    void holdReclaiming() { m_reclaimingHeld = true; }
    void releaseReclaiming() {
        m_reclaimingHeld = false;
        if (size() >= m_sweepAt && m_markCells) {
            sweep();
        }
    }

private:
    // Codes from firstDirectCode up spell a starter (11 bits) and up to two marks (7 bits each,
    // `noDirectMark` for none): the combining diacritics (U+0300...U+036F) and those of Cyrillic
    // (U+0483...U+0489).
    static constexpr int32_t noDirectMark = 127;
    static int32_t directMarkIndex(char32_t scalar) {
        if (scalar >= 0x0300 && scalar < 0x0370) {
            return int32_t(scalar - 0x0300);
        }
        if (scalar >= 0x0483 && scalar <= 0x0489) {
            return int32_t(scalar - 0x0483) + 0x70;
        }
        return -1;
    }
    static char32_t directMark(int32_t index) {
        return index < 0x70 ? char32_t(0x0300 + index) : char32_t(0x0483 + index - 0x70);
    }
    // The letters a code may spell: below U+0483 and no control (which keeps the marks after it
    // apart). Which marks one keeps as they are, normalisation decides.
    static bool directStarter(char32_t scalar) {
        return (scalar >= 0x20 && scalar < 0x7F) ||
               (scalar >= 0xA0 && scalar < 0x0300 && scalar != 0xAD) ||
               (scalar >= 0x0370 && scalar < 0x0483);
    }
    // The code that spells an NFC text, or -1 when it has not that shape.
    static int32_t directCode(std::u32string_view nfc);
    // None for a code that spells no such cluster.
    static std::optional<ClusterText> directText(int32_t code);
    // join() of a mark that may spell a code: -1 when the cluster needs an entry. Learns the
    // marks the letter keeps.
    int32_t directJoin(int32_t base, char32_t scalar);
    // directJoin() where the letter keeps the marks as they are, from what was learnt of it;
    // -1 otherwise (not learnt yet, composed, reordered).
    int32_t keptDirectJoin(int32_t base, int32_t mark) const {
        if (base >= firstDirectCode) {
            if ((base & noDirectMark) == noDirectMark) {
                const int32_t first = base >> 7 & noDirectMark;
                const DirectStarter& starter = (*m_directStarters)[size_t(base >> 14 & 0x7FF)];
                const uint8_t firstClass = m_directMarkClasses[size_t(first)];
                const uint8_t markClass = m_directMarkClasses[size_t(mark)];
                // In canonical order, and blocked from the letter by the first mark or kept.
                if (starter.keeps(first) && markClass >= firstClass &&
                    (markClass == firstClass || starter.keeps(mark))) {
                    return (base & ~noDirectMark) | mark;
                }
            }
            return -1;
        }
        if (base > 0 && base < int32_t(directStartersEnd) &&
            (*m_directStarters)[size_t(base)].keeps(mark)) {
            return firstDirectCode | base << 14 | mark << 7 | noDirectMark;
        }
        return -1;
    }
    // Per letter below directStartersEnd, the marks (by index) it keeps as they are, learnt when
    // first joined: the marks 0...62 in the first word, beside the bit that says it was learnt;
    // the rest in the second.
    static constexpr char32_t directStartersEnd = 0x0483;
    static constexpr int32_t directMarkCount = 0x70 + 7;
    static constexpr uint64_t learntStarter = uint64_t(1) << 63;
    struct DirectStarter {
        std::array<uint64_t, 2> words{};
        bool keeps(int32_t mark) const { return (words[size_t(mark / 63)] >> (mark % 63)) & 1; }
    };
    std::unique_ptr<std::array<DirectStarter, directStartersEnd>> m_directStarters;
    // Per mark: its class, 0 where it decomposes.
    std::array<uint8_t, directMarkCount> m_directMarkClasses{};

    // An entry's own join: the scalar above the code (as 32 bits), all ones for none; and a
    // bit for joins with the same base that went to the map, which is looked up only then.
    static constexpr uint64_t ownScalarMask = 0x1FFFFF;
    static constexpr uint64_t noOwnJoin = ownScalarMask << 32;
    static constexpr uint64_t spilledJoins = uint64_t(1) << 53;
    static bool ownJoinFree(uint64_t own) { return (own & noOwnJoin) == noOwnJoin; }
    struct Entry {
        Cluster cluster;
        uint32_t hash = 0; // of the NFC form
        bool live = false;
        // The text is its own NFC form, as nearly every cluster's is; the others are composed
        // again when a lookup finds their hash.
        bool composed = false;
        bool hasKey(std::u32string_view key) const {
            return composed ? cluster.text() == key : GraphemeClusters::nfc(cluster.text()) == key;
        }
    };
    static_assert(sizeof(Entry) <= 32);
    // A join is its key and its code (-1: the two are not one cluster), in two words: a code
    // of a table as large as a long scrollback of distinct clusters shows does not fit beside
    // the key in one, and the results kept aside in a node map cost more than the wider slot.
    struct JoinSlot {
        uint64_t key;
        int32_t code;
    };
    static_assert(sizeof(JoinSlot) == 16);
    // No key is all ones (its scalar would be above U+10FFFF).
    static constexpr uint64_t emptyKey = ~uint64_t(0);
    static_assert(std::bit_width(uint32_t(CharData::maxCode)) + 21 < 64);
    // The map is buckets of four slots (one cache line), so a lookup reads one line almost
    // always. A key goes to its home slot, picked by its hash like its bucket, when that is
    // free, else to the bucket's first free slot; a full bucket continues in the next one. The
    // first test looks at home only, and mispredicts for a key found elsewhere: filled in
    // order, the slot a key sat in was as random as the keys once a few hundred shared the
    // buckets, and text with many distinct marks mispredicted at nearly every other join. Kept
    // at most a quarter full, the map finds seven keys in eight or more at home; at most half
    // full, one in five missed it, and text with thousands of distinct clusters printed a
    // fifth slower.
    static constexpr size_t bucketSlots = 4;
    static constexpr size_t minimumJoinBuckets = 256;
    // From this many slots (512 KiB) on, the map is kept at most half full: a larger one is
    // read from beyond the core's own cache, where a read costs far more than the slot missed
    // at home, and the smaller it is the likelier it stays in the caches. A stream of distinct
    // clusters reads its tens of thousands of recurring pairs (a letter and its first mark)
    // while the entries of a long scrollback pass through the caches.
    static constexpr size_t sparseJoinSlots = size_t(1) << 15;
    // Storage for the map, starting a bucket, so that no bucket straddles two cache lines.
    using JoinSlots =
        std::vector<JoinSlot, hugepages::TableAllocator<JoinSlot, bucketSlots * sizeof(JoinSlot)>>;
    // The tables a long scrollback of distinct clusters makes large, read at random.
    template <typename T> using Table = std::vector<T, hugepages::TableAllocator<T>>;

    static uint64_t joinKey(int32_t base, char32_t scalar) {
        return uint64_t(uint32_t(base)) << 21 | scalar;
    }
    // The home slot: its bucket times four plus its place in the bucket.
    size_t homeOf(uint64_t key) const {
        return size_t((key * 0x9E3779B97F4A7C15ull) >> m_homeShift);
    }
    // The code remembered for a join key, or none.
    std::optional<int32_t> findJoin(uint64_t key) const;
    // A key not in its home slot, or never decided.
    [[gnu::noinline]] int32_t joinMiss(uint64_t key, int32_t base, char32_t scalar);
    // The join of a pair never decided: builds, segments and interns the text.
    int32_t decideJoin(int32_t base, char32_t scalar);
    // `newCluster`: the code is of a cluster interned by this decision.
    void rememberJoin(uint64_t key, int32_t code, bool newCluster);
    // Stores a join in the map, which has room for it.
    void placeJoin(const JoinSlot& join);
    // Empties the map, with `slots` slots (a power of two, at least the minimum).
    void resetJoins(size_t slots);
    void clearJoins() { resetJoins(minimumJoinBuckets * bucketSlots); }
    // `low`: the code is taken from the lowest free ones, else from the highest.
    int32_t intern(std::u32string_view cluster, bool low);
    // The entry index of a normalised text, or -1.
    int32_t findNormalized(std::u32string_view key, uint32_t hash) const;
    // Makes room for `count` live entries in the index (rebuilding it when it grows).
    void reserveIndex(size_t count);
    // Indexes every live entry again, in an index sized for `count` of them.
    void rebuildIndex(size_t count);
    void indexEntry(uint32_t index);
    // During a sweep, once the entries no cell holds are freed: the code is held (its mark is
    // read, not its entry, which is far from the caches).
    bool keptBySweep(int32_t code) const;
    // During a sweep: keeps the joins whose base and code are both still held.
    void rebuildJoins();

    std::function<size_t(ClusterTable&)> m_markCells;
    Table<Entry> m_entries;
    // Indices of freed entries, whose codes are handed out again.
    std::vector<uint32_t> m_free;
    // Free codes taken from the front (the highest); the lowest are taken from the back.
    size_t m_freeFront = 0;
    // Normalised text -> entry: open addressing over two tables of slots. A slot's mark (16 bits
    // of the text's hash, never 0; 0: empty) is all a probe reads until one agrees: a long
    // scrollback of distinct clusters asks nearly every time for a cluster that is not there,
    // and the marks alone (a third of the index) stay in the caches where a wider slot did
    // not. The entry index of an agreeing slot is read then, and its entry, which is far away.
    Table<uint16_t> m_indexMarks;
    Table<uint32_t> m_index;
    // Entries the index holds before it is built again, larger.
    size_t m_indexCapacity = 0;
    // An index of up to this many slots is kept at most half full, a larger one four fifths:
    // past the caches, one more line of marks read costs less than a table twice as far.
    static constexpr size_t denseIndexSlots = size_t(1) << 18;
    static uint16_t indexMark(uint32_t hash) {
        const auto mark = uint16_t((hash * 0x9E3779B1u) >> 16);
        return mark == 0 ? 1 : mark;
    }
    // (base, scalar) -> code or -1: a power of two of buckets, one after another.
    JoinSlots m_joins;
    // The joins kept over a rebuild, in storage kept between rebuilds.
    std::vector<JoinSlot> m_keptJoins;
    int m_homeShift = 64;
    // Per entry, the first join decided with its cluster as the base. A stream of distinct
    // clusters joins each mark to the cluster the one before built, and never again: kept
    // here, such a join stays out of the map, which holds only the pairs that recur; and the
    // clusters such joins start from (a letter and one mark) are few, so that their words stay
    // in the caches, where their entries would not.
    Table<uint64_t> m_ownJoins;
    // Joins in the map, and joins kept by entries.
    size_t m_joinCount = 0;
    size_t m_ownJoinCount = 0;
    std::vector<uint64_t> m_marks;
    // size() at which the next intern sweeps first.
    size_t m_sweepAt = minimumSweepSize;
    bool m_reclaimingHeld = false;
    // Set when intern() adds an entry.
    bool m_internedNew = false;
    std::unique_ptr<GraphemeClusters> m_segmenter;
    // Where intern() composes a cluster, kept for the next one.
    std::u32string m_normalized;
};

} // namespace veldatron
