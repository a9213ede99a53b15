#include "SearchPattern.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace veldatron {

namespace {

icu::UnicodeString normalized(const icu::Normalizer2& form, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = form.normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

// What may stand after a letter inside its canonical segment: marks of a combining class, and
// the characters that compose with what stands before them (Hangul vowels and finals, a few
// Indic vowel signs).
const icu::UnicodeSet& combiningCharacters() {
    static const icu::UnicodeSet* const set = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* combining =
            new icu::UnicodeSet(icu::UnicodeString(u"[[:^ccc=0:][:NFC_QC=Maybe:]]"), status);
        combining->freeze();
        return combining;
    }();
    return *set;
}

// Where a class that opens at `at` ("[") ends, past its "]": classes nest ("[[a-z]&&[^x]]"),
// and a backslash takes the character after it.
int32_t classEnd(const icu::UnicodeString& pattern, int32_t at) {
    int depth = 0;
    for (int32_t i = at; i < pattern.length(); ++i) {
        const char16_t c = pattern[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']' && --depth == 0) {
            return i + 1;
        }
    }
    return pattern.length();
}

// The number of hexadecimal digits at `at`, at most `most`.
int32_t hexDigitsAt(const icu::UnicodeString& text, int32_t at, int32_t most) {
    int32_t count = 0;
    while (count < most && at + count < text.length() && u_isxdigit(text[at + count]) &&
           text[at + count] < 0x80) {
        ++count;
    }
    return count;
}

// The character `count` hexadecimal digits at `at` name, or none.
std::optional<UChar32> hexCharacter(const icu::UnicodeString& text, int32_t at, int32_t count) {
    if (count < 1 || count > 8 || hexDigitsAt(text, at, count) != count) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        value = value * 16 + uint32_t(u_digit(text[at + i], 16));
    }
    return value <= 0x10FFFF ? std::optional(UChar32(value)) : std::nullopt;
}

bool isAsciiLetterOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Where the opening of a group at `at` ("(") ends: past "(" or past what says the kind of group,
// "(?:", "(?=", "(?!", "(?>", "(?<=", "(?<!", "(?<name>" and flags "(?i-x:"; a change of flags,
// "(?i)", and a comment, "(?#...)", end past their ")". What follows starts the group's content
// (or, after the last two, the expression goes on), as after an alternative's "|".
int32_t groupOpenerEnd(const icu::UnicodeString& term, int32_t at) {
    const int32_t length = term.length();
    int32_t i = at + 1;
    if (i + 1 >= length || term[i] != u'?') {
        return i;
    }
    ++i;
    switch (term[i]) {
    case u'#': {
        const int32_t close = term.indexOf(u')', i);
        return close < 0 ? length : close + 1;
    }
    case u':':
    case u'=':
    case u'!':
    case u'>':
        return i + 1;
    case u'<':
        ++i;
        if (i < length && (term[i] == u'=' || term[i] == u'!')) {
            return i + 1;
        }
        while (i < length && isAsciiLetterOrDigit(term[i])) {
            ++i;
        }
        return i < length && term[i] == u'>' ? i + 1 : i;
    default:
        while (i < length && (isAsciiLetterOrDigit(term[i]) || term[i] == u'-')) {
            ++i;
        }
        return i < length && (term[i] == u':' || term[i] == u')') ? i + 1 : i;
    }
}

// An escape of a regular expression (a backslash and what it takes).
struct Escape {
    int32_t end = 0;
    // The one character it names: \x{hhhh}, \xhh, \uhhhh, \Uhhhhhhhh, \N{NAME}.
    std::optional<UChar32> character;
    // It stands for the characters of a property: \p{...}, \pL.
    bool property = false;
    // Quoted text, \Q...\E: where its characters begin and end.
    std::optional<std::pair<int32_t, int32_t>> quoted;
};

