#pragma once

#include "CharData.h"
#include "GraphemeClusters.h"
#include "HugePages.h"
#include "SpeltCluster.h"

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

// The grapheme clusters a terminal's cells hold by code (CharData.h draws the whole code space):
// every character that is not one scalar up to U+FFFF gets a code from CharData::firstInternedCode
// up, the same for every cell that shows it while any cell does. Canonically equivalent clusters
// share a code.
//
// Text beyond ASCII joins one scalar at a time to the cell before the cursor, so the hot
// question is "the code of cluster `base` followed by `scalar`": it is answered from a map of
// every join decided so far (one cache line read, no text built), and only a join never seen
// before builds the text, segments and normalises it.
//
// A letter followed by one or two combining diacritics, the cluster text with accents and
// combining-mark noise are made of, is its own code (SpeltCluster): no entry, lookup or
// reclaiming is needed for it. Such a cluster reads back in NFC whatever form it came in, as the
// code it shares with every canonically equivalent one.
//
// A cluster never seen before is not held at every scalar joined to it: the print path joins
// the scalars of the cell it writes with joinWriting(), which keeps such a cluster apart as the
// cluster being written (its cell holds writingCode meanwhile) and grows it in place, and
// interns it once, in finishWriting(), when the cell is done. A cluster of k marks so costs what
// its length costs, not one cluster held (segmented and normalised) for each of its k prefixes.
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
    // The scalars of a cluster code: those of a cluster held or being written, or those the code
    // spells.
    class ClusterText {
    public:
        std::u32string_view text() const {
            return {m_held != nullptr ? m_held : m_own.data(), m_length};
        }
        char32_t lastScalar() const { return m_length == 0 ? 0 : text().back(); }
        // Capped at 255.
        uint8_t scalarCount() const { return uint8_t(std::min<uint32_t>(m_length, 255)); }

    private:
        friend class ClusterTable;
        // The table's storage, or null for m_own.
        const char32_t* m_held = nullptr;
        uint32_t m_length = 0;
        std::array<char32_t, 3> m_own{};
    };
    // What the cell of the cluster being written holds until finishWriting(): just below the
    // held codes, where no scalar is, and no code a caller gives names it (it reads as a blank
    // while nothing is being written).
    static constexpr int32_t writingCode = CharData::firstInternedCode - 1;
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
    // A written cluster that came again is remembered by the join that began it (to follow it
    // the next time) while the map holds fewer joins than this, which a map of 16 MiB holds.
    // Past it, a long scrollback of clusters that came again kept a join for each, 128 MiB at
    // 100,000 lines of distinct ideographs with marks, in a map read from memory at every
    // cluster like the cluster index that finds the cluster without it: the second pass over
    // them ran a quarter faster without.
    static constexpr size_t followJoinsBelow = size_t(1) << 19;
    // While the table holds fewer clusters than this, a long cluster that comes again is held
    // with its prefixes, each a join from the one before (finishWriting()): text of a few
    // scripts comes back to a few thousand clusters. A stream of distinct ones is followed
    // instead, which holds no prefix.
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
    // Interns the cluster being written (there is one) and gives its code, for its cell.
    int32_t finishWriting();
    bool writing() const { return m_writing.length != 0; }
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
    // or freed, or in the spelt range and spelling nothing). A held cluster's text, and the one
    // being written, are kept until the next intern or join.
    std::optional<ClusterText> find(int32_t code) const {
        if (code >= SpeltCluster::firstCode) {
            return speltText(code);
        }
        const int64_t index = int64_t(code) - CharData::firstInternedCode;
        if (index < 0 || index >= int64_t(m_entries.size())) {
            return code == writingCode ? writingText() : std::nullopt;
        }
        const Entry& entry = m_entries[size_t(index)];
        if (entry.length == 0) {
            return std::nullopt;
        }
        ClusterText text;
        text.m_held = textOf(entry);
        text.m_length = entry.length;
        return text;
    }
    // Clusters held now.
    size_t size() const { return m_entries.size() - (m_free.size() - m_freeFront); }
    // Joins remembered now (the map behind the cache).
    size_t joinCount() const { return m_joinCount; }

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
    // ---- Spelt codes ----
    // join() of a mark a code may spell (by SpeltCluster::markIndex): the spelt code where what
    // was learnt of the letter tells that it keeps the marks as they are (or in the order their
    // classes put them in), else -1 (not learnt yet, composed, decomposed, or no letter).
    int32_t keptSpeltJoin(int32_t base, int32_t mark) const {
        if (uint32_t(base) < SpeltCluster::lettersEnd) {
            return m_letters[base].keeps(mark) ? SpeltCluster(char32_t(base), mark).code() : -1;
        }
        return keptSecondMark(base, mark);
    }
    // keptSpeltJoin() of a code that is no letter.
    int32_t keptSecondMark(int32_t base, int32_t mark) const {
        const std::optional<SpeltCluster> spelt = SpeltCluster::ofOneMark(base);
        if (!spelt) {
            return -1;
        }
        const SpeltLetter& letter = m_letters[spelt->letter()];
        const int32_t first = spelt->firstMark();
        if (!letter.keeps(first)) {
            return -1; // also a code that spells nothing
        }
        const uint8_t firstClass = m_markClasses[size_t(first)];
        const uint8_t markClass = m_markClasses[size_t(mark)];
        // A mark of the first one's class is blocked by it from the letter.
        if (markClass == firstClass) {
            return spelt->withSecondMark(mark).code();
        }
        if (!letter.keeps(mark)) {
            return -1;
        }
        // In canonical order: by class.
        return (markClass > firstClass ? spelt->withSecondMark(mark)
                                       : spelt->withMarkBefore(mark))
            .code();
    }
    // join() of a mark a code may spell where keptSpeltJoin() could not tell: learns the letter,
    // and normalises what it has not learnt; -1 when no code spells the cluster. `normalized`:
    // the answer took a normalisation. Not asked after a letter and two marks, which no code
    // spells with a third (joinMiss() tells that first).
    int32_t spellJoin(int32_t base, char32_t scalar, bool& normalized);
    // The text of a spelt code, or none.
    static std::optional<ClusterText> speltText(int32_t code) {
        const std::optional<SpeltCluster> spelt = SpeltCluster::of(code);
        if (!spelt) {
            return std::nullopt;
        }
        ClusterText text;
        text.m_own = spelt->scalars();
        text.m_length = uint32_t(spelt->length());
        return text;
    }
    // Per letter below SpeltCluster::lettersEnd, the marks (by index) it keeps as they are,
    // learnt when first joined: one bit per mark. A letter that decomposes keeps a mark no lower
    // in class than the marks it holds, so two kept marks go in the order of their classes after
    // those, as with any other letter. A letter not learnt, and one that is no spelt letter,
    // keeps none; so does every letter for an index past the marks.
    //
    // Beside them, a row of what the letter and each mark join to: the spelt code of a mark it
    // keeps, and what the join map holds for one it does not (0: nothing there, or a cluster to
    // follow). A letter and its first mark is then one read whatever they make: text with
    // accents composes nearly every letter with its first mark (Vietnamese, Greek), and the
    // letters of random marks keep some and compose with others, so that asking the marks kept
    // first and the map after cost a test that text mixing the two mispredicted, or the map's
    // read. The map's own changes keep the rows (noteLetterJoin()).
    static constexpr std::array<int32_t, SpeltCluster::markCount> noLetterJoins{};
    struct SpeltLetter {
        std::array<uint64_t, 2> words{};
        // noLetterJoins, or the letter's row in m_letterJoins.
        const int32_t* joins = noLetterJoins.data();
        bool keeps(int32_t mark) const { return (words[size_t(mark >> 6)] >> (mark & 63)) & 1; }
        void set(int32_t mark) { words[size_t(mark >> 6)] |= uint64_t(1) << (mark & 63); }
        // A letter that keeps no mark at all is learnt again at each join not remembered.
        bool learnt() const { return (words[0] | words[1]) != 0; }
    };
    // keeps() is asked of every first mark a code may hold, up to noMark.
    static_assert(SpeltCluster::noMark < 128);
    using SpeltLetters = std::array<SpeltLetter, SpeltCluster::lettersEnd>;
    // Read through m_letters, which before the first mark is learnt is a table of letters that
    // keep nothing: the hot join asks it with no test of its own.
    static const SpeltLetters noLettersLearnt;
    std::unique_ptr<SpeltLetters> m_learntLetters;
    const SpeltLetter* m_letters = noLettersLearnt.data();
    using LetterJoins = std::array<int32_t, SpeltCluster::markCount>;
    std::vector<std::unique_ptr<LetterJoins>> m_letterJoins;
    // The row of a letter, made for it where it has none.
    int32_t* letterJoins(SpeltLetter& letter);
    // The letters learnt, made writable, with the classes of the marks.
    SpeltLetters& learntLetters();
    // Keeps the row of a letter up to date with a join the map now holds for `key`.
    void noteLetterJoin(uint64_t key, int32_t code);
    // Per mark: its class, 0 where it decomposes.
    std::array<uint8_t, SpeltCluster::markCount> m_markClasses{};

    // ---- The cluster being written ----
    struct Writing {
        // The first `stored` scalars; the rest are the candidate's.
        std::array<char32_t, maxClusterScalars> text;
        uint32_t stored = 0;
        // Scalars; 0: none is being written.
        uint32_t length = 0;
        // The scalars joined to `base`: the last ones of the text.
        uint32_t joins = 0;
        int32_t base = 0;
        // A held cluster whose text begins with the text written so far, found from where the
        // writing began: a cluster written before that came again is found a scalar at a time,
        // without a segmentation, a normalisation or a lookup. 0: none.
        int32_t candidate = 0;
        // Where the clusters followed gave out (0: none was found): the last one, and the place
        // of the first scalar it did not have; the next time, the join remembered there finds
        // the cluster written.
        int32_t lastCandidate = 0;
        uint32_t lastAt = 0;
        // A sweep came while it was written: the codes above may be freed.
        bool swept = false;
    };
    std::optional<ClusterText> writingText() const {
        if (m_writing.length == 0) {
            return std::nullopt;
        }
        ClusterText text;
        text.m_held = m_writing.stored == m_writing.length
                          ? m_writing.text.data()
                          : textOf(m_entries[size_t(m_writing.candidate -
                                                    CharData::firstInternedCode)]);
        text.m_length = m_writing.length;
        return text;
    }
    // Stores the scalars of the cluster being written that are the candidate's so far.
    void storeWriting() {
        if (m_writing.stored < m_writing.length) {
            const char32_t* from =
                textOf(m_entries[size_t(m_writing.candidate - CharData::firstInternedCode)]);
            std::copy(from + m_writing.stored, from + m_writing.length,
                      m_writing.text.begin() + m_writing.stored);
            m_writing.stored = m_writing.length;
        }
    }
    // extendWriting() where the cluster being written does not simply grow.
    [[gnu::noinline]] int32_t joinToWriting(char32_t scalar, bool write);
    // The cluster being written follows the held cluster `code` when its text begins with the
    // text written; false (following none) otherwise.
    bool followCandidate(int32_t code);
    // Whether the cluster followed, `code`, has `scalar` next.
    bool candidateGoesOn(int32_t code, char32_t scalar) const;
    // A written cluster that came again is found from the join that began its writing, whose
    // slot holds followCode above its code: the join starts a cluster being written that follows
    // it. Where a cluster followed gives out, a key of its own finds the next one to follow:
    // that cluster, the place, and the scalar there (endOfCluster where the text ends).
    static constexpr int32_t followCode = 1 << 30;
    static constexpr uint64_t branchFlag = uint64_t(1) << 63;
    static constexpr char32_t endOfCluster = 0x1FFFFF;
    static uint64_t branchKey(int32_t cluster, uint32_t at, char32_t scalar) {
        return branchFlag | uint64_t(uint32_t(cluster)) << 27 | uint64_t(at) << 21 | scalar;
    }
    // The code a key of the map joins to, or follows.
    static int32_t keyBase(uint64_t key) {
        return (key & branchFlag) != 0 ? int32_t(key >> 27 & CharData::maxCode)
                                       : int32_t(key >> 21);
    }
    // join() where the slot says to follow `cluster`.
    [[gnu::noinline]] int32_t startFollowing(int32_t base, char32_t scalar, int32_t cluster,
                                             bool write);
    // Whether the written text is the held cluster `code` as it was first seen, which makes it
    // one to follow.
    bool spellsAsHeld(int32_t code, std::u32string_view text) const;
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
    // The cluster parked, and what undoes its intern: the entry and the text it took, where from.
    struct Parked {
        Writing writing;
        Finished finished;
        // The text as finished.
        std::array<char32_t, maxClusterScalars> text;
        size_t entries = 0;
        size_t free = 0;
        size_t freeFront = 0;
        size_t longTexts = 0;
    };
    std::optional<Parked> m_parked;
    [[gnu::noinline]] void settleParkedNow();

    // ---- Joins ----
    // Marks that join whatever precedes them but a control: combining marks of the blocks made
    // of nothing else, all of which extend a grapheme cluster.
    static bool alwaysExtends(char32_t scalar) {
        return (scalar >= 0x0300 && scalar <= 0x036F) || (scalar >= 0x0483 && scalar <= 0x0489) ||
               (scalar >= 0x20D0 && scalar <= 0x20F0) || (scalar >= 0xFE20 && scalar <= 0xFE2F);
    }
    // join() of writingCode: grows the cluster being written where it only takes the scalar on,
    // and leaves the rest to joinToWriting().
    int32_t extendWriting(char32_t scalar, bool write) {
        // The cluster followed goes on with this scalar: a prefix of one cluster followed by
        // its next scalar is one cluster.
        if (write && m_writing.candidate != 0) {
            const Entry& entry =
                m_entries[size_t(m_writing.candidate - CharData::firstInternedCode)];
            if (entry.length > m_writing.length && textOf(entry)[m_writing.length] == scalar) {
                ++m_writing.length;
                ++m_writing.joins;
                return writingCode;
            }
        } else if (write && alwaysExtends(scalar) &&
                   m_writing.length - 1 < maxClusterScalars - 1) {
            // A cluster never seen grows by a mark that joins whatever precedes it but a
            // control, which no cluster of two scalars or more ends with.
            m_writing.text[m_writing.length] = scalar;
            ++m_writing.length;
            ++m_writing.stored;
            ++m_writing.joins;
            return writingCode;
        }
        return joinToWriting(scalar, write);
    }
    int32_t join(int32_t base, char32_t scalar, bool write) {
        // A letter and its marks: a letter and a mark are read from the letter's row, a letter
        // with a mark and a second one worked out from the marks the letter keeps. Neither is
        // kept in the map when the code spells them (a stream of letters with random marks
        // would fill it).
        if (uint32_t(base) < SpeltCluster::lettersEnd) {
            if (const int32_t mark = SpeltCluster::markIndex(scalar); mark >= 0) {
                if (const int32_t code = m_letters[base].joins[mark]; code != 0) {
                    return code;
                }
            }
        } else if (base >= writingCode) {
            // The characters of the other scripts (Arabic, Indic, Thai) are below writingCode:
            // they go to the map after two tests.
            if (base == writingCode) {
                return extendWriting(scalar, write);
            }
            if (base >= SpeltCluster::firstCode) {
                if (const int32_t mark = SpeltCluster::markIndex(scalar); mark >= 0) {
                    if (const int32_t code = keptSecondMark(base, mark); code >= 0) {
                        return code;
                    }
                }
            }
        }
        // Only the home slot is looked at here: the rest of the bucket, compared inline, made
        // every caller's loop longer, and text with few distinct clusters about 2% slower,
        // for keys that are rarely anywhere else.
        const uint64_t key = joinKey(base, scalar);
        const JoinSlot& slot = m_joins[homeOf(key)];
        // The hints are for a build without a run profile, as the application's is: it laid the
        // hit out behind the rarer paths, and Arabic or Devanagari with their marks printed a few
        // percent slower.
        if (slot.key == key) [[likely]] {
            if (slot.code < followCode) [[likely]] {
                return slot.code;
            }
            return startFollowing(base, scalar, slot.code - followCode, write);
        }
        return joinMiss(key, base, scalar, write);
    }

    // A held cluster: a text of up to three scalars that is its own NFC form (a letter and two
    // marks, most emoji sequences) in place; any other in m_long, followed by its NFC form where
    // that differs, which every lookup that finds its hash compares.
    struct Entry {
        // For one kept in m_long: text[0] where, text[1] its NFC form's hash.
        std::array<char32_t, 3> text{};
        uint16_t length = 0;            // 0: free
        // The text is its own NFC form, as nearly every cluster's is.
        bool composed = false;
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr size_t inPlaceScalars = 3;
    // The longest cluster held (a caller may intern any character).
    static constexpr size_t maxHeldScalars = 0xFFFF;
    // Before each text in m_long: its entry, its length and the length of its NFC form (0: the
    // text is composed).
    static constexpr size_t longHeader = 3;
    static bool inPlace(size_t length, bool composed) {
        return length <= inPlaceScalars && composed;
    }
    const char32_t* textOf(const Entry& entry) const {
        return inPlace(entry.length, entry.composed) ? entry.text.data() : &m_long[entry.text[0]];
    }
    std::u32string_view nfcOf(const Entry& entry) const {
        if (entry.composed) {
            return {textOf(entry), entry.length};
        }
        const size_t at = entry.text[0];
        return {&m_long[at + entry.length], m_long[at - 1]};
    }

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
    // fifth slower. A small map is kept at most an eighth full: a script's few hundred joins
    // are asked most unevenly, and a frequent one that lost its home to another sent one join
    // in twenty-five of Vietnamese or unicode-mix the long way.
    static constexpr size_t bucketSlots = 4;
    static constexpr size_t minimumJoinBuckets = 1024;
    static constexpr size_t smallMapSlotsPerJoin = 8;
    // The slots a map of `size` slots keeps for each join at least: it grows past that.
    static size_t slotsPerJoin(size_t size) {
        return size < sparseJoinSlots ? smallMapSlotsPerJoin : 2;
    }
    // The fewest slots that hold `joins` joins without growing.
    static size_t joinSlotsFor(size_t joins) {
        size_t size = minimumJoinBuckets * bucketSlots;
        while (joins * slotsPerJoin(size) > size) {
            size *= 2;
        }
        return size;
    }
    // From this many slots (512 KiB) on, the map is kept at most half full: a larger one is
    // read from beyond the core's own cache, where a read costs far more than the slot missed
    // at home, and the smaller it is the likelier it stays in the caches. A stream of distinct
    // clusters reads its tens of thousands of recurring pairs (a letter and its first mark)
    // while the entries of a long scrollback pass through the caches.
    static constexpr size_t sparseJoinSlots = size_t(1) << 15;
    // Whether the map takes another join that follows a written cluster (followJoinsBelow).
    bool roomToFollow() const { return m_joinCount < followJoinsBelow; }
    // Storage for the map, starting a bucket, so that no bucket straddles two cache lines.
    using JoinSlots =
        std::vector<JoinSlot, hugepages::TableAllocator<JoinSlot, bucketSlots * sizeof(JoinSlot)>>;
    // The tables a long scrollback of distinct clusters makes large, read at random.
    template <typename T> using Table = hugepages::Table<T>;

    static uint64_t joinKey(int32_t base, char32_t scalar) {
        return uint64_t(uint32_t(base)) << 21 | scalar;
    }
    // The scalar of a key, or of a key that follows a cluster the scalar there.
    static char32_t keyScalar(uint64_t key) { return char32_t(key & endOfCluster); }
    // The home slot: its bucket times four plus its place in the bucket. Cluster codes are
    // handed out one after another, and a product by the golden ratio spreads consecutive
    // numbers best in the low bits: with the code above the scalar, as a key holds it, a tenth
    // of the joins of Arabic with harakat found their home slot taken.
    size_t homeOf(uint64_t key) const {
        return size_t((std::rotr(key, 21) * 0x9E3779B97F4A7C15ull) >> m_homeShift);
    }
    // The slot of a join key, or null.
    JoinSlot* findSlot(uint64_t key);
    // The code remembered for a join key, or none.
    std::optional<int32_t> findJoin(uint64_t key);
    // A key not in its home slot, or never decided.
    [[gnu::noinline]] int32_t joinMiss(uint64_t key, int32_t base, char32_t scalar, bool write);
    // The join of a pair never decided: builds and segments the text, and interns it, or with
    // `write` makes it the cluster being written (when none is).
    int32_t decideJoin(int32_t base, char32_t scalar, bool write);
    void rememberJoin(uint64_t key, int32_t code);
    // Stores a join in the map, which has room for it.
    void placeJoin(const JoinSlot& join);
    // Empties the map, with `slots` slots (a power of two, at least the minimum).
    void resetJoins(size_t slots);
    void clearJoins() { resetJoins(minimumJoinBuckets * bucketSlots); }
    // Whether `text` followed by `scalar` is one grapheme cluster.
    bool extendsCluster(std::u32string_view text, char32_t scalar);

    // ---- Interning ----
    // `low`: the code is taken from the lowest free ones, else from the highest.
    int32_t intern(std::u32string_view cluster, bool low);
    // The entry index of a normalised text, or -1.
    int32_t findNormalized(std::u32string_view key, uint32_t hash) const;
    // Makes room for `count` live entries in the index (rebuilding it when it grows).
    void reserveIndex(size_t count);
    // Indexes every live entry again, in an index sized for `count` of them.
    void rebuildIndex(size_t count);
    void indexEntry(uint32_t index, uint32_t hash);
    // The hash of an entry's NFC form, which the index is keyed by.
    uint32_t entryHash(const Entry& entry) const;
    // During a sweep, once the entries no cell holds are freed: the code is held (its mark is
    // read, not its entry, which is far from the caches).
    bool keptBySweep(int32_t code) const;
    // During a sweep: keeps the joins whose base and code are both still held.
    void rebuildJoins();
    // During a sweep, once the entries no cell holds are freed: moves the texts of m_long still
    // held together at its start.
    void compactLongTexts();

    std::function<size_t(ClusterTable&)> m_markCells;
    Table<Entry> m_entries;
    // The texts of the entries not kept in place, each after longHeader words (which tell
    // compactLongTexts() what to keep).
    Table<char32_t> m_long;
    // Indices of freed entries, whose codes are handed out again.
    std::vector<uint32_t> m_free;
    // Free codes taken from the front (the highest); the lowest are taken from the back.
    size_t m_freeFront = 0;
    // Normalised text -> entry: open addressing over two tables of slots. A slot's mark (16 bits
    // of the text's hash, never 0; 0: empty) is all a probe reads until one agrees: a long
    // scrollback of distinct clusters asks nearly every time for a cluster that is not there,
    // and the marks alone (a third of the index) stay in the caches where a wider slot did
    // not. The entry index of an agreeing slot is read then, and its entry, which is far away.
    // The index is sized for the entries it is to hold, not to a power of two: at hundreds of
    // thousands of clusters, the slots rounded up were a third of what a held cluster cost.
    Table<uint16_t> m_indexMarks;
    Table<uint32_t> m_index;
    static uint16_t indexMark(uint32_t hash) {
        const auto mark = uint16_t((hash * 0x9E3779B1u) >> 16);
        return mark == 0 ? 1 : mark;
    }
    // The slot a hash probes from: its high bits scaled to the index.
    size_t indexHome(uint32_t hash) const {
        return size_t((uint64_t(hash) * m_index.size()) >> 32);
    }
    // Entries the index holds before it is built again, larger.
    size_t m_indexCapacity = 0;
    // An index of up to this many slots is kept at most half full, a larger one four fifths:
    // past the caches, one more line of slots read costs less than a table twice as far.
    static constexpr size_t denseIndexSlots = size_t(1) << 18;
    // (base, scalar) -> code or -1: a power of two of buckets, one after another.
    JoinSlots m_joins;
    int m_homeShift = 64;
    size_t m_joinCount = 0;
    std::vector<uint64_t> m_marks;
    // size() at which the next intern sweeps first.
    size_t m_sweepAt = minimumSweepSize;
    // Sweeps so far: a join decided across one may name a code freed by it.
    uint64_t m_sweeps = 0;
    bool m_reclaimingHeld = false;
    // Set when intern() adds an entry.
    bool m_internedNew = false;
    Writing m_writing;
    // The code of the cluster last finished by a join that began another.
    int32_t m_finished = -1;
    // The table has grown enough since the last mark for the next one (which intern() makes
    // unless reclaiming is held, and releaseReclaiming() then).
    bool sweepDue() const { return size() >= m_sweepAt && m_markCells; }
    // Before a join that begins a cluster to write: finishes the one written, where it may.
    // False when it may not, which leaves the join to intern its cluster.
    bool finishForNext() {
        if (m_writing.length == 0) {
            return true;
        }
        if (!m_reclaimingHeld) {
            return false;
        }
        m_finished = finishWriting();
        return true;
    }
    std::unique_ptr<GraphemeClusters> m_segmenter;
    // Where intern() composes a cluster, kept for the next one.
    std::u32string m_normalized;
};

} // namespace veldatron
