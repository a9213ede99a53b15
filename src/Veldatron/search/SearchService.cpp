/*
 * Bridges the view's find calls to the SearchEngine and keeps what lies between steps. findNext
 * and findPrevious both go through step, which hands the engine the previous term and the last
 * selection; record then turns the result into the selection the next step starts from. findAll
 * goes straight to the engine and changes nothing. invalidate and reset drop the line cache and
 * the engine's stopped step, and reset also forgets the term and options.
 */
#include "SearchService.h"

#include "TerminalServices.h"

#include <algorithm>

namespace veldatron {

SearchService::SearchService(TerminalServices& terminal)
    : m_terminal(terminal), m_lineCache(terminal), m_engine(terminal, m_lineCache) {}

std::optional<SearchResult> SearchService::findNext(const std::string& term,
                                                    const SearchOptions& options) {
    return step(term, options, &SearchEngine::findNextWithSelection);
}

std::optional<SearchResult> SearchService::findPrevious(const std::string& term,
                                                        const SearchOptions& options) {
    return step(term, options, &SearchEngine::findPreviousWithSelection);
}

std::optional<SearchResult>
SearchService::step(const std::string& term, const SearchOptions& options, EngineStep engineStep) {
    // An empty term means the search was cleared: nothing is looked up and all state is forgotten.
    if (term.empty()) {
        m_state = SearchState();
        m_lastResult.reset();
        m_lastSelection.reset();
        return std::nullopt;
    }
    m_state.lastSearchOptions = options;
    // The engine gets the previous term as well as the new one, so it can tell a repeated step
    // from a new search.
    std::optional<SearchResult> result =
        (m_engine.*engineStep)(term, options, m_state.cachedSearchTerm, m_lastSelection);
    if (m_engine.stopped()) {
        // Not "no match": the selection stays, so that the next step goes on.
        m_state.cachedSearchTerm = term;
        m_lastResult.reset();
        return std::nullopt;
    }
    return record(term, std::move(result));
}

std::optional<SearchResult> SearchService::record(const std::string& term,
                                                  std::optional<SearchResult> result) {
    m_state.cachedSearchTerm = term;
    m_lastResult = result;
    m_lastSelection.reset();
    if (result) {
        const Position start{result->col, result->row};
        Position end = start;
        // A zero-size result selects no cells: start and end stay equal.
        if (result->size > 0) {
            // The end is one cell past the match, counted in cells across wrapped rows. With 80
            // columns, a match at col 78, row 2, size 5 gives cell 78 + 160 + 5 = 243, so end =
            // {3, 3}. The max keeps a zero-width terminal from dividing by zero.
            const int64_t width = std::max(m_terminal.cols(), 1);
            const int64_t cell = result->col + result->row * width + result->size;
            end = Position{cell % width, cell / width};
        }
        m_lastSelection = SearchSelection{start, end};
    }
    return result;
}

std::vector<SearchResult> SearchService::findAll(const std::string& term,
                                                 const SearchOptions& options, int64_t limit) {
    return m_engine.findAll(term, options, limit);
}

void SearchService::invalidate() {
    m_lineCache.invalidate();
    m_engine.forgetStoppedStep();
    m_lastResult.reset();
    m_lastSelection.reset();
}

void SearchService::reset() {
    invalidate();
    m_state = SearchState();
}

} // namespace veldatron
