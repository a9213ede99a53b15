#include "IcuNormalForms.h"
#include "SearchService.h"
#include "TerminalFixture.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// "term@col,row+size", or "none".
std::string describe(const std::optional<SearchResult>& result) {
    if (!result) {
        return "none";
    }
    return result->term + "@" + std::to_string(result->col) + "," + std::to_string(result->row) +
           "+" + std::to_string(result->size);
}

std::string describe(const std::vector<SearchResult>& results) {
    std::string out;
    for (const SearchResult& result : results) {
        out += (out.empty() ? "" : " ") + describe(result);
    }
    return out;
}

constexpr SearchOptions plain{};
constexpr SearchOptions caseSensitive{.caseSensitive = true};
constexpr SearchOptions regex{.regex = true};
constexpr SearchOptions wholeWord{.wholeWord = true};
constexpr SearchOptions regexWholeWord{.regex = true, .wholeWord = true};

// Wide and combined characters of the tables below.
const std::string nihongo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";       // three wide characters
const std::string te = "\xe3\x83\x86";                                    // one more
const std::string coder = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"; // one emoji, wide
const std::string eAcute = "e\xcc\x81";                                   // decomposed é
const std::string xAcute = "x\xcc\x81"; // a letter and a mark that no character holds both

struct SearchFixture {
    explicit SearchFixture(const TerminalSpec& spec = {.cols = 20, .rows = 5})
        : t(spec), search(t.terminal) {}
    TerminalFixture t;
    SearchService search;
};

} // namespace

