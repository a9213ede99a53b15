#include "ImplicitLinkSearch.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace veldatron {

namespace {

// URLs of the listed schemes (a final "," or "." is not part of one), and file paths: relative
// ("./", "../"), home ("~/"), a "$VARIABLE/", hidden directories, absolute paths and "dir/file"
// with a dot somewhere. Single blanks inside a path are allowed where the rest still looks like
// a path, and trailing blanks up to the end of the line are taken (a path that ends the line).
constexpr char implicitLinkPatternText[] =
    R"RE((?:https?://|mailto:|ftp://|file:|ssh:|git://|ssh://|tel:|magnet:|ipfs://|ipns://|gemini://|gopher://|news:)(?:(?:\[[:0-9a-fA-F]+\](?::[0-9]+)?)|[\w\-.~:/?#@!$&*+,;=%](?:(?:[\(\[]\w*[\)\]]))?)+(?<![,.])|(?:\.\.\/|\.\/|(?<!\w)~\/|(?:[\w][\w\-.]*\/)*(?<!\w)\$[A-Za-z_]\w*\/|\.[\w][\w\-.]*\/|(?<![\w~\/])\/(?!\/))(?:(?=[\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?|(?![\w\-.~:\/?#@!$&*+;=%]*\.)[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]+)*(?<!:)(?: +(?= *$))?)|(?=[\w\-.~:\/?#@!$&*+;=%]*\.)(?<!\w)[\w][\w\-.]*\/[\w\-.~:\/?#@!$&*+;=%]+(?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*(?<!:)(?: +(?= *$))?)RE";
static_assert(sizeof(implicitLinkPatternText) - 1 == 704);

// Compiled once for the process; null when the pattern does not compile.
const icu::RegexPattern* implicitLinkRegex() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(implicitLinkPatternText), 0, error, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

// The names the pattern's URLs start with.
constexpr std::u16string_view schemeNames[] = {u"http://",   u"https://",  u"mailto:", u"ftp://",
                                               u"file:",     u"ssh:",      u"git://",  u"ssh://",
                                               u"tel:",      u"magnet:",   u"ipfs://", u"ipns://",
                                               u"gemini://", u"gopher://", u"news:"};
static_assert(std::all_of(std::begin(schemeNames), std::end(schemeNames),
                          [](std::u16string_view name) {
                              return name.size() <= longestLinkScheme;
                          }));

// The characters the pattern's \w stands for (the matching engine's definition), and those a URL
// or a path of the pattern may hold.
struct LinkCharacters {
    icu::UnicodeSet word;
    icu::UnicodeSet url;
    icu::UnicodeSet path;
    // The sets below U+0080, the characters nearly every test asks about.
    std::array<bool, 0x80> asciiWord{};
    std::array<bool, 0x80> asciiUrl{};
    std::array<bool, 0x80> asciiPath{};

