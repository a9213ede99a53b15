#pragma once

#include "CharData.h"
#include "ClusterIndex.h"
#include "GraphemeClusters.h"
#include "JoinMap.h"
#include "SpeltCluster.h"
#include "SpeltLetters.h"
#include "WrittenCluster.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldatron {

// The grapheme clusters a terminal's cells hold by code (CharData.h draws the whole code space):
// every character that is not one scalar up to U+FFFF gets a code from CharData::firstInternedCode
// up, the same for every cell that shows it while any cell does. Canonically equivalent clusters
// share a code.
//
// Text beyond ASCII joins one scalar at a time to the cell before the cursor, so the hot
// question is "the code of cluster `base` followed by `scalar`": it is answered from the joins
// decided so far (JoinMap: one cache line read, no text built), and only a join never seen
// before builds the text, segments it and looks it up (normalising it only where a code may
// spell it).
//
// A letter followed by one or two combining diacritics, the cluster text with accents and
// combining-mark noise are made of, is its own code (SpeltCluster, SpeltLetters): no entry,
// lookup or reclaiming is needed for it. Such a cluster reads back in NFC whatever form it came
// in, as the code it shares with every canonically equivalent one. Every other cluster is held
// by the index (ClusterIndex), as it was first seen.
//
// A cluster never seen before is not held at every scalar joined to it: the print path joins
// the scalars of the cell it writes with joinWriting(), which keeps such a cluster apart as the
// cluster being written (WrittenCluster; its cell holds writingCode meanwhile) and grows it in
// place, and interns it once, in finishWriting(), when the cell is done. A cluster of k marks so
// costs what its length costs, not one cluster held for each of its k prefixes.
//
// Codes no cell holds any more are reclaimed by a mark: once the table has grown enough since
// the last one, the owner is asked to mark every code its cells hold, and every other cluster is
// freed, its code reused for a later cluster. The table thus stays within a small multiple of
// what the cells can show, whatever stream of distinct clusters arrives. A code returned here is
// only kept while a cell holds it: store it before asking for another, or hold reclaiming while
// the cells stored are out of the mark's sight.
//
// Belongs to one terminal and its thread.
class ClusterTable {
public:
    // A cell's cluster holds at most this many scalars (more joiners are dropped).
    static constexpr size_t maxClusterScalars = WrittenCluster::maxScalars;
    // The scalars of a cluster code, its own copy: the text is kept while this is.
    class ClusterText {
    public:
        std::u32string_view text() const {
            return m_long.empty() ? std::u32string_view(m_own.data(), m_length) : m_long;
        }
        char32_t lastScalar() const { return m_length == 0 ? 0 : text().back(); }

    private:
        friend class ClusterTable;
        explicit ClusterText(std::u32string_view text);
        std::array<char32_t, maxClusterScalars> m_own;
        uint32_t m_length = 0;
        // A cluster longer than a cell keeps, which only intern() holds.
        std::u32string m_long;
    };
    // What a join asks of the cluster it goes on: its last scalar, and how many it has (capped
    // at 255).
    struct ClusterTail {
        char32_t lastScalar = 0;
        uint8_t scalarCount = 0;
    };
    // What the cell of the cluster being written holds until finishWriting(): just below the
    // held codes, where no scalar is, and no code a caller gives names it (it reads as a blank
    // while nothing is being written).
    static constexpr int32_t writingCode = CharData::firstInternedCode - 1;
    // Clusters held before a first reclaim: each reads every cell, so reclaims must stay rare.
    static constexpr size_t minimumSweepSize = 65536;
    // Joins below which a cluster that came again gets a join or a note to follow: a map
    // larger than the core's own cache (two megabytes) costs a miss at every lookup, as the
    // index does, and noting costs one more; past it such a cluster is looked up again.
    static constexpr size_t followJoinsBelow = size_t(1) << 16;
    // Clusters below which one that came again keeps its prefixes: few, so their joins are cheap.
    static constexpr size_t chainedClustersBelow = 16384;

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
    // grapheme cluster or the cluster would be too long. A code that names no cluster (nor a
    // scalar) joins as a blank.
    int32_t join(int32_t base, char32_t scalar) { return join(base, scalar, false); }
    // join() for the cell the print path is writing: a cluster never seen before comes back as
    // writingCode, the cluster being written, which the next joinWriting() of writingCode grows
    // in place. Its cell holds writingCode until finishWriting() gives the code to store. One
    // cluster is written at a time: while reclaiming is held, a join that begins another
    // finishes the one written first, whose code finishedCode() then gives for its cell (the
    // print path so learns that a cell is done from the join it makes anyway, without a test
    // of its own at every mark); otherwise the joins to any other code are join()'s.
    int32_t joinWriting(int32_t base, char32_t scalar) { return join(base, scalar, true); }
    int32_t finishedCode() const { return m_finished; }
    bool writing() const { return m_writing.active(); }
    // Interns the cluster being written and gives its code, for its cell. There must be one
    // (without, the code of a blank).
    int32_t finishWriting();
    // Output read in pieces may end inside a cluster that the next piece goes on with. Its cell
    // must hold a code meanwhile, yet the cluster must end as if it had come whole: what its
    // part so far is as a cluster of its own (composed, or spelt as a canonically equivalent
    // one seen before) is not what the whole makes of it. parkWriting() gives the cell the code
    // of the cluster written so far, and leaves nothing of it behind that reopenParked() cannot
    // take back: the cluster is written again from there, its cell holding writingCode. Any
    // other change of the table (settleParked() among them) makes the code final, as
    // finishWriting() would have.
    int32_t parkWriting();
    // The code parkWriting() gave, while the cluster is parked.
    std::optional<int32_t> parkedCode() const {
        return m_parked ? std::optional(m_parked->finished.code) : std::nullopt;
    }
    void reopenParked();
    void settleParked() {
        if (m_parked) [[unlikely]] {
            settleParkedNow();
        }
    }
    // The code of a lone scalar above U+FFFF.
    int32_t scalar(char32_t scalar) { return join(0, scalar); }