// The first match from the top of a screen printed from one text.
TEST(SearchService, Matches) {
    struct Case {
        const char* name;
        std::string printed;
        std::string term;
        SearchOptions options;
        std::string expected;
    };
    const Case cases[] = {
        {"a literal term", "hello world", "world", plain, "world@6,0+5"},
        {"case-insensitive by default", "Hello World", "world", plain, "world@6,0+5"},
        {"a case-sensitive miss", "Hello World", "world", caseSensitive, "none"},
        {"a case-sensitive hit", "world World", "World", caseSensitive, "World@6,0+5"},
        {"regular-expression characters are literal in plain text", "abc a.c", "a.c", plain,
         "a.c@4,0+3"},
        {"a regular expression reports the matched text", "abc 123 def", "[0-9]+", regex,
         "123@4,0+3"},
        {"a regular expression ignores case too", "xx ABC", "a.c", regex, "ABC@3,0+3"},
        {"an invalid regular expression", "a(b", "a(", regex, "none"},
        {"an empty match is skipped, the search goes on in the line", "bbb aaa", "a*", regex,
         "aaa@4,0+3"},
        {"a pattern that only matches empty text", "abc", "x?", regex, "none"},
        {"whole word: a later occurrence stands alone", "foobar foo", "foo", wholeWord,
         "foo@7,0+3"},
        {"whole word: \"_\" is a word character", "foo_bar", "foo", wholeWord, "none"},
        {"whole word: brackets are not", "(foo)", "foo", wholeWord, "foo@1,0+3"},
        {"whole word, regular expression", "concat cat", "c.t", regexWholeWord, "cat@7,0+3"},
        {"after wide characters", nihongo + te + "abc", te + "a", plain, te + "a@6,0+3"},
        {"wide characters themselves", "x" + nihongo + "y", "\xe6\x9c\xac\xe8\xaa\x9e", plain,
         "\xe6\x9c\xac\xe8\xaa\x9e@3,0+4"},
        {"after a combined character", "caf" + eAcute + " bar", "bar", plain, "bar@5,0+3"},
        {"a combined character", "caf" + eAcute + " bar", "f" + eAcute, plain,
         "f" + eAcute + "@2,0+2"},
        {"after an emoji sequence", coder + " code", "code", plain, "code@3,0+4"},
        {"after flags", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa x", "x",
         plain, "x@5,0+1"},
        {"a plain term does not match part of a character", xAcute, "x", plain, "none"},
        {"a regular expression covers the whole character it touches", xAcute + "y", "x", regex,
         xAcute + "@0,0+1"},
        {"wide characters are word characters", nihongo + te, te, wholeWord, "none"},
        {"a wide character as a word", nihongo + " " + te, te, wholeWord, te + "@7,0+2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f;
        f.t.feed(c.printed);
        EXPECT_EQ(describe(f.search.findNext(c.term, c.options)), c.expected);
    }
}

// Text is found whichever way it was written: as a letter and its marks, or as the letter that
// holds them (NFC), marks in any canonical order, characters that stand for others. The match
// still covers exactly the cells that hold it, forwards, backwards and in the list of all.
TEST(SearchService, CanonicallyEqualTextIsFound) {
    const std::string eAcuteComposed = "\xc3\xa9";
    const std::string cafeComposed = "caf" + eAcuteComposed;
    const std::string acuteBelow = "\xcc\xa3";
    struct Case {
        const char* name;
        std::string printed;
        std::string term;
        SearchOptions options;
        // Where the match lies: column, row, cells.
        std::string expected;
    };
    const Case cases[] = {
        {"a letter and its mark, by the composed letter", eAcute, eAcuteComposed, plain, "0,0+1"},
        {"the composed letter, by the letter and its mark", eAcuteComposed, eAcute, plain, "0,0+1"},
        {"a word written with a mark", "the caf" + eAcute + "!", cafeComposed, plain, "4,0+4"},
        {"a regular expression", "the caf" + eAcute + "!", "caf.!", regex, "4,0+5"},
        {"a regular expression with the composed letter", "x caf" + eAcute, "\\b" + cafeComposed,
         regex, "2,0+4"},
        {"marks printed out of canonical order, by the same bytes", "q\xcc\x81" + acuteBelow,
         "q\xcc\x81" + acuteBelow, plain, "0,0+1"},
        {"marks printed out of canonical order, in order", "q\xcc\x81" + acuteBelow,
         "q" + acuteBelow + "\xcc\x81", plain, "0,0+1"},
        {"a mark that composes and more after it", "e\xcc\x81\xcc\x82\xcc\x83z",
         "e\xcc\x81\xcc\x82\xcc\x83z", plain, "0,0+2"},
        {"a mark that stands for another", "a\xcd\x81", "a\xcd\x81", plain, "0,0+1"},
        {"the mark it stands for", "a\xcd\x81", "a\xcc\x81", plain, "0,0+1"},
        {"a Greek question mark", "why\xcd\xbe", "why\xcd\xbe", plain, "0,0+4"},
        {"a Greek question mark is a semicolon", "why\xcd\xbe", "why;", plain, "0,0+4"},
        {"a Greek ano teleia", "x\xce\x87y", "x\xce\x87y", plain, "0,0+3"},
        {"a compatibility ideograph", "\xef\xa4\x80", "\xe8\xb1\x88", plain, "0,0+2"},
        {"case-insensitive", "CAF" + std::string("E\xcc\x81"), cafeComposed, plain, "0,0+4"},
        {"case-sensitive", "CAF" + std::string("E\xcc\x81"), cafeComposed, caseSensitive, "none"},
        {"whole word", "caf" + eAcute + "s caf" + eAcute, cafeComposed, wholeWord, "6,0+4"},
        {"after wide characters and clusters", nihongo + coder + "caf" + eAcute, cafeComposed,
         plain, "8,0+4"},
        {"a wide cluster", "x" + coder + "y", coder, plain, "1,0+2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f;
        f.t.feed(c.printed);
        const auto where = [](const std::optional<SearchResult>& result) -> std::string {
            return result ? std::to_string(result->col) + "," + std::to_string(result->row) + "+" +
                                std::to_string(result->size)
                          : "none";
        };
        EXPECT_EQ(where(f.search.findNext(c.term, c.options)), c.expected);
        f.search.reset();
        EXPECT_EQ(where(f.search.findPrevious(c.term, c.options)), c.expected);
        const std::vector<SearchResult> all = f.search.findAll(c.term, c.options, 10);
        EXPECT_EQ(all.empty() ? "none" : where(all.front()), c.expected);
    }

    // A match across the wrap of a row selects the cells up to the character on the next row.
    SearchFixture f({.cols = 10, .rows = 4});
    f.t.feed("abcdefgh" + nihongo.substr(0, 3) + "caf" + eAcute + "s");
    EXPECT_EQ(describe(f.search.findNext(nihongo.substr(0, 3) + cafeComposed, plain)),
              nihongo.substr(0, 3) + cafeComposed + "@8,0+6");
    ASSERT_TRUE(f.search.lastSelection());
    EXPECT_EQ(f.search.lastSelection()->end, (Position{4, 1}));
}

// A regular expression keeps its meaning: a mark that an operator applies to is not composed
// into the letter before it, and a class keeps the characters it lists. Literal text around them
// is still compared canonically.
TEST(SearchService, ARegularExpressionKeepsWhatItsOperatorsApplyTo) {
    const std::string acute = "\xcc\x81";
    struct Case {
        const char* name;
        std::string printed;
        std::string term;
        std::string expected;
    };
    const Case cases[] = {
        {"an optional mark after a letter", "xe", "e" + acute + "?", "e@1,0+1"},
        {"a letter or a mark", "xe", "[e" + acute + "]", "e@1,0+1"},
        {"letters before a quantified one", "a caf" + eAcute + "s", "caf" + eAcute + "s?",
         "caf\xc3\xa9s@2,0+5"},
        {"an escaped mark", "xe", "e\\x{301}?", "e@1,0+1"},
        {"a mark, a comment and a quantifier", "x\xc3\xa9\xc3\xa9", "e" + acute + "(?#c)+",
         "\xc3\xa9@1,0+1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f;
        f.t.feed(c.printed);
        EXPECT_EQ(describe(f.search.findNext(c.term, regex)), c.expected);
    }
}

// A combining mark that a regular expression holds apart from its letter (under a quantifier, in
// a class or a group, as an escape) matches text printed with that mark, whether the letter and
// the mark were printed apart or as the letter that holds both: search puts text in NFC, where
// no "e" stands before an acute for "e" U+0301 "+" to find. What such expressions found before
// stays found, and each match still selects the cells that hold it, forwards, backwards and in
// the list of all.
TEST(SearchService, AMarkHeldApartMatchesTextPrintedWithIt) {
    const std::string acute = "\xcc\x81";
    const std::string eComposed = "\xc3\xa9";
    const std::string eDotCircumflex = "\xe1\xbb\x87"; // U+1EC7, e with a dot below and a hat
    const std::string eHatAcute = "\xe1\xba\xbf";      // U+1EBF, e with a hat and an acute
    struct Case {
        const char* name;
        int cols;
        std::string printed;
        std::string term;
        SearchOptions options;
        std::string expected;
    };
    const Case cases[] = {
        {"a repeated mark", 20, "xe" + acute + acute + " y", "e" + acute + "+", regex,
         eComposed + acute + "@1,0+1"},
        {"a mark counted", 20, "xe" + acute + acute + " y", "e" + acute + "{2}", regex,
         eComposed + acute + "@1,0+1"},
        {"an optional mark, the letter printed composed", 20, eComposed, "e" + acute + "?", regex,
         eComposed + "@0,0+1"},
        {"an optional mark, the letter printed with it", 20, "e" + acute, "e" + acute + "?", regex,
         eComposed + "@0,0+1"},
        {"a mark at least once, printed composed", 20, "x" + eComposed, "e" + acute + "+", regex,
         eComposed + "@1,0+1"},
        {"an escaped mark", 20, eComposed, "e\\x{301}+", regex, eComposed + "@0,0+1"},
        {"a mark escaped by its code", 20, eComposed, "e\\u0301?", regex, eComposed + "@0,0+1"},
        {"a class of marks", 20, "x" + eComposed, "e[\xcc\x80" + acute + "]+", regex,
         eComposed + "@1,0+1"},
        {"marks by their category", 20, "caf" + eComposed + "!", "cafe\\p{Mn}*!", regex,
         "caf" + eComposed + "!@0,0+5"},
        {"one mark of a group", 20, "\xc3\xa8", "e(" + acute + "|\xcc\x80)", regex,
         "\xc3\xa8@0,0+1"},
        {"a mark after a letter with another", 20, eDotCircumflex, "e\xcc\xa3\xcc\x82?", regex,
         eDotCircumflex + "@0,0+1"},
        {"a mark before one that composes with it", 20, eHatAcute, "e\xcc\x82+", regex,
         eHatAcute + "@0,0+1"},
        {"case-insensitive", 20, "\xc3\x89", "e" + acute + "+", regex, "\xc3\x89@0,0+1"},
        {"whole word", 20, "caf" + eComposed + "s caf" + eComposed, "cafe" + acute + "?",
         regexWholeWord, "caf" + eComposed + "@6,0+4"},
        {"across the wrap of a row", 10, "12345678xe" + acute + acute + "y", "xe" + acute + "+y",
         regex, "x" + eComposed + acute + "y@8,0+3"},
        {"after wide characters", 20, nihongo + "e" + acute + acute, "e" + acute + "{2}", regex,
         eComposed + acute + "@6,0+1"},
        {"a literal run after a quantified mark", 20, "e" + acute + "t" + eComposed,
         "e" + acute + "?t" + eComposed, regex, eComposed + "t" + eComposed + "@0,0+3"},
        // Found before, and still.
        {"a group of a letter and its mark", 20, "x" + eComposed + "e" + acute, "(e" + acute + ")+",
         regex, eComposed + eComposed + "@1,0+2"},
        {"a letter or a mark", 20, "xe", "[e" + acute + "]", regex, "e@1,0+1"},
        {"an optional mark after a bare letter", 20, "xe", "e" + acute + "?", regex, "e@1,0+1"},
        {"an escaped letter and a mark it does not compose with", 20, "a\xcc\x80" + acute,
         "\\x{e0}" + acute, regex, "\xc3\xa0" + acute + "@0,0+1"},
        {"the same with the mark repeated", 20, "a\xcc\x80" + acute, "\\x{e0}" + acute + "+", regex,
         "\xc3\xa0" + acute + "@0,0+1"},
        {"a composed letter under a quantifier", 20, "xe" + acute + "e" + acute, eComposed + "{2}",
         regex, eComposed + eComposed + "@1,0+2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f({.cols = c.cols, .rows = 4});
        f.t.feed(c.printed);
        EXPECT_EQ(describe(f.search.findNext(c.term, c.options)), c.expected);
        f.search.reset();
        EXPECT_EQ(describe(f.search.findPrevious(c.term, c.options)), c.expected);
        const std::vector<SearchResult> all = f.search.findAll(c.term, c.options, 10);
        EXPECT_EQ(all.empty() ? "none" : describe(all.front()), c.expected);
    }
}

// A mark that opens a group of any kind (capturing or not, a look-around, flags, atomic) or
// stands in quoted text is as apart from the letter before it as a quantified one: it matches the
// letter printed with it, composed or not. "#" in the printed text stands for an e with an acute,
// printed once composed and once as the letter and the mark.
TEST(SearchService, AMarkOpeningAGroupMatchesTextPrintedWithIt) {
    const std::string acute = "\xcc\x81";
    const std::string eComposed = "\xc3\xa9";
    struct Case {
        const char* name;
        std::string printed;
        std::string term;
        std::string expected;
    };
    const Case cases[] = {
        {"a group that captures nothing", "y #x z", "e(?:" + acute + ")", eComposed + "@2,0+1"},
        {"an alternative of it", "y #x z", "e(?:" + acute + "|q)", eComposed + "@2,0+1"},
        {"the group repeated", "y #x z", "e(?:" + acute + ")+", eComposed + "@2,0+1"},
        {"a look-ahead", "y #x z", "e(?=" + acute + ")", eComposed + "@2,0+1"},
        {"a negative look-ahead", "#x", "\\p{L}(?!" + acute + ")", "x@1,0+1"},
        {"a look-behind", "y #x z", "(?<=" + acute + ")x", "x@3,0+1"},
        {"a negative look-behind", "#x x", "(?<!" + acute + ")x", "x@3,0+1"},
        {"flags of a group", "y #x z", "e(?i:" + acute + ")", eComposed + "@2,0+1"},
        {"flags on and off", "y #x z", "e(?ix-m:" + acute + ")", eComposed + "@2,0+1"},
        {"a change of flags", "y #x z", "e(?i)" + acute, eComposed + "@2,0+1"},
        {"an atomic group", "y #x z", "e(?>" + acute + ")", eComposed + "@2,0+1"},
        {"a named group", "y #x z", "e(?<m>" + acute + ")", eComposed + "@2,0+1"},
        {"after a comment", "y #x z", "e(?#c)" + acute, eComposed + "@2,0+1"},
        {"a quoted mark", "y #x z", "e\\Q" + acute + "\\E", eComposed + "@2,0+1"},
        {"quoted marks", "y #" + acute + "x", "e\\Q" + acute + acute + "\\E",
         eComposed + acute + "@2,0+1"},
        {"a quoted mark repeated", "y #" + acute + "x", "e\\Q" + acute + "\\E{2}",
         eComposed + acute + "@2,0+1"},
        {"a quoted letter and its mark", "y #x z", "\\Qe" + acute + "\\E", eComposed + "@2,0+1"},
        {"a quote keeps its operators", "abc a.c #", "\\Qa.c\\E", "a.c@4,0+3"},
        // Found before, and still.
        {"a group", "y #x z", "e(" + acute + ")", eComposed + "@2,0+1"},
        {"an alternative of a group", "y #x z", "e(" + acute + "|q)", eComposed + "@2,0+1"},
        {"a later alternative", "y #x z", "e(?:q|" + acute + ")", eComposed + "@2,0+1"},
        {"after a group", "y #x z", "(?:e|q)" + acute, eComposed + "@2,0+1"},
        {"an escaped mark", "y #x z", "e\\x{301}", eComposed + "@2,0+1"},
        {"a mark by its category", "y #x z", "e\\p{Mn}", eComposed + "@2,0+1"},
        {"a range of marks", "y #x z", "e[\\u0300-\\u036f]+", eComposed + "@2,0+1"},
    };
    for (const std::string& e : {eComposed, "e" + acute}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (e == eComposed ? ", composed" : ", decomposed"));
            std::string printed = c.printed;
            printed.replace(printed.find('#'), 1, e);
            SearchFixture f;
            f.t.feed(printed);
            EXPECT_EQ(describe(f.search.findNext(c.term, regex)), c.expected);
            f.search.reset();
            EXPECT_EQ(describe(f.search.findPrevious(c.term, regex)), c.expected);
            const std::vector<SearchResult> all = f.search.findAll(c.term, regex, 10);
            EXPECT_EQ(all.empty() ? "none" : describe(all.front()), c.expected);
        }
    }
}

// Random expressions of letters, composed letters and marks held apart (quantified, in classes,
// escaped; then also opening groups of every kind and quoted) over random letters with marks
// among those, printed composed or not, the marks in any order: the first match covers the cells
// that hold the first match in the text decomposed (NFD), matched by the expression with its
// literal letters decomposed.
TEST(SearchService, AMarkHeldApartFindsWhatTheDecomposedTextHolds) {
    const char32_t letters[] = {U'a', U'e', U'o', U'x'};
    const char32_t marks[] = {0x0301, 0x0302, 0x0323, 0x0308};
    const std::u32string quantifiers[] = {U"?", U"*", U"+", U"{2}", U"{1,2}", U"+?"};
    std::mt19937 random(91);
    const auto pick = [&](const auto& from) { return from[random() % std::size(from)]; };
    const auto utf8 = [](const std::u32string& text) {
        std::string out;
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                      int32_t(text.size()))
            .toUTF8String(out);
        return out;
    };
    const auto utf16 = [](const std::u32string& text) {
        return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                             int32_t(text.size()));
    };
    // Marks (a mark, a class, an escape) and their quantifier, as written: as they are, or (with
    // `groups`) often in a group that they open, after a change of flags or a comment, or quoted.
    std::mt19937 grouping(5);
    const auto markItem = [&](bool groups, int item, const std::u32string& marks,
                              const std::u32string& quantifier, bool oneMark) -> std::u32string {
        static const std::u32string openers[] = {U"(",    U"(?:",  U"(?i:", U"(?ix-m:",
                                                 U"(?>",  U"(?=",  U"(?!",  U"(?<g>",
                                                 U"(?<=", U"(?<!", U"(?i)", U"(?#c)"};
        if (!groups || grouping() % 4 == 0) {
            return marks + quantifier;
        }
        if (oneMark && grouping() % 4 == 0) {
            return U"\\Q" + marks + U"\\E" + quantifier;
        }
        std::u32string opener = openers[grouping() % std::size(openers)];
        if (opener == U"(?<g>") {
            opener.insert(4, std::u32string(1, char32_t(U'a' + item)));
        }
        if (opener.back() == U')') {
            return opener + marks + quantifier;
        }
        // A look-around takes no quantifier.
        const bool around =
            opener == U"(?=" || opener == U"(?!" || opener == U"(?<=" || opener == U"(?<!";
        return opener + marks + U")" + (around ? U"" : quantifier);
    };
    for (int sample = 0; sample < 4000; ++sample) {
        // The first 2,000 samples hold marks apart as quantifiers, classes and escapes do.
        const bool groups = sample >= 2000;
        // The expression as written, and as it is matched in the decomposed text.
        std::u32string term;
        std::u32string reference;
        std::u32string apart;
        for (int item = 0, items = 1 + int(random() % 4); item < items || apart.empty(); ++item) {
            std::u32string written;
            switch (random() % 5) {
            case 0:
                written = std::u32string(1, pick(letters));
                break;
            case 1:
                written = veldatron::testing::icuNfc({pick(letters), pick(marks)});
                break;
            case 2: {
                apart += pick(marks);
                written =
                    markItem(groups, item, apart.substr(apart.size() - 1), pick(quantifiers), true);
                break;
            }
            case 3: {
                apart += pick(marks);
                apart += pick(marks);
                const std::u32string listed = U"[" + apart.substr(apart.size() - 2) + U"]";
                written = markItem(groups, item, listed, pick(quantifiers), false);
                break;
            }
            default: {
                apart += pick(marks);
                char escape[16];
                snprintf(escape, sizeof escape, "\\x{%X}", unsigned(apart.back()));
                const std::u32string escaped(escape, escape + strlen(escape));
                written = markItem(groups, item, escaped,
                                   random() % 2 == 0 ? pick(quantifiers) : U"", false);
                break;
            }
            }
            term += written;
            reference += veldatron::testing::icuNfd(written);
        }
        // Letters with marks among those held apart.
        std::string printed;
        icu::UnicodeString decomposed;
        std::vector<int32_t> cellStarts;
        for (int cell = 0, cells = 1 + int(random() % 6); cell < cells; ++cell) {
            std::u32string cluster(1, pick(letters));
            for (int k = 0, count = int(random() % 4); k < count; ++k) {
                cluster += apart[random() % apart.size()];
            }
            printed += utf8(random() % 2 == 0 ? veldatron::testing::icuNfc(cluster) : cluster);
            cellStarts.push_back(decomposed.length());
            decomposed += utf16(veldatron::testing::icuNfd(cluster));
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexMatcher matcher(utf16(reference), UREGEX_CASE_INSENSITIVE, status);
        ASSERT_TRUE(U_SUCCESS(status)) << utf8(reference);
        matcher.reset(decomposed);
        std::string expected = "none";
        while (matcher.find(status)) {
            if (matcher.start(status) == matcher.end(status)) {
                continue;
            }
            const auto cellOf = [&](int32_t unit) {
                return std::upper_bound(cellStarts.begin(), cellStarts.end(), unit) -
                       cellStarts.begin() - 1;
            };
            const auto first = cellOf(matcher.start(status));
            const auto last = cellOf(matcher.end(status) - 1);
            expected = std::to_string(first) + ",0+" + std::to_string(last - first + 1);
            break;
        }
        SearchFixture f({.cols = 40, .rows = 3});
        f.t.feed(printed);
        const std::optional<SearchResult> found = f.search.findNext(utf8(term), regex);
        ASSERT_EQ(found ? std::to_string(found->col) + "," + std::to_string(found->row) + "+" +
                              std::to_string(found->size)
                        : "none",
                  expected)
            << "sample " << sample << ": " << utf8(term) << " in " << printed;
    }
}

TEST(SearchService, MatchesAcrossWrappedRows) {
    struct Case {
        const char* name;
        int cols;
        std::string printed;
        std::string term;
        std::string expected;
        Position selectionEnd;
    };
    const Case cases[] = {
        {"a word broken by the right margin",
         80,
         std::string(78, 'x') + "hello",
         "hello",
         "hello@78,0+5",
         {3, 1}},
        // The row ends in the wide character's empty half, and the next row starts with a wide
        // character: the character stays in the text.
        {"a row ending in a wide character",
         10,
         "abcd" + nihongo + te + "z",
         "\xe8\xaa\x9e" + te,
         "\xe8\xaa\x9e" + te + "@8,0+4",
         {2, 1}},
        {"the blank left where a wide character did not fit",
         10,
         "abcdefghi" + te + "z",
         "i" + te,
         "i" + te + "@8,0+4",
         {2, 1}},
        {"a match on the continuation row", 10, "0123456789abcdef", "cde", "cde@2,1+3", {5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f({.cols = c.cols, .rows = 4});
        f.t.feed(c.printed);
        EXPECT_EQ(describe(f.search.findNext(c.term, plain)), c.expected);
        ASSERT_TRUE(f.search.lastSelection());
        EXPECT_EQ(f.search.lastSelection()->end, c.selectionEnd);
    }
}

TEST(SearchService, TheOldestRowIsSearchedWhenTheRowItContinuedIsGone) {
    SearchFixture f({.cols = 10, .rows = 3, .scrollback = 0});
    f.t.feed("0123456789ABCDEFGHIJ\r\nx\r\ny");
    ASSERT_EQ(f.t.screen(), (Rows{"~ABCDEFGHIJ", "x", "y"}));
    EXPECT_EQ(describe(f.search.findNext("CDE", plain)), "CDE@2,0+3");
    f.search.reset();
    EXPECT_EQ(describe(f.search.findPrevious("CDE", plain)), "CDE@2,0+3");
}

// Each case: a fresh screen, then find next (">") or previous ("<") steps, each from the match
// before it.
TEST(SearchService, StepsFromTheCurrentMatch) {
    struct Step {
        char direction;
        std::string term;
        std::string expected;
    };
    struct Case {
        const char* name;
        TerminalSpec spec;
        std::string printed;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"round and round",
         {.cols = 20, .rows = 6},
         writeRows({"needle one", "", "a needle", "", "", "needle end"}),
         {{'>', "needle", "needle@0,0+6"},
          {'>', "needle", "needle@2,2+6"},
          {'>', "needle", "needle@0,5+6"},
          {'>', "needle", "needle@0,0+6"}, // wrapped round to the top
          {'<', "needle", "needle@0,5+6"}, // and back round to the bottom
          {'<', "needle", "needle@2,2+6"},
          {'<', "needle", "needle@0,0+6"}}},
        {"without a current match, previous is the last match",
         {.cols = 20, .rows = 6},
         writeRows({"needle one", "", "a needle"}),
         {{'<', "needle", "needle@2,2+6"}}},
        {"a single occurrence is found again",
         {.cols = 20, .rows = 5},
         "\r\n  only here",
         {{'>', "only", "only@2,1+4"}, {'>', "only", "only@2,1+4"}, {'<', "only", "only@2,1+4"}}},
        {"previous wraps round within the last line",
         {.cols = 20, .rows = 3},
         "\r\n\r\nab ab",
         {{'<', "ab", "ab@3,2+2"}, {'<', "ab", "ab@0,2+2"}, {'<', "ab", "ab@3,2+2"}}},
        {"a changed term starts at the current match",
         {.cols = 20, .rows = 5},
         "foobar foo foob",
         {{'>', "foo", "foo@0,0+3"},
          {'>', "foob", "foob@0,0+4"}, // one more letter: the current match still matches
          {'>', "foob", "foob@11,0+4"},
          {'<', "foo", "foo@11,0+3"},
          {'<', "foo", "foo@7,0+3"}}},
        // Backwards, the last occurrence that ends before the current match begins: it may overlap
        // an earlier one, and an earlier one that overlaps the current match is not before it.
        {"overlapping occurrences",
         {.cols = 20, .rows = 5},
         "aaa",
         {{'<', "aa", "aa@1,0+2"}, {'<', "aa", "aa@1,0+2"}}},
        // The search goes on after the current match in the same logical line, also when the
        // first row ends in a blank where a wide character did not fit, which is not in the text,
        // or in a wide character, which is.
        {"on, inside a line that a wide character did not fit",
         {.cols = 10, .rows = 4},
         "abcdefghi" + te + "xx",
         {{'>', "x", "x@2,1+1"},
          {'>', "x", "x@3,1+1"},
          {'>', "x", "x@2,1+1"},
          {'<', "x", "x@3,1+1"}}},
        {"on, inside a line whose first row ends in a wide character",
         {.cols = 10, .rows = 4},
         "abcd" + nihongo + te + "xx",
         {{'>', "x", "x@2,1+1"}, {'>', "x", "x@3,1+1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f(c.spec);
        f.t.feed(c.printed);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.direction) + step.term);
            const auto result = step.direction == '>' ? f.search.findNext(step.term, plain)
                                                      : f.search.findPrevious(step.term, plain);
            EXPECT_EQ(describe(result), step.expected);
        }
    }
}

// "^", "$" and "\b" belong to the logical line, wherever in it a step starts: "P" begins a row
// but not a line, so stepping onto it and back must not disagree.
TEST(SearchService, RegularExpressionAnchorsAreTheWholeLine) {
    SearchFixture f({.cols = 7, .rows = 4});
    f.t.feed("abcdefgP>\r\nPq");
    EXPECT_EQ(describe(f.search.findAll("^P", regex, 10)), "P@0,2+1");
    EXPECT_EQ(describe(f.search.findAll("g$", regex, 10)), "");
    EXPECT_EQ(describe(f.search.findAll(">$", regex, 10)), ">@1,1+1");
    EXPECT_EQ(describe(f.search.findAll("\\bP", regex, 10)), "P@0,2+1");
    const struct {
        char direction;
        const char* term;
        const char* expected;
    } steps[] = {
        {'>', "P", "P@0,1+1"},       {'>', "^P", "P@0,2+1"}, {'<', "^P", "P@0,2+1"},
        {'>', "P", "P@0,2+1"},       {'>', "P", "P@0,1+1"},  {'<', "g$", "none"},
        {'<', "(?<=g)P", "P@0,1+1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(1, step.direction) + step.term);
        const auto result = step.direction == '>' ? f.search.findNext(step.term, regex)
                                                  : f.search.findPrevious(step.term, regex);
        EXPECT_EQ(describe(result), step.expected);
    }
}

TEST(SearchService, FindAll) {
    SearchFixture f;
    f.t.feed("aaaaaaaaaa");
    const std::vector<SearchResult> all = f.search.findAll("a", plain, 100);
    ASSERT_EQ(all.size(), 10u);
    for (int64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(all[size_t(i)].col, i);
    }
    EXPECT_EQ(f.search.findAll("a", plain, 3).size(), 3u);
    EXPECT_TRUE(f.search.findAll("a", plain, 0).empty());
    EXPECT_TRUE(f.search.findAll("", plain, 5).empty());
    EXPECT_FALSE(f.search.lastResult()) << "findAll leaves the state alone";
    EXPECT_FALSE(f.search.state().cachedSearchTerm);

    // A match that crosses rows; each match starts after the one before.
    SearchFixture wrapped({.cols = 5, .rows = 4});
    wrapped.t.feed("xx ab ab\r\naaa");
    EXPECT_EQ(describe(wrapped.search.findAll("ab a", plain, 10)), "ab a@3,0+4");
    EXPECT_EQ(describe(wrapped.search.findAll("aa", plain, 10)), "aa@0,2+2");
}

TEST(SearchService, StateOfTheService) {
    SearchFixture f;
    f.t.feed("one two");
    f.search.findNext("two", wholeWord);
    EXPECT_EQ(f.search.state().cachedSearchTerm, "two");
    EXPECT_EQ(f.search.state().lastSearchOptions, wholeWord);
    EXPECT_EQ(describe(f.search.lastResult()), "two@4,0+3");
    EXPECT_EQ(f.search.lastSelection(), (SearchSelection{{4, 0}, {7, 0}}));

    f.search.findNext("three", plain);
    EXPECT_FALSE(f.search.lastResult());
    EXPECT_FALSE(f.search.lastSelection());
    EXPECT_EQ(f.search.state().cachedSearchTerm, "three");

    f.search.findNext("two", plain);
    f.search.invalidate();
    EXPECT_FALSE(f.search.lastResult());
    EXPECT_FALSE(f.search.lastSelection());
    EXPECT_EQ(f.search.state().cachedSearchTerm, "two");

    f.search.findNext("", plain);
    EXPECT_FALSE(f.search.state().cachedSearchTerm);
    EXPECT_FALSE(f.search.state().lastSearchOptions);

    f.search.findNext("two", plain);
    f.search.reset();
    EXPECT_FALSE(f.search.state().cachedSearchTerm);
    EXPECT_FALSE(f.search.lastSelection());
}

TEST(SearchService, BadInputGivesNoResult) {
    SearchFixture f({.cols = 10, .rows = 3});
    EXPECT_EQ(describe(f.search.findNext("x", plain)), "none") << "an empty screen";
    EXPECT_EQ(describe(f.search.findPrevious("x", plain)), "none");
    f.t.feed("abc x");
    f.search.invalidate(); // as the view does when output arrives
    EXPECT_EQ(describe(f.search.findNext("", plain)), "none");
    EXPECT_EQ(describe(f.search.findNext("[", regex)), "none");
    EXPECT_EQ(describe(f.search.findPrevious("(?<", regex)), "none");
    EXPECT_TRUE(f.search.findAll("*", regex, 10).empty());

    // Selections a host made up, anywhere.
    const SearchSelection selections[] = {
        {{-5, -100}, {3, -99}},
        {{INT64_MAX, INT64_MAX}, {INT64_MAX, INT64_MAX}},
        {{INT64_MIN, 1}, {INT64_MIN, 2}},
        {{3, 1000}, {0, 2}},
    };
    for (const SearchSelection& selection : selections) {
        SCOPED_TRACE(selection.start.debugDescription());
        for (const std::string& term : {std::string("x"), std::string("abc x")}) {
            f.search.setLastSelection(selection);
            EXPECT_NE(describe(f.search.findNext("x", plain)), "none");
            f.search.setLastSelection(selection);
            EXPECT_NE(describe(f.search.findPrevious(term, plain)), "none");
        }
    }

    SearchLineCache cache(f.t.terminal);
    SearchEngine engine(f.t.terminal, cache);
    EXPECT_EQ(describe(engine.find("x", 0, 11, std::nullopt)), "none") << "past the row";
    EXPECT_EQ(describe(engine.find("x", -4, -7, std::nullopt)), "x@4,0+1");
    EXPECT_EQ(describe(engine.find("X", 1, 0, std::nullopt)), "none");
    EXPECT_EQ(describe(engine.find("ABC", 0, 0, std::nullopt)), "ABC@0,0+3")
        << "absent options: case-insensitive, plain";
}

TEST(SearchService, ARegularExpressionThatRunsTooLongGivesNoResult) {
    SearchFixture f({.cols = 60, .rows = 3});
    f.t.feed(std::string(40, 'a') + "!");
    SearchLineCache cache(f.t.terminal);
    SearchEngine engine(f.t.terminal, cache, std::chrono::milliseconds(20));
    const SearchOptions options{.regex = true};
    // Without a limit this would take longer than the universe has left.
    EXPECT_FALSE(engine.find("(a|aa)+b|!", 0, 0, options));
    EXPECT_TRUE(engine.stopped()) << "no match is not claimed";
    // The next step has its own time. A machine busy enough to hold a step up for all of its
    // 20 ms leaves it without a result too, so a few steps are tried: one that stayed out of
    // time for good would never find it.
    std::string found;
    for (int step = 0; step < 100 && found.empty(); ++step) {
        if (const auto match = engine.find("a!", 0, 0, options)) {
            found = describe(match);
        }
    }
    EXPECT_EQ(found, "a!@39,0+2");
    EXPECT_FALSE(engine.stopped());
}

// A line wrapped over thousands of rows is searched once per step, not once per row: a regular
// expression finds the word on the line after it within its time.
TEST(SearchService, ALongWrappedLineIsSearchedOnce) {
    constexpr int rows = 4000;
    SearchFixture f({.cols = 80, .rows = 5, .scrollback = rows + 10});
    std::string line;
    for (int i = 0; i < rows * 80; ++i) {
        line += char('a' + i % 26);
    }
    f.t.feed(line + "\r\nneedle");
    std::optional<SearchResult> found = f.search.findNext("ne+dle", regex);
    // However slow the machine: a step that stops is gone on with.
    for (int i = 0; i < 100 && !found && f.search.lastStepStopped(); ++i) {
        found = f.search.findNext("ne+dle", regex);
    }
    EXPECT_EQ(describe(found), "needle@0," + std::to_string(rows) + "+6");

    // Every "q" of the line, each found from the one before inside the line: the n-th lies 26
    // characters after the one before.
    const std::vector<SearchResult> all = f.search.findAll("q", plain, rows * 80);
    ASSERT_EQ(all.size(), size_t(rows * 80 / 26 + 1));
    for (size_t i = 0; i < all.size(); i += 997) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].row * 80 + all[i].col, int64_t(16 + 26 * i));
        EXPECT_EQ(all[i].size, 1);
    }

    // Lines looked at, counted by the clock a regular expression reads before each.
    int lines = 0;
    SearchLineCache cache(f.t.terminal);
    SearchEngine engine(f.t.terminal, cache, std::chrono::milliseconds(1000000), [&] {
        ++lines;
        return 0.0;
    });
    const int start = lines;
    EXPECT_EQ(describe(engine.findNextWithSelection("ne+dle", regex, std::nullopt, std::nullopt)),
              "needle@0," + std::to_string(rows) + "+6");
    EXPECT_LT(lines - start, 10);
    lines = 0;
    EXPECT_TRUE(engine.findAll("zebra", regex, 10).empty());
    EXPECT_LT(lines, 10);
}

