#include "ClusterTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <span>

namespace veldatron {

namespace {

uint32_t hashText(std::u32string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    for (char32_t c : text) {
        h = (h ^ c) * 0xFF51AFD7ED558CCDull;
    }
    h ^= h >> 32;
    return uint32_t(h);
}

} // namespace

void ClusterTable::Cluster::assign(std::u32string_view text) {
    m_length = uint32_t(text.size());
    if (text.size() <= m_short.size()) {
        m_long.reset();
        std::copy(text.begin(), text.end(), m_short.begin());
    } else {
        m_long = std::make_unique_for_overwrite<char32_t[]>(text.size());
        std::copy(text.begin(), text.end(), m_long.get());
    }
}

ClusterTable::ClusterTable(std::function<size_t(ClusterTable&)> markCells)
    : m_markCells(std::move(markCells)) {
    clearJoins();
}

ClusterTable::~ClusterTable() = default;

// ---- Joins ----------------------------------------------------------------------------------

std::optional<int32_t> ClusterTable::findJoin(uint64_t key) const {
    const size_t mask = m_joins.size() - 1;
    for (size_t bucket = homeOf(key) & ~(bucketSlots - 1);;
         bucket = (bucket + bucketSlots) & mask) {
        bool full = true;
        for (const JoinSlot& slot : std::span(&m_joins[bucket], bucketSlots)) {
            if (slot.key == key) {
                return slot.code;
            }
            full = full && slot.key != emptyKey;
        }
        // No slot is ever emptied but by clearing the map: a key that went past this bucket
        // found it full.
        if (!full) {
            return std::nullopt;
        }
    }
}

int32_t ClusterTable::joinMiss(uint64_t key, int32_t base, char32_t scalar) {
    // A letter and its first mark: the code is worked out, and never kept in the map, which
    // holds what codes cannot spell (a letter composed with its mark, longer clusters) and so
    // stays small and near.
    if (base < firstDirectCode) {
        if (const int32_t code = directJoin(base, scalar); code >= 0) {
            return code;
        }
    }
    // A cluster's joins are in the map only when one did not fit its own.
    const bool inMap = base < CharData::firstInternedCode ||
                       size_t(base - CharData::firstInternedCode) >= m_entries.size() ||
                       (m_ownJoins[size_t(base - CharData::firstInternedCode)] & spilledJoins);
    // Elsewhere in its bucket, or in a later one when that was full; or never decided.
    if (inMap) {
        if (const std::optional<int32_t> code = findJoin(key)) {
            return *code;
        }
    }
    m_internedNew = false;
    const int32_t code = decideJoin(base, scalar);
    // Deciding may have swept, which leaves no join behind that could name a freed code.
    rememberJoin(key, code, m_internedNew);
    return code;
}

namespace {

// Marks that join whatever precedes them but a control: combining marks of the blocks made of
// nothing else, all of which extend a grapheme cluster.
bool alwaysExtends(char32_t scalar) {
    return (scalar >= 0x0300 && scalar <= 0x036F) || (scalar >= 0x0483 && scalar <= 0x0489) ||
           (scalar >= 0x20D0 && scalar <= 0x20F0) || (scalar >= 0xFE20 && scalar <= 0xFE2F);
}

// Scalars that are certainly no control (which a mark does not join): printable Latin, Greek,
// Cyrillic and their marks, and the unified ideographs.
bool certainlyNoControl(char32_t scalar) {
    return (scalar >= 0x20 && scalar < 0x7F) ||
           (scalar >= 0xA0 && scalar < 0x600 && scalar != 0xAD) ||
           (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0x4E00 && scalar <= 0x9FFF);
}

} // namespace

int32_t ClusterTable::directCode(std::u32string_view nfc) {
    if (nfc.size() < 2 || nfc.size() > 3 || !directStarter(nfc[0])) {
        return -1;
    }
    const int32_t first = directMarkIndex(nfc[1]);
    const int32_t second = nfc.size() == 3 ? directMarkIndex(nfc[2]) : noDirectMark;
    if (first < 0 || second < 0) {
        return -1;
    }
    return firstDirectCode | int32_t(nfc[0]) << 14 | first << 7 | second;
}

std::optional<ClusterTable::ClusterText> ClusterTable::directText(int32_t code) {
    const auto starter = char32_t(code >> 14 & 0x7FF);
    const int32_t first = code >> 7 & noDirectMark;
    const int32_t second = code & noDirectMark;
    if (code > CharData::maxCode || !directStarter(starter) || first >= directMarkCount ||
        (second >= directMarkCount && second != noDirectMark)) {
        return std::nullopt;
    }
    ClusterText text;
    text.m_own = {starter, directMark(first), second == noDirectMark ? 0 : directMark(second)};
    text.m_ownLength = second == noDirectMark ? 2 : 3;
    return text;
}

int32_t ClusterTable::directJoin(int32_t base, char32_t scalar) {
    const int32_t mark = directMarkIndex(scalar);
    if (mark < 0) {
        return -1;
    }
    if (!m_directStarters) {
        m_directStarters = std::make_unique<std::array<DirectStarter, directStartersEnd>>();
        for (int32_t i = 0; i < directMarkCount; ++i) {
            m_directMarkClasses[size_t(i)] = GraphemeClusters::markClass(directMark(i));
        }
    }
    std::array<char32_t, 3> text;
    size_t length = 0;
    if (base >= firstDirectCode) {
        // A letter and two marks: one more makes a cluster the code cannot spell.
        if ((base & noDirectMark) != noDirectMark) {
            return -1;
        }
        text[length++] = char32_t(base >> 14 & 0x7FF);
        text[length++] = directMark(base >> 7 & noDirectMark);
    } else if (base > 0 && directStarter(char32_t(base))) {
        text[length++] = char32_t(base);
    } else {
        return -1;
    }
    // Every letter a code spells is below directStartersEnd.
    DirectStarter& starter = (*m_directStarters)[text[0]];
    if ((starter.words[0] & learntStarter) == 0) {
        starter.words[0] = learntStarter;
        for (int32_t i = 0; i < directMarkCount; ++i) {
            if (GraphemeClusters::keepsMark(text[0], directMark(i))) {
                starter.words[size_t(i / 63)] |= uint64_t(1) << (i % 63);
            }
        }
    }
    if (const int32_t code = keptDirectJoin(base, mark); code >= 0) {
        return code;
    }
    // Composed, reordered or after a letter that decomposes: its NFC form may still be spelt.
    text[length++] = scalar;
    return directCode(GraphemeClusters::nfc({text.data(), length}, m_normalized));
}

int32_t ClusterTable::decideJoin(int32_t base, char32_t scalar) {
    std::array<char32_t, maxClusterScalars> text;
    size_t length = 0;
    if (base != 0) {
        if (const std::optional<ClusterText> cluster = find(base)) {
            const std::u32string_view held = cluster->text();
            length = held.size();
            if (length >= maxClusterScalars) {
                return -1;
            }
            std::copy(held.begin(), held.end(), text.begin());
        } else {
            // A scalar code, or one that names nothing (shown as a blank, and joined as one).
            const bool scalarCode =
                base > 0 && base < 0x110000 && !(base >= 0xD800 && base <= 0xDFFF);
            text[length++] = scalarCode ? char32_t(base) : U' ';
        }
    }
    text[length++] = scalar;
    const std::u32string_view cluster(text.data(), length);
    // A stream of distinct clusters decides a join for nearly every mark it sends; the common
    // case, a combining mark after a letter or a mark, needs no segmentation: nothing breaks
    // before a mark but after a control.
    if (base != 0 && !(alwaysExtends(scalar) && certainlyNoControl(text[length - 2]))) {
        if (!m_segmenter) {
            m_segmenter = std::make_unique<GraphemeClusters>();
        }
        if (!m_segmenter->isSingleCluster(cluster)) {
            return -1;
        }
    }
    // A letter and a mark is the cluster more marks join, again and again while text with
    // marks comes: such clusters take the lowest free codes, and the clusters built on them
    // the highest, so that their entries sit together, a few cache lines for thousands of them,
    // rather than one line each among those of a long scrollback.
    return intern(cluster, base < CharData::firstInternedCode);
}

void ClusterTable::rememberJoin(uint64_t key, int32_t code, bool newCluster) {
    const int32_t base = int32_t(key >> 21);
    if (base >= CharData::firstInternedCode) {
        const size_t index = size_t(base - CharData::firstInternedCode);
        if (index < m_entries.size() && m_entries[index].live) {
            uint64_t& own = m_ownJoins[index];
            if (ownJoinFree(own)) {
                own = (own & spilledJoins) | (key & ownScalarMask) << 32 | uint32_t(code);
                ++m_ownJoinCount;
                return;
            }
            // A cluster first seen now, joined to one that has its own join already: a stream
            // of distinct clusters does this for nearly every mark, and would fill the map with
            // joins never asked again. A cluster that comes back is remembered the second
            // time, when interning finds it.
            if (newCluster) {
                return;
            }
            own |= spilledJoins;
        }
    }
    // Pairs that join nothing are remembered too, and program output can send any number of
    // them: past a multiple of what the table may hold, the decisions start over.
    if (m_joinCount >= 8 * std::max(m_sweepAt, size())) {
        clearJoins();
    }
    const size_t fill = m_joins.size() < sparseJoinSlots ? 4 : 2;
    if ((m_joinCount + 1) * fill > m_joins.size()) {
        // Four times the slots: a sixteenth full after growing (an eighth in a large map).
        m_keptJoins.clear();
        std::copy_if(m_joins.begin(), m_joins.end(), std::back_inserter(m_keptJoins),
                     [](const JoinSlot& slot) { return slot.key != emptyKey; });
        resetJoins(4 * m_joins.size());
        for (const JoinSlot& join : m_keptJoins) {
            placeJoin(join);
        }
        m_joinCount = m_keptJoins.size();
    }
    placeJoin(JoinSlot{key, code});
    ++m_joinCount;
}

void ClusterTable::placeJoin(const JoinSlot& join) {
    const size_t home = homeOf(join.key);
    if (m_joins[home].key == emptyKey) {
        m_joins[home] = join;
        return;
    }
    const size_t mask = m_joins.size() - 1;
    for (size_t bucket = home & ~(bucketSlots - 1);; bucket = (bucket + bucketSlots) & mask) {
        for (JoinSlot& slot : std::span(&m_joins[bucket], bucketSlots)) {
            if (slot.key == emptyKey) {
                slot = join;
                return;
            }
        }
    }
}

void ClusterTable::resetJoins(size_t slots) {
    if (slots == m_joins.size()) {
        std::fill(m_joins.begin(), m_joins.end(), JoinSlot{emptyKey, -1});
    } else {
        // Assigned afresh, so that a map that shrinks gives its memory back.
        m_joins = decltype(m_joins)(slots, JoinSlot{emptyKey, -1});
    }
    m_homeShift = 64 - std::countr_zero(m_joins.size());
    m_joinCount = 0;
}

bool ClusterTable::keptBySweep(int32_t code) const {
    const int64_t i = int64_t(code) - CharData::firstInternedCode;
    return i < 0 || code >= firstDirectCode ||
           (i < int64_t(m_entries.size()) && ((m_marks[size_t(i) / 64] >> (i % 64)) & 1) != 0);
}

void ClusterTable::rebuildJoins() {
    const size_t joinsBefore = m_joinCount;
    m_keptJoins.clear();
    for (const JoinSlot& slot : m_joins) {
        if (slot.key != emptyKey && keptBySweep(int32_t(slot.key >> 21)) &&
            keptBySweep(slot.code)) {
            m_keptJoins.push_back(slot);
        }
    }
    // The map keeps its size while it would fill again before the next mark, so that a steady
    // stream of clusters does not allocate it again each time; after a burst it shrinks. It is
    // sized by the joins it held, not by the clusters: a stream of distinct clusters keeps
    // nearly all of its joins with the clusters, and a map sized for them spread the few
    // recurring pairs (a letter and its first mark) over megabytes, one far read a cluster.
    size_t slots = m_joins.size();
    const size_t joins = std::max(m_keptJoins.size(), joinsBefore);
    const size_t needed = std::bit_ceil(std::max(
        minimumJoinBuckets * bucketSlots, (4 * joins <= sparseJoinSlots ? 4 : 2) * joins));
    if (slots > 4 * needed) {
        slots = needed;
    }
    resetJoins(slots);
    for (const JoinSlot& join : m_keptJoins) {
        placeJoin(join);
    }
    m_joinCount = m_keptJoins.size();
    if (m_keptJoins.capacity() > 4 * std::max<size_t>(1024, m_keptJoins.size())) {
        m_keptJoins = {};
    }
}

// ---- Interning ------------------------------------------------------------------------------

int32_t ClusterTable::findNormalized(std::u32string_view key, uint32_t hash) const {
    if (m_index.empty()) {
        return -1;
    }
    const size_t mask = m_index.size() - 1;
    const uint16_t mark = indexMark(hash);
    for (size_t slot = hash & mask; m_indexMarks[slot] != 0; slot = (slot + 1) & mask) {
        if (m_indexMarks[slot] == mark) {
            const uint32_t index = m_index[slot];
            if (m_entries[index].hash == hash && m_entries[index].hasKey(key)) {
                return int32_t(index);
            }
        }
    }
    return -1;
}

void ClusterTable::reserveIndex(size_t count) {
    if (count > m_indexCapacity) {
        rebuildIndex(count);
    }
}

void ClusterTable::rebuildIndex(size_t count) {
    size_t slots = std::bit_ceil(std::max<size_t>(1024, count * 2));
    size_t capacity = slots / 2;
    if (slots > denseIndexSlots) {
        slots = std::bit_ceil(count + count / 4);
        capacity = slots / 5 * 4;
    }
    if (slots == m_index.size()) {
        std::fill(m_indexMarks.begin(), m_indexMarks.end(), 0);
    } else {
        m_indexMarks.assign(slots, 0);
        m_indexMarks.shrink_to_fit();
        m_index.assign(slots, 0);
        m_index.shrink_to_fit();
    }
    m_indexCapacity = capacity;
    // The slots of a long scrollback's entries are all over an index far larger than the
    // caches: each is fetched a few entries ahead, so that the reads overlap instead of waiting
    // one after another.
    constexpr uint32_t ahead = 16;
    const size_t mask = m_index.size() - 1;
    const auto entries = uint32_t(m_entries.size());
    for (uint32_t i = 0; i < entries; ++i) {
        if (i + ahead < entries) {
            const size_t slot = m_entries[i + ahead].hash & mask;
            __builtin_prefetch(&m_indexMarks[slot], 1);
            __builtin_prefetch(&m_index[slot], 1);
        }
        if (m_entries[i].live) {
            indexEntry(i);
        }
    }
}

void ClusterTable::indexEntry(uint32_t index) {
    const size_t mask = m_index.size() - 1;
    const uint32_t hash = m_entries[index].hash;
    size_t slot = hash & mask;
    while (m_indexMarks[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    m_indexMarks[slot] = indexMark(hash);
    m_index[slot] = index;
}

int32_t ClusterTable::intern(std::u32string_view cluster) {
    return intern(cluster, true);
}

int32_t ClusterTable::intern(std::u32string_view cluster, bool low) {
    // Nearly every cluster is its own NFC form: its slot in the index is fetched while the
    // form is worked out (a new cluster of a long scrollback finds the index far from the
    // caches).
    const uint32_t rawHash = hashText(cluster);
    if (!m_index.empty()) {
        __builtin_prefetch(&m_indexMarks[rawHash & (m_index.size() - 1)]);
    }
    const std::u32string_view normalized = GraphemeClusters::nfc(cluster, m_normalized);
    const bool composed = normalized.data() == cluster.data() || normalized == cluster;
    if (const int32_t direct = directCode(normalized); direct >= 0) {
        return direct;
    }
    const uint32_t hash = composed ? rawHash : hashText(normalized);
    if (const int32_t found = findNormalized(normalized, hash); found >= 0) {
        return CharData::firstInternedCode + found;
    }
    if (size() >= m_sweepAt && m_markCells && !m_reclaimingHeld) {
        sweep();
    }
    uint32_t index = 0;
    if (m_freeFront < m_free.size()) {
        if (low) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            index = m_free[m_freeFront++];
        }
        m_ownJoins[index] = noOwnJoin;
    } else if (int64_t(m_entries.size()) + CharData::firstInternedCode < firstDirectCode) {
        index = uint32_t(m_entries.size());
        m_entries.emplace_back();
        m_ownJoins.push_back(noOwnJoin);
    } else {
        // Every code is held by a cell: the character shows as the replacement character.
        return 0xFFFD;
    }
    Entry& entry = m_entries[index];
    m_internedNew = true;
    entry.cluster.assign(cluster);
    entry.composed = composed;
    entry.hash = hash;
    // The new entry is not live yet, so growing the index leaves it out.
    reserveIndex(size() + 1);
    indexEntry(index);
    entry.live = true;
    return CharData::firstInternedCode + int32_t(index);
}

// ---- Reclaiming -----------------------------------------------------------------------------

void ClusterTable::sweep() {
    m_marks.assign((m_entries.size() + 63) / 64, 0);
    const size_t cellsRead = m_markCells ? m_markCells(*this) : 0;
    // Freed entries at the end are dropped, so that codes are handed out again from the first
    // after the screens were cleared.
    const auto held = [&](size_t i) {
        return m_entries[i].live && ((m_marks[i / 64] >> (i % 64)) & 1) != 0;
    };
    size_t end = m_entries.size();
    while (end > 0 && !held(end - 1)) {
        --end;
    }
    m_entries.resize(end);
    m_ownJoins.resize(end);
    m_free.clear();
    m_freeFront = 0;
    for (size_t i = end; i-- > 0;) {
        if (!held(i)) {
            m_entries[i] = Entry{};
            m_ownJoins[i] = noOwnJoin;
            m_free.push_back(uint32_t(i));
            m_marks[i / 64] &= ~(uint64_t(1) << (i % 64));
        }
    }
    // A join kept by a cluster still held may name one freed now.
    m_ownJoinCount = 0;
    for (uint64_t& own : m_ownJoins) {
        if (!ownJoinFree(own)) {
            if (!keptBySweep(int32_t(uint32_t(own)))) {
                own = noOwnJoin | (own & spilledJoins);
            } else {
                ++m_ownJoinCount;
            }
        }
    }
    rebuildJoins();
    m_marks.clear();
    // The storage stays for the clusters to come while they would fill it again; after a burst
    // it is given back.
    if (m_entries.capacity() > 4 * std::max(m_entries.size(), minimumSweepSize)) {
        m_entries.shrink_to_fit();
        m_ownJoins.shrink_to_fit();
        m_free.shrink_to_fit();
        m_marks.shrink_to_fit();
    }
    // The next mark pays for itself: it comes after at least as many new clusters as survive
    // this one, and after a share of the cells it reads.
    m_sweepAt = std::max({minimumSweepSize, size() * 2, size() + cellsRead / 8});
    // Sized for every entry up to the next mark, so that it is not built again in between.
    rebuildIndex(m_sweepAt + 1);
}

} // namespace veldatron