Escape readEscape(const icu::UnicodeString& term, int32_t at) {
    const int32_t length = term.length();
    Escape escape;
    if (at + 1 >= length) {
        escape.end = length;
        return escape;
    }
    const UChar32 kind = term.char32At(at + 1);
    const int32_t next = at + 1 + U16_LENGTH(kind);
    escape.end = next;
    // Where "{...}" right after the escape's letter ends, past its "}".
    const auto braced = [&]() -> std::optional<int32_t> {
        if (next >= length || term[next] != u'{') {
            return std::nullopt;
        }
        const int32_t close = term.indexOf(u'}', next);
        return close < 0 ? length : close + 1;
    };
    // The text between the braces of braced(), or none where no "}" closes them.
    const auto inBraces = [&](int32_t end) -> std::optional<icu::UnicodeString> {
        if (term[end - 1] != u'}') {
            return std::nullopt;
        }
        return icu::UnicodeString(term, next + 1, end - 1 - (next + 1));
    };
    switch (kind) {
    case u'Q': {
        const int32_t quoteEnd = term.indexOf(icu::UnicodeString(u"\\E"), next);
        escape.end = quoteEnd < 0 ? length : quoteEnd + 2;
        escape.quoted = std::pair(next, quoteEnd < 0 ? length : quoteEnd);
        break;
    }
    case u'x':
        if (const std::optional<int32_t> end = braced()) {
            escape.end = *end;
            if (const std::optional<icu::UnicodeString> digits = inBraces(*end)) {
                escape.character = hexCharacter(*digits, 0, digits->length());
            }
        } else {
            const int32_t digits = hexDigitsAt(term, next, 2);
            escape.end = next + digits;
            escape.character = hexCharacter(term, next, digits);
        }
        break;
    case u'u':
    case u'U': {
        const int32_t digits = kind == u'u' ? 4 : 8;
        if (hexDigitsAt(term, next, digits) == digits) {
            escape.end = next + digits;
            escape.character = hexCharacter(term, next, digits);
        }
        break;
    }
    case u'N':
        if (const std::optional<int32_t> end = braced()) {
            escape.end = *end;
            std::string name;
            if (const std::optional<icu::UnicodeString> inside = inBraces(*end)) {
                inside->toUTF8String(name);
                UErrorCode status = U_ZERO_ERROR;
                const UChar32 named = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
                if (U_SUCCESS(status)) {
                    escape.character = named;
                }
            }
        }
        break;
    case u'p':
    case u'P':
        if (const std::optional<int32_t> end = braced()) {
            escape.end = *end;
        } else if (next < length) {
            escape.end = next + U16_LENGTH(term.char32At(next));
        }
        escape.property = kind == u'p';
        break;
    default:
        break;
    }
    return escape;
}

// A piece of a regular expression as search reads it.
struct Piece {
    enum class Kind {
        // Characters matched as they are.
        Literal,
        // An escape that names one character.
        Character,
        // Everything else, kept as written.
        Syntax,
    };
    Kind kind = Kind::Syntax;
    // As written (a Literal: its characters).
    icu::UnicodeString text;
    UChar32 character = 0;
    // A quantifier follows (a Literal is then one character).
    bool quantified = false;
    // A Literal that was quoted, written back escaped.
    bool quoted = false;
    // A class or property that lists characters (not the complement of others).
    bool lists = false;
};

bool isComment(const Piece& piece) {
    return piece.kind == Piece::Kind::Syntax && piece.text.startsWith(icu::UnicodeString(u"(?#"));
}

