/*
 * Learns, letter by letter, which marks a spelt code keeps without normalising, and joins a letter
 * or a one-mark code with a mark. spell() learns the first scalar when needed, tries keptJoin(),
 * and otherwise normalises the cluster to NFC and looks for a code that spells the result.
 */
#include "SpeltLetters.h"

#include "GraphemeClusters.h"

#include <cassert>

namespace veldatron {

// Shared all-empty table that m_letters points at until learn() allocates the real one.
const SpeltLetters::Letters SpeltLetters::nothingLearnt{};

const SpeltLetters::Marks& SpeltLetters::learn(char32_t letter) {
    if (!m_learnt) {
        m_learnt = std::make_unique<Letters>();
        m_letters = m_learnt->data();
        // The mark classes are cached once, together with the table, so keptSecondMark() can order
        // two marks.
        for (int32_t i = 0; i < SpeltCluster::markCount; ++i) {
            m_markClasses[size_t(i)] = GraphemeClusters::markClass(SpeltCluster::mark(i));
        }
    }
    Marks& marks = (*m_learnt)[letter];
    if (!marks.any()) {
        for (int32_t i = 0; i < SpeltCluster::markCount; ++i) {
            if (GraphemeClusters::keepsMark(letter, SpeltCluster::mark(i))) {
                marks.add(i);
            }
        }
    }
    return marks;
}

int32_t SpeltLetters::spell(int32_t base, char32_t scalar, bool& normalized,
                            char32_t& newlyLearnt) {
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
        // Neither a one-mark code nor a spelt letter, so there is nothing to join.
        return -1;
    }
    if (!kept(text[0]).any()) {
        learn(text[0]);
        // Reported even when learning found no kept mark.
        newlyLearnt = text[0];
    }
    if (const int32_t code = keptJoin(base, mark); code >= 0) {
        return code;
    }
    // Composed, or after a letter that decomposes: its NFC form may still be spelt.
    normalized = true;
    text[length++] = scalar;
    const std::optional<SpeltCluster> spelt =
        SpeltCluster::ofNfc(GraphemeClusters::nfc({text.data(), length}, m_normalized));
    return spelt ? spelt->code() : -1;
}

} // namespace veldatron
