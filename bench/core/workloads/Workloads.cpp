#include "Workloads.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <utility>
#include <vector>

namespace bench {
namespace {

// splitmix64: small, fast and fixed forever, unlike the standard library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [0, n).
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    unsigned between(unsigned from, unsigned to) { return from + below(to - from + 1); }
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) {
        return items[below(static_cast<unsigned>(N))];
    }

private:
    std::uint64_t m_state;
};

// Appends one scalar as UTF-8.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

const char* const words[] = {
    "request", "handled", "worker",  "cache",   "miss",    "hit",    "upstream", "timeout",
    "retry",   "queue",   "flushed", "session", "opened",  "closed", "user",     "token",
    "refresh", "index",   "build",   "target",  "linking", "done",   "warning",  "error",
    "commit",  "branch",  "merge",   "fetch",   "payload", "bytes",  "latency",  "shard"};
const char* const levels[] = {"INFO ", "DEBUG", "WARN ", "INFO ", "ERROR", "TRACE"};
const unsigned statuses[] = {200, 200, 200, 204, 304, 404, 500};
const unsigned sgrStyles[] = {0, 1, 3, 4, 7, 22, 39};
const char* const paths[] = {"/api/v1/items",  "/api/v1/users", "/healthz", "/v1/rules",
                             "/static/app.js", "/v1/sessions",  "/metrics"};

// Plain ASCII log lines of 60 to 160 bytes, as a server or build tool prints them.
std::string asciiLog(std::size_t bytes) {
    Random r(1);
    std::string out;
    out.reserve(bytes + 256);
    unsigned seconds = 0;
    while (out.size() < bytes) {
        seconds += r.below(3);
        std::string line =
            format("2025-03-14T%02u:%02u:%02u.%03uZ %s [worker-%02u] ", 8 + seconds / 3600 % 12,
                   seconds / 60 % 60, seconds % 60, r.below(1000), r.pick(levels), r.below(32));
        line += format("GET %s/%u status=%u bytes=%u dur=%u.%ums", r.pick(paths), r.below(100000),
                       r.pick(statuses), r.below(65536), r.below(400), r.below(10));
        const unsigned target = r.between(60, 160);
        while (line.size() + 2 < target) {
            line += ' ';
            line += r.pick(words);
        }
        line.resize(target - 2 < line.size() ? target - 2 : line.size());
        out += line;
        out += "\r\n";
    }
    return out;
}

// Every cell with its own colours: 256-colour and true-colour SGR before most characters, as
// syntax-highlighted diffs and colour tests produce.
std::string denseColour(std::size_t bytes) {
    Random r(2);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        for (int col = 0; col < 80; ++col) {
            switch (r.below(4)) {
            case 0:
                out += format("\x1b[38;5;%um", r.below(256));
                break;
            case 1:
                out += format("\x1b[38;2;%u;%u;%um", r.below(256), r.below(256), r.below(256));
                break;
            case 2:
                out += format("\x1b[%u;48;5;%um", r.pick(sgrStyles), r.below(256));
                break;
            default:
                break; // same colours as the previous cell
            }
            out += static_cast<char>('!' + r.below(94));
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

// Text beyond ASCII: CJK (two columns), accents as combining marks, Cyrillic and Greek, box
// drawing, and emoji alone, with skin tones, with VS16, as flags and as ZWJ families.
std::string unicodeText(std::size_t bytes) {
    static const char* const pieces[] = {
        "你好",
        "世界",
        "日本語の文章",
        "한국어",
        "e\xcc\x81",
        "a\xcc\x8a",
        "Привет",
        "Ελληνικά",
        "naïve café",
        "─┼─",
        "│",
        "😀",
        "👍🏽",
        "☺\xef\xb8\x8f",
        "🇩🇪",
        "🇯🇵",
        "👨‍👩‍👧‍👦",
        "🏳️‍🌈",
        "→ ≠ ∞",
        "ﬁ",
        "Ⅻ",
        "العربية",
        "עברית",
        "plain ascii",
    };
    Random r(3);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        const unsigned count = r.between(4, 14);
        for (unsigned i = 0; i < count; ++i) {
            out += r.pick(pieces);
            out += r.below(3) ? " " : "";
        }
        out += "\r\n";
    }
    return out;
}

// Lines of 40 grapheme clusters that never repeat, as a stream of combining-mark noise gives
// them: a base followed by two combining marks. Every cluster is new (millions in all before the
// enumeration starts over), so whatever the terminal keeps of a cluster helps no later one, and
// what the screen no longer shows must be given up as fast as new clusters arrive. The marks of
// a pair are in canonical order and decompose to nothing else, and no base decomposes, so no
// two clusters are canonically equivalent either.
std::string distinctClustersOn(const std::vector<char32_t>& letters, std::size_t bytes);

// On Latin, Greek and Cyrillic letters.
std::string distinctClusters(std::size_t bytes) {
    static const std::vector<char32_t> letters = [] {
        std::vector<char32_t> all;
        const auto add = [&](char32_t from, char32_t to) {
            for (char32_t c = from; c <= to; ++c) {
                all.push_back(c);
            }
        };
        add(U'A', U'Z');
        add(U'a', U'z');
        add(0x0250, 0x02AF); // IPA letters
        add(0x0391, 0x03A1); // Greek capitals (U+03A2 is unassigned)
        add(0x03A3, 0x03A9);
        add(0x03B1, 0x03C9);
        add(0x0410, 0x0418); // Cyrillic, without Й and й, which decompose
        add(0x041A, 0x0438);
        add(0x043A, 0x044F);
        return all;
    }();
    return distinctClustersOn(letters, bytes);
}

// On CJK ideographs (two columns each), which no cell code spells with its marks: each cluster
// is held by the terminal's table of clusters.
std::string distinctIdeographClusters(std::size_t bytes) {
    static const std::vector<char32_t> ideographs = [] {
        std::vector<char32_t> all;
        for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) {
            all.push_back(c);
        }
        return all;
    }();
    return distinctClustersOn(ideographs, bytes);
}