std::vector<Piece> readPieces(const icu::UnicodeString& term) {
    std::vector<Piece> pieces;
    const int32_t length = term.length();
    int32_t run = -1; // where the current run of literal characters began
    const auto endRun = [&](int32_t end) {
        if (run >= 0 && end > run) {
            pieces.push_back({Piece::Kind::Literal, icu::UnicodeString(term, run, end - run)});
        }
        run = -1;
    };
    const auto syntax = [&](int32_t from, int32_t to) {
        pieces.push_back({Piece::Kind::Syntax, icu::UnicodeString(term, from, to - from)});
    };
    for (int32_t i = 0; i < length;) {
        const UChar32 c = term.char32At(i);
        const int32_t next = i + U16_LENGTH(c);
        int32_t end = next; // where the syntax that starts at i ends
        switch (c) {
        case u'\\': {
            endRun(i);
            const Escape escape = readEscape(term, i);
            end = escape.end;
            if (escape.quoted) {
                // Quoted text is literal text; "\Q\E" stands for nothing.
                const auto [from, to] = *escape.quoted;
                if (to > from) {
                    pieces.push_back(
                        {Piece::Kind::Literal, icu::UnicodeString(term, from, to - from)});
                    pieces.back().quoted = true;
                }
                i = end;
                continue;
            }
            syntax(i, end);
            if (escape.character) {
                pieces.back().kind = Piece::Kind::Character;
                pieces.back().character = *escape.character;
            }
            pieces.back().lists = escape.property;
            i = end;
            continue;
        }
        case u'[':
            endRun(i);
            end = classEnd(term, i);
            syntax(i, end);
            pieces.back().lists = !(next < length && term[next] == u'^');
            i = end;
            continue;
        case u'?':
        case u'*':
        case u'+':
        case u'{':
            // The character before is what the quantifier repeats.
            if (run >= 0) {
                const int32_t operand = term.moveIndex32(i, -1);
                endRun(operand);
                pieces.push_back(
                    {Piece::Kind::Literal, icu::UnicodeString(term, operand, i - operand)});
                pieces.back().quantified = true;
            } else if (!pieces.empty()) {
                // Comments stand for nothing, and quoted text (or "\Q\E") for its characters: a
                // literal before them has its last character repeated.
                size_t operand = pieces.size() - 1;
                while (operand > 0 && isComment(pieces[operand])) {
                    --operand;
                }
                Piece& last = pieces[operand];
                if (last.kind == Piece::Kind::Literal && last.text.countChar32(0, 3) > 1) {
                    const int32_t at = last.text.moveIndex32(last.text.length(), -1);
                    Piece repeated{Piece::Kind::Literal, icu::UnicodeString(last.text, at)};
                    repeated.quoted = last.quoted;
                    last.text.truncate(at);
                    pieces.insert(pieces.begin() + ptrdiff_t(++operand), repeated);
                }
                pieces[operand].quantified = true;
            }
            if (c == u'{') {
                const int32_t close = term.indexOf(u'}', next);
                end = close < 0 ? length : close + 1;
            }
            break;
        case u'(':
            end = groupOpenerEnd(term, i);
            break;
        case u')':
        case u'|':
        case u'^':
        case u'$':
        case u'.':
            break;
        default:
            if (run < 0) {
                run = i;
            }
            i = next;
            continue;
        }
        endRun(i);
        syntax(i, end);
        i = end;
    }
    endRun(length);
    return pieces;
}

const icu::Normalizer2* normalForm(bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = composed ? icu::Normalizer2::getNFCInstance(status)
                                            : icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? form : nullptr;
}

// Where the last canonical segment of NFC text begins: at the last character that no
// normalisation joins to what stands before it.
int32_t lastSegment(const icu::Normalizer2& nfc, const icu::UnicodeString& text) {
    for (int32_t i = text.length(); i > 0;) {
        i = text.moveIndex32(i, -1);
        if (nfc.hasBoundaryBefore(text.char32At(i))) {
            return i;
        }
    }
    return 0;
}

} // namespace

