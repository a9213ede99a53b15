#include "ClusterTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

namespace veldatron {

ClusterTable::ClusterText::ClusterText(std::u32string_view text) : m_length(uint32_t(text.size())) {
    if (text.size() <= m_own.size()) {
        std::copy(text.begin(), text.end(), m_own.begin());
    } else {
        m_long = text;
    }
}

ClusterTable::ClusterTable(std::function<size_t(ClusterTable&)> markCells)
    : m_markCells(std::move(markCells)) {}

ClusterTable::~ClusterTable() = default;

// ---- Joins ----------------------------------------------------------------------------------

int32_t ClusterTable::joinMiss(uint64_t key, int32_t base, char32_t scalar, bool write) {
    // Elsewhere in its bucket, or in a later one when that was full; or never decided.
    if (const std::optional<int32_t> code = m_joins.find(key)) {
        return *code < WrittenCluster::followCode
                   ? *code
                   : startFollowing(base, scalar, *code - WrittenCluster::followCode, write);
    }
    // A letter and its marks: a code kept as they are is worked out and never kept in the map,
    // which holds what codes cannot spell and so stays small and near; a letter's join that
    // took a normalisation (composed with its mark, or a letter that decomposes) is remembered.
    // A letter and a mark joined by a mark that composes is normalised again each time: random
    // marks send such pairs by the ten thousand, few of them twice.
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

int32_t ClusterTable::spellJoin(int32_t base, char32_t scalar, bool& normalized) {
    char32_t learnt = 0;
    const int32_t code = m_spelt.spell(base, scalar, normalized, learnt);
    if (learnt != 0) {
        m_joins.keepMarks(learnt, m_spelt.kept(learnt));
    }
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

bool ClusterTable::extendsCluster(std::u32string_view text, char32_t scalar) {
    // A stream of distinct clusters decides a join for nearly every mark it sends; the common
    // cases, a mark or a joiner after a letter or a mark, and a pictograph after a joiner, need
    // no segmentation: nothing breaks before a mark but after a control.
    if (WrittenCluster::alwaysExtends(scalar) && certainlyNoControl(text.back())) {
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
    // for them); it is not written until begun. While another is written, it is built aside, and
    // that one finished once this one is known to be a cluster.
    write = write && base != 0;
    std::array<char32_t, maxClusterScalars> own;
    char32_t* const text = write && !m_writing.active() ? m_writing.buffer() : own.data();
    ClusterIndex::Scratch scratch;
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
        } else if (const std::optional<std::u32string_view> held = heldText(base, scratch)) {
            length = held->size();
            if (length >= maxClusterScalars) {
                return -1;
            }
            std::copy(held->begin(), held->end(), text);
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
            std::copy_n(own.begin(), length, m_writing.buffer());
        }
    }
    if (write) {
        // Nothing remembers a join of writingCode, whose cluster changes: a blank stands for it.
        m_writing.begin(base == writingCode ? ' ' : base, uint32_t(length));
        return writingCode;
    }
    // A letter and a mark is the cluster more marks join, again and again while text with
    // marks comes: such clusters take the lowest free codes, and the clusters built on them
    // the highest, so that their entries sit together, a few cache lines for thousands of them,
    // rather than one line each among those of a long scrollback.
    return intern({text, length}, base < CharData::firstInternedCode);
}

int32_t ClusterTable::growWriting(char32_t scalar, bool write) {
    if (write && m_writing.grow(scalar, m_held)) {
        return writingCode;
    }
    return joinToWriting(scalar, write);
}

int32_t ClusterTable::joinToWriting(char32_t scalar, bool write) {
    if (!m_writing.active()) {
        // writingCode in a cell while nothing is written: a blank, as any code naming nothing.
        return decideJoin(writingCode, scalar, write);
    }
    const uint32_t length = m_writing.length();
    if (length >= maxClusterScalars) {
        return -1;
    }
    if (write && m_writing.candidate() != 0) {
        // The cluster followed gives out here (grow() followed it as far as it went on): one
        // that came after the same text may go on.
        const int32_t gaveOut = m_writing.candidate();
        m_writing.giveOut(m_held);
        if (const std::optional<int32_t> found =
                m_joins.find(WrittenCluster::branchKey(gaveOut, length, scalar))) {
            if (m_writing.follow(*found, m_held) && m_writing.followOn(scalar, m_held)) {
                return writingCode;
            }
        }
    }
    m_writing.store(m_held);
    const std::u32string_view text = m_writing.storedText(length);
    if (!extendsCluster(text, scalar)) {
        return -1;
    }
    if (!write) {
        // A longer cluster than the one written, which stays as it is.
        m_writing.buffer()[length] = scalar;
        return intern(m_writing.storedText(length + 1), false);
    }
    m_writing.append(scalar);
    return writingCode;
}

int32_t ClusterTable::startFollowing(int32_t base, char32_t scalar, int32_t cluster, bool write) {
    settleParked();
    // The text of the base and the scalar begin the cluster followed.
    size_t length = 1;
    if (SpeltCluster::spells(base)) {
        length = SpeltCluster::ofSpelling(base).length();
    } else if (ClusterIndex::Scratch scratch;
               const std::optional<std::u32string_view> held = heldText(base, scratch)) {
        length = held->size();
    }
    ++length;
    if (!write || m_held.lengthOf(cluster) <= length || !finishForNext()) {
        return decideJoin(base, scalar, false);
    }
    // Its text is the cluster followed's, stored once the writing leaves it.
    m_writing.beginFollowing(base, uint32_t(length), cluster);
    return writingCode;
}

void ClusterTable::rememberJoin(uint64_t key, int32_t code) {
    settleParked();
    // Pairs that join nothing are remembered too, and program output can send any number of
    // them: past a multiple of what the table may hold, the decisions start over.
    if (m_joins.size() >= 8 * std::max(m_sweepAt, size()) && !m_joins.find(key)) {
        m_joins.clear();
    }
    m_joins.put(key, code);
}

// ---- Finishing the cluster written ----------------------------------------------------------

int32_t ClusterTable::finishWriting() {
    assert(m_writing.active() && "finishWriting() with no cluster written");
    if (!m_writing.active()) {
        return ' ';
    }
    const Finished finished = finishCluster();
    if (!finished.followed) {
        rememberFinished(finished, m_writing.storedText(finished.length));
    }
    return finished.code;
}

ClusterTable::Finished ClusterTable::finishCluster() {
    Finished finished;
    if (const int32_t candidate = m_writing.candidate(); candidate != 0) {
        const uint32_t length = m_writing.length();
        if (m_held.lengthOf(candidate) == length) {
            m_writing.end();
            finished.code = candidate; // the cluster followed, whole
            finished.followed = true;
            return finished;
        }
        // It ends before the cluster followed: perhaps where one that came again ended.
        m_writing.giveOut(m_held);
        if (const std::optional<int32_t> found = m_joins.find(
                WrittenCluster::branchKey(candidate, length, WrittenCluster::endOfCluster));
            found && m_writing.follow(*found, m_held) && m_held.lengthOf(*found) == length) {
            m_writing.end();
            finished.code = *found;
            finished.followed = true;
            return finished;
        }
    }
    finished.base = m_writing.base();
    finished.joins = m_writing.joins();
    finished.swept = m_writing.swept();
    finished.lastCandidate = m_writing.lastCandidate();
    finished.lastAt = m_writing.lastAt();
    finished.sweeps = m_sweeps;
    finished.length = m_writing.length();
    m_writing.end();
    m_internedNew = false;
    const bool firstMark = finished.joins == 1 && finished.base < CharData::firstInternedCode;
    finished.code = intern(m_writing.storedText(finished.length), firstMark);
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
            rememberJoin(JoinMap::key(base, text.back()), code);
        }
    } else if (!finished.internedNew && spellsAsHeld(code, text)) {
        if (size() + joins < std::min(chainedClustersBelow, m_sweepAt)) {
            // Few clusters are held, as text of a few scripts holds: a longer one that came
            // again is joined the next time a scalar at a time like any other, through its
            // prefixes, which are held for it. No sweep comes while the prefixes are interned,
            // which leaves the code to store held.
            int32_t prefix = base;
            for (size_t at = text.size() - joins; at + 1 < text.size(); ++at) {
                const int32_t next = join(prefix, text[at], false);
                if (next < 0) {
                    return;
                }
                // A join that said to follow is replaced; a spelt one needs no entry.
                if (next < SpeltCluster::firstCode) {
                    rememberJoin(JoinMap::key(prefix, text[at]), next);
                }
                prefix = next;
            }
            rememberJoin(JoinMap::key(prefix, text.back()), code);
        } else if (!roomToFollow()) {
            return;
        } else if (finished.lastCandidate != 0) {
            // A longer cluster that came again is followed the next time from where this one
            // gave out: the cluster last followed and the place, or else where it began.
            const uint32_t at = finished.lastAt;
            rememberJoin(WrittenCluster::branchKey(finished.lastCandidate, at,
                                                   at < text.size() ? text[at]
                                                                    : WrittenCluster::endOfCluster),
                         code);
        } else {
            rememberJoin(JoinMap::key(base, text[text.size() - joins]),
                         WrittenCluster::followCode + code);
        }
    }
}