std::string distinctClustersOn(const std::vector<char32_t>& letters, std::size_t bytes) {
    // Marks above the letter (class 230) and below it (class 220), none of which decomposes.
    static const std::vector<char32_t> above = [] {
        std::vector<char32_t> all;
        for (const auto& [from, to] : {std::pair<char32_t, char32_t>{0x0300, 0x0314},
                                       {0x033D, 0x033F},
                                       {0x0342, 0x0342},
                                       {0x0346, 0x0346},
                                       {0x034A, 0x034C},
                                       {0x0350, 0x0352},
                                       {0x0357, 0x0357},
                                       {0x035B, 0x035B},
                                       {0x0363, 0x036F},
                                       {0x0483, 0x0487}}) {
            for (char32_t c = from; c <= to; ++c) {
                all.push_back(c);
            }
        }
        return all;
    }();
    static const std::vector<char32_t> below = [] {
        std::vector<char32_t> all;
        for (const auto& [from, to] : {std::pair<char32_t, char32_t>{0x0316, 0x0319},
                                       {0x031C, 0x0320},
                                       {0x0323, 0x0326},
                                       {0x0329, 0x0333},
                                       {0x0339, 0x033C},
                                       {0x0347, 0x0349},
                                       {0x034D, 0x034E},
                                       {0x0353, 0x0356},
                                       {0x0359, 0x035A}}) {
            for (char32_t c = from; c <= to; ++c) {
                all.push_back(c);
            }
        }
        return all;
    }();
    // Pairs in canonical order: above-above, below-below, below-above.
    const std::uint64_t aboveCount = above.size();
    const std::uint64_t belowCount = below.size();
    const std::uint64_t pairCount =
        aboveCount * aboveCount + belowCount * belowCount + belowCount * aboveCount;
    const std::uint64_t total = letters.size() * pairCount;
    // A step coprime to the total visits every cluster once, in an order that spreads
    // neighbouring clusters over letters and marks alike.
    std::uint64_t step = total / 2 + 12345;
    while (std::gcd(step, total) != 1) {
        ++step;
    }
    std::string out;
    out.reserve(bytes + 256);
    std::uint64_t index = 0;
    while (out.size() < bytes) {
        for (int column = 0; column < 40; ++column) {
            const std::uint64_t n = index * step % total;
            ++index;
            std::uint64_t pair = n / letters.size();
            appendUtf8(out, letters[n % letters.size()]);
            char32_t first = 0;
            char32_t second = 0;
            if (pair < aboveCount * aboveCount) {
                first = above[pair / aboveCount];
                second = above[pair % aboveCount];
            } else if ((pair -= aboveCount * aboveCount) < belowCount * belowCount) {
                first = below[pair / belowCount];
                second = below[pair % belowCount];
            } else {
                pair -= belowCount * belowCount;
                first = below[pair / aboveCount];
                second = above[pair % aboveCount];
            }
            appendUtf8(out, first);
            appendUtf8(out, second);
        }
        out += "\r\n";
    }
    return out;
}