SearchPattern::SearchPattern(const icu::UnicodeString& term, bool regex)
    : m_nfc(normalForm(true)), m_nfd(normalForm(false)) {
    if (m_nfc == nullptr || m_nfd == nullptr) {
        m_pattern = term;
        return;
    }
    const icu::Normalizer2* nfc = m_nfc;
    if (!regex) {
        m_pattern = normalized(*nfc, term);
        return;
    }
    const std::vector<Piece> pieces = readPieces(term);
    // The marks held apart from a letter: those a literal begins with, and those escapes name
    // and classes list. Each counts with the marks it stands for (U+0344 for U+0308 U+0301).
    const auto addMarks = [&](UChar32 mark) {
        m_marks.addAll(normalized(*m_nfd, icu::UnicodeString(mark)));
    };
    for (const Piece& piece : pieces) {
        if (piece.kind == Piece::Kind::Literal) {
            for (int32_t i = 0; i < piece.text.length();) {
                const UChar32 c = piece.text.char32At(i);
                if (nfc->hasBoundaryBefore(c)) {
                    break;
                }
                addMarks(c);
                i += U16_LENGTH(c);
            }
        } else if (piece.kind == Piece::Kind::Character) {
            if (!nfc->hasBoundaryBefore(piece.character)) {
                addMarks(piece.character);
            }
        } else if (piece.lists) {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeSet listed(piece.text, status);
            if (U_SUCCESS(status)) {
                m_marks.addAll(listed);
            }
        }
    }
    m_marks.retainAll(combiningCharacters());
    m_marks.freeze();
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Piece::Kind::Literal:
            if (m_marks.isEmpty() && piece.quantified) {
                appendText(piece.text, piece.quoted);
            } else {
                appendLiteral(normalized(*nfc, piece.text), piece.quantified, piece.quoted);
            }
            break;
        case Piece::Kind::Character: {
            const icu::UnicodeString character(piece.character);
            icu::UnicodeString read;
            appendRead(character, read);
            // As written where it reads as it is and no mark after it changes it.
            if (m_marks.isEmpty() ||
                (read == character && normalized(*m_nfd, character) == character)) {
                m_pattern += piece.text;
            } else {
                appendLiteral(normalized(*nfc, character), piece.quantified, true);
            }
            break;
        }
        case Piece::Kind::Syntax:
            m_pattern += piece.text;
            break;
        }
    }
}

void SearchPattern::appendText(const icu::UnicodeString& literal, bool escaped) {
    if (!escaped) {
        m_pattern += literal;
        return;
    }
    for (int32_t i = 0; i < literal.length();) {
        const UChar32 c = literal.char32At(i);
        char hex[16];
        snprintf(hex, sizeof hex, "\\x{%X}", unsigned(c));
        m_pattern += icu::UnicodeString(hex, -1, icu::UnicodeString::kInvariant);
        i += U16_LENGTH(c);
    }
}

void SearchPattern::appendLiteral(const icu::UnicodeString& text, bool quantified, bool escaped) {
    const auto append = [&](const icu::UnicodeString& literal) { appendText(literal, escaped); };
    if (m_marks.isEmpty()) {
        append(text);
        return;
    }
    // The segments before the last are read as the line reads them. The last may go on in the
    // line with a mark that the expression gives after it, and then the line reads it
    // decomposed whatever marks it holds itself.
    const int32_t last = lastSegment(*m_nfc, text);
    icu::UnicodeString head;
    appendRead(text.tempSubString(0, last), head);
    icu::UnicodeString tail;
    appendRead(text.tempSubString(last), tail);
    const icu::UnicodeString decomposed = normalized(*m_nfd, text.tempSubString(last));
    const bool either = tail != decomposed;
    const bool group = quantified && (either ? !head.isEmpty() : (head + tail).countChar32() > 1);
    if (group) {
        m_pattern += u"(?:";
    }
    append(head);
    if (either) {
        m_pattern += u"(?:";
        append(decomposed);
        m_pattern += u'|';
        append(tail);
        m_pattern += u')';
    } else {
        append(tail);
    }
    if (group) {
        m_pattern += u')';
    }
}

bool SearchPattern::holdsMark(const char16_t* units, int32_t length) const {
    icu::UnicodeString decomposition;
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT(units, i, length, c);
        if (m_marks.contains(c)) {
            return true;
        }
        if (c >= 0xC0 && m_nfd->getDecomposition(c, decomposition)) {
            for (int32_t k = 0; k < decomposition.length();) {
                const UChar32 part = decomposition.char32At(k);
                if (m_marks.contains(part)) {
                    return true;
                }
                k += U16_LENGTH(part);
            }
        }
    }
    return false;
}

