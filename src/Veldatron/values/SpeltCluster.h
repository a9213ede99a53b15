#pragma once

#include "CharData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veldatron {

// A cell code that spells its grapheme cluster: a letter followed by one or two combining
// diacritics, the cluster text with accents and combining-mark noise is made of. No table holds
// such a cluster; the code is its NFC form, shared by every canonically equivalent spelling.
//
//   bit  25      1: the code is at least firstCode (CharData keeps 26 bits of code)
//   bits 14-24   the letter, a scalar below lettersEnd
//   bits  7-13   the first mark, by markIndex
//   bits  0-6    the second mark, by markIndex, or noMark
//
// Most codes in the range spell nothing (a letter that is a control, a mark index past the
// marks): of() tells which do, and a code that spells nothing is read as no cluster at all.
class SpeltCluster {
public:
    static constexpr int32_t firstCode = 1 << 25;
    static_assert(CharData::maxCode == 2 * firstCode - 1, "spelt codes fill the top of the range");
    // The letters a code may spell lie below this.
    static constexpr char32_t lettersEnd = 0x0483;
    // The marks a code may spell, by index: the combining diacritics (U+0300...U+036F) and
    // those of Cyrillic (U+0483...U+0489).
    static constexpr int32_t markCount = 0x70 + 7;
    // The second mark of a code that spells one mark.
    static constexpr int32_t noMark = 127;

    // The index of a mark a code may spell, or -1.
    static constexpr int32_t markIndex(char32_t scalar) {
        // Asked of what follows a letter, most often a combining diacritic: one test finds it.
        if (const char32_t offset = scalar - 0x0300; offset < 0x70) { // wraps below the marks
            return int32_t(offset);
        }
        const char32_t cyrillic = scalar - 0x0483;
        return cyrillic < 7 ? int32_t(cyrillic) + 0x70 : -1;
    }
    // The mark of an index below markCount.
    static constexpr char32_t mark(int32_t index) {
        return index < 0x70 ? char32_t(0x0300 + index) : char32_t(0x0483 + index - 0x70);
    }
    // Whether a code may spell the letter: below lettersEnd and no control (which keeps the
    // marks after it apart) nor the soft hyphen. Which marks a letter keeps as they are,
    // normalisation decides.
    static constexpr bool spellsLetter(char32_t scalar) {
        return (scalar >= 0x20 && scalar < 0x7F) ||
               (scalar >= 0xA0 && scalar < 0x0300 && scalar != 0xAD) ||
               (scalar >= 0x0370 && scalar < lettersEnd);
    }

    // Whether a code spells a cluster: false for a code below firstCode or above
    // CharData::maxCode, and for one in the range that spells nothing.
    static constexpr bool spells(int32_t code) {
        if (code < firstCode || code > CharData::maxCode) {
            return false;
        }
        const SpeltCluster spelt(code);
        return spellsLetter(spelt.letter()) && spelt.firstMark() < markCount &&
               (spelt.secondMark() < markCount || spelt.secondMark() == noMark);
    }
    // The cluster a code spells, or none.
    static constexpr std::optional<SpeltCluster> of(int32_t code) {
        return spells(code) ? std::optional(SpeltCluster(code)) : std::nullopt;
    }
    // The code of an NFC text that is a letter and one or two marks a code spells; none for any
    // other text.
    static constexpr std::optional<SpeltCluster> ofNfc(std::u32string_view nfc) {
        if (nfc.size() < 2 || nfc.size() > 3 || !spellsLetter(nfc[0])) {
            return std::nullopt;
        }
        const int32_t first = markIndex(nfc[1]);
        const int32_t second = nfc.size() == 3 ? markIndex(nfc[2]) : noMark;
        if (first < 0 || second < 0) {
            return std::nullopt;
        }
        return SpeltCluster(nfc[0], first, second);
    }

    constexpr int32_t code() const { return m_code; }
    constexpr char32_t letter() const { return char32_t(m_code >> 14 & 0x7FF); }
    constexpr int32_t firstMark() const { return m_code >> 7 & noMark; }
    constexpr int32_t secondMark() const { return m_code & noMark; }
    constexpr bool hasSecondMark() const { return secondMark() != noMark; }
    // The scalars: two or three.
    constexpr size_t length() const { return hasSecondMark() ? 3 : 2; }
    constexpr std::array<char32_t, 3> scalars() const {
        return {letter(), mark(firstMark()), hasSecondMark() ? mark(secondMark()) : 0};
    }

private:
    // The factories below check nothing: the cluster table and its parts make a code only of
    // what they checked. Every other maker goes through of() or ofNfc(), which check alike.
    friend class ClusterTable;
    friend class JoinMap;
    friend class SpeltLetters;
    explicit constexpr SpeltCluster(int32_t code) : m_code(code) {}
    // A letter spellsLetter() takes and one or two marks below markCount (`second` noMark for
    // none).
    constexpr SpeltCluster(char32_t letter, int32_t first, int32_t second = noMark)
        : m_code(firstCode | int32_t(letter) << 14 | first << 7 | second) {}

    // The cluster of a code that spells() one.
    static constexpr SpeltCluster ofSpelling(int32_t code) { return SpeltCluster(code); }
    // The cluster of a code a second mark may join: in the range, a letter below lettersEnd
    // and no second mark. Whether the letter and the first mark are ones a code spells is left
    // to the caller, whose table of the marks each letter keeps tells that too (a letter that
    // is no spelt letter keeps none, and no letter keeps an index past the marks); this is the
    // one test a printed second mark makes of its base.
    static constexpr std::optional<SpeltCluster> ofOneMark(int32_t code) {
        // Wraps below firstCode, and is lettersEnd or more above CharData::maxCode.
        const uint32_t letter = (uint32_t(code) >> 14) - uint32_t(firstCode >> 14);
        if (letter >= lettersEnd || (code & noMark) != noMark) {
            return std::nullopt;
        }
        return SpeltCluster(code);
    }
    // The same letter and first mark with a second mark (this spells one mark).
    constexpr SpeltCluster withSecondMark(int32_t mark) const {
        return SpeltCluster((m_code & ~noMark) | mark);
    }
    // The letter and the marks in the order given (this spells one mark).
    constexpr SpeltCluster withMarkBefore(int32_t mark) const {
        return SpeltCluster(letter(), mark, firstMark());
    }

    int32_t m_code;
};

} // namespace veldatron
