// The search for detected links tries only the positions where a match can start; it must find
// what the pattern finds trying every position.
#include "ImplicitLinkSearch.h"

#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldatron {
namespace {

using Matches = std::vector<std::pair<int, int>>;

Matches everyPosition(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    Matches found;
    while (matcher->find(status)) {
        found.emplace_back(matcher->start(status), matcher->end(status));
    }
    EXPECT_TRUE(U_SUCCESS(status));
    return found;
}

Matches startsOnly(const icu::UnicodeString& text) {
    Matches found;
    const LinkBudget budget(60000);
    const MatchSearch search =
        findImplicitLinks(std::u16string_view(text.getBuffer(), size_t(text.length())), 0, SIZE_MAX,
                          false, budget, [&](const PatternMatch& match) {
                              found.emplace_back(match.start, match.end);
                              return false;
                          });
    EXPECT_EQ(search, MatchSearch::exhausted);
    return found;
}

TEST(ImplicitLinkSearch, FindsWhatTheSearchOfEveryPositionFinds) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    const std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(std::string(implicitLinkPattern())), 0, error, status));
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_TRUE(hasImplicitLinkPattern());
    // Every scheme (and names that only begin like one), every character a path starts with or
    // holds, word characters of several scripts and widths, and the characters that end links.
    std::vector<std::string> pieces;
    const std::string_view list =
        "http://|https://|mailto:|ftp://|file:|ssh:|git://|ssh://|tel:|magnet:|ipfs://|ipns://|"
        "gemini://|gopher://|news:|http|gits|a|b|x|Z|1|_|\xc3\xa9|\xe6\x97\xa5|e\xcc\x81|"
        "\xf0\x9d\x90\x80|\xf0\x9f\x98\x80|.|..|/|//|~|$|$H|-|:| |  |,|(|)|[|]|?|=|&|%|#|@|!|*|"
        "+|;|\"|'|<|\t";
    for (size_t at = 0; at <= list.size();) {
        const size_t bar = std::min(list.find('|', at), list.size());
        pieces.emplace_back(list.substr(at, bar - at));
        at = bar + 1;
    }
    std::mt19937 random(20240917);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = int(random() % 40); n > 0; --n) {
            text += pieces[random() % std::size(pieces)];
        }
        SCOPED_TRACE(text);
        const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
        ASSERT_EQ(startsOnly(subject), everyPosition(*pattern, subject));
    }
}

} // namespace
} // namespace veldatron
