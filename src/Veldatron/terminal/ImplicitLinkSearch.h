#pragma once

// The search for links that no program marked in the text of a line: URLs of known schemes and
// file paths, found by one regular expression (compiled once for the process) under a time
// budget. The terminal's link lookup (TerminalLinks.cpp) runs it over the rows around a cell.

#include "FunctionRef.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veldatron {

// The time budget of one lookup, shared by every search it runs. A pathological line must not
// stall the view that hovers over it: a long run of path characters without a dot makes the
// pattern's lookaheads scan to the end of the run from every position (a wrapped line of 80,000
// "~" took seconds). The budget counts the processor time of the calling thread, so a busy
// machine that preempts the lookup does not cut short an ordinary one. (The matching engine's own
// time units are no measure of time: per unit, this pattern's scans differ by more than an order
// of magnitude.)
class LinkBudget {
public:
    explicit LinkBudget(int milliseconds);

    bool spent() const;

private:
    int64_t m_end;
    mutable bool m_spent = false;
};

// One match of the pattern: its start and end in UTF-16 units.
struct PatternMatch {
    int start = 0;
    int end = 0;
};

// How a search ended: a match taken; none left; out of time; or at the end of a text whose line
// goes on, which the pattern read up to (more text there could make a match longer, or another
// one).
enum class MatchSearch : uint8_t { found, exhausted, timedOut, cutShort };

// The regular expression's text.
std::string_view implicitLinkPattern();
// Whether it compiled; without it nothing is ever found.
bool hasImplicitLinkPattern();

// Whether the text starts with the name of a scheme the pattern's URLs start with ("https://",
// "mailto:"); no name is longer than longestLinkScheme.
bool startsWithLinkScheme(std::u16string_view text);
inline constexpr size_t longestLinkScheme = 9;

// Runs the pattern over the text from offset `first` on, handing each match that starts at or
// before `lastStart` to `take` in text order until it takes one (returns true): the matches a
// search from `first` finds, trying the positions after each match's end in turn. What lies
// before `first` still counts for what the pattern looks back at. A search whose budget runs out
// stops with timedOut; one over a text whose line goes on (`lineGoesOn`) stops with cutShort at
// the first try that reads up to the text's end.
MatchSearch findImplicitLinks(std::u16string_view text, size_t first, size_t lastStart,
                              bool lineGoesOn, const LinkBudget& budget,
                              FunctionRef<bool(const PatternMatch&)> take);

// Where to start a search for the matches that hold offset `at`: the last offset at or before it
// that no match can run across (the search from the start of the line tries it, so one from
// there finds the same matches after it); the text's start when none is and the text starts its
// line; none when none is and the line goes on before the text, which looks like the start of a
// line to the pattern where it is not: a match found there could be the tail of a longer link
// that began before it, and read as another one ("example.org/a/b" of a URL, a path in its
// query).
std::optional<size_t> searchStart(std::u16string_view text, size_t at, bool lineGoesOnBefore);

// Where a path in a link's text may end before words or punctuation that follow it, shortest
// first: before each blank, and before the punctuation that ends a word ("dir/top.txt -il" as a
// process list shows a command, "cd dir/sub && make", "./a.c; next", "see ./a.txt."). Each is
// the length of a prefix of the text that does not itself end in a blank. The path a command
// line starts with is its shortest such prefix, and it may be followed by any number of words.
std::vector<size_t> pathPrefixEnds(std::u16string_view text);
// Whether there is any.
bool hasPathPrefixEnds(std::u16string_view text);

} // namespace veldatron