// A step that runs out of time leaves its place to the next step, which goes on from there:
// steps of a few lines each reach a match anywhere, and "no match" comes only once every line was
// looked at. The clock moves a millisecond each time it is read (once a line); a step has five.
TEST(SearchService, AStepThatRanOutOfTimeIsGoneOnWith) {
    SearchFixture f({.cols = 20, .rows = 30});
    std::string text;
    for (int i = 0; i < 28; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    f.t.feed(text + "needle");
    const struct {
        char direction;
        const char* term;
        const char* expected;
    } cases[] = {
        {'>', "ne+dle", "needle@0,28+6"},
        {'<', "line 3$", "line 3@0,3+6"},
        {'>', "zebra", "none"},
        {'<', "zebra", "none"},
    };
    int stepsToNeedle = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.direction) + c.term);
        double now = 0;
        SearchLineCache cache(f.t.terminal);
        SearchEngine engine(f.t.terminal, cache, std::chrono::milliseconds(5), [&] {
            now += 0.001;
            return now;
        });
        std::optional<SearchResult> found;
        int stopped = 0;
        for (int step = 0; step < 100; ++step) {
            found =
                c.direction == '>'
                    ? engine.findNextWithSelection(c.term, regex, std::nullopt, std::nullopt)
                    : engine.findPreviousWithSelection(c.term, regex, std::nullopt, std::nullopt);
            if (!engine.stopped()) {
                break;
            }
            EXPECT_FALSE(found);
            ++stopped;
        }
        EXPECT_EQ(describe(found), c.expected);
        if (found && found->term == "needle") {
            stepsToNeedle = stopped + 1;
        }
        EXPECT_GT(stopped, 2) << "the steps did run out of time";
        EXPECT_LT(stopped, 20) << "each step went on from the last";
    }

    // Another selection is another step, which starts afresh; the walk it interrupted is
    // forgotten.
    double now = 0;
    SearchLineCache cache(f.t.terminal);
    SearchEngine engine(f.t.terminal, cache, std::chrono::milliseconds(5), [&] {
        now += 0.001;
        return now;
    });
    ASSERT_GT(stepsToNeedle, 1);
    for (int step = 1; step < stepsToNeedle; ++step) {
        EXPECT_FALSE(engine.findNextWithSelection("ne+dle", regex, std::nullopt, std::nullopt));
    }
    engine.findNextWithSelection("ne+dle", regex, std::nullopt, SearchSelection{{0, 1}, {0, 1}});
    EXPECT_TRUE(engine.stopped());
    EXPECT_FALSE(engine.findNextWithSelection("ne+dle", regex, std::nullopt, std::nullopt));
    EXPECT_TRUE(engine.stopped());
}