    static bool contains(const icu::UnicodeSet& set, const std::array<bool, 0x80>& ascii,
                         UChar32 c) {
        return c < 0x80 ? c >= 0 && ascii[size_t(c)] : set.contains(c);
    }
    bool isWord(UChar32 c) const { return contains(word, asciiWord, c); }
    bool isUrl(UChar32 c) const { return contains(url, asciiUrl, c); }
    bool isPath(UChar32 c) const { return contains(path, asciiPath, c); }
};

// Built once for the process; null when a set could not be built.
const LinkCharacters* linkCharacters() {
    static const std::unique_ptr<LinkCharacters> sets = []() -> std::unique_ptr<LinkCharacters> {
        UErrorCode status = U_ZERO_ERROR;
        auto built = std::make_unique<LinkCharacters>();
        built->word.applyPattern(u"[\\p{Alphabetic}\\p{Mark}\\p{Decimal_Number}"
                                 u"\\p{Connector_Punctuation}\\u200c\\u200d]",
                                 status);
        if (U_FAILURE(status)) {
            return nullptr;
        }
        built->path = built->word;
        for (const char16_t c : std::u16string_view(u"-.~:/?#@!$&*+;=%")) {
            built->path.add(c);
        }
        built->url = built->path;
        for (const char16_t c : std::u16string_view(u",()[]")) {
            built->url.add(c);
        }
        built->word.freeze();
        built->path.freeze();
        built->url.freeze();
        for (UChar32 c = 0; c < 0x80; ++c) {
            built->asciiWord[size_t(c)] = built->word.contains(c);
            built->asciiUrl[size_t(c)] = built->url.contains(c);
            built->asciiPath[size_t(c)] = built->path.contains(c);
        }
        return built;
    }();
    return sets.get();
}

// The code point at `at` of the text, -1 past its end.
UChar32 codePointAt(std::u16string_view text, size_t at) {
    if (at >= text.size()) {
        return -1;
    }
    if (!U16_IS_SURROGATE(text[at])) {
        return text[at];
    }
    UChar32 c;
    U16_GET(text.data(), 0, at, text.size(), c);
    return c;
}

// Whether a match of the pattern can start at `at`, where `before` is the code point before
// (-1 at the start). The pattern begins with a scheme's name, or with a path's start: "./", "../",
// "~/", ".name/", "$NAME/" (maybe after "dir/"), "/" not after a word, "~" or "/", or a word not
// after a word (a "dir/" of a relative path). Tried anywhere else it fails, so skipping those
// positions finds the same matches. A word's other positions matter most: from each of them the
// "dir/" prefix runs to the end of the word and back looking for a "/", so a long word costs the
// square of its length (a line of 9,000 "x" took 0.9 s). Within a word only a scheme can start a
// match (that alternative looks at nothing before it); a path there would have matched from the
// word's first character, which the search tried first, and no match ends inside a word.
bool canStartMatch(const LinkCharacters& characters, std::u16string_view text, size_t at,
                   UChar32 before) {
    const UChar32 c = codePointAt(text, at);
    const UChar32 next = codePointAt(text, at + size_t(U16_LENGTH(c)));
    switch (c) {
    case u'.':
        return next == u'/' || characters.isWord(next) ||
               (next == u'.' && codePointAt(text, at + 2) == u'/');
    case u'~':
        return next == u'/' && !characters.isWord(before);
    case u'$':
        return (next == u'_' || (next >= u'A' && next <= u'Z') || (next >= u'a' && next <= u'z')) &&
               !characters.isWord(before);
    case u'/':
        return next != u'/' && before != u'~' && before != u'/' && !characters.isWord(before);
    default:
        break;
    }
    if (!characters.isWord(c)) {
        return false;
    }
    if (!characters.isWord(before)) {
        return true;
    }
    return startsWithLinkScheme(text.substr(at));
}

// Whether a word followed by "://" starts at `at`: a path of the pattern does not run on over the
// blank before one.
bool startsSchemeAndSlashes(const LinkCharacters& characters, std::u16string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && characters.isWord(codePointAt(text, end))) {
        end += size_t(U16_LENGTH(codePointAt(text, end)));
    }
    return end > at && text.substr(end).starts_with(u"://");
}

// Whether no match of the pattern can hold both the character before offset `q` and the one at
// it (0 < q < size, not inside a surrogate pair): a search that starts at `q` then finds what one
// from the start of the line finds from `q` on, since that one tries `q` too. A URL holds no
// character outside its set (no blank); a path holds a blank only between characters of its own
// set, and never one after ":" or before "scheme://".
bool separates(const LinkCharacters& characters, std::u16string_view text, size_t q) {
    const char16_t unitBefore = text[q - 1];
    const char16_t unitAfter = text[q];
    const UChar32 before = U16_IS_SURROGATE(unitBefore) ? codePointAt(text, q - 1) : unitBefore;
    const UChar32 after = U16_IS_SURROGATE(unitAfter) ? codePointAt(text, q) : unitAfter;
    if (characters.isUrl(before) && characters.isUrl(after)) {
        return false;
    }
    const auto inPath = [&](UChar32 c) { return c == u' ' || characters.isPath(c); };
    if (!inPath(before) || !inPath(after)) {
        return true;
    }
    return (before == u':' && after == u' ') ||
           (before == u' ' && startsSchemeAndSlashes(characters, text, q));
}

// Nanoseconds of processor time this thread has used.
int64_t threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Called by the matcher from time to time during a long attempt; false stops it.
UBool U_CALLCONV keepMatching(const void* context, int32_t) {
    return !static_cast<const LinkBudget*>(context)->spent();
}

} // namespace

LinkBudget::LinkBudget(int milliseconds) : m_end(threadTime() + int64_t(milliseconds) * 1000000) {}

bool LinkBudget::spent() const {
    if (!m_spent && threadTime() >= m_end) {
        m_spent = true;
    }
    return m_spent;
}

bool startsWithLinkScheme(std::u16string_view text) {
    return std::any_of(std::begin(schemeNames), std::end(schemeNames),
                       [&](std::u16string_view name) { return text.starts_with(name); });
}

std::string_view implicitLinkPattern() {
    return implicitLinkPatternText;
}

