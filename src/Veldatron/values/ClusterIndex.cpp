#include "ClusterIndex.h"

#include "GraphemeClusters.h"
#include "SpeltCluster.h"

#include <algorithm>
#include <bit>
#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veldatron {

uint32_t ClusterIndex::tagsOf(size_t first, uint8_t tag) const {
    const uint8_t* const tags = &m_indexTags[first];
#if defined(__SSE2__)
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi8(char(tag)))));
#else
    uint32_t bits = 0;
    for (size_t i = 0; i < groupSlots; ++i) {
        bits |= uint32_t(tags[i] == tag) << i;
    }
    return bits;
#endif
}

int32_t ClusterIndex::find(std::u32string_view cluster, uint32_t hash) const {
    if (m_index.empty()) {
        return -1;
    }
    const uint8_t tag = indexTag(hash);
    const size_t groups = m_index.size() / groupSlots;
    // The same hash and another text: canonically equivalent where their NFC forms agree. The
    // cluster's own is worked out once.
    std::u32string ownStorage;
    std::optional<std::u32string_view> ownForm;
    size_t group = homeGroup(hash);
    for (size_t probed = 0; probed < groups; ++probed) {
        const size_t first = group * groupSlots;
        for (uint32_t agree = tagsOf(first, tag); agree != 0; agree &= agree - 1) {
            // Tags agree by chance for one probe in twenty: the hash rules out most of those
            // before the entry and its text are read.
            const uint32_t index = m_index[first + size_t(std::countr_zero(agree))];
            if (m_hashes[index] != hash) {
                continue;
            }
            const Entry& entry = m_entries[index];
            if (holdsAsIs(entry, cluster)) {
                return CharData::firstInternedCode + int32_t(index);
            }
            if (!ownForm) {
                ownForm = GraphemeClusters::nfc(cluster, ownStorage);
            }
            Scratch scratch;
            std::u32string heldStorage;
            if (GraphemeClusters::nfc(textOf(entry, scratch), heldStorage) == *ownForm) {
                return CharData::firstInternedCode + int32_t(index);
            }
        }
        if (tagsOf(first, 0) != 0) {
            return -1;
        }
        group = group + 1 == groups ? 0 : group + 1;
    }
    return -1;
}

int32_t ClusterIndex::add(std::u32string_view cluster, uint32_t hash, bool low, bool crowd) {
    const std::optional<Words> narrow = narrowWords(cluster);
    const size_t stored =
        cluster.size() <= inPlaceScalars || narrow ? 0 : longHeader + cluster.size();
    if (cluster.size() > maxScalars || m_long.size() + stored > UINT32_MAX) {
        return 0xFFFD;
    }
    // Grown before the entry is taken, which it so leaves out. While a reclaim that may build
    // it again is due, the index takes entries past its capacity, up to nine tenths full,
    // rather than be built larger first (which would build every entry twice).
    if (!crowd || size() + 1 > m_index.size() / 10 * 9) {
        reserveIndex(size() + 1);
    }
    uint32_t index = 0;
    if (m_freeFront < m_free.size()) {
        if (low) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            index = m_free[m_freeFront++];
        }
    } else if (int64_t(m_entries.size()) + CharData::firstInternedCode < SpeltCluster::firstCode) {
        index = uint32_t(m_entries.size());
        m_entries.emplace_back();
        m_hashes.emplace_back();
    } else {
        // Every code is held by a cell: the character shows as the replacement character.
        return 0xFFFD;
    }
    m_hashes[index] = hash;
    Entry& entry = m_entries[index];
    if (narrow) {
        entry.text = *narrow;
        entry.narrow = true;
    } else if (stored == 0) {
        std::copy(cluster.begin(), cluster.end(), entry.text.begin());
    } else {
        entry.text[0] = char32_t(m_long.size() + longHeader);
        char32_t* const record = m_long.append(stored);
        record[0] = index;
        record[1] = char32_t(cluster.size());
        std::copy(cluster.begin(), cluster.end(), record + longHeader);
    }
    indexEntry(index, hash);
    entry.length = uint16_t(cluster.size());
    return CharData::firstInternedCode + int32_t(index);
}