void SearchPattern::appendRead(const icu::UnicodeString& text, icu::UnicodeString& out) const {
    const int32_t length = text.length();
    int32_t start = 0;
    for (int32_t i = 0; i <= length;) {
        UChar32 c = 0;
        if (i < length) {
            c = text.char32At(i);
        }
        if (i == length || (i > start && m_nfc->hasBoundaryBefore(c))) {
            const icu::UnicodeString segment = text.tempSubString(start, i - start);
            if (holdsMark(segment.getBuffer(), segment.length())) {
                out += normalized(*m_nfd, segment);
            } else {
                out += segment;
            }
            start = i;
        }
        if (i == length) {
            break;
        }
        i += U16_LENGTH(c);
    }
}

std::optional<std::u16string_view> SearchPattern::readCharacter(const char16_t* units,
                                                                int32_t length,
                                                                icu::UnicodeString& storage) const {
    int32_t next = 0;
    UChar32 c = 0;
    U16_NEXT(units, next, length, c);
    if (next == length) {
        // A letter that holds its marks (NFC text holds no other character of one scalar that a
        // mark of its own decomposes): its decomposition, where that holds one of the marks.
        // Text repeats few such letters: those of the first plane are looked up once a step.
        ReadScalar* const known =
            c <= 0xFFFF ? &m_readScalars[size_t(c) % m_readScalars.size()] : nullptr;
        if (known == nullptr || known->scalar != c) {
            const bool otherwise = m_nfd->getDecomposition(c, storage) &&
                                   m_marks.span(storage.getBuffer(), storage.length(),
                                                USET_SPAN_NOT_CONTAINED) < storage.length();
            if (known == nullptr || size_t(storage.length()) > known->units.size()) {
                return otherwise ? std::optional(std::u16string_view(storage.getBuffer(),
                                                                     size_t(storage.length())))
                                 : std::nullopt;
            }
            known->scalar = c;
            known->length = otherwise ? uint8_t(storage.length()) : 0;
            std::copy_n(storage.getBuffer(), known->length, known->units.begin());
        }
        return known->length == 0
                   ? std::nullopt
                   : std::optional(std::u16string_view(known->units.data(), known->length));
    }
    if (!holdsMark(units, length)) {
        return std::nullopt;
    }
    storage.remove();
    appendRead(icu::UnicodeString(false, units, length), storage);
    return std::u16string_view(storage.getBuffer(), size_t(storage.length()));
}

bool SearchPattern::readsOtherwise(const SearchLineCache::Entry& line,
                                   SearchLineCache::Entry& read) const {
    if (m_marks.isEmpty()) {
        return false;
    }
    const std::u16string& text = line.lineAsString;
    const int64_t count = line.characterCount();
    std::u16string& out = read.lineAsString;
    std::vector<int32_t>& starts = read.characterStarts;
    // Nothing is copied before the first character read otherwise; then the characters that
    // read as they are, a run at a time.
    bool reading = false;
    int32_t copied = 0;
    icu::UnicodeString storage;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t begin = line.utf16Offset(i);
        const int32_t end = line.utf16Offset(i + 1);
        // A unit below U+00C0 neither is nor holds a mark.
        const std::optional<std::u16string_view> otherwise =
            end - begin > 1 || text[size_t(begin)] >= 0xC0
                ? readCharacter(text.data() + begin, end - begin, storage)
                : std::nullopt;
        if (!reading) {
            if (!otherwise) {
                continue;
            }
            reading = true;
            out.clear();
            starts.clear();
            starts.reserve(size_t(count) + 1);
            for (int64_t k = 0; k < i; ++k) {
                starts.push_back(line.utf16Offset(k));
            }
        }
        const int32_t at = int32_t(out.size()) + begin - copied;
        starts.push_back(at);
        if (otherwise) {
            out.append(text, size_t(copied), size_t(begin - copied));
            out.append(*otherwise);
            copied = end;
        }
    }
    if (!reading) {
        return false;
    }
    out.append(text, size_t(copied), text.size() - size_t(copied));
    starts.push_back(int32_t(out.size()));
    read.lineOffsets = line.lineOffsets;
    return true;
}

} // namespace veldatron