bool hasImplicitLinkPattern() {
    return implicitLinkRegex() != nullptr;
}

// Only the positions where a match can start are tried, each as an anchored match: the matches
// are those of a search that tries every position.
MatchSearch findImplicitLinks(std::u16string_view text, size_t first, size_t lastStart,
                              bool lineGoesOn, const LinkBudget& budget,
                              FunctionRef<bool(const PatternMatch&)> take) {
    const icu::RegexPattern* pattern = implicitLinkRegex();
    if (pattern == nullptr) {
        return MatchSearch::exhausted;
    }
    if (budget.spent()) {
        return MatchSearch::timedOut;
    }
    const icu::UnicodeString subject(false, text.data(), int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status)) {
        return MatchSearch::exhausted;
    }
    matcher->setMatchCallback(&keepMatching, &budget, status);
    const LinkCharacters* characters = linkCharacters();
    // The matcher asks the budget only within a long attempt; most attempts are short.
    constexpr int attemptsPerBudgetCheck = 32;
    int attempts = 0;
    UChar32 before = first > 0 ? codePointAt(text, first - 1) : -1;
    for (size_t at = first; at < text.size() && at <= lastStart && U_SUCCESS(status);) {
        if (characters == nullptr || canStartMatch(*characters, text, at, before)) {
            if (++attempts % attemptsPerBudgetCheck == 0 && budget.spent()) {
                return MatchSearch::timedOut;
            }
            // Anchored at `at`; what lies before it still counts for the pattern's lookbehinds.
            const bool matched = matcher->lookingAt(int64_t(at), status);
            if (U_SUCCESS(status) && lineGoesOn && matcher->hitEnd()) {
                return MatchSearch::cutShort;
            }
            if (matched) {
                const int32_t end = matcher->end(status);
                if (U_FAILURE(status)) {
                    break;
                }
                if (take(PatternMatch{int(at), int(end)})) {
                    return MatchSearch::found;
                }
                // Every match is at least one character long.
                if (size_t(end) > at) {
                    at = size_t(end);
                    before = codePointAt(text, at - 1);
                    continue;
                }
            }
        }
        before = codePointAt(text, at);
        at += size_t(U16_LENGTH(before));
    }
    return U_FAILURE(status) || budget.spent() ? MatchSearch::timedOut : MatchSearch::exhausted;
}

std::optional<size_t> searchStart(std::u16string_view text, size_t at, bool lineGoesOnBefore) {
    const LinkCharacters* characters = linkCharacters();
    if (characters != nullptr) {
        at = std::min(at, text.size() - std::min<size_t>(text.size(), 1));
        for (size_t q = at; q > 0; --q) {
            // Two characters a URL may hold side by side: the commonest case, told at once.
            const char16_t before = text[q - 1];
            const char16_t after = text[q];
            if (before < 0x80 && after < 0x80 && characters->asciiUrl[before] &&
                characters->asciiUrl[after]) {
                continue;
            }
            if (U16_IS_TRAIL(after) || !separates(*characters, text, q)) {
                continue;
            }
            return q;
        }
    }
    if (lineGoesOnBefore) {
        return std::nullopt;
    }
    return 0;
}

namespace {

bool isBlank(char16_t c) {
    return c == u' ';
}

bool isTrailingPunctuation(char16_t c) {
    return std::u16string_view(u".,;:)]}>'\"!?").find(c) != std::u16string_view::npos;
}

// Hands each end to `take`, longest first (the walk goes from the text's end), until it answers
// true.
template <typename Take> void forEachPathPrefixEnd(std::u16string_view text, Take take) {
    // Whether everything from here to the end of the word is punctuation.
    bool trailing = true;
    for (size_t k = text.size(); k-- > 1;) {
        const char16_t c = text[k];
        if (isBlank(c)) {
            trailing = true;
        } else if (!trailing || !isTrailingPunctuation(c)) {
            trailing = false;
            continue;
        }
        if (!isBlank(text[k - 1]) && take(k)) {
            return;
        }
    }
}

} // namespace

std::vector<size_t> pathPrefixEnds(std::u16string_view text) {
    std::vector<size_t> ends;
    forEachPathPrefixEnd(text, [&](size_t end) {
        ends.push_back(end);
        return false;
    });
    std::reverse(ends.begin(), ends.end());
    return ends;
}

bool hasPathPrefixEnds(std::u16string_view text) {
    bool any = false;
    forEachPathPrefixEnd(text, [&](size_t) { return any = true; });
    return any;
}

} // namespace veldatron
