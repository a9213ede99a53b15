#pragma once

#include "Position.h"
#include "SearchLineCache.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldatron {

class TerminalServices;

// How a term is matched: as plain text (case-insensitive unless `caseSensitive`) or as a regular
// expression, and, with `wholeWord`, only where it stands as a word of its own.
struct SearchOptions {
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;
    friend bool operator==(const SearchOptions&, const SearchOptions&) = default;
};

// Cells from `start` (included) to `end` (excluded), buffer rows: where the last match lies, so
// that the next search step continues from it.
struct SearchSelection {
    Position start;
    Position end;
    friend bool operator==(const SearchSelection&, const SearchSelection&) = default;
};

// A match: its first cell and the number of cells it covers, counting a whole row of the
// terminal's width for every row boundary it crosses (a match from column 78 of an 80-column row
// to column 2 of the next has size 5).
struct SearchResult {
    // The term of a plain search; the matched text (UTF-8) of a regular expression.
    std::string term;
    int64_t col = 0;
    int64_t row = 0;
    int64_t size = 0;
    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// Matching over the text of logical lines (a row and the rows that wrap on from it) of a
// terminal's current buffer, scrollback included, and the order in which rows are searched:
// forwards and backwards with wrap-around, or every match. Results are mapped back to cells, wide
// and combined characters included.
//
// Every search step compiles its term once (ICU regular expressions, offsets in UTF-16 units
// mapped to characters), as SearchPattern reads it against the NFC line texts; a pattern that
// does not compile gives no result. A step searches each
// logical line once, however many rows it wraps over. A regular expression gets `regexTimeLimit`
// for the whole step: a step that runs out stops rather than stalling its thread, says so
// (stopped()), and the next step of the same kind, term, options and selection goes on from the
// line it stopped in, so that a match anywhere is found in the end and "no match" is only
// answered once every line was looked at. Any other failure of the expression on a line (ICU's
// backtracking stack overflows on `a+needle` over a line of two million characters) stops the
// step there too. A line that stops a step on its own (the expression failed on it, or the step
// spent all its time in it) is passed over by the step that goes on, which reports it as not
// searched (unsearchedLines()) rather than stopping in it forever. Absent options mean a
// case-insensitive plain search; an empty term never matches.
//
// Owned by a SearchService with the line cache it shares; single-threaded.
class SearchEngine {
public:
    static constexpr std::chrono::milliseconds defaultRegexTimeLimit{1000};
    // The characters that end a word; every other character is a word character.
    static constexpr std::u16string_view nonWordCharacters = u" ~!@#$%^&*()+`-=[]{}|\\;:\"',./<>?";

    // `clock` (seconds on a steady clock) times regular expressions between lines; ICU's own
    // limit times each match.
    // `regexStackLimit` bounds a regular expression's backtracking memory in bytes (0: ICU's
    // own default).
    SearchEngine(TerminalServices& terminal, SearchLineCache& lineCache,
                 std::chrono::milliseconds regexTimeLimit = defaultRegexTimeLimit,
                 SearchLineCache::Clock clock = {}, int32_t regexStackLimit = 0);
    ~SearchEngine();
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // The first match at or after the cell, not wrapping round; none when the column is past the
    // row.
    std::optional<SearchResult> find(const std::string& term, int64_t startRow, int64_t startCol,
                                     const std::optional<SearchOptions>& searchOptions);
    // The next match after the previous one (from its end when the term is the cached one, from
    // its start when the term changed, from the top without one), wrapping round to the top.
    std::optional<SearchResult>
    findNextWithSelection(const std::string& term,
                          const std::optional<SearchOptions>& searchOptions,
                          const std::optional<std::string>& cachedSearchTerm,
                          const std::optional<SearchSelection>& previousSelection);
    // The nearest match before the previous one (from the bottom without one), wrapping round to
    // the bottom.
    std::optional<SearchResult>
    findPreviousWithSelection(const std::string& term,
                              const std::optional<SearchOptions>& searchOptions,
                              const std::optional<std::string>& cachedSearchTerm,
                              const std::optional<SearchSelection>& previousSelection);
    // Every match from the top in reading order, at most `limit`; when it stopped, the ones
    // found before it did.
    std::vector<SearchResult> findAll(const std::string& term,
                                      const std::optional<SearchOptions>& searchOptions,
                                      int64_t limit);
    // Whether the last call ran out of time before it had looked everywhere: its lack of a
    // result is no "no match".
    bool stopped() const { return m_stopped; }
    // The lines (their first rows) that the last findNext or findPrevious step, and the steps
    // before it that it goes on from, passed over without searching them.
    const std::vector<int64_t>& unsearchedLines() const { return m_unsearchedLines; }
    // Forgets where a stopped step was (the buffer changed): the next step starts afresh.
    void forgetStoppedStep() { m_stoppedWalk.reset(); }