// A line the expression cannot get through stops the step in it, never "no match"; the step that
// goes on passes it over, reports it as not searched, and finds what lies beyond it. Each case
// stands between two matches: a match, the line, a match.
TEST(SearchService, ALineThatStopsAStepIsPassedOverByTheNext) {
    const std::string aneedle = "aneedle";
    struct Case {
        const char* name;
        std::string term;
        // The line's text (it wraps over rows 1 to 5).
        std::string line;
    };
    const Case cases[] = {
        // "a+needle" backtracks once for each "a": a small stack here stands for ICU's own
        // over a line of two million characters.
        {"the expression fails on the line", "a+needle", std::string(300, 'a')},
        // Step-counted by ICU: the line alone takes more than a step's time, every time.
        {"the line alone takes all the time", "(a|aa)+b|aneedle", std::string(40, 'a')},
    };
    SearchFixture f({.cols = 60, .rows = 10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.t.feed("\x1b[H\x1b[2J" + aneedle + "\r\n" + c.line + "\r\n" + aneedle);
        const int64_t below = c.line.size() > 60 ? 6 : 2;
        const SearchSelection top{{0, 0}, {7, 0}};
        const SearchSelection bottom{{0, below}, {7, below}};
        for (const bool next : {true, false}) {
            SCOPED_TRACE(next ? "findNext" : "findPrevious");
            SearchLineCache cache(f.t.terminal);
            SearchEngine engine(
                f.t.terminal, cache, std::chrono::milliseconds(5), [] { return 0.0; }, 1024);
            const auto step = [&] {
                return next ? engine.findNextWithSelection(c.term, regex, c.term, top)
                            : engine.findPreviousWithSelection(c.term, regex, c.term, bottom);
            };
            std::optional<SearchResult> found;
            int stopped = 0;
            for (; stopped < 5 && !found; ++stopped) {
                found = step();
                if (!found) {
                    EXPECT_TRUE(engine.stopped()) << "no match is not claimed";
                }
            }
            EXPECT_EQ(describe(found), "aneedle@0," + std::to_string(next ? below : 0) + "+7");
            EXPECT_LE(stopped, 3) << "stopped in the line at most twice";
            EXPECT_FALSE(engine.stopped());
            EXPECT_EQ(engine.unsearchedLines(), std::vector<int64_t>{1});
        }
        SearchLineCache cache(f.t.terminal);
        SearchEngine engine(
            f.t.terminal, cache, std::chrono::milliseconds(5), [] { return 0.0; }, 1024);
        const std::vector<SearchResult> all = engine.findAll(c.term, regex, 10);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(describe(all[0]), "aneedle@0,0+7");
        EXPECT_TRUE(engine.stopped()) << "the matches after the line are not known";
    }
}

TEST(SearchLineCache, KeptBetweenStepsWhileNothingChanges) {
    TerminalFixture t({.cols = 10, .rows = 3});
    double now = 100;
    SearchLineCache cache(t.terminal, [&] { return now; });
    const auto step = [&] {
        cache.initLinesCache();
        if (!cache.lineInCache(0)) {
            cache.setLineInCache(0, cache.translateBufferLineToStringWithWrap(0, true));
            return "built";
        }
        return "kept";
    };
    EXPECT_STREQ(step(), "built");
    now += 14;
    EXPECT_STREQ(step(), "kept");
    now += 14;
    EXPECT_STREQ(step(), "kept") << "the 15 seconds count from the last step";
    now += 15;
    EXPECT_STREQ(step(), "built");
    t.feed("\r\n\r\n\r\n");
    EXPECT_STREQ(step(), "built") << "the line count changed";
    cache.invalidate();
    EXPECT_FALSE(cache.hasCache());
    EXPECT_STREQ(step(), "built");
    cache.setLineInCache(99, SearchLineCache::Entry());
    cache.setLineInCache(-1, SearchLineCache::Entry());
    EXPECT_EQ(cache.lineInCache(99), nullptr);
}

TEST(SearchLineCache, TextOfALogicalLine) {
    TerminalFixture t({.cols = 4, .rows = 4});
    t.feed("ab" + nihongo + "c\r\n" + xAcute + eAcute);
    ASSERT_EQ(t.screen(),
              (Rows{"ab\xe6\x97\xa5", "~\xe6\x9c\xac\xe8\xaa\x9e", "~c", xAcute + eAcute}));
    SearchLineCache cache(t.terminal);
    const SearchLineCache::Entry line = cache.translateBufferLineToStringWithWrap(0, true);
    EXPECT_EQ(line.lineAsString, u"ab\u65e5\u672c\u8a9ec");
    EXPECT_EQ(line.lineOffsets, (std::vector<int64_t>{0, 3, 5}));
    EXPECT_EQ(line.characterCount(), 6);
    const SearchLineCache::Entry combined = cache.translateBufferLineToStringWithWrap(3, true);
    EXPECT_EQ(combined.lineAsString, u"x\u0301\u00e9") << "in NFC";
    EXPECT_EQ(combined.characterCount(), 2);
    EXPECT_EQ(combined.characterIndex(1), 0);
    EXPECT_EQ(combined.characterIndex(2), 1);
    EXPECT_EQ(combined.characterIndex(3), 2);
    EXPECT_TRUE(cache.translateBufferLineToStringWithWrap(4, true).lineAsString.empty());
    EXPECT_TRUE(cache.translateBufferLineToStringWithWrap(-1, true).lineAsString.empty());
}