// Text beyond ASCII with thousands of distinct grapheme clusters, in random combination: CJK,
// Hangul and kana; Latin letters with one or two combining marks; Greek and Cyrillic; emoji
// alone, with a skin tone, with VS16, as ZWJ families and as flags of any two letters.
std::string unicodeMix(std::size_t bytes) {
    static const char32_t hands[] = {0x1F44A, 0x1F44B, 0x1F44C, 0x1F44D, 0x1F44E,
                                     0x1F44F, 0x1F450, 0x1F64B, 0x1F64C, 0x1F64F};
    static const char32_t textEmoji[] = {0x263A, 0x2764, 0x2714, 0x2600, 0x2601,
                                         0x270C, 0x2744, 0x2B50, 0x26A1, 0x2708};
    static const char32_t people[] = {0x1F468, 0x1F469, 0x1F466, 0x1F467};
    Random r(8);
    std::string out;
    out.reserve(bytes + 256);
    const auto word = [&](char32_t from, char32_t to, unsigned length) {
        for (unsigned i = 0; i < length; ++i) {
            appendUtf8(out, from + r.below(static_cast<unsigned>(to - from + 1)));
        }
    };
    while (out.size() < bytes) {
        const unsigned count = r.between(4, 12);
        for (unsigned i = 0; i < count; ++i) {
            switch (r.below(10)) {
            case 0:
                word(0x4E00, 0x9FFF, r.between(2, 6)); // CJK ideographs
                break;
            case 1:
                word(0xAC00, 0xD7A3, r.between(2, 5)); // Hangul syllables
                break;
            case 2:
                word(0x3041, 0x3096, r.between(2, 5)); // hiragana
                word(0x30A1, 0x30FA, r.between(1, 3)); // katakana
                break;
            case 3:
            case 4:
                // Twenty letters with one or two of sixteen marks: thousands of clusters.
                for (unsigned n = r.between(3, 8); n > 0; --n) {
                    appendUtf8(out, U'a' + r.below(20));
                    for (unsigned marks = r.between(1, 2); marks > 0; --marks) {
                        appendUtf8(out, 0x0300 + r.below(16));
                    }
                }
                break;
            case 5:
                word(0x03B1, 0x03C9, r.between(3, 9)); // Greek
                break;
            case 6:
                word(0x0430, 0x044F, r.between(3, 9)); // Cyrillic
                break;
            case 7:
                switch (r.below(4)) {
                case 0:
                    appendUtf8(out, 0x1F600 + r.below(80));
                    break;
                case 1:
                    appendUtf8(out, r.pick(hands));
                    appendUtf8(out, 0x1F3FB + r.below(5)); // skin tone
                    break;
                case 2:
                    appendUtf8(out, r.pick(textEmoji));
                    appendUtf8(out, 0xFE0F);
                    break;
                default:
                    appendUtf8(out, 0x1F1E6 + r.below(26)); // flag
                    appendUtf8(out, 0x1F1E6 + r.below(26));
                    break;
                }
                break;
            case 8:
                // A family of two to four.
                for (unsigned members = r.between(2, 4), m = 0; m < members; ++m) {
                    if (m > 0) {
                        appendUtf8(out, 0x200D);
                    }
                    appendUtf8(out, r.pick(people));
                }
                break;
            default:
                out += r.pick(words);
                break;
            }
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

// One of a-z and A-Z; its width in columns.
unsigned mixedCaseLetter(Random& r, std::string& out) {
    const unsigned letter = r.below(52);
    out += static_cast<char>(letter < 26 ? 'a' + letter : 'A' + letter - 26);
    return 1;
}

// Lines of 40 letters, each followed by `marks` combining diacritics (U+0300-U+036F) picked at
// random, in any order: combining-mark noise of every length up to what a cell holds. Nearly
// every cluster is new, and the longer ones are only ever seen whole once.
std::string lettersWithMarks(std::size_t bytes, unsigned marks) {
    Random r(20 + marks);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        for (int column = 0; column < 40; ++column) {
            mixedCaseLetter(r, out);
            for (unsigned k = 0; k < marks; ++k) {
                appendUtf8(out, 0x0300 + r.below(0x70));
            }
        }
        out += "\r\n";
    }
    return out;
}

template <unsigned Marks> std::string lettersWithMarksOf(std::size_t bytes) {
    return lettersWithMarks(bytes, Marks);
}

// Lines of 25 to 100 columns of clusters printed new: each base followed by `marks` to
// `maxMarks` combining diacritics picked at random from U+0300-U+036F, in any order, so that
// nearly every cluster is one the terminal has not seen. `base` appends one base and returns its
// width in columns; with `spaces`, words of two to ten bases are set apart by a space.
template <typename Base>
std::string basesWithMarks(std::uint64_t seed, std::size_t bytes, unsigned marks,
                           unsigned maxMarks, bool spaces, Base base) {
    Random r(seed);
    std::string out;
    out.reserve(bytes + 4096);
    while (out.size() < bytes) {
        const unsigned width = r.between(25, 100);
        unsigned column = 0;
        unsigned word = r.between(2, 10);
        while (column + 2 <= width) {
            if (spaces && word == 0) {
                out += ' ';
                ++column;
                word = r.between(2, 10);
                continue;
            }
            column += base(r, out);
            for (unsigned k = r.between(marks, maxMarks); k > 0; --k) {
                appendUtf8(out, 0x0300 + r.below(0x70));
            }
            --word;
        }
        out += "\r\n";
    }
    return out;
}

template <unsigned Marks> std::string wordsWithMarks(std::size_t bytes) {
    return basesWithMarks(40 + Marks, bytes, Marks, Marks, true, mixedCaseLetter);
}

template <unsigned Marks> std::string unspacedWithMarks(std::size_t bytes) {
    return basesWithMarks(80 + Marks, bytes, Marks, Marks, false, mixedCaseLetter);
}

// CJK ideographs (two columns each) with one or two marks: clusters no cell code spells.
std::string ideographsWithMarks(std::size_t bytes) {
    return basesWithMarks(120, bytes, 1, 2, true, [](Random& r, std::string& out) {
        appendUtf8(out, 0x4E00 + r.below(0x9FFF - 0x4E00 + 1));
        return 2u;
    });
}

// Emoji of wide presentation with one to three marks.
std::string emojiWithMarks(std::size_t bytes) {
    return basesWithMarks(121, bytes, 1, 3, true, [](Random& r, std::string& out) {
        static const std::pair<char32_t, char32_t> ranges[] = {
            {0x1F400, 0x1F43E}, {0x1F466, 0x1F469}, {0x1F600, 0x1F64F}, {0x1F90C, 0x1F9FF}};
        const auto& [from, to] = r.pick(ranges);
        appendUtf8(out, from + r.below(static_cast<unsigned>(to - from + 1)));
        return 2u;
    });
}

// Lines of 20 emoji sequences, each two to five pictographs (faces, people, animals, objects)
// joined by zero-width joiners, picked at random: each sequence is one cluster, nearly every one
// new.
std::string emojiSequences(std::size_t bytes) {
    static const std::pair<char32_t, char32_t> ranges[] = {
        {0x1F400, 0x1F43E}, {0x1F466, 0x1F469}, {0x1F4A1, 0x1F4FC},
        {0x1F600, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F90C, 0x1F9FF},
    };
    Random r(26);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        for (int column = 0; column < 20; ++column) {
            for (unsigned n = r.between(2, 5), k = 0; k < n; ++k) {
                if (k > 0) {
                    appendUtf8(out, 0x200D);
                }
                const auto& [from, to] = r.pick(ranges);
                appendUtf8(out, from + r.below(static_cast<unsigned>(to - from + 1)));
            }
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

// Prose in a script whose clusters recur: words made of `syllable`, some words a line, a few
// lines ending in `stop`.
template <typename Syllable>
std::string prose(std::uint64_t seed, std::size_t bytes, unsigned minSyllables,
                  unsigned maxSyllables, const char* space, const char* stop, Syllable syllable) {
    Random r(seed);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        for (unsigned words = r.between(6, 12), w = 0; w < words; ++w) {
            if (w > 0) {
                out += space;
            }
            for (unsigned n = r.between(minSyllables, maxSyllables), k = 0; k < n; ++k) {
                syllable(r, out, k == 0);
            }
        }
        if (r.below(3) == 0) {
            out += stop;
        }
        out += "\r\n";
    }
    return out;
}

// Marks in canonical order, as NFD puts them: by combining class, and as given within one.
void appendNfdMarks(std::string& out, std::vector<char32_t> marks) {
    const auto markClass = [](char32_t mark) {
        return mark == 0x031B ? 216 : mark == 0x0323 ? 220 : 230;
    };
    std::stable_sort(marks.begin(), marks.end(), [&](char32_t a, char32_t b) {
        return markClass(a) < markClass(b);
    });
    for (char32_t mark : marks) {
        appendUtf8(out, mark);
    }
}

// Modern Greek in NFD: the stressed vowel of most words carries the acute as a mark of its own,
// and some iotas and upsilons a diaeresis.
std::string greekNfd(std::size_t bytes) {
    static const char32_t consonants[] = {0x03B2, 0x03B3, 0x03B4, 0x03B6, 0x03B8, 0x03BA,
                                          0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03C0, 0x03C1,
                                          0x03C3, 0x03C4, 0x03C6, 0x03C7, 0x03C8};
    static const char32_t vowels[] = {0x03B1, 0x03B5, 0x03B7, 0x03B9, 0x03BF, 0x03C5, 0x03C9};
    return prose(27, bytes, 1, 4, " ", ".", [](Random& r, std::string& out, bool first) {
        if (!first || r.below(4) != 0) {
            appendUtf8(out, r.pick(consonants));
        }
        const char32_t vowel = r.pick(vowels);
        appendUtf8(out, vowel);
        std::vector<char32_t> marks;
        if ((vowel == 0x03B9 || vowel == 0x03C5) && r.below(8) == 0) {
            marks.push_back(0x0308);
        }
        if (r.below(3) == 0) {
            marks.push_back(0x0301);
        }
        appendNfdMarks(out, marks);
        if (r.below(4) == 0) {
            appendUtf8(out, U'\u03C2');
        }
    });
}

// Vietnamese in NFD: every syllable a vowel with its tone mark, many with a circumflex, breve or
// horn besides, each a mark of its own.
std::string vietnameseNfd(std::size_t bytes) {
    static const char* const initials[] = {"b", "c", "ch", "d", "\xc4\x91", "g", "gh", "gi",
                                           "h", "k", "kh", "l",  "m",        "n", "ng", "nh",
                                           "ph", "qu", "s", "t", "th", "tr", "v", "x", ""};
    // The twelve vowels: a, a breve, a circumflex, e, e circumflex, i, o, o circumflex, o horn,
    // u, u horn, y.
    static const std::pair<char32_t, char32_t> vowels[] = {
        {U'a', 0}, {U'a', 0x0306}, {U'a', 0x0302}, {U'e', 0}, {U'e', 0x0302}, {U'i', 0},
        {U'o', 0}, {U'o', 0x0302}, {U'o', 0x031B}, {U'u', 0}, {U'u', 0x031B}, {U'y', 0}};
    // Level, grave, acute, tilde, hook above, dot below.
    static const char32_t tones[] = {0, 0x0300, 0x0301, 0x0303, 0x0309, 0x0323};
    static const char* const finals[] = {"", "", "", "c", "ch", "m", "n", "ng", "nh", "p", "t"};
    return prose(28, bytes, 1, 1, " ", ".", [](Random& r, std::string& out, bool) {
        out += r.pick(initials);
        const auto& [vowel, modifier] = r.pick(vowels);
        appendUtf8(out, vowel);
        std::vector<char32_t> marks;
        if (modifier != 0) {
            marks.push_back(modifier);
        }
        if (const char32_t tone = r.pick(tones); tone != 0) {
            marks.push_back(tone);
        }
        appendNfdMarks(out, marks);
        out += r.pick(finals);
    });
}

// Arabic with its vowels written: most letters carry a short vowel or a sukun, some a shadda
// before it, and some words end in a tanwin.
std::string arabicHarakat(std::size_t bytes) {
    static const char32_t harakat[] = {0x064E, 0x064F, 0x0650, 0x0652, 0x064E, 0x0650};
    return prose(29, bytes, 3, 7, " ", "\xd8\x8c", [](Random& r, std::string& out, bool) {
        appendUtf8(out, 0x0628 + r.below(0x064A - 0x0628 + 1));
        if (r.below(6) == 0) {
            appendUtf8(out, 0x0651); // shadda
        }
        if (r.below(8) != 0) {
            appendUtf8(out, r.below(12) == 0 ? 0x064B + r.below(3) : r.pick(harakat));
        }
    });
}

// Thai: syllables of a consonant, a vowel before, above, below or after it, and often a tone
// mark above; words run together, phrases are apart.
std::string thai(std::size_t bytes) {
    static const char32_t above[] = {0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37};
    static const char32_t below[] = {0x0E38, 0x0E39};
    static const char32_t after[] = {0x0E30, 0x0E32, 0x0E33};
    return prose(30, bytes, 2, 6, " ", "", [](Random& r, std::string& out, bool) {
        const unsigned shape = r.below(5);
        if (shape == 0) {
            appendUtf8(out, 0x0E40 + r.below(5)); // a vowel written before
        }
        appendUtf8(out, 0x0E01 + r.below(0x0E2E - 0x0E01 + 1));
        if (shape == 1) {
            appendUtf8(out, r.pick(above));
        } else if (shape == 2) {
            appendUtf8(out, r.pick(below));
        }
        if (r.below(3) == 0) {
            appendUtf8(out, 0x0E48 + r.below(4)); // tone mark
        }
        if (shape == 3) {
            appendUtf8(out, r.pick(after));
        }
        if (r.below(3) == 0) {
            appendUtf8(out, 0x0E01 + r.below(0x0E2E - 0x0E01 + 1)); // final consonant
        }
    });
}

// Hindi in Devanagari: syllables of a consonant or a conjunct (consonants joined by the
// virama), a vowel sign, at times a nasal sign, now and then a vowel of its own.
std::string devanagari(std::size_t bytes) {
    static const char32_t signs[] = {0x093E, 0x093F, 0x0940, 0x0941, 0x0942, 0x0947,
                                     0x0948, 0x094B, 0x094C, 0x0943};
    return prose(31, bytes, 1, 4, " ", " \xe0\xa5\xa4", [](Random& r, std::string& out, bool) {
        if (r.below(10) == 0) {
            appendUtf8(out, 0x0905 + r.below(10)); // an independent vowel
            return;
        }
        appendUtf8(out, 0x0915 + r.below(0x0939 - 0x0915 + 1));
        if (r.below(12) == 0) {
            appendUtf8(out, 0x093C); // nukta
        }
        if (r.below(5) == 0) {
            appendUtf8(out, 0x094D); // virama: a conjunct
            appendUtf8(out, 0x0915 + r.below(0x0939 - 0x0915 + 1));
        }
        if (r.below(3) != 0) {
            appendUtf8(out, r.pick(signs));
        }
        if (r.below(8) == 0) {
            appendUtf8(out, r.below(2) == 0 ? 0x0902 : 0x0901); // anusvara, candrabindu
        }
    });
}

// Latin prose in NFD, as French, Czech or Portuguese text decomposed: now and then a letter
// carries one accent, a mark of its own; a word now and then begins with a capital.
std::string latinNfd(std::size_t bytes) {
    static const char vowels[] = "aeiouy";
    static const char consonants[] = "bcdfghjklmnprstvz";
    // Acute, grave, circumflex, tilde, diaeresis, ring, caron, cedilla.
    static const char32_t accents[] = {0x0301, 0x0301, 0x0300, 0x0302, 0x0303,
                                       0x0308, 0x030A, 0x030C, 0x0327};
    return prose(32, bytes, 1, 4, " ", ".", [](Random& r, std::string& out, bool first) {
        char consonant = consonants[r.below(sizeof consonants - 1)];
        if (first && r.below(8) == 0) {
            consonant = char(consonant - 'a' + 'A');
        }
        out += consonant;
        out += vowels[r.below(sizeof vowels - 1)];
        if (r.below(4) == 0) {
            appendUtf8(out, r.pick(accents));
        }
        if (r.below(3) == 0) {
            out += consonants[r.below(sizeof consonants - 1)];
        }
    });
}

// Pointed Hebrew: most letters carry a vowel point, some a dagesh before it, shin and sin their
// dot; verses end in sof pasuq.
std::string hebrewPointed(std::size_t bytes) {
    // Sheva, the hatafs, hiriq, tsere, segol, patah, qamats, holam, qubuts.
    static const char32_t points[] = {0x05B0, 0x05B1, 0x05B2, 0x05B3, 0x05B4, 0x05B5,
                                      0x05B6, 0x05B7, 0x05B8, 0x05B9, 0x05BB};
    return prose(33, bytes, 2, 5, " ", "\xd7\x83", [](Random& r, std::string& out, bool) {
        const char32_t letter = 0x05D0 + r.below(0x05EA - 0x05D0 + 1);
        appendUtf8(out, letter);
        if (letter == 0x05E9) {
            appendUtf8(out, r.below(3) == 0 ? 0x05C2 : 0x05C1); // sin or shin dot
        }
        if (r.below(5) == 0) {
            appendUtf8(out, 0x05BC); // dagesh, as typed: before the vowel
        }
        if (r.below(5) != 0) {
            appendUtf8(out, r.pick(points));
        }
    });
}

// Japanese prose whose ideographs are written in a chosen form: a vocabulary of common
// ideographs, one in five of them always followed by the same ideographic variation selector,
// among hiragana; sentences run unspaced to a full stop.
std::string ideographVariants(std::size_t bytes) {
    struct Ideograph {
        char32_t base;
        char32_t selector; // 0: none
    };
    static const std::vector<Ideograph> vocabulary = [] {
        Random r(34);
        std::vector<Ideograph> all(2000);
        for (Ideograph& ideograph : all) {
            ideograph.base = 0x4E00 + r.below(0x9FA5 - 0x4E00 + 1);
            ideograph.selector = r.below(5) == 0 ? 0xE0100 + r.below(3) : 0;
        }
        return all;
    }();
    return prose(35, bytes, 4, 10, "", "\xe3\x80\x82", [](Random& r, std::string& out, bool) {
        if (r.below(3) == 0) {
            appendUtf8(out, 0x3041 + r.below(0x3093 - 0x3041 + 1));
            return;
        }
        const Ideograph& ideograph = vocabulary[r.below(unsigned(vocabulary.size()))];
        appendUtf8(out, ideograph.base);
        if (ideograph.selector != 0) {
            appendUtf8(out, ideograph.selector);
        }
    });
}

// Middle Korean in conjoining jamo, unspaced as it was written: syllables of an archaic leading
// consonant, an archaic vowel and nearly always an archaic trailing consonant, picked at random,
// so that nearly every syllable is a cluster the terminal has not seen.
std::string hangulJamo(std::size_t bytes) {
    static const std::pair<char32_t, char32_t> leading[] = {{0x1113, 0x115E}, {0xA960, 0xA97C}};
    static const std::pair<char32_t, char32_t> vowels[] = {{0x1176, 0x11A7}, {0xD7B0, 0xD7C6}};
    static const std::pair<char32_t, char32_t> trailing[] = {{0x11C3, 0x11FF}, {0xD7CB, 0xD7FB}};
    return prose(36, bytes, 2, 5, "", ".", [](Random& r, std::string& out, bool) {
        for (const auto* jamo : {leading, vowels, trailing}) {
            if (jamo == trailing && r.below(6) == 0) {
                break;
            }
            const auto& [from, to] = jamo[r.below(2)];
            appendUtf8(out, from + r.below(static_cast<unsigned>(to - from + 1)));
        }
    });
}

// Many short lines (1 to 12 bytes), each a line feed that scrolls: `seq`, `yes`, progress output.
std::string shortLines(std::size_t bytes) {
    Random r(4);
    std::string out;
    out.reserve(bytes + 64);
    unsigned n = 0;
    while (out.size() < bytes) {
        switch (r.below(3)) {
        case 0:
            out += std::to_string(n++);
            break;
        case 1:
            out += "y";
            break;
        default:
            out += std::string(r.between(1, 12), static_cast<char>('a' + r.below(26)));
            break;
        }
        out += "\r\n";
    }
    return out;
}

// Scrolling inside a region: a pager or a chat pane with fixed header and footer. Sets a scroll
// region, writes lines at its bottom (each line feed scrolls the region), inserts and deletes
// lines, scrolls up and down, and reverse-indexes at the top.
std::string regionScroll(std::size_t bytes) {
    Random r(5);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        const unsigned top = r.between(2, 6);
        const unsigned bottom = r.between(16, 23);
        out += format("\x1b[%u;%ur\x1b[%u;1H", top, bottom, bottom);
        for (int i = 0; i < 40; ++i) {
            out += "\n\r";
            out += r.pick(words);
            out += ' ';
            out += r.pick(words);
            out += format(" %u", r.below(100000));
            switch (r.below(8)) {
            case 0:
                out += format("\x1b[%u;1H\x1bM\x1b[%u;1H", top, bottom);
                break;
            case 1:
                out += format("\x1b[%uS", r.between(1, 3));
                break;
            case 2:
                out += format("\x1b[%uT\x1b[%u;1H", r.between(1, 3), bottom);
                break;
            case 3:
                out += format("\x1b[%u;1H\x1b[%uL\x1b[%u;1H", top + 1, r.between(1, 2), bottom);
                break;
            case 4:
                out += format("\x1b[%u;1H\x1b[%uM\x1b[%u;1H", top + 1, r.between(1, 2), bottom);
                break;
            default:
                break;
            }
        }
        out += "\x1b[r";
    }
    return out;
}

// A pane that scrolls above a status line, as a build's progress, a pager or a chat client
// draws it: a scroll region set anew every few dozen lines, lines ended by CR LF (what the
// terminal driver makes of a program's newline) at its bottom, a reverse index at its top or a
// scroll up or down now and then, and after most lines the status line below the region
// redrawn from a saved cursor (DECSC, CUP, text, DECRC).
std::string regionStatus(std::size_t bytes) {
    Random r(10);
    std::string out;
    out.reserve(bytes + 256);
    unsigned done = 0;
    while (out.size() < bytes) {
        const unsigned top = r.between(1, 6);
        const unsigned bottom = r.between(16, 23);
        out += format("\x1b[%u;%ur\x1b[%u;1H", top, bottom, bottom);
        for (unsigned lines = r.between(10, 60); lines > 0; --lines) {
            out += r.pick(levels);
            for (unsigned n = r.between(2, 9); n > 0; --n) {
                out += ' ';
                out += r.pick(words);
            }
            out += "\r\n";
            switch (r.below(10)) {
            case 0:
                out += format("\x1b[%u;1H\x1bM\x1b[%u;1H", top, bottom);
                break;
            case 1:
                out += format("\x1b[%uS\x1b[%u;1H", r.between(1, 3), bottom);
                break;
            case 2:
                out += format("\x1b[%uT\x1b[%u;1H", r.between(1, 3), bottom);
                break;
            default:
                break;
            }
            if (r.below(3) != 0) {
                ++done;
                out += format("\x1b"
                              "7\x1b[%u;1H\x1b[7m %u/%u %s \x1b[27m %s\x1b[K\x1b"
                              "8",
                              bottom + 1, done, done + r.between(1, 500), r.pick(paths),
                              r.pick(words));
            }
        }
    }
    out += "\x1b[r";
    return out;
}

// Cursor motion with little text: absolute and relative moves, column and row positioning,
// erases, saved and restored cursor, as editors and progress displays move around.
std::string cursorMotion(std::size_t bytes) {
    Random r(6);
    std::string out;
    out.reserve(bytes + 64);
    while (out.size() < bytes) {
        switch (r.below(10)) {
        case 0:
        case 1:
            out += format("\x1b[%u;%uH", r.between(1, 24), r.between(1, 80));
            break;
        case 2:
            out += format("\x1b[%uA", r.between(1, 5));
            break;
        case 3:
            out += format("\x1b[%uB", r.between(1, 5));
            break;
        case 4:
            out += format("\x1b[%uC", r.between(1, 10));
            break;
        case 5:
            out += format("\x1b[%uD", r.between(1, 10));
            break;
        case 6:
            out += format("\x1b[%uG\x1b[%ud", r.between(1, 80), r.between(1, 24));
            break;
        case 7:
            out += r.below(2) ? "\x1b[K" : format("\x1b[%uX", r.between(1, 8));
            break;
        case 8:
            out += "\x1b"
                   "7\x1b[1;70H12:34\x1b"
                   "8";
            break;
        default:
            break;
        }
        out += r.pick(words);
    }
    return out;
}

// Cursor motion with one character per move, as an editor or a game redraws single cells:
// absolute, column and relative moves, each followed by one character.
std::string cursorCharacters(std::size_t bytes) {
    Random r(9);
    std::string out;
    out.reserve(bytes + 64);
    while (out.size() < bytes) {
        switch (r.below(6)) {
        case 0:
        case 1:
            out += format("\x1b[%u;%uH", r.between(1, 40), r.between(1, 120));
            break;
        case 2:
            out += format("\x1b[%uG", r.between(1, 120));
            break;
        case 3:
            out += format("\x1b[%uC", r.between(1, 10));
            break;
        case 4:
            out += format("\x1b[%uD", r.between(1, 10));
            break;
        default:
            out += r.below(2) ? "\x1b[A" : "\x1b[B";
            break;
        }
        out += static_cast<char>('!' + r.below(94));
    }
    return out;
}

// Full-screen redraws as TUIs send them: each frame inside synchronized output (mode 2026) with
// the cursor hidden, a coloured title bar, boxed panes with lines of highlighted text, a status
// line in reverse video and the cursor put back.
std::string tuiRedraw(std::size_t bytes) {
    Random r(7);
    std::string out;
    out.reserve(bytes + 4096);
    while (out.size() < bytes) {
        out += "\x1b[?2026h\x1b[?25l\x1b[H";
        out += "\x1b[1;38;2;220;220;220;48;2;40;44;52m agent \xe2\x94\x82 session ";
        out += std::to_string(r.below(1000));
        out += "\x1b[K\x1b[0m";
        for (unsigned row = 2; row < 24; ++row) {
            out += format("\x1b[%u;1H\x1b[38;5;240m\xe2\x94\x82\x1b[0m ", row);
            const unsigned spans = r.between(1, 6);
            for (unsigned s = 0; s < spans; ++s) {
                out += format("\x1b[%s38;5;%um", r.below(4) ? "" : "1;", r.below(256));
                out += r.pick(words);
                out += ' ';
                out += r.pick(words);
                out += "\x1b[0m ";
            }
            out += "\x1b[K";
            out += format("\x1b[%u;80H\x1b[38;5;240m\xe2\x94\x82\x1b[0m", row);
        }
        out +=
            format("\x1b[24;1H\x1b[7m NORMAL \x1b[27m %s:%u \x1b[K", r.pick(paths), r.below(5000));
        out += format("\x1b[%u;%uH\x1b[?25h\x1b[?2026l", r.between(2, 23), r.between(3, 78));
    }
    return out;
}

} // namespace

const std::vector<Workload>& workloads() {
    static const std::vector<Workload> all = {
        {"ascii-log", "plain ASCII log lines", asciiLog},
        {"dense-colour", "a colour change before most cells", denseColour},
        {"unicode", "wide, combining, RTL and emoji sequences", unicodeText},
        {"unicode-mix", "thousands of distinct clusters in random mix", unicodeMix},
        {"distinct-clusters", "lines of letters with two marks, no cluster twice",
         distinctClusters},
        {"distinct-ideograph-clusters", "lines of ideographs with two marks, no cluster twice",
         distinctIdeographClusters},
        {"short-lines", "many short scrolling lines", shortLines},
        {"region-scroll", "scrolling inside a scroll region", regionScroll},
        {"region-status", "a scroll region under a status line saved and restored",
         regionStatus},
        {"cursor-motion", "cursor motion with little text", cursorMotion},
        {"cursor-chars", "one character after each cursor move", cursorCharacters},
        {"tui-redraw", "TUI redraws inside synchronized output", tuiRedraw},
        {"marks-1", "lines of letters with one random mark", lettersWithMarksOf<1>},
        {"marks-2", "lines of letters with two random marks", lettersWithMarksOf<2>},
        {"marks-3", "lines of letters with three random marks", lettersWithMarksOf<3>},
        {"marks-6", "lines of letters with six random marks", lettersWithMarksOf<6>},
        {"marks-12", "lines of letters with twelve random marks", lettersWithMarksOf<12>},
        {"marks-32", "lines of letters with 32 random marks", lettersWithMarksOf<32>},
        {"emoji-zwj", "random emoji sequences joined by ZWJ", emojiSequences},
        {"words-marks-1", "words of letters with one random mark", wordsWithMarks<1>},
        {"words-marks-3", "words of letters with three random marks", wordsWithMarks<3>},
        {"words-marks-6", "words of letters with six random marks", wordsWithMarks<6>},
        {"words-marks-12", "words of letters with twelve random marks", wordsWithMarks<12>},
        {"words-marks-32", "words of letters with 32 random marks", wordsWithMarks<32>},
        {"unspaced-marks-1", "unspaced letters with one random mark", unspacedWithMarks<1>},
        {"unspaced-marks-3", "unspaced letters with three random marks", unspacedWithMarks<3>},
        {"unspaced-marks-6", "unspaced letters with six random marks", unspacedWithMarks<6>},
        {"unspaced-marks-12", "unspaced letters with twelve random marks", unspacedWithMarks<12>},
        {"unspaced-marks-32", "unspaced letters with 32 random marks", unspacedWithMarks<32>},
        {"ideograph-marks", "random ideographs with one or two random marks",
         ideographsWithMarks},
        {"emoji-marks", "random emoji with one to three random marks", emojiWithMarks},
        {"greek-nfd", "Greek prose in NFD", greekNfd},
        {"vietnamese-nfd", "Vietnamese prose in NFD", vietnameseNfd},
        {"arabic-harakat", "Arabic prose with its vowels", arabicHarakat},
        {"thai", "Thai prose", thai},
        {"devanagari", "Hindi prose in Devanagari", devanagari},
        {"latin-nfd", "Latin prose in NFD, one accent on some letters", latinNfd},
        {"hebrew-pointed", "Hebrew prose with its vowel points", hebrewPointed},
        {"ideograph-variants", "Japanese prose, some ideographs with a variation selector",
         ideographVariants},
        {"hangul-jamo", "Middle Korean in archaic conjoining jamo, unspaced", hangulJamo},
    };
    return all;
}

const Workload* findWorkload(const std::string& name) {
    for (const Workload& w : workloads()) {
        if (name == w.name) {
            return &w;
        }
    }
    return nullptr;
}

} // namespace bench
