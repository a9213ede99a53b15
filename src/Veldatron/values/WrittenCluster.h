#pragma once

#include "ClusterIndex.h"
#include "JoinMap.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veldatron {

// The cluster the print path is writing into a cell, scalar by scalar, until nothing more joins
// it: its scalars, the code it grew from and how many it joined to that, and a held cluster it
// follows. A cluster written before that comes again is followed a scalar at a time, without a
// segmentation, a normalisation or a lookup: the joins that find it again are notes in the join
// map, under keys of its own (the follow keys below).
//
// A value: a cluster table holds the one being written, and a copy of one parked.
class WrittenCluster {
public:
    // A cell's cluster holds at most this many scalars: a base followed by an endless stream of
    // combining marks must not grow one cell (and the table) without bound.
    static constexpr size_t maxScalars = 32;

    // A written cluster that came again is found from the join that began its writing, whose
    // slot holds followCode above its code: the join starts a cluster being written that follows
    // it. Where a cluster followed gives out, a key of its own finds the next one to follow:
    // that cluster, the place, and the scalar there (endOfCluster where the text ends).
    static constexpr int32_t followCode = JoinMap::noteCode;
    static constexpr char32_t endOfCluster = 0x1FFFFF;
    static uint64_t branchKey(int32_t cluster, uint32_t at, char32_t scalar) {
        return JoinMap::keyKindBit | uint64_t(uint32_t(cluster)) << 27 | uint64_t(at) << 21 |
               scalar;
    }
    // The code a key of the map joins to, or follows.
    static int32_t keyBase(uint64_t key) {
        return (key & JoinMap::keyKindBit) != 0 ? int32_t(key >> 27 & CharData::maxCode)
                                                : JoinMap::keyBase(key);
    }
    // Marks that join whatever precedes them but a control: combining marks of the blocks made
    // of nothing else, all of which extend a grapheme cluster.
    static bool alwaysExtends(char32_t scalar) {
        return (scalar >= 0x0300 && scalar <= 0x036F) || (scalar >= 0x0483 && scalar <= 0x0489) ||
               (scalar >= 0x20D0 && scalar <= 0x20F0) || (scalar >= 0xFE20 && scalar <= 0xFE2F);
    }

    bool active() const { return m_length != 0; }
    uint32_t length() const { return m_length; }
    int32_t base() const { return m_base; }
    // The scalars joined to base(): the last ones of the text.
    uint32_t joins() const { return m_joins; }
    int32_t candidate() const { return m_candidate; }
    int32_t lastCandidate() const { return m_lastCandidate; }
    uint32_t lastAt() const { return m_lastAt; }
    bool swept() const { return m_swept; }
    // The text so far (as ClusterIndex::text() gives it).
    std::u32string_view text(const ClusterIndex& held, ClusterIndex::Scratch& scratch) const {
        if (m_stored == m_length) {
            return {m_text.data(), m_length};
        }
        return held.text(m_candidate, scratch)->substr(0, m_length);
    }
    // The text, once stored(): read where it is (a copy of scalars just stored would wait for
    // them), also after the cluster ends, until another is begun.
    std::u32string_view storedText(uint32_t length) const { return {m_text.data(), length}; }
    // Where a cluster to be written is built before begin(), which then writes no copy.
    char32_t* buffer() { return m_text.data(); }

    // Begins the cluster of the `length` scalars in buffer(), grown from `base` by its last one.
    void begin(int32_t base, uint32_t length) {
        m_length = length;
        m_stored = length;
        m_joins = 1;
        m_base = base;
        m_candidate = 0;
        m_lastCandidate = 0;
        m_swept = false;
    }
    // Begins a cluster of the first `length` scalars of the held `cluster`, grown from `base`
    // by its last one, which follows that cluster on.
    void beginFollowing(int32_t base, uint32_t length, int32_t cluster) {
        m_stored = 0;
        m_length = length;
        m_joins = 1;
        m_base = base;
        m_candidate = cluster;
        m_lastCandidate = 0;
        m_swept = false;
    }
    // Grows the cluster by `scalar` where it only takes it on: the cluster followed goes on with
    // it, or a cluster followed by none grows by a mark that joins anything but a control (which
    // no cluster of two scalars or more ends with). False where the scalar needs deciding.
    bool grow(char32_t scalar, const ClusterIndex& held) {
        if (m_candidate != 0) {
            if (candidateGoesOn(scalar, held)) {
                ++m_length;
                ++m_joins;
                return true;
            }
        } else if (alwaysExtends(scalar) && m_length - 1 < maxScalars - 1) {
            append(scalar);
            return true;
        }
        return false;
    }
    // Grows the cluster, stored and following none, by a scalar decided to join it.
    void append(char32_t scalar) {
        m_text[m_length] = scalar;
        ++m_length;
        ++m_stored;
        ++m_joins;
    }
    // Stores the scalars that are the candidate's so far.
    void store(const ClusterIndex& held) {
        for (; m_stored < m_length; ++m_stored) {
            m_text[m_stored] = held.scalarAt(m_candidate, m_stored);
        }
    }
    // Where the cluster followed gives out: stored, it follows none, and the next one to follow
    // is looked for from there.
    void giveOut(const ClusterIndex& held) {
        store(held);
        m_lastCandidate = m_candidate;
        m_lastAt = m_length;
        m_candidate = 0;
    }
    // Follows the held cluster `code` when its text begins with the text written; false
    // (following none) otherwise.
    bool follow(int32_t code, const ClusterIndex& held) {
        m_candidate = 0;
        ClusterIndex::Scratch scratch;
        const std::optional<std::u32string_view> text = held.text(code, scratch);
        if (!text || text->size() < m_length ||
            !std::equal(m_text.begin(), m_text.begin() + m_length, text->begin())) {
            return false;
        }
        m_candidate = code;
        return true;
    }
    // Whether the cluster followed has `scalar` next, which then joins.
    bool followOn(char32_t scalar, const ClusterIndex& held) {
        if (candidateGoesOn(scalar, held)) {
            ++m_length;
            ++m_joins;
            return true;
        }
        m_candidate = 0;
        return false;
    }
    // Ends the cluster (its text stays in buffer() until another is begun).
    void end() {
        m_length = 0;
        m_candidate = 0;
    }
    // A reclaim came while it is written: it keeps its text, and follows no cluster that may
    // have been freed; the code it grew from may have been freed too.
    void sweptPast(const ClusterIndex& held) {
        store(held);
        m_candidate = 0;
        m_lastCandidate = 0;
        m_swept = true;
    }

private:
    bool candidateGoesOn(char32_t scalar, const ClusterIndex& held) const {
        return held.lengthOf(m_candidate) > m_length &&
               held.scalarAt(m_candidate, m_length) == scalar;
    }

    // The first m_stored scalars; the rest are the candidate's.
    std::array<char32_t, maxScalars> m_text;
    uint32_t m_stored = 0;
    // Scalars; 0: none is being written.
    uint32_t m_length = 0;
    uint32_t m_joins = 0;
    int32_t m_base = 0;
    // A held cluster whose text begins with the text written so far, found from where the
    // writing began. 0: none.
    int32_t m_candidate = 0;
    // Where the clusters followed gave out (0: none was found): the last one, and the place of
    // the first scalar it did not have; the next time, the join remembered there finds the
    // cluster written.
    int32_t m_lastCandidate = 0;
    uint32_t m_lastAt = 0;
    // A reclaim came while it was written: the codes above may have been freed.
    bool m_swept = false;
};

} // namespace veldatron