// ---- Parking the cluster written ------------------------------------------------------------

int32_t ClusterTable::parkWriting() {
    assert(m_writing.active() && !m_parked);
    Parked parked;
    parked.writing = m_writing;
    parked.held = m_held.mark();
    // A sweep cannot be taken back: it waits for the next intern, as if the read had gone on.
    const bool held = m_reclaimingHeld;
    m_reclaimingHeld = true;
    parked.finished = finishCluster();
    m_reclaimingHeld = held;
    const std::u32string_view text = m_writing.storedText(parked.finished.length);
    std::copy(text.begin(), text.end(), parked.text.begin());
    m_parked = parked;
    return parked.finished.code;
}

void ClusterTable::reopenParked() {
    assert(m_parked && !m_writing.active());
    if (m_parked->finished.internedNew) {
        m_held.takeBack(m_parked->finished.code, m_parked->held);
    }
    m_writing = m_parked->writing;
    m_parked.reset();
}

void ClusterTable::settleParkedNow() {
    const Parked parked = *m_parked;
    m_parked.reset();
    if (!parked.finished.followed) {
        rememberFinished(parked.finished, {parked.text.data(), parked.finished.length});
    }
}

// ---- Interning ------------------------------------------------------------------------------

int32_t ClusterTable::intern(std::u32string_view cluster) {
    return intern(cluster, true);
}

