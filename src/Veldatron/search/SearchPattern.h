#pragma once

#include "SearchLineCache.h"

#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <array>
#include <optional>
#include <string_view>

namespace veldatron {

// A search term as it is matched against the line texts of a SearchLineCache, which are in NFC
// (a cell's letter and marks composed wherever Unicode composes them).
//
// Plain text is put in NFC whole, so that it is found whichever way either was written. A
// regular expression keeps its meaning: only runs of literal characters (quoted text among them)
// are put in NFC, and the last character of a run that a quantifier follows stays apart ("e"
// U+0301 "?" is a letter and an optional mark, never an optional "é"); escapes, classes ("[e"
// U+0301 "]" lists two characters) and the operators stay as written. A group's opening, "(?:",
// "(?<=", "(?i-m:" and the like, is an operator whole: what follows it begins the group.
//
// A combining mark that the expression holds apart from a letter (under a quantifier, opening a
// group of any kind or an alternative, quoted, as an escape, or in a class) is matched where the
// text was printed with it, composed or not: in NFC text no "e" stands before the acute that "e"
// U+0301 "+" looks for. Such an expression reads each character that holds one of its marks
// decomposed (NFD), and every other as it is; its literal text is read the same way, and the
// character a literal ends in, which a mark after it may have decomposed, in either form. What the
// text holds is then matched as it was printed up to canonical equivalence, the way the
// expression's own marks are. Only expressions with such marks read lines otherwise, at one pass
// over the line.
class SearchPattern {
public:
    SearchPattern(const icu::UnicodeString& term, bool regex);

    // The pattern to compile (literal text when the term is plain).
    const icu::UnicodeString& pattern() const { return m_pattern; }
    // Whether the line is read otherwise than it is: then `read` gets it as the pattern reads
    // it, one character for each of the line's, with the same row offsets (its storage is
    // reused from call to call).
    bool readsOtherwise(const SearchLineCache::Entry& line, SearchLineCache::Entry& read) const;

private:
    // Whether NFC text holds one of the marks the expression holds apart, decomposed.
    bool holdsMark(const char16_t* units, int32_t length) const;
    // How a character of NFC text reads where that is otherwise than it is (kept until the next
    // call, or in `storage`), or none.
    std::optional<std::u16string_view> readCharacter(const char16_t* units, int32_t length,
                                                     icu::UnicodeString& storage) const;
    // The NFC text with each canonical segment that holds such a mark in NFD, appended.
    void appendRead(const icu::UnicodeString& text, icu::UnicodeString& out) const;
    // Literal text to the pattern, as it is or (escaped) each character by its code.
    void appendText(const icu::UnicodeString& literal, bool escaped);
    void appendLiteral(const icu::UnicodeString& text, bool quantified, bool escaped);

    const icu::Normalizer2* m_nfc = nullptr;
    const icu::Normalizer2* m_nfd = nullptr;
    icu::UnicodeString m_pattern;
    // The marks the expression holds apart from a letter.
    icu::UnicodeSet m_marks;
    // Scalars of the first plane read so far, each in the slot of its value modulo the slots:
    // its decomposition, or none (length 0) where it reads as it is. A slot that never held one
    // holds U+0000, which is never looked up (only scalars from U+00C0 are).
    struct ReadScalar {
        UChar32 scalar = 0;
        uint8_t length = 0;
        std::array<char16_t, 8> units{};
    };
    mutable std::array<ReadScalar, 64> m_readScalars{};
};

} // namespace veldatron