    // The scalars of a cluster code, or none (a code below firstInternedCode, never handed out
    // or freed, or in the spelt range and spelling nothing).
    std::optional<ClusterText> find(int32_t code) const {
        if (code >= SpeltCluster::firstCode) {
            const std::optional<SpeltCluster> spelt = SpeltCluster::of(code);
            if (!spelt) {
                return std::nullopt;
            }
            const std::array<char32_t, 3> scalars = spelt->scalars();
            return ClusterText({scalars.data(), spelt->length()});
        }
        ClusterIndex::Scratch scratch;
        const std::optional<std::u32string_view> text = heldText(code, scratch);
        return text ? std::optional(ClusterText(*text)) : std::nullopt;
    }
    // What a join asks of a cluster code (as find() finds it), without a copy of its text.
    std::optional<ClusterTail> tail(int32_t code) const {
        if (code >= SpeltCluster::firstCode) {
            const std::optional<SpeltCluster> spelt = SpeltCluster::of(code);
            if (!spelt) {
                return std::nullopt;
            }
            return ClusterTail{spelt->scalars()[spelt->length() - 1], uint8_t(spelt->length())};
        }
        ClusterIndex::Scratch scratch;
        const std::optional<std::u32string_view> text = heldText(code, scratch);
        if (!text) {
            return std::nullopt;
        }
        return ClusterTail{text->back(), uint8_t(std::min<size_t>(text->size(), 255))};
    }
    // What the table holds beside the cells, which bounds its memory: clusters, and joins kept.
    size_t size() const { return m_held.size(); }
    size_t joinCount() const { return m_joins.size(); }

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
    // While a cluster is still being written (a read ended inside it), the sweep waits for the
    // next intern, as it would have had the read gone on.
    void releaseReclaiming() {
        m_reclaimingHeld = false;
        if (sweepDue() && !writing()) {
            sweep();
        }
    }

private:
    // The scalars of a held code or of the cluster being written (kept until the next change,
    // or in `scratch`), or none.
    std::optional<std::u32string_view> heldText(int32_t code,
                                                ClusterIndex::Scratch& scratch) const {
        if (code == writingCode) {
            return m_writing.active() ? std::optional(m_writing.text(m_held, scratch))
                                      : std::nullopt;
        }
        return m_held.text(code, scratch);
    }