int32_t ClusterTable::intern(std::u32string_view cluster, bool low) {
    settleParked();
    if (cluster.size() > ClusterIndex::maxScalars) {
        return 0xFFFD;
    }
    // A cluster is looked up by a key worked out without normalising it, and compared as it
    // came: its NFC form is worked out only where a code may spell it, while its slot in the
    // index is fetched (a new cluster of a long scrollback finds the index far from the
    // caches). A spelt cluster is a letter and at most two marks: nothing is spelt whose NFC
    // form is longer, nor a text that neither composes nor begins with a letter.
    const GraphemeClusters::CanonicalKey key = GraphemeClusters::canonicalKey(cluster);
    m_held.prefetch(key.hash);
    if (key.shortestNfc <= 3 &&
        (key.shortestNfc < cluster.size() || SpeltCluster::spellsLetter(cluster[0]))) {
        if (const std::optional<SpeltCluster> spelt =
                SpeltCluster::ofNfc(GraphemeClusters::nfc(cluster, m_normalized))) {
            return spelt->code();
        }
    }
    if (const int32_t found = m_held.find(cluster, key.hash); found >= 0) {
        return found;
    }
    if (sweepDue() && !m_reclaimingHeld) {
        sweep();
    }
    const int32_t code = m_held.add(cluster, key.hash, low, sweepDue());
    m_internedNew = code != 0xFFFD;
    return code;
}

// ---- Reclaiming -----------------------------------------------------------------------------

bool ClusterTable::keptBySweep(int32_t code) const {
    return code < CharData::firstInternedCode || code >= SpeltCluster::firstCode ||
           m_held.holds(code);
}

void ClusterTable::sweep() {
    settleParked();
    // A cluster being written keeps its text, and follows no cluster that may be freed now; it
    // leaves no join to remember (the one it grew from may be freed too). The print path never
    // reclaims while it writes one: only a join() of writingCode does.
    if (m_writing.active()) {
        m_writing.sweptPast(m_held);
    }
    m_marks.assign((m_held.codes() + 63) / 64, 0);
    const size_t cellsRead = m_markCells ? m_markCells(*this) : 0;
    ++m_sweeps;
    const size_t heldBefore = size();
    // A scrollback still filling frees nothing: then every cluster held is marked, and neither
    // the clusters nor the joins are read. (A count that agrees while a cell holds a code freed
    // before, and another is not marked, keeps that one until the next mark.)
    size_t marked = 0;
    for (const uint64_t word : m_marks) {
        marked += size_t(std::popcount(word));
    }
    if (marked < heldBefore) {
        m_held.keepOnly([&](size_t i) { return ((m_marks[i / 64] >> (i % 64)) & 1) != 0; },
                        minimumSweepSize);
        // The joins whose base and code are both still held.
        m_joins.retain([&](uint64_t key, int32_t code) {
            return keptBySweep(WrittenCluster::keyBase(key)) &&
                   keptBySweep(code < WrittenCluster::followCode
                                   ? code
                                   : code - WrittenCluster::followCode);
        });
    }
    m_marks.clear();
    if (m_marks.capacity() > 4 * std::max(m_held.codes(), minimumSweepSize) / 64) {
        m_marks.shrink_to_fit();
    }
    // The next mark pays for itself: it comes after at least as many new clusters as survive
    // this one, and after a share of the cells it reads.
    m_sweepAt = std::max({minimumSweepSize, size() * 2, size() + cellsRead / 8});
    // Sized for every cluster up to the next mark, so that it is not built again in between.
    // A mark that freed nothing (a scrollback still filling) leaves the index as it is, to grow
    // as clusters come: built for all the next mark allows, it was built again at every mark.
    if (size() < heldBefore) {
        m_held.rebuildIndex(m_sweepAt + 1);
    }
}

} // namespace veldatron
