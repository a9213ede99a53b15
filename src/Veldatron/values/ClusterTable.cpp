#include "ClusterTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <span>

namespace veldatron {

namespace {

uint32_t hashText(std::u32string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    // Two scalars a step: every new cluster is hashed once as it came and once composed, and
    // each step waits for the one before.
    size_t i = 0;
    for (; i + 2 <= text.size(); i += 2) {
        h = (h ^ (uint64_t(text[i]) | uint64_t(text[i + 1]) << 32)) * 0xFF51AFD7ED558CCDull;
    }
    if (i < text.size()) {
        h = (h ^ text[i]) * 0xFF51AFD7ED558CCDull;
    }
    h ^= h >> 32;
    return uint32_t(h);
}

} // namespace

const ClusterTable::SpeltLetters ClusterTable::noLettersLearnt{};

ClusterTable::ClusterTable(std::function<size_t(ClusterTable&)> markCells)
    : m_markCells(std::move(markCells)) {
    clearJoins();
}

ClusterTable::~ClusterTable() = default;

// ---- Joins ----------------------------------------------------------------------------------

ClusterTable::JoinSlot* ClusterTable::findSlot(uint64_t key) {
    const size_t mask = m_joins.size() - 1;
    for (size_t bucket = homeOf(key) & ~(bucketSlots - 1);;
         bucket = (bucket + bucketSlots) & mask) {
        bool full = true;
        for (JoinSlot& slot : std::span(&m_joins[bucket], bucketSlots)) {
            if (slot.key == key) {
                return &slot;
            }
            full = full && slot.key != emptyKey;
        }
        // No slot is ever emptied but by clearing the map: a key that went past this bucket
        // found it full.
        if (!full) {
            return nullptr;
        }
    }
}

std::optional<int32_t> ClusterTable::findJoin(uint64_t key) {
    if (const JoinSlot* slot = findSlot(key)) {
        return slot->code;
    }
    return std::nullopt;
}

int32_t ClusterTable::joinMiss(uint64_t key, int32_t base, char32_t scalar, bool write) {
    // Elsewhere in its bucket, or in a later one when that was full; or never decided.
    if (const std::optional<int32_t> code = findJoin(key)) {
        return *code < followCode ? *code : startFollowing(base, scalar, *code - followCode, write);
    }
    // A letter and its marks: a code kept as they are is worked out and never kept in the map,
    // which holds what codes cannot spell and so stays small and near; a letter's join that
    // took a normalisation (composed with its mark, or a letter that decomposes) is remembered.
    // A letter and a mark joined by a mark that composes is normalised again each time: random
    // marks send tens of thousands of such pairs, few of them twice, and the map they filled
    // was a far read for every join after a letter and two marks.
    // A letter and two marks followed by a third is spelt by no code: every cluster of a stream
    // of letters with many marks passes here.
    const bool spelledOut =
        SpeltCluster::spells(base) && SpeltCluster::ofSpelling(base).hasSecondMark();
    if (!spelledOut && SpeltCluster::markIndex(scalar) >= 0) {
        bool normalized = false;
        if (const int32_t code = spellJoin(base, scalar, normalized); code >= 0) {
            if (normalized && base < SpeltCluster::firstCode) {
                rememberJoin(key, code);
            }
            return code;
        }
    }
    const int32_t code = decideJoin(base, scalar, write);
    if (code == writingCode) {
        return code; // remembered once written
    }
    // Deciding may have swept, which leaves no join behind that could name a freed code.
    rememberJoin(key, code);
    return code;
}

namespace {

// Scalars that are certainly no control (which a mark does not join): printable Latin, Greek,
// Cyrillic and their marks, and the unified ideographs.
bool certainlyNoControl(char32_t scalar) {
    return (scalar >= 0x20 && scalar < 0x7F) ||
           (scalar >= 0xA0 && scalar < 0x600 && scalar != 0xAD) ||
           (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0x4E00 && scalar <= 0x9FFF);
}

} // namespace

int32_t ClusterTable::spellJoin(int32_t base, char32_t scalar, bool& normalized) {
    const int32_t mark = SpeltCluster::markIndex(scalar);
    std::array<char32_t, 3> text;
    size_t length = 0;
    if (const std::optional<SpeltCluster> spelt = SpeltCluster::of(base)) {
        assert(!spelt->hasSecondMark());
        text = spelt->scalars();
        length = 2;
    } else if (base > 0 && base < int32_t(SpeltCluster::lettersEnd) &&
               SpeltCluster::spellsLetter(char32_t(base))) {
        text[length++] = char32_t(base);
    } else {
        return -1;
    }
    SpeltLetter& letter = learntLetters()[text[0]];
    if (!letter.learnt()) {
        int32_t* const joins = letterJoins(letter);
        for (int32_t i = 0; i < SpeltCluster::markCount; ++i) {
            if (GraphemeClusters::keepsMark(text[0], SpeltCluster::mark(i))) {
                letter.set(i);
                joins[i] = SpeltCluster(text[0], i).code();
            }
        }
    }
    if (const int32_t code = keptSpeltJoin(base, mark); code >= 0) {
        return code;
    }
    // Composed, or after a letter that decomposes: its NFC form may still be spelt.
    normalized = true;
    text[length++] = scalar;
    const std::optional<SpeltCluster> spelt =
        SpeltCluster::ofNfc(GraphemeClusters::nfc({text.data(), length}, m_normalized));
    return spelt ? spelt->code() : -1;
}

ClusterTable::SpeltLetters& ClusterTable::learntLetters() {
    if (!m_learntLetters) {
        m_learntLetters = std::make_unique<SpeltLetters>();
        m_letters = m_learntLetters->data();
        for (int32_t i = 0; i < SpeltCluster::markCount; ++i) {
            m_markClasses[size_t(i)] = GraphemeClusters::markClass(SpeltCluster::mark(i));
        }
    }
    return *m_learntLetters;
}

void ClusterTable::noteLetterJoin(uint64_t key, int32_t code) {
    const int32_t base = keyBase(key);
    const int32_t mark = SpeltCluster::markIndex(keyScalar(key));
    if ((key & branchFlag) != 0 || uint32_t(base) >= SpeltCluster::lettersEnd || mark < 0) {
        return;
    }
    SpeltLetter& letter = learntLetters()[base];
    if (code >= followCode && letter.joins == noLetterJoins.data()) {
        return;
    }
    letterJoins(letter)[mark] = code < followCode ? code : 0;
}

int32_t* ClusterTable::letterJoins(SpeltLetter& letter) {
    if (letter.joins == noLetterJoins.data()) {
        letter.joins = m_letterJoins.emplace_back(std::make_unique<LetterJoins>())->data();
    }
    // The row belongs to this table (only noLetterJoins, never written, is shared).
    return const_cast<int32_t*>(letter.joins);
}

bool ClusterTable::extendsCluster(std::u32string_view text, char32_t scalar) {
    // A stream of distinct clusters decides a join for nearly every mark it sends; the common
    // cases, a mark or a joiner after a letter or a mark, and a pictograph after a joiner, need
    // no segmentation: nothing breaks before a mark but after a control.
    if (alwaysExtends(scalar) && certainlyNoControl(text.back())) {
        return true;
    }
    if (const std::optional<bool> extends = GraphemeClusters::extends(text, scalar)) {
        return *extends;
    }
    std::array<char32_t, maxClusterScalars> joined;
    std::copy(text.begin(), text.end(), joined.begin());
    joined[text.size()] = scalar;
    if (!m_segmenter) {
        m_segmenter = std::make_unique<GraphemeClusters>();
    }
    return m_segmenter->isSingleCluster({joined.data(), text.size() + 1});
}

int32_t ClusterTable::decideJoin(int32_t base, char32_t scalar, bool write) {
    settleParked();
    // A cluster to be written is built where it is kept (a copy of scalars just stored would wait
    // for them); it is not written until `length` is. While another is written, it is built
    // aside, and that one finished once this one is known to be a cluster.
    write = write && base != 0;
    std::array<char32_t, maxClusterScalars> own;
    char32_t* const text = write && m_writing.length == 0 ? m_writing.text.data() : own.data();
    size_t length = 0;
    if (base != 0) {
        if (SpeltCluster::spells(base)) {
            // Scalar by scalar: a copy of the three as one would wait for them.
            const SpeltCluster spelt = SpeltCluster::ofSpelling(base);
            text[length++] = spelt.letter();
            text[length++] = SpeltCluster::mark(spelt.firstMark());
            if (spelt.hasSecondMark()) {
                text[length++] = SpeltCluster::mark(spelt.secondMark());
            }
        } else if (const std::optional<ClusterText> cluster = find(base)) {
            const std::u32string_view held = cluster->text();
            length = held.size();
            if (length >= maxClusterScalars) {
                return -1;
            }
            std::copy(held.begin(), held.end(), text);
        } else {
            // A scalar code, or one that names nothing (shown as a blank, and joined as one).
            const bool scalarCode =
                base > 0 && base < 0x110000 && !(base >= 0xD800 && base <= 0xDFFF);
            text[length++] = scalarCode ? char32_t(base) : U' ';
        }
        if (!extendsCluster({text, length}, scalar)) {
            return -1;
        }
    }
    text[length++] = scalar;
    if (write && text == own.data()) {
        write = finishForNext();
        if (write) {
            std::copy_n(own.begin(), length, m_writing.text.begin());
        }
    }
    if (write) {
        m_writing.length = uint32_t(length);
        m_writing.stored = uint32_t(length);
        m_writing.joins = 1;
        // Nothing remembers a join of writingCode, whose cluster changes: a blank stands for it.
        m_writing.base = base == writingCode ? ' ' : base;
        m_writing.candidate = 0;
        m_writing.lastCandidate = 0;
        m_writing.swept = false;
        return writingCode;
    }
    // A letter and a mark is the cluster more marks join, again and again while text with
    // marks comes: such clusters take the lowest free codes, and the clusters built on them
    // the highest, so that their entries sit together, a few cache lines for thousands of them,
    // rather than one line each among those of a long scrollback.
    return intern({text, length}, base < CharData::firstInternedCode);
}

int32_t ClusterTable::joinToWriting(char32_t scalar, bool write) {
    if (m_writing.length == 0) {
        // writingCode in a cell while nothing is written: a blank, as any code naming nothing.
        return decideJoin(writingCode, scalar, write);
    }
    const uint32_t length = m_writing.length;
    if (length >= maxClusterScalars) {
        return -1;
    }
    if (write && m_writing.candidate != 0) {
        // The cluster followed gives out here (extendWriting() followed it as far as it went
        // on): one that came after the same text may go on.
        storeWriting();
        m_writing.lastCandidate = m_writing.candidate;
        m_writing.lastAt = length;
        m_writing.candidate = 0;
        if (const std::optional<int32_t> found =
                findJoin(branchKey(m_writing.lastCandidate, length, scalar))) {
            if (followCandidate(*found) && candidateGoesOn(*found, scalar)) {
                ++m_writing.length;
                ++m_writing.joins;
                return writingCode;
            }
            m_writing.candidate = 0;
        }
    }
    storeWriting();
    if (!extendsCluster({m_writing.text.data(), length}, scalar)) {
        return -1;
    }
    m_writing.text[length] = scalar;
    if (!write) {
        // A longer cluster than the one written, which stays as it is.
        return intern({m_writing.text.data(), length + 1}, false);
    }
    ++m_writing.length;
    ++m_writing.stored;
    ++m_writing.joins;
    return writingCode;
}

bool ClusterTable::followCandidate(int32_t code) {
    m_writing.candidate = 0;
    const size_t index = size_t(int64_t(code) - CharData::firstInternedCode);
    if (index >= m_entries.size()) {
        return false;
    }
    const Entry& entry = m_entries[index];
    if (entry.length < m_writing.length ||
        !std::equal(m_writing.text.begin(), m_writing.text.begin() + m_writing.length,
                    textOf(entry))) {
        return false;
    }
    m_writing.candidate = code;
    return true;
}

bool ClusterTable::candidateGoesOn(int32_t code, char32_t scalar) const {
    const Entry& entry = m_entries[size_t(code - CharData::firstInternedCode)];
    return entry.length > m_writing.length && textOf(entry)[m_writing.length] == scalar;
}

int32_t ClusterTable::finishWriting() {
    const Finished finished = finishCluster();
    if (!finished.followed) {
        // The text stays where it was written until another cluster is.
        rememberFinished(finished, {m_writing.text.data(), finished.length});
    }
    return finished.code;
}

ClusterTable::Finished ClusterTable::finishCluster() {
    Finished finished;
    if (const int32_t candidate = m_writing.candidate; candidate != 0) {
        const uint32_t length = m_writing.length;
        if (m_entries[size_t(candidate - CharData::firstInternedCode)].length == length) {
            m_writing.length = 0;
            m_writing.candidate = 0;
            finished.code = candidate; // the cluster followed, whole
            finished.followed = true;
            return finished;
        }
        // It ends before the cluster followed: perhaps where one that came again ended.
        storeWriting();
        m_writing.lastCandidate = candidate;
        m_writing.lastAt = length;
        if (const std::optional<int32_t> found =
                findJoin(branchKey(candidate, length, endOfCluster));
            found && followCandidate(*found) &&
            m_entries[size_t(*found - CharData::firstInternedCode)].length == length) {
            m_writing.length = 0;
            m_writing.candidate = 0;
            finished.code = *found;
            finished.followed = true;
            return finished;
        }
        m_writing.candidate = 0;
    }
    finished.base = m_writing.base;
    finished.joins = m_writing.joins;
    finished.swept = m_writing.swept;
    finished.lastCandidate = m_writing.lastCandidate;
    finished.lastAt = m_writing.lastAt;
    finished.sweeps = m_sweeps;
    // Read where it is: a copy of scalars just stored would wait for them.
    const std::u32string_view text(m_writing.text.data(), m_writing.length);
    finished.length = m_writing.length;
    m_writing.length = 0;
    m_internedNew = false;
    const bool firstMark = finished.joins == 1 && finished.base < CharData::firstInternedCode;
    finished.code = intern(text, firstMark);
    finished.internedNew = m_internedNew;
    return finished;
}

void ClusterTable::rememberFinished(const Finished& finished, std::u32string_view text) {
    const int32_t code = finished.code;
    const int32_t base = finished.base;
    const uint32_t joins = finished.joins;
    // A sweep may have freed the cluster it grew from, whose cell held writingCode meanwhile,
    // or the clusters it followed.
    if (m_sweeps != finished.sweeps || finished.swept) {
        return;
    }
    if (joins == 1) {
        // A letter and its first mark recur, also when new; a join of a longer cluster new
        // now is remembered the second time, when interning finds it, as the joins that
        // follow a cluster are (roomToFollow()). One of a letter with marks that composes to
        // another is worked out again each time, as spellJoin()'s are.
        const bool firstMark = base < CharData::firstInternedCode;
        const bool spelt = SpeltCluster::spells(base) && code >= SpeltCluster::firstCode;
        if ((firstMark || (!finished.internedNew && roomToFollow())) && !spelt) {
            rememberJoin(joinKey(base, text.back()), code);
        }
    } else if (!finished.internedNew && spellsAsHeld(code, text)) {
        if (size() + joins < std::min(chainedClustersBelow, m_sweepAt)) {
            // Few clusters are held, as text of a few scripts holds: a longer one that came
            // again is joined the next time a scalar at a time like any other, through its
            // prefixes, which are held for it. Text that comes back to the same few clusters
            // joins them faster this way than by following one candidate after another: the
            // clusters of a script share their first scalars, and a candidate diverges from
            // the cluster written at nearly every one. No sweep comes while the prefixes are
            // interned, which leaves the code to store held.
            int32_t prefix = base;
            for (size_t at = text.size() - joins; at + 1 < text.size(); ++at) {
                const int32_t next = join(prefix, text[at], false);
                if (next < 0) {
                    return;
                }
                // A join that said to follow is replaced; a spelt one needs no entry.
                if (next < SpeltCluster::firstCode) {
                    rememberJoin(joinKey(prefix, text[at]), next);
                }
                prefix = next;
            }
            rememberJoin(joinKey(prefix, text.back()), code);
        } else if (!roomToFollow()) {
            return;
        } else if (finished.lastCandidate != 0) {
            // A longer cluster that came again is followed the next time from where this one
            // gave out: the cluster last followed and the place, or else where it began.
            const uint32_t at = finished.lastAt;
            rememberJoin(
                branchKey(finished.lastCandidate, at, at < text.size() ? text[at] : endOfCluster),
                code);
        } else {
            rememberJoin(joinKey(base, text[text.size() - joins]), followCode + code);
        }
    }
}

int32_t ClusterTable::parkWriting() {
    assert(writing() && !m_parked);
    Parked parked;
    parked.writing = m_writing;
    parked.entries = m_entries.size();
    parked.free = m_free.size();
    parked.freeFront = m_freeFront;
    parked.longTexts = m_long.size();
    // A sweep cannot be taken back: it waits for the next intern, as if the read had gone on.
    const bool held = m_reclaimingHeld;
    m_reclaimingHeld = true;
    parked.finished = finishCluster();
    m_reclaimingHeld = held;
    parked.text = m_writing.text;
    const int32_t code = parked.finished.code;
    m_parked = parked;
    return code;
}

void ClusterTable::reopenParked() {
    assert(m_parked && !writing());
    const Parked& parked = *m_parked;
    if (parked.finished.internedNew) {
        // Nothing was interned since (that would have settled it): the entry was the last one
        // indexed, so emptying its slot leaves every other probe as it was.
        const auto index = uint32_t(parked.finished.code - CharData::firstInternedCode);
        const uint32_t hash = entryHash(m_entries[index]);
        size_t slot = indexHome(hash);
        while (m_index[slot] != index || m_indexMarks[slot] == 0) {
            slot = slot + 1 == m_index.size() ? 0 : slot + 1;
        }
        m_indexMarks[slot] = 0;
        m_entries[index] = Entry{};
        if (m_entries.size() > parked.entries) {
            m_entries.resize(parked.entries);
        } else if (m_freeFront > parked.freeFront) {
            --m_freeFront;
        } else {
            m_free.push_back(index);
        }
        m_long.resize(parked.longTexts);
    }
    m_writing = parked.writing;
    m_parked.reset();
}

void ClusterTable::settleParkedNow() {
    const Parked parked = *m_parked;
    m_parked.reset();
    if (!parked.finished.followed) {
        rememberFinished(parked.finished, {parked.text.data(), parked.finished.length});
    }
}

int32_t ClusterTable::startFollowing(int32_t base, char32_t scalar, int32_t cluster, bool write) {
    settleParked();
    // The text of the base and the scalar begin the cluster followed.
    size_t length = 1;
    if (SpeltCluster::spells(base)) {
        length = SpeltCluster::ofSpelling(base).length();
    } else if (const std::optional<ClusterText> held = find(base)) {
        length = held->text().size();
    }
    ++length;
    const Entry& entry = m_entries[size_t(cluster - CharData::firstInternedCode)];
    if (!write || entry.length <= length || !finishForNext()) {
        return decideJoin(base, scalar, false);
    }
    // Its text is the cluster followed's, stored once the writing leaves it.
    m_writing.stored = 0;
    m_writing.length = uint32_t(length);
    m_writing.joins = 1;
    m_writing.base = base;
    m_writing.candidate = cluster;
    m_writing.lastCandidate = 0;
    m_writing.swept = false;
    return writingCode;
}

bool ClusterTable::spellsAsHeld(int32_t code, std::u32string_view text) const {
    const size_t index = size_t(int64_t(code) - CharData::firstInternedCode);
    return index < m_entries.size() &&
           std::u32string_view(textOf(m_entries[index]), m_entries[index].length) == text;
}

void ClusterTable::rememberJoin(uint64_t key, int32_t code) {
    settleParked();
    // A join a cluster followed replaces the slot that said to follow it.
    if (JoinSlot* slot = findSlot(key)) {
        slot->code = code;
        noteLetterJoin(key, code);
        return;
    }
    // Pairs that join nothing are remembered too, and program output can send any number of
    // them: past a multiple of what the table may hold, the decisions start over.
    if (m_joinCount >= 8 * std::max(m_sweepAt, size())) {
        clearJoins();
    }
    if ((m_joinCount + 1) * slotsPerJoin(m_joins.size()) > m_joins.size()) {
        // Four times the slots; a large map twice, a quarter full after growing: a long
        // scrollback of clusters that came again keeps a join for each, and a map an eighth
        // full took twice the memory they need.
        JoinSlots old;
        old.swap(m_joins);
        resetJoins((old.size() < sparseJoinSlots ? 4 : 2) * old.size());
        for (const JoinSlot& join : old) {
            if (join.key != emptyKey) {
                placeJoin(join);
                ++m_joinCount;
            }
        }
    }
    placeJoin(JoinSlot{key, code});
    ++m_joinCount;
}

void ClusterTable::placeJoin(const JoinSlot& join) {
    noteLetterJoin(join.key, join.code);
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
    // A spelt code stays: it names no cluster that could be freed.
    for (const auto& row : m_letterJoins) {
        for (int32_t& code : *row) {
            code = code >= SpeltCluster::firstCode ? code : 0;
        }
    }
}

bool ClusterTable::keptBySweep(int32_t code) const {
    const int64_t i = int64_t(code) - CharData::firstInternedCode;
    return i < 0 || code >= SpeltCluster::firstCode ||
           (i < int64_t(m_entries.size()) && ((m_marks[size_t(i) / 64] >> (i % 64)) & 1) != 0);
}

void ClusterTable::rebuildJoins() {
    const size_t joinsBefore = m_joinCount;
    // Storage of its own each time: a long scrollback's joins take tens of megabytes, and a
    // mark, which reads every cell, costs far more than allocating it.
    std::vector<JoinSlot> kept;
    for (const JoinSlot& slot : m_joins) {
        if (slot.key != emptyKey && keptBySweep(keyBase(slot.key)) &&
            keptBySweep(slot.code < followCode ? slot.code : slot.code - followCode)) {
            kept.push_back(slot);
        }
    }
    // The map keeps its size while it would fill again before the next mark, so that a steady
    // stream of clusters does not allocate it again each time; after a burst it shrinks. It is
    // sized by the joins it held, not by the clusters: a stream of distinct clusters keeps
    // nearly all of its joins with the clusters, and a map sized for them spread the few
    // recurring pairs (a letter and its first mark) over megabytes, one far read a cluster.
    size_t slots = m_joins.size();
    const size_t joins = std::max(kept.size(), joinsBefore);
    const size_t needed = joinSlotsFor(joins);
    if (slots > 4 * needed) {
        slots = needed;
    }
    resetJoins(slots);
    for (const JoinSlot& join : kept) {
        placeJoin(join);
    }
    m_joinCount = kept.size();
}

// ---- Interning ------------------------------------------------------------------------------

int32_t ClusterTable::findNormalized(std::u32string_view key, uint32_t hash) const {
    if (m_index.empty()) {
        return -1;
    }
    const uint16_t mark = indexMark(hash);
    const size_t slots = m_index.size();
    for (size_t slot = indexHome(hash); m_indexMarks[slot] != 0;
         slot = slot + 1 == slots ? 0 : slot + 1) {
        if (m_indexMarks[slot] == mark) {
            const uint32_t index = m_index[slot];
            if (nfcOf(m_entries[index]) == key) {
                return int32_t(index);
            }
        }
    }
    return -1;
}

void ClusterTable::reserveIndex(size_t count) {
    if (count > m_indexCapacity) {
        // Twice as large: growing one entry at a time, it is built again a few times in all.
        rebuildIndex(std::max(count, 2 * m_indexCapacity));
    }
}

uint32_t ClusterTable::entryHash(const Entry& entry) const {
    return inPlace(entry.length, entry.composed) ? hashText(nfcOf(entry)) : entry.text[1];
}

void ClusterTable::rebuildIndex(size_t count) {
    size_t slots = std::max<size_t>(1024, count * 2);
    size_t capacity = slots / 2;
    if (slots > denseIndexSlots) {
        slots = count + count / 4 + 1;
        capacity = slots / 5 * 4;
    }
    // The storage is kept while it holds the slots and is not far larger: a steady stream of
    // new clusters builds it again at every mark, each time a little larger or smaller.
    if (m_index.capacity() >= slots && m_index.capacity() <= 2 * slots) {
        m_indexMarks.assign(slots);
        m_index.resize(slots);
    } else {
        Table<uint16_t>(slots).swap(m_indexMarks);
        Table<uint32_t>(slots).swap(m_index);
    }
    m_indexCapacity = capacity;
    // The slots of a long scrollback's entries are all over an index far larger than the
    // caches: each is fetched a few entries ahead, so that the writes overlap instead of
    // waiting one after another. The hashes on the way are kept for when their entries come.
    constexpr uint32_t ahead = 16;
    std::array<uint32_t, ahead> hashes;
    const auto entries = uint32_t(m_entries.size());
    const auto hashAhead = [&](uint32_t i) {
        if (i < entries && m_entries[i].length != 0) {
            hashes[i % ahead] = entryHash(m_entries[i]);
            const size_t slot = indexHome(hashes[i % ahead]);
            __builtin_prefetch(&m_indexMarks[slot], 1);
            __builtin_prefetch(&m_index[slot], 1);
        }
    };
    for (uint32_t i = 0; i < ahead; ++i) {
        hashAhead(i);
    }
    for (uint32_t i = 0; i < entries; ++i) {
        if (m_entries[i].length != 0) {
            indexEntry(i, hashes[i % ahead]);
        }
        hashAhead(i + ahead);
    }
}

void ClusterTable::indexEntry(uint32_t index, uint32_t hash) {
    const size_t slots = m_index.size();
    size_t slot = indexHome(hash);
    while (m_indexMarks[slot] != 0) {
        slot = slot + 1 == slots ? 0 : slot + 1;
    }
    m_indexMarks[slot] = indexMark(hash);
    m_index[slot] = index;
}

int32_t ClusterTable::intern(std::u32string_view cluster) {
    return intern(cluster, true);
}

int32_t ClusterTable::intern(std::u32string_view cluster, bool low) {
    settleParked();
    if (cluster.size() > maxHeldScalars) {
        return 0xFFFD;
    }
    // Nearly every cluster is its own NFC form: its slot in the index is fetched while the
    // form is worked out (a new cluster of a long scrollback finds the index far from the
    // caches).
    const uint32_t rawHash = hashText(cluster);
    if (!m_index.empty()) {
        __builtin_prefetch(&m_indexMarks[indexHome(rawHash)]);
    }
    const std::u32string_view normalized = GraphemeClusters::nfc(cluster, m_normalized);
    const bool composed = normalized.data() == cluster.data() || normalized == cluster;
    if (const std::optional<SpeltCluster> spelt = SpeltCluster::ofNfc(normalized)) {
        return spelt->code();
    }
    const uint32_t hash = composed ? rawHash : hashText(normalized);
    if (const int32_t found = findNormalized(normalized, hash); found >= 0) {
        return CharData::firstInternedCode + found;
    }
    if (sweepDue() && !m_reclaimingHeld) {
        sweep();
    }
    const size_t stored = inPlace(cluster.size(), composed)
                              ? 0
                              : longHeader + cluster.size() + (composed ? 0 : normalized.size());
    if (m_long.size() + stored > UINT32_MAX) {
        return 0xFFFD;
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
    } else {
        // Every code is held by a cell: the character shows as the replacement character.
        return 0xFFFD;
    }
    Entry& entry = m_entries[index];
    m_internedNew = true;
    if (stored == 0) {
        std::copy(cluster.begin(), cluster.end(), entry.text.begin());
    } else {
        const size_t nfcLength = composed ? 0 : normalized.size();
        entry.text[0] = char32_t(m_long.size() + longHeader);
        entry.text[1] = hash; // a sweep indexes it again without reading the text
        char32_t* const record = m_long.append(stored);
        record[0] = index;
        record[1] = char32_t(cluster.size());
        record[2] = char32_t(nfcLength);
        std::copy(cluster.begin(), cluster.end(), record + longHeader);
        std::copy_n(normalized.begin(), nfcLength, record + longHeader + cluster.size());
    }
    entry.composed = composed;
    // The new entry is not held yet, so growing the index leaves it out. A sweep that is due
    // while reclaiming is held comes when it is released, and builds the index again: until
    // then the index takes the entries in between past its capacity, up to nine tenths full,
    // rather than be built larger first (which built every entry twice a mark).
    if (!sweepDue() || size() + 1 > m_index.size() / 10 * 9) {
        reserveIndex(size() + 1);
    }
    indexEntry(index, hash);
    entry.length = uint16_t(cluster.size());
    return CharData::firstInternedCode + int32_t(index);
}

// ---- Reclaiming -----------------------------------------------------------------------------

void ClusterTable::sweep() {
    settleParked();
    // A cluster being written keeps its text, and follows no cluster that may be freed now; it
    // leaves no join to remember (the one it grew from may be freed too). The print path never
    // reclaims while it writes one: only a join() of writingCode does.
    if (m_writing.length != 0) {
        storeWriting();
        m_writing.candidate = 0;
        m_writing.lastCandidate = 0;
        m_writing.swept = true;
    }
    m_marks.assign((m_entries.size() + 63) / 64, 0);
    const size_t cellsRead = m_markCells ? m_markCells(*this) : 0;
    // Freed entries at the end are dropped, so that codes are handed out again from the first
    // after the screens were cleared.
    ++m_sweeps;
    const auto held = [&](size_t i) {
        return m_entries[i].length != 0 && ((m_marks[i / 64] >> (i % 64)) & 1) != 0;
    };
    size_t end = m_entries.size();
    while (end > 0 && !held(end - 1)) {
        --end;
    }
    m_entries.resize(end);
    m_free.clear();
    m_freeFront = 0;
    for (size_t i = end; i-- > 0;) {
        if (!held(i)) {
            m_entries[i] = Entry{};
            m_free.push_back(uint32_t(i));
            m_marks[i / 64] &= ~(uint64_t(1) << (i % 64));
        }
    }
    rebuildJoins();
    compactLongTexts();
    m_marks.clear();
    // The storage stays for the clusters to come while they would fill it again; after a burst
    // it is given back.
    if (m_entries.capacity() > 4 * std::max(m_entries.size(), minimumSweepSize)) {
        m_entries.shrink_to_fit();
        m_free.shrink_to_fit();
        m_marks.shrink_to_fit();
    }
    if (m_long.capacity() > 4 * std::max<size_t>(m_long.size(), 65536)) {
        m_long.shrink_to_fit();
    }
    // The next mark pays for itself: it comes after at least as many new clusters as survive
    // this one, and after a share of the cells it reads.
    m_sweepAt = std::max({minimumSweepSize, size() * 2, size() + cellsRead / 8});
    // Sized for every entry up to the next mark, so that it is not built again in between.
    rebuildIndex(m_sweepAt + 1);
}

void ClusterTable::compactLongTexts() {
    size_t to = 0;
    for (size_t from = 0; from < m_long.size();) {
        const uint32_t owner = m_long[from];
        const uint32_t length = m_long[from + 1];
        const size_t next = from + longHeader + length + m_long[from + 2];
        // An entry freed, or freed and taken again by another cluster, leaves its text behind.
        if (owner < m_entries.size() && m_entries[owner].length == length &&
            !inPlace(length, m_entries[owner].composed) &&
            m_entries[owner].text[0] == from + longHeader) {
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