    int32_t join(int32_t base, char32_t scalar, bool write) {
        // A letter and its marks: a letter and a mark are read from the letter's row, a letter
        // with a mark and a second one worked out from the marks the letter keeps. Neither is
        // kept in the map when the code spells them (a stream of letters with random marks
        // would fill it).
        if (uint32_t(base) < SpeltCluster::lettersEnd) {
            if (const int32_t mark = SpeltCluster::markIndex(scalar); mark >= 0) {
                if (const int32_t code = m_joins.letterJoin(base, mark); code != 0) {
                    return code;
                }
            }
        } else if (base >= writingCode) {
            // The characters of the other scripts (Arabic, Indic, Thai) are below writingCode:
            // they go to the map after two tests.
            if (base == writingCode) {
                return growWriting(scalar, write);
            }
            if (base >= SpeltCluster::firstCode) {
                if (const int32_t mark = SpeltCluster::markIndex(scalar); mark >= 0) {
                    if (const int32_t code = m_spelt.keptSecondMark(base, mark); code >= 0) {
                        return code;
                    }
                }
                // A letter with two marks joined by a third: new nearly every time where text
                // has such clusters, so the map is asked through its filter first.
                if (const uint64_t key = JoinMap::key(base, scalar); !m_joins.mayHold(key)) {
                    return joinMiss(key, base, scalar, write);
                }
            }
        }
        // Only the home slot is looked at here: the rest of the bucket, compared inline, made
        // every caller's loop longer.
        const uint64_t key = JoinMap::key(base, scalar);
        const JoinMap::Slot& slot = m_joins.home(key);
        // The hints are for a build without a run profile, as the application's is.
        if (slot.key == key) [[likely]] {
            if (slot.code < WrittenCluster::followCode) [[likely]] {
                return slot.code;
            }
            return startFollowing(base, scalar, slot.code - WrittenCluster::followCode, write);
        }
        return joinMiss(key, base, scalar, write);
    }
    // join() of writingCode: the marks of a cluster never seen before, past its first. Out of
    // line, as the joins below it are: following a held cluster reads its entry, packed one of
    // two ways, and inline that made every join a call (a letter and a mark or two, nearly
    // every join natural text makes, paid a dozen instructions more for it). Apart from
    // joinToWriting(), whose registers saved and restored cost a long cluster as much again
    // at every mark.
    [[gnu::noinline]] int32_t growWriting(char32_t scalar, bool write);
    // join() of writingCode where the cluster being written does not simply grow.
    [[gnu::noinline]] int32_t joinToWriting(char32_t scalar, bool write);
    // join() where the slot says to follow `cluster`.
    [[gnu::noinline]] int32_t startFollowing(int32_t base, char32_t scalar, int32_t cluster,
                                             bool write);
    // A key not in its home slot, or never decided.
    [[gnu::noinline]] int32_t joinMiss(uint64_t key, int32_t base, char32_t scalar, bool write);
    // join() of a mark a code may spell where the letter's row could not tell.
    int32_t spellJoin(int32_t base, char32_t scalar, bool& normalized);
    // The join of a pair never decided: builds and segments the text, and interns it, or with
    // `write` makes it the cluster being written (when none is).
    int32_t decideJoin(int32_t base, char32_t scalar, bool write);
    // Whether `text` followed by `scalar` is one grapheme cluster.
    bool extendsCluster(std::u32string_view text, char32_t scalar);
    // Keeps a join decided, where the map may keep it.
    void rememberJoin(uint64_t key, int32_t code);
    // Whether the map takes another join that follows a written cluster (followJoinsBelow).
    bool roomToFollow() const { return m_joins.size() < followJoinsBelow; }

    // finishWriting() in two steps: the code, and then the joins it remembers (from what the
    // first step found, with the text written).
    struct Finished {
        int32_t code = 0;
        // Nothing to remember: the cluster followed, whole or where one that came again ended.
        bool followed = false;
        bool internedNew = false;
        bool swept = false;
        // Of the text.
        uint32_t length = 0;
        int32_t base = 0;
        uint32_t joins = 0;
        int32_t lastCandidate = 0;
        uint32_t lastAt = 0;
        uint64_t sweeps = 0;
    };
    Finished finishCluster();
    void rememberFinished(const Finished& finished, std::u32string_view text);
    // Whether the written text is the held cluster `code` as it was first seen, which makes it
    // one to follow.
    bool spellsAsHeld(int32_t code, std::u32string_view text) const {
        ClusterIndex::Scratch scratch;
        return m_held.text(code, scratch) == std::optional(text);
    }
    // Before a join that begins a cluster to write: finishes the one written, where it may.
    // False when it may not, which leaves the join to intern its cluster.
    bool finishForNext() {
        if (!m_writing.active()) {
            return true;
        }
        if (!m_reclaimingHeld) {
            return false;
        }
        m_finished = finishWriting();
        return true;
    }
    // The cluster parked, and what takes back its intern.
    struct Parked {
        WrittenCluster writing;
        Finished finished;
        // Where the text was finished (the cluster written follows none then).
        std::array<char32_t, maxClusterScalars> text;
        ClusterIndex::Mark held;
    };
    [[gnu::noinline]] void settleParkedNow();

    // `low`: the code is taken from the lowest free ones, else from the highest.
    int32_t intern(std::u32string_view cluster, bool low);
    // During a sweep, once the clusters no cell holds are freed: the code is held.
    bool keptBySweep(int32_t code) const;
    // The table has grown enough since the last mark for the next one (which intern() makes
    // unless reclaiming is held, and releaseReclaiming() then).
    bool sweepDue() const { return m_held.size() >= m_sweepAt && m_markCells; }

    // The joins first: the hot join reads them, and what it asks of the spelt letters.
    JoinMap m_joins;
    SpeltLetters m_spelt;
    WrittenCluster m_writing;
    ClusterIndex m_held;
    std::function<size_t(ClusterTable&)> m_markCells;
    std::vector<uint64_t> m_marks;
    // Clusters held at which the next intern sweeps first.
    size_t m_sweepAt = minimumSweepSize;
    // Sweeps so far: a join decided across one may name a code freed by it.
    uint64_t m_sweeps = 0;
    bool m_reclaimingHeld = false;
    // Set when intern() adds a cluster.
    bool m_internedNew = false;
    // The code of the cluster last finished by a join that began another.
    int32_t m_finished = -1;
    std::optional<Parked> m_parked;
    std::unique_ptr<GraphemeClusters> m_segmenter;
    // Where intern() composes a cluster, kept for the next one.
    std::u32string m_normalized;
};

} // namespace veldatron
