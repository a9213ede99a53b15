#include "SearchEngine.h"

#include "Buffer.h"
#include "SearchPattern.h"
#include "TerminalServices.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace veldatron {

static_assert(SearchEngine::nonWordCharacters.size() == 32);

namespace {

using Entry = SearchLineCache::Entry;

// Whether a row's cell gives a character of the row's text: every cell but the empty right half
// of a wide character.
bool givesCharacter(const BufferLine& line, int col) {
    return !(line[col].code() == 0 && col > 0 && line[col - 1].width() == 2);
}

bool contains(const std::vector<int64_t>& rows, int64_t row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

bool isWordCharacter(const Entry& line, int64_t index) {
    const int32_t begin = line.utf16Offset(index);
    const int32_t end = line.utf16Offset(index + 1);
    return end - begin != 1 || SearchEngine::nonWordCharacters.find(
                                   line.lineAsString[size_t(begin)]) == std::u16string_view::npos;
}

std::string utf8(const std::u16string& text, int32_t begin, int32_t end) {
    std::string out;
    icu::UnicodeString(false, text.data() + begin, end - begin).toUTF8String(out);
    return out;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? INT64_MAX : INT64_MIN) : sum;
}

// A match in a logical line, in characters.
struct LineMatch {
    int64_t start = 0;
    int64_t length = 0;
    // The matched text (regular expressions only).
    std::string text;
};

} // namespace

struct SearchEngine::LineMatcher {
    std::optional<SearchPattern> pattern;
    std::unique_ptr<icu::RegexMatcher> matcher;
    std::string term;
    bool regex = false;
    bool wholeWord = false;
    // Regular expressions: the step's clock, the end of its time (seconds) and whether it ran
    // out or the expression failed on a line (the step then stops).
    const SearchLineCache::Clock* clock = nullptr;
    double deadline = 0;
    bool stopped = false;
    // Lines the step began to match, and whether the line it stopped in is to be passed over by
    // the step that goes on: the expression failed on it (a backtracking stack too deep fails
    // the same way each time), or it alone took all of a step's time (it would again).
    int64_t linesBegun = 0;
    bool passOver = false;
    // Lines (their first rows) the walk passes over unsearched; none outside walks.
    const std::vector<int64_t>* unsearched = nullptr;
    // The last line the pattern read otherwise than it is (the list of all matches searches a
    // line once for each match in it).
    int64_t readRow = -1;
    const Entry* readFrom = nullptr;
    bool readOtherwise = false;
    Entry read;

    // The line of a row as the pattern reads it.
    const Entry& searched(int64_t row, const Entry& line) {
        if (row != readRow || &line != readFrom) {
            readRow = row;
            readFrom = &line;
            readOtherwise = pattern->readsOtherwise(line, read);
        }
        return readOtherwise ? read : line;
    }

    bool skips(int64_t row) const {
        return unsearched != nullptr &&
               std::find(unsearched->begin(), unsearched->end(), row) != unsearched->end();
    }

    // Points the matcher at a line; false when the step has run out of time.
    bool setInput(const Entry& line, icu::UnicodeString& input) {
        if (stopped) {
            return false;
        }
        UErrorCode status = U_ZERO_ERROR;
        if (regex) {
            const double left = deadline - (*clock)();
            if (!(left > 0)) {
                stopped = true;
                return false;
            }
            // ICU takes whole milliseconds, and 0 would be no limit at all.
            matcher->setTimeLimit(int32_t(std::clamp(std::ceil(left * 1000), 1.0, double(INT32_MAX))),
                                  status);
            if (U_FAILURE(status)) {
                stopped = true;
                return false;
            }
        }
        ++linesBegun;
        input.setTo(false, line.lineAsString.data(), int32_t(line.lineAsString.size()));
        matcher->reset(input);
        // A step searches part of a logical line, but "^", "$", "\b" and look-arounds are
        // about the whole line: otherwise a match would depend on where the step started, and
        // stepping back would not find what stepping forward found.
        matcher->useAnchoringBounds(false);
        matcher->useTransparentBounds(true);
        return true;
    }