    // Whether the characters searchIndex..<searchIndex + length of the line stand as a word: the
    // characters on either side (if any) are not word characters.
    static bool isWholeWord(int64_t searchIndex, const SearchLineCache::Entry& line,
                            int64_t length);
    // The number of characters of the logical line starting at `startRow` that precede its
    // column `cols` (which may run past the first row, a terminal width per row).
    int64_t bufferColsToStringOffset(int64_t startRow, int64_t cols);
    // The column of a row at which its first `offset` characters end (wide ones taking two).
    int64_t stringLengthToBufferSize(int64_t row, int64_t offset);

private:
    // A cell where a search of one logical line starts; findInLine may move it.
    struct SearchPosition {
        int64_t col = 0;
        int64_t row = 0;
    };
    // The term of one search step, compiled.
    struct LineMatcher;
    // The lines a step searches, in order, as up to four legs; the first match wins. A forward
    // leg searches the logical line at its first position, then every line that starts after
    // it up to row `last`. A backward leg searches rows from its first down to `last`, each up
    // to the column it carries (which grows by a row's width over every continuation row, so
    // that the first row of a line is searched up to where the step came from); a leg that
    // `carries` takes the column on from the leg before, at least a whole row.
    struct Walk {
        struct Leg {
            SearchPosition first;
            int64_t last = 0;
            bool reverse = false;
            bool carries = false;
        };
        std::vector<Leg> legs;
        size_t leg = 0;
        // The line the walk searches next.
        SearchPosition at;
        // The lines it passes over.
        std::vector<int64_t> unsearched;
    };
    // A step that ran out of time, and what it was asked, to be gone on with.
    struct StoppedWalk {
        bool next = false;
        std::string term;
        std::optional<SearchOptions> options;
        std::optional<SearchSelection> selection;
        Walk walk;
        // The line (its first row) it stopped in, and whether that line is to be passed over.
        int64_t line = 0;
        bool passOver = false;
    };

    // Prepares the line cache and compiles the term; null for an empty term or a pattern that
    // does not compile.
    std::unique_ptr<LineMatcher> beginStep(const std::string& term,
                                           const std::optional<SearchOptions>& searchOptions);
    // The first match of the logical line at the position, from its column (backwards: the last
    // one before it).
    std::optional<SearchResult> findInLine(LineMatcher& matcher, SearchPosition& searchPosition,
                                           bool isReverseSearch);
    // The logical line at `at`, then every line that starts after it up to row `last`. `at`
    // ends as the line position of the match (its first row, and the column there), or of the
    // line the search stopped in.
    std::optional<SearchResult> searchForward(LineMatcher& matcher, SearchPosition& at,
                                              int64_t last);
    // Walks the legs from where the walk is; a walk that stops keeps its place.
    std::optional<SearchResult> run(LineMatcher& matcher, Walk& walk);
    // A findNext or findPrevious step: goes on with the stopped walk it continues, or starts
    // the given one; remembers it when it stops.
    std::optional<SearchResult> step(bool next, const std::string& term,
                                     const std::optional<SearchOptions>& searchOptions,
                                     const std::optional<SearchSelection>& previousSelection,
                                     LineMatcher& matcher, Walk walk);
    // The number of characters of the logical line that precede its column `col` (which may
    // run past its first row), at most all of them.
    int64_t charactersBefore(int64_t row, const SearchLineCache::Entry& line, int64_t col);
    const SearchLineCache::Entry& lineAt(int64_t row, SearchLineCache::Entry& scratch);
    // The first row of the logical line the row belongs to.
    int64_t firstRowOfLine(int64_t row);

    TerminalServices& m_terminal;
    SearchLineCache& m_lineCache;
    std::chrono::milliseconds m_regexTimeLimit;
    SearchLineCache::Clock m_clock;
    int32_t m_regexStackLimit = 0;
    bool m_stopped = false;
    std::vector<int64_t> m_unsearchedLines;
    std::optional<StoppedWalk> m_stoppedWalk;
};

} // namespace veldatron
