// Times a full pass of find over a 120-column terminal with 10,000 lines of scrollback, for a
// literal term and for a regular expression that match only on the oldest line: a backward search
// from the bottom (find previous without a current match) visits every line before it reaches the
// match. Each pass starts without cached line texts, as after output arrives (the view drops the
// cache then), so it includes reading every row's cells into text. The lines are log-like text of
// 40-119 characters, a few with wide characters or an emoji, none wrapped.
//
// Then the same over lines whose words carry accents, printed composed or as letters and marks:
// the regular expression, and one that holds a mark apart from its letter (an optional acute),
// which reads each line's accented characters decomposed.
//
// Then a copy of all the plain lines (select-all, the selected text) and the whole screen's text
// as bytes (getBufferAsData), which read every row's cells as the search does.
//
// Prints the median of the passes in milliseconds:
//   literal_ms=<ms> regex_ms=<ms> accented_regex_ms=<ms> accented_mark_ms=<ms> copy_ms=<ms>
//   data_ms=<ms>
//
//   bench-search [passes]
#include "SearchService.h"
#include "SelectionService.h"
#include "Terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace veldatron;

namespace {

constexpr int cols = 120;
constexpr int rows = 40;
constexpr int scrollbackLines = 10000;

// A line of words, numbers and punctuation, 40-119 characters; none contains the needle.
std::string logLine(std::mt19937& random, int index) {
    static const char* const words[] = {
        "request", "handled", "in",    "ms",     "user",  "session", "cache", "miss",
        "GET",     "POST",    "/api",  "status", "200",   "404",     "ok",    "retry",
        "worker",  "queue",   "depth", "=",      "error", "warn",    "info",  "debug",
    };
    std::string line = "[" + std::to_string(10000 + index) + "] ";
    const size_t length = 40 + random() % 80;
    while (line.size() < length) {
        if (random() % 40 == 0) {
            line += random() % 2 ? "\xe6\x97\xa5\xe6\x9c\xac " : "\xf0\x9f\x9a\x80 ";
        } else {
            line += words[random() % std::size(words)];
            line += ' ';
        }
    }
    // Cut at a character boundary, within the row.
    size_t cut = std::min(line.size(), length);
    while (cut > 0 && (uint8_t(line[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return line.substr(0, cut);
}

// A log line (above) with every word of letters accented: é, ü, ñ and ô, composed or not.
std::string accentedLine(std::mt19937& random, int index) {
    static const char* const accented[] = {"\xc3\xa9",  "e\xcc\x81", "\xc3\xbc",
                                           "u\xcc\x88", "\xc3\xb1",  "\xc3\xb4"};
    const std::string plain = logLine(random, index);
    std::string line;
    for (char c : plain) {
        if (c == 'e' || c == 'u' || c == 'n' || c == 'o') {
            line += accented[random() % std::size(accented)];
        } else {
            line += c;
        }
    }
    return line;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds that `run` takes.
template <typename Run> double milliseconds(Run run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Milliseconds of each cold backward pass for the term; exits when the pass does not end on the
// oldest line.
std::vector<double> passes(SearchService& search, const std::string& term,
                           const SearchOptions& options, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        search.reset();
        std::optional<SearchResult> result;
        times.push_back(milliseconds([&] { result = search.findPrevious(term, options); }));
        if (!result || result->row != 0) {
            std::fprintf(stderr, "bench-search: \"%s\" was not found on the oldest line\n",
                         term.c_str());
            std::exit(1);
        }
    }
    return times;
}

// Milliseconds of each run of `read`, which answers the number of bytes it read; exits when one
// reads fewer than `least`.
template <typename Read> std::vector<double> timed(Read read, size_t least, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        size_t bytes = 0;
        times.push_back(milliseconds([&] { bytes = read(); }));
        if (bytes < least) {
            std::fprintf(stderr, "bench-search: a read of %zu bytes, not at least %zu\n", bytes,
                         least);
            std::exit(1);
        }
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.scrollback = scrollbackLines;
    // A terminal of log lines, the needle on the oldest.
    const auto filled = [&](std::string (*line)(std::mt19937&, int)) {
        auto terminal = std::make_unique<Terminal>(nullptr, options);
        std::mt19937 random(7);
        std::string output = "[09999] the needle: frobnicate-0x5f3759df at the very top\r\n";
        for (int i = 0; i < scrollbackLines + rows - 2; ++i) {
            output += line(random, i);
            output += "\r\n";
        }
        terminal->feed(output);
        if (terminal->buffer().yBase() != scrollbackLines) {
            std::fprintf(stderr, "bench-search: %d lines of scrollback, not %d\n",
                         terminal->buffer().yBase(), scrollbackLines);
            std::exit(1);
        }
        return terminal;
    };
    const SearchOptions regex{.regex = true};
    const std::unique_ptr<Terminal> plain = filled(logLine);
    SearchService search(*plain);
    const double literalMs = median(passes(search, "frobnicate-0x5f3759df", {}, count));
    const double regexMs = median(passes(search, "frobnicate-0x[0-9a-f]{8}", regex, count));
    const std::unique_ptr<Terminal> accented = filled(accentedLine);
    SearchService accentedSearch(*accented);
    const double accentedRegexMs =
        median(passes(accentedSearch, "frobnicate-0x[0-9a-f]{8}", regex, count));
    const double accentedMarkMs =
        median(passes(accentedSearch, "frobnicate\xcc\x81?-0x[0-9a-f]{8}", regex, count));
    // Every line holds 40 characters or more.
    const size_t least = size_t(scrollbackLines) * 40;
    const std::shared_ptr<SelectionService> selection = SelectionService::create(*plain);
    const double copyMs = median(timed(
        [&] {
            selection->selectAll();
            return selection->getSelectedText().size();
        },
        least, count));
    const double dataMs = median(timed(
        [&] {
            return plain->getBufferAsData(Terminal::BufferKind::active, StringEncoding::utf8)
                .size();
        },
        least, count));
    std::printf("literal_ms=%.2f regex_ms=%.2f accented_regex_ms=%.2f accented_mark_ms=%.2f "
                "copy_ms=%.2f data_ms=%.2f\n",
                literalMs, regexMs, accentedRegexMs, accentedMarkMs, copyMs, dataMs);
    return 0;
}