void ClusterIndex::takeBack(int32_t code, const Mark& before) {
    const auto index = uint32_t(code - CharData::firstInternedCode);
    // Nothing was indexed since: emptying its slot leaves every other probe as it was.
    size_t slot = homeGroup(m_hashes[index]) * groupSlots;
    while (m_indexTags[slot] == 0 || m_index[slot] != index) {
        slot = slot + 1 == m_index.size() ? 0 : slot + 1;
    }
    m_indexTags[slot] = 0;
    m_entries[index] = Entry{};
    if (m_entries.size() > before.entries) {
        m_entries.resize(before.entries);
        m_hashes.resize(before.entries);
    } else if (m_freeFront > before.freeFront) {
        --m_freeFront;
    } else {
        m_free.push_back(index);
    }
    m_long.resize(before.texts);
}

void ClusterIndex::reserveIndex(size_t count) {
    if (count > m_indexCapacity) {
        // Twice as large: growing one entry at a time, it is built again a few times in all.
        rebuildIndex(std::max(count, 2 * m_indexCapacity));
    }
}

void ClusterIndex::rebuildIndex(size_t count) {
    size_t slots = std::max<size_t>(1024, (count * 2 + groupSlots - 1) / groupSlots * groupSlots);
    size_t capacity = slots / 2;
    if (slots > denseIndexSlots) {
        slots = (count + count / 4 + groupSlots) / groupSlots * groupSlots;
        capacity = slots / 5 * 4;
    }
    // The storage is kept while it holds the slots and is not far larger: a steady stream of
    // new clusters builds it again at every reclaim, each time a little larger or smaller.
    if (m_index.capacity() >= slots && m_index.capacity() <= 2 * slots) {
        m_indexTags.assign(slots);
        m_index.resize(slots);
    } else {
        Table<uint8_t>(slots).swap(m_indexTags);
        Table<uint32_t>(slots).swap(m_index);
    }
    m_indexCapacity = capacity;
    // The slots of a long scrollback's entries are all over an index far larger than the
    // caches: each is fetched a few entries ahead, so that the writes overlap instead of
    // waiting one after another.
    constexpr uint32_t ahead = 16;
    const auto entries = uint32_t(m_entries.size());
    const auto fetch = [&](uint32_t i) {
        if (i < entries) {
            const size_t first = homeGroup(m_hashes[i]) * groupSlots;
            __builtin_prefetch(&m_indexTags[first], 1);
            __builtin_prefetch(&m_index[first], 1);
        }
    };
    for (uint32_t i = 0; i < ahead; ++i) {
        fetch(i);
    }
    // Where none is free, the entries themselves, four times the hashes, are not read.
    const bool allHeld = size() == m_entries.size();
    for (uint32_t i = 0; i < entries; ++i) {
        if (allHeld || m_entries[i].length != 0) {
            indexEntry(i, m_hashes[i]);
        }
        fetch(i + ahead);
    }
}

void ClusterIndex::indexEntry(uint32_t index, uint32_t hash) {
    const size_t groups = m_index.size() / groupSlots;
    size_t group = homeGroup(hash);
    uint32_t empty = tagsOf(group * groupSlots, 0);
    while (empty == 0) {
        group = group + 1 == groups ? 0 : group + 1;
        empty = tagsOf(group * groupSlots, 0);
    }
    const size_t slot = group * groupSlots + size_t(std::countr_zero(empty));
    m_indexTags[slot] = indexTag(hash);
    m_index[slot] = index;
}

void ClusterIndex::compactLongTexts(size_t from) {
    size_t to = from;
    while (from < m_long.size()) {
        const uint32_t owner = m_long[from];
        const uint32_t length = m_long[from + 1];
        const size_t next = from + longHeader + length;
        // An entry freed, or freed and taken again by another cluster, leaves its text behind.
        if (owner < m_entries.size() && m_entries[owner].length == length &&
            isLong(m_entries[owner]) && m_entries[owner].text[0] == from + longHeader) {
            std::copy(m_long.begin() + ptrdiff_t(from), m_long.begin() + ptrdiff_t(next),
                      m_long.begin() + ptrdiff_t(to));
            m_entries[owner].text[0] = char32_t(to + longHeader);
            to += next - from;
        }
        from = next;
    }
    m_long.resize(to);
}

} // namespace veldatron