    // Every match inside the UTF-16 range from..<to of the line as the pattern reads it
    // (`searched`), in order, handed to `accept` until it answers true; the accepted match, or
    // none. Empty matches are passed over; a plain term's occurrences may overlap, and one that
    // begins or ends inside a character is none. The matched text is the line's own.
    template <typename Accept>
    std::optional<LineMatch> scan(const Entry& line, const Entry& searched, int32_t from,
                                  int32_t to, Accept&& accept) {
        icu::UnicodeString input;
        if (from > to || !setInput(searched, input)) {
            return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        matcher->region(from, to, status);
        while (U_SUCCESS(status)) {
            if (!matcher->find(status)) {
                break;
            }
            const int32_t begin = matcher->start(status);
            const int32_t end = matcher->end(status);
            if (U_FAILURE(status)) {
                break;
            }
            LineMatch match;
            match.start = searched.characterIndex(begin);
            if (regex) {
                if (begin == end) {
                    continue;
                }
                // A match that starts or ends inside a character covers all of it.
                match.length = searched.characterIndex(end - 1) + 1 - match.start;
                match.text = utf8(line.lineAsString, line.utf16Offset(match.start),
                                  line.utf16Offset(match.start + match.length));
            } else {
                match.length = searched.characterIndex(end) - match.start;
                const bool whole = searched.utf16Offset(match.start) == begin &&
                                   searched.utf16Offset(match.start + match.length) == end;
                // The next occurrence may overlap this one: look again from the next character.
                matcher->region(from, to, searched.utf16Offset(match.start + 1), status);
                if (!whole) {
                    continue;
                }
            }
            if ((!wholeWord || isWholeWord(match.start, line, match.length)) && accept(match)) {
                return match;
            }
        }
        // Any failure leaves the rest of the line unsearched, which is no "no match".
        if (U_FAILURE(status)) {
            stopped = true;
            passOver = status != U_REGEX_TIME_OUT || linesBegun == 1;
        }
        return std::nullopt;
    }
};

SearchEngine::SearchEngine(TerminalServices& terminal, SearchLineCache& lineCache,
                           std::chrono::milliseconds regexTimeLimit, SearchLineCache::Clock clock,
                           int32_t regexStackLimit)
    : m_terminal(terminal), m_lineCache(lineCache), m_regexTimeLimit(regexTimeLimit),
      m_clock(clock ? std::move(clock) : lineCache.clock()), m_regexStackLimit(regexStackLimit) {}

SearchEngine::~SearchEngine() = default;

std::unique_ptr<SearchEngine::LineMatcher>
SearchEngine::beginStep(const std::string& term,
                        const std::optional<SearchOptions>& searchOptions) {
    m_stopped = false;
    m_unsearchedLines.clear();
    if (term.empty()) {
        return nullptr;
    }
    m_lineCache.initLinesCache();
    auto matcher = std::make_unique<LineMatcher>();
    matcher->term = term;
    matcher->regex = searchOptions && searchOptions->regex;
    matcher->wholeWord = searchOptions && searchOptions->wholeWord;
    uint32_t flags = matcher->regex ? 0 : UREGEX_LITERAL;
    if (!(searchOptions && searchOptions->caseSensitive)) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    // The line texts are in NFC: so is the term's literal text, so that text is found however
    // either was written (a letter and its mark, or the letter that holds both).
    matcher->pattern.emplace(
        icu::UnicodeString::fromUTF8(icu::StringPiece(term.data(), int32_t(term.size()))),
        matcher->regex);
    UErrorCode status = U_ZERO_ERROR;
    matcher->matcher =
        std::make_unique<icu::RegexMatcher>(matcher->pattern->pattern(), flags, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    if (m_regexStackLimit > 0) {
        matcher->matcher->setStackLimit(m_regexStackLimit, status);
    }
    matcher->clock = &m_clock;
    matcher->deadline = m_clock() + std::chrono::duration<double>(m_regexTimeLimit).count();
    return matcher;
}

bool SearchEngine::isWholeWord(int64_t searchIndex, const Entry& line, int64_t length) {
    const int64_t after = searchIndex + length;
    return (searchIndex == 0 || !isWordCharacter(line, searchIndex - 1)) &&
           (after >= line.characterCount() || !isWordCharacter(line, after));
}

int64_t SearchEngine::bufferColsToStringOffset(int64_t startRow, int64_t cols) {
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    const int64_t width = m_terminal.cols();
    int64_t characters = 0;
    for (int64_t row = startRow, left = cols; left > 0 && row >= 0 && row < lines.count();
         ++row, left -= width) {
        const BufferLine& line = lines[int(row)];
        const int shown = line.shownCount(int(width));
        const int64_t counted = std::min<int64_t>(left, shown);
        for (int col = 0; col < counted; ++col) {
            characters += givesCharacter(line, col) ? 1 : 0;
        }
        // The blank left where the next row's wide character did not fit is not in the text.
        if (counted == shown && m_lineCache.dropsLastCell(row)) {
            --characters;
        }
        if (row + 1 >= lines.count() || !lines[int(row) + 1].isWrapped()) {
            break;
        }
    }
    return characters;
}

int64_t SearchEngine::stringLengthToBufferSize(int64_t row, int64_t offset) {
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    if (row < 0 || row >= lines.count() || offset <= 0) {
        return 0;
    }
    const BufferLine& line = lines[int(row)];
    const int shown = line.shownCount(m_terminal.cols());
    int col = 0;
    for (int64_t characters = 0; col < shown && characters < offset; ++col) {
        characters += givesCharacter(line, col) ? 1 : 0;
    }
    // A wide character ends after its empty right half.
    while (col < shown && !givesCharacter(line, col)) {
        ++col;
    }
    return col;
}

int64_t SearchEngine::firstRowOfLine(int64_t row) {
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    row = std::clamp<int64_t>(row, 0, std::max(lines.count() - 1, 0));
    while (row > 0 && row < lines.count() && lines[int(row)].isWrapped()) {
        --row;
    }
    return row;
}

const Entry& SearchEngine::lineAt(int64_t row, Entry& scratch) {
    if (const Entry* cached = m_lineCache.lineInCache(row)) {
        return *cached;
    }
    m_lineCache.setLineInCache(row, m_lineCache.translateBufferLineToStringWithWrap(row, true));
    if (const Entry* cached = m_lineCache.lineInCache(row)) {
        return *cached;
    }
    scratch = m_lineCache.translateBufferLineToStringWithWrap(row, true);
    return scratch;
}

std::optional<SearchResult> SearchEngine::findInLine(LineMatcher& matcher,
                                                     SearchPosition& searchPosition,
                                                     bool isReverseSearch) {
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    const int64_t width = m_terminal.cols();
    // A continuation row is searched as part of its logical line, from the same place in it. The
    // oldest row of the ring starts a line even when the row it continued has gone.
    while (searchPosition.row > 0 && searchPosition.row < lines.count() &&
           lines[int(searchPosition.row)].isWrapped()) {
        searchPosition.col = saturatingAdd(searchPosition.col, width);
        if (isReverseSearch) {
            return std::nullopt;
        }
        --searchPosition.row;
    }
    const int64_t row = searchPosition.row;
    if (row < 0 || row >= lines.count() || matcher.stopped || matcher.skips(row)) {
        return std::nullopt;
    }
    Entry scratch;
    const Entry& line = lineAt(row, scratch);
    const Entry& searched = matcher.searched(row, line);
    const int32_t at = searched.utf16Offset(charactersBefore(row, line, searchPosition.col));
    const int32_t length = int32_t(searched.lineAsString.size());
    std::optional<LineMatch> match;
    if (isReverseSearch) {
        // The last match that ends by the position.
        matcher.scan(line, searched, 0, at, [&](const LineMatch& candidate) {
            match = candidate;
            return false;
        });
    } else {
        match = matcher.scan(line, searched, at, length, [](const LineMatch&) { return true; });
    }
    if (!match) {
        return std::nullopt;
    }
    // The rows of the logical line the match starts and ends in: the last that start at or
    // before its first and its end character.
    const std::vector<int64_t>& offsets = line.lineOffsets;
    const int64_t matchEnd = match->start + match->length;
    const auto rowOf = [&](int64_t from, int64_t character) {
        return int64_t(std::upper_bound(offsets.begin() + from + 1, offsets.end(), character) -
                       offsets.begin()) -
               1;
    };
    const int64_t s = rowOf(0, match->start);
    const int64_t e = rowOf(s, matchEnd);
    const int64_t startCol = stringLengthToBufferSize(row + s, match->start - offsets[size_t(s)]);
    const int64_t endCol = stringLengthToBufferSize(row + e, matchEnd - offsets[size_t(e)]);
    return SearchResult{matcher.regex ? match->text : matcher.term, startCol, row + s,
                        endCol - startCol + width * (e - s)};
}

int64_t SearchEngine::charactersBefore(int64_t row, const Entry& line, int64_t col) {
    const int64_t width = m_terminal.cols();
    const int64_t rowCount = int64_t(line.lineOffsets.size());
    if (col >= width * rowCount) {
        return line.characterCount();
    }
    // The rows before the column's own row count whole, as the line's offsets know them: a
    // place far into a long line costs one row, not all before it.
    if (width > 0 && col >= width) {
        const int64_t inRow = col / width;
        return std::min(line.characterCount(),
                        line.lineOffsets[size_t(inRow)] +
                            bufferColsToStringOffset(row + inRow, col - inRow * width));
    }
    return std::min(line.characterCount(), bufferColsToStringOffset(row, col));
}

std::optional<SearchResult> SearchEngine::searchForward(LineMatcher& matcher, SearchPosition& at,
                                                        int64_t last) {
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    const int64_t count = lines.count();
    last = std::min(last, count - 1);
    for (;;) {
        SearchPosition position = at;
        std::optional<SearchResult> result = findInLine(matcher, position, false);
        if (matcher.stopped) {
            return std::nullopt;
        }
        if (result) {
            at = position;
            return result;
        }
        // The next line that starts after this one: its continuation rows were searched with it.
        int64_t row = std::clamp<int64_t>(at.row, -1, count) + 1;
        while (row > 0 && row <= last && lines[int(row)].isWrapped()) {
            ++row;
        }
        if (row > last) {
            return std::nullopt;
        }
        at = SearchPosition{0, row};
    }
}

std::optional<SearchResult> SearchEngine::run(LineMatcher& matcher, Walk& walk) {
    const int64_t width = m_terminal.cols();
    while (walk.leg < walk.legs.size()) {
        const Walk::Leg& leg = walk.legs[walk.leg];
        if (!leg.reverse) {
            if (auto result = searchForward(matcher, walk.at, leg.last)) {
                return result;
            }
        } else {
            SearchPosition position = walk.at;
            for (; position.row >= leg.last; --position.row) {
                const int64_t col = position.col;
                std::optional<SearchResult> result = findInLine(matcher, position, true);
                if (matcher.stopped) {
                    position.col = col;
                    break;
                }
                if (result) {
                    return result;
                }
            }
            walk.at = position;
        }
        if (matcher.stopped) {
            return std::nullopt;
        }
        if (++walk.leg < walk.legs.size()) {
            const Walk::Leg& next = walk.legs[walk.leg];
            walk.at = next.carries ? SearchPosition{std::max(walk.at.col, width), next.first.row}
                                   : next.first;
        }
    }
    return std::nullopt;
}

std::optional<SearchResult>
SearchEngine::step(bool next, const std::string& term,
                   const std::optional<SearchOptions>& searchOptions,
                   const std::optional<SearchSelection>& previousSelection, LineMatcher& matcher,
                   Walk walk) {
    // The same step again after one that ran out of time goes on where that one stopped; any
    // other forgets it.
    if (m_stoppedWalk && m_stoppedWalk->next == next && m_stoppedWalk->term == term &&
        m_stoppedWalk->options == searchOptions && m_stoppedWalk->selection == previousSelection) {
        walk = std::move(m_stoppedWalk->walk);
        // A line that would stop this step as it stopped the last one is passed over: searched
        // again, it would stop every later step in the same place.
        if (m_stoppedWalk->passOver && !contains(walk.unsearched, m_stoppedWalk->line)) {
            walk.unsearched.push_back(m_stoppedWalk->line);
        }
    }
    m_stoppedWalk.reset();
    matcher.unsearched = &walk.unsearched;
    std::optional<SearchResult> result = run(matcher, walk);
    matcher.unsearched = nullptr;
    m_stopped = matcher.stopped;
    m_unsearchedLines = walk.unsearched;
    if (m_stopped) {
        const int64_t line = firstRowOfLine(walk.at.row);
        m_stoppedWalk = StoppedWalk{next,      term, searchOptions, previousSelection,
                                    std::move(walk), line, matcher.passOver};
    }
    return result;
}

std::optional<SearchResult> SearchEngine::find(const std::string& term, int64_t startRow,
                                               int64_t startCol,
                                               const std::optional<SearchOptions>& searchOptions) {
    m_stopped = false;
    if (startCol > m_terminal.cols()) {
        return std::nullopt;
    }
    const auto matcher = beginStep(term, searchOptions);
    if (!matcher) {
        return std::nullopt;
    }
    SearchPosition at{startCol, startRow};
    std::optional<SearchResult> result =
        searchForward(*matcher, at, m_terminal.buffer().lines().count() - 1);
    m_stopped = matcher->stopped;
    return result;
}

std::optional<SearchResult>
SearchEngine::findNextWithSelection(const std::string& term,
                                    const std::optional<SearchOptions>& searchOptions,
                                    const std::optional<std::string>& cachedSearchTerm,
                                    const std::optional<SearchSelection>& previousSelection) {
    const auto matcher = beginStep(term, searchOptions);
    if (!matcher) {
        return std::nullopt;
    }
    // The same term goes on past the current match; a changed one may still match where the
    // current match begins. Then round from the top to the starting row, and the current
    // match's row once more (a single match is found again).
    Position from;
    if (previousSelection) {
        from = cachedSearchTerm == term ? previousSelection->end : previousSelection->start;
    }
    const int64_t count = m_terminal.buffer().lines().count();
    Walk walk;
    walk.legs.push_back({{from.col, from.row}, count - 1});
    if (std::min(from.row, count) > 0) {
        walk.legs.push_back({{0, 0}, std::min(from.row, count) - 1});
    }
    if (previousSelection) {
        const int64_t row = previousSelection->start.row;
        walk.legs.push_back({{0, row}, row});
    }
    walk.at = walk.legs.front().first;
    return step(true, term, searchOptions, previousSelection, *matcher, std::move(walk));
}

std::optional<SearchResult>
SearchEngine::findPreviousWithSelection(const std::string& term,
                                        const std::optional<SearchOptions>& searchOptions,
                                        const std::optional<std::string>& cachedSearchTerm,
                                        const std::optional<SearchSelection>& previousSelection) {
    const auto matcher = beginStep(term, searchOptions);
    if (!matcher) {
        return std::nullopt;
    }
    const int64_t last = m_terminal.buffer().lines().count() - 1;
    Walk walk;
    SearchPosition position{m_terminal.cols(), last};
    if (previousSelection && cachedSearchTerm == term) {
        position = SearchPosition{previousSelection->start.col, previousSelection->start.row};
    } else if (previousSelection) {
        // A changed term that still matches where the current match begins keeps it.
        const Position& start = previousSelection->start;
        walk.legs.push_back({{start.col, start.row}, start.row});
        position = SearchPosition{previousSelection->end.col, previousSelection->end.row};
    }
    // Back from the position in its line, then whole rows up to the top; the column keeps
    // growing over continuation rows, so that the first row of a logical line is searched up to
    // where the search came from.
    const int64_t startRow = std::clamp<int64_t>(position.row, -1, last + 1);
    walk.legs.push_back({{position.col, startRow}, startRow, true});
    walk.legs.push_back({{0, std::min(startRow - 1, last)}, 0, true, true});
    // Round from the bottom, through the whole logical line the search started in: its matches
    // after the starting place (or that place itself) are the last ones of the buffer when
    // nothing else matched, also when it is the last line or the start was on a continuation
    // row.
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    int64_t lineStart = std::clamp<int64_t>(startRow, 0, last);
    while (lineStart > 0 && lines[int(lineStart)].isWrapped()) {
        --lineStart;
    }
    walk.legs.push_back({{0, last}, lineStart, true, true});
    walk.at = walk.legs.front().first;
    return step(false, term, searchOptions, previousSelection, *matcher, std::move(walk));
}

std::vector<SearchResult> SearchEngine::findAll(const std::string& term,
                                                const std::optional<SearchOptions>& searchOptions,
                                                int64_t limit) {
    std::vector<SearchResult> results;
    const auto matcher = beginStep(term, searchOptions);
    if (!matcher || limit <= 0) {
        return results;
    }
    const int64_t width = std::max(m_terminal.cols(), 1);
    const int64_t last = m_terminal.buffer().lines().count() - 1;
    SearchPosition at{0, 0};
    while (auto match = searchForward(*matcher, at, last)) {
        if (!results.empty() && match->col == results.back().col &&
            match->row == results.back().row) {
            break;
        }
        results.push_back(std::move(*match));
        if (int64_t(results.size()) >= limit) {
            break;
        }
        // Each match starts after the one before. A place further on in the same logical line
        // is given as the line's column, so that the line's first row is not looked for again.
        const SearchResult& previous = results.back();
        const int64_t next =
            previous.col + previous.row * width + std::max<int64_t>(previous.size, 1);
        SearchPosition cell{next % width, next / width};
        const Entry* line = m_lineCache.lineInCache(at.row);
        if (line != nullptr && cell.row > at.row &&
            cell.row < at.row + int64_t(line->lineOffsets.size())) {
            cell = SearchPosition{cell.col + (cell.row - at.row) * width, at.row};
        }
        at = cell;
    }
    m_stopped = matcher->stopped;
    return results;
}

} // namespace veldatron
