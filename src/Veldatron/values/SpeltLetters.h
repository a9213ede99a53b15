#pragma once

#include "SpeltCluster.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace veldatron {

// What a spelt code (SpeltCluster) makes of a letter and its marks without a normalisation:
// which marks each letter keeps as they are, learnt from normalisation the first time the letter
// takes a mark, and the canonical classes of the marks, which put two kept marks in order.
//
// A letter that decomposes keeps a mark no lower in class than the marks it holds, so two kept
// marks go in the order of their classes after those, as with any other letter. A letter not
// learnt, and one that is no spelt letter, keeps none; so does every letter for an index past
// the marks.
//
// Belongs to one cluster table.
class SpeltLetters {
public:
    // The marks a letter keeps: one bit per mark index.
    struct Marks {
        std::array<uint64_t, 2> words{};
        bool has(int32_t mark) const { return (words[size_t(mark >> 6)] >> (mark & 63)) & 1; }
        void add(int32_t mark) { words[size_t(mark >> 6)] |= uint64_t(1) << (mark & 63); }
        // A letter that keeps no mark at all is learnt again at each join not remembered.
        bool any() const { return (words[0] | words[1]) != 0; }
    };
    // has() is asked of every first mark a code may hold, up to noMark.
    static_assert(SpeltCluster::noMark < 128);

    SpeltLetters() = default;
    SpeltLetters(const SpeltLetters&) = delete;
    SpeltLetters& operator=(const SpeltLetters&) = delete;

    const Marks& kept(char32_t letter) const { return m_letters[letter]; }
    // Learns which marks a spelt letter keeps (once it keeps one, it is not asked again).
    const Marks& learn(char32_t letter);

    // The join of a letter below lettersEnd, or of a code, and a mark (by index): the spelt code
    // where what was learnt of the letter tells that it keeps the marks as they are (or in the
    // order their classes put them in), else -1 (not learnt yet, composed, decomposed, or no
    // letter).
    int32_t keptJoin(int32_t base, int32_t mark) const {
        if (uint32_t(base) < SpeltCluster::lettersEnd) {
            return m_letters[base].has(mark) ? SpeltCluster(char32_t(base), mark).code() : -1;
        }
        return keptSecondMark(base, mark);
    }
    // keptJoin() of a code that is no letter.
    int32_t keptSecondMark(int32_t base, int32_t mark) const {
        const std::optional<SpeltCluster> spelt = SpeltCluster::ofOneMark(base);
        if (!spelt) {
            return -1;
        }
        const Marks& letter = m_letters[spelt->letter()];
        const int32_t first = spelt->firstMark();
        if (!letter.has(first)) {
            return -1; // also a code that spells nothing
        }
        const uint8_t firstClass = m_markClasses[size_t(first)];
        const uint8_t markClass = m_markClasses[size_t(mark)];
        // A mark of the first one's class is blocked by it from the letter.
        if (markClass == firstClass) {
            return spelt->withSecondMark(mark).code();
        }
        if (!letter.has(mark)) {
            return -1;
        }
        // In canonical order: by class.
        return (markClass > firstClass ? spelt->withSecondMark(mark) : spelt->withMarkBefore(mark))
            .code();
    }
    // The join of a letter or a one-mark spelt code and a mark a code may spell: keptJoin(),
    // learning the letter first, and else the normalised cluster where a code spells that;
    // -1 when none does. `normalized`: the answer took a normalisation. `newlyLearnt`: set to
    // the letter when this join learnt it, whose kept marks then have codes to give its row.
    int32_t spell(int32_t base, char32_t scalar, bool& normalized, char32_t& newlyLearnt);

private:
    using Letters = std::array<Marks, SpeltCluster::lettersEnd>;
    // Read through m_letters, which before the first letter is learnt is a table of letters that
    // keep nothing: a join asks it with no test of its own.
    static const Letters nothingLearnt;
    std::unique_ptr<Letters> m_learnt;
    const Marks* m_letters = nothingLearnt.data();
    // Per mark: its class, 0 where it decomposes.
    std::array<uint8_t, SpeltCluster::markCount> m_markClasses{};
    // Where a join is normalised, kept for the next one.
    std::u32string m_normalized;
};

} // namespace veldatron
