#pragma once

// The programs of the terminal fuzz targets: input bytes read as a list of steps, each step's
// first byte choosing a kind (SGR, a DEC mode, an OSC with a plausible payload, DECRQSS, kitty
// keyboard flags, window operations, editing and rectangular areas inside margins, resizes, kitty
// placements with ids and deletions by place, REP in narrow margins, wide text and clusters,
// erases, links, ...) and the next bytes its numbers and text, so that the fuzzer reaches deep
// handler states that random bytes seldom form.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldatron::fuzzing {

class Program {
public:
    explicit Program(std::string_view bytes) : m_bytes(bytes) {}

    bool done() const { return m_at >= m_bytes.size(); }
    uint8_t byte() { return done() ? 0 : uint8_t(m_bytes[m_at++]); }
    template <typename T, size_t N> const T& pick(const std::array<T, N>& options) {
        return options[byte() % N];
    }
    // A number that is usually interesting and sometimes anything.
    int number() {
        static constexpr std::array<int, 24> interesting = {
            0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,   12,
            14, 16, 18, 22, 23, 25, 31, 38, 255, 256, 1000, 65535,
        };
        const uint8_t b = byte();
        if (b < 200) {
            return interesting[b % interesting.size()];
        }
        return int(b) << 8 | byte();
    }
    std::string text(size_t limit) {
        const size_t n = byte() % (limit + 1);
        std::string out;
        for (size_t i = 0; i < n && !done(); ++i) {
            out += char(byte());
        }
        return out;
    }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
};

constexpr std::array<int, 48> decModes = {
    1,    2,    3,    4,    5,    6,    7,    9,    12,   25,   40,   41,   45,   47,   63,   66,
    69,   95,   1000, 1002, 1003, 1004, 1005, 1006, 1007, 1015, 1016, 1034, 1047, 1048, 1049, 1243,
    2004, 2026, 2500, 2501, 8,    18,   19,   10,   13,   30,   67,   80,   1001, 3,    20,   7777,
};

constexpr std::array<std::string_view, 8> terminators = {
    "\x07", "\x1b\\", "\x9c", "\x07", "\x1b\\", "\x18", "\x1b[", "",
};

inline std::string params(Program& p, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out += p.byte() % 4 == 0 ? ':' : ';';
        }
        if (p.byte() % 8 != 0) {
            out += std::to_string(p.number());
        }
    }
    return out;
}

inline std::string oscPayload(Program& p, int code) {
    static constexpr std::array<std::string_view, 16> colours = {
        "?",
        "#ff0000",
        "rgb:1/22/333",
        "#fff",
        "?;?",
        "",
        "#12",
        "rgb:ffff/0000/0000;?",
        "bogus",
        "#000000000000",
        "rgb:/1/2",
        "?;#00ff00",
        "x",
        "#abcdef;#123456;?",
        ";",
        "?",
    };
    switch (code) {
    case 4:
        return std::to_string(p.number()) + ";" + std::string(p.pick(colours)) +
               (p.byte() % 2 ? ";" + std::to_string(p.number()) + ";?" : "");
    case 8: {
        static constexpr std::array<std::string_view, 6> links = {
            ";", "id=1;http://a", "id=2;http://b", ";file:///x", "", "id=1;http://a",
        };
        return std::string(p.pick(links)) + (p.byte() % 4 == 0 ? p.text(12) : "");
    }
    case 9:
        return "4;" + std::to_string(p.byte() % 7) + ";" + std::to_string(p.number() - 5);
    case 10:
    case 11:
    case 12:
        return std::string(p.pick(colours));
    case 52: {
        static constexpr std::array<std::string_view, 8> payloads = {
            "c;?", ";?", "ps;aGVsbG8=", "c;aGk", "x;?", "c;", "01234567c;?", "c;YQ==",
        };
        return std::string(p.pick(payloads));
    }
    case 104:
        return params(p, p.byte() % 4);
    case 133: {
        static constexpr std::array<std::string_view, 12> marks = {
            "A",     "B",      "C",     "D;1", "A;k=s", "A;cl=m;special_key=1",
            "P;k=i", "N;cl=v", "A;k=c", "L",   "I",     "A;click_events=2",
        };
        return std::string(p.pick(marks));
    }
    case 777:
        return "notify;" + p.text(6) + ";" + p.text(6);
    case 1337: {
        static constexpr std::array<std::string_view, 6> files = {
            "File=inline=1;width=50%;height=auto:aGVsbG8=",
            "File=inline=1;width=4095px:aGk=",
            "File=inline=0:aGk=",
            "File=inline=1:not base64",
            "SetMark",
            "File=name=eA==;inline=1;preserveAspectRatio=0;width=+5:aGk=",
        };
        return std::string(p.pick(files));
    }
    default:
        return p.text(16);
    }
}

// One step of the program: the bytes of one sequence (or a little text).
inline std::string step(Program& p, uint8_t kind) {
    switch (kind % 15) {
    case 0:
        return p.text(16);
    case 1: {
        std::string text = p.text(24);
        for (char& c : text) {
            c = char(0x20 + uint8_t(c) % 0x5F);
        }
        return text;
    }
    case 2: {
        static constexpr std::array<std::string_view, 10> characters = {
            "\xc3\xa9",     "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
            "e\xcc\x81",    "\xe2\x80\x8d", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
            "\xef\xb8\x8f", "\xd8\xb3",     "\x7f",
            "\r\n",
        };
        return std::string(p.pick(characters));
    }
    case 3: {
        static constexpr std::array<std::string_view, 6> markers = {"", "?", ">", "=", "<", ""};
        static constexpr std::array<std::string_view, 7> intermediates = {
            "", " ", "!", "\"", "$", "'", "*",
        };
        const std::string marker(p.pick(markers));
        const std::string body = params(p, p.byte() % 5);
        const std::string intermediate(p.pick(intermediates));
        return "\x1b[" + marker + body + intermediate + char(0x40 + p.byte() % 0x3F);
    }
    case 4: {
        const int mode = p.pick(decModes);
        static constexpr std::array<std::string_view, 8> actions = {"h",  "l", "h", "l",
                                                                    "$p", "s", "r", "l"};
        const bool ansi = p.byte() % 5 == 0;
        return std::string("\x1b[") + (ansi ? "" : "?") + std::to_string(mode) +
               std::string(p.pick(actions));
    }
    case 5: {
        static constexpr std::array<std::string_view, 12> forms = {
            "38;5;", "48;2;", "58:2::", "38:5:", "4:",  "38;2;",
            "1;",    "0;",    "58;5;",  "",      "22;", "48:2:",
        };
        return "\x1b[" + std::string(p.pick(forms)) + params(p, p.byte() % 5) + "m";
    }
    case 6: {
        static constexpr std::array<int, 18> codes = {
            0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 52, 104, 112, 133, 777, 1337, 8,
        };
        const int code = p.pick(codes);
        return "\x1b]" + std::to_string(code) + ";" + oscPayload(p, code) +
               std::string(p.pick(terminators));
    }
    case 7: {
        static constexpr std::array<std::string_view, 9> requests = {
            "r", "m", "s", " q", "\"q", "\"p", "x", "", "mm",
        };
        return "\x1bP$q" + std::string(p.pick(requests)) + (p.byte() % 8 == 0 ? p.text(80) : "") +
               std::string(p.pick(terminators));
    }
    case 8: {
        static constexpr std::array<std::string_view, 22> escapes = {
            "7",  "8",  "M",  "c", "D",  "E", "H", "=",  ">",  " F", " G",
            "(0", "#8", "%G", "n", "\\", "6", "9", "#3", "#4", "#5", "#6",
        };
        return "\x1b" + std::string(p.pick(escapes));
    }
    case 9: {
        static constexpr std::array<char, 10> controls = {'\r',   '\n',   '\b',   '\t',   '\x0b',
                                                          '\x0c', '\x0e', '\x0f', '\x07', '\n'};
        return std::string(1, p.pick(controls));
    }
    case 10: {
        static constexpr std::array<std::string_view, 5> forms = {"=", ">", "<", "?", ""};
        return "\x1b[" + std::string(p.pick(forms)) + params(p, p.byte() % 3) + "u";
    }
    case 11:
        return "\x1b[" + params(p, 1 + p.byte() % 3) + "t";
    case 12:
        return "\x1b[" + params(p, p.byte() % 3) + (p.byte() % 2 ? "r" : "s");
    case 13: {
        // Editing, scrolling and rectangular areas with their whole parameter lists, often inside
        // a scroll region or left and right margins.
        static constexpr std::array<std::string_view, 4> setups = {
            "",
            "\x1b[?69h\x1b[2;6s",
            "\x1b[2;4r",
            "\x1b[?6h\x1b[?69h",
        };
        static constexpr std::array<std::string_view, 20> finals = {
            "$v", "$x", "$z", "${", "'}", "'~", "*y", "@", "P", "X",
            "L",  "M",  "S",  "T",  "b",  "I",  "Z",  "E", "F", "g",
        };
        const std::string setup(p.pick(setups));
        return setup + "\x1b[" + params(p, p.byte() % 9) + std::string(p.pick(finals));
    }
    default:
        return "\x1b[" + std::to_string(p.byte() % 8) + " q";
    }
}

// A kitty deletion by place (a=d with d= a, c, p, q, x or y, either case): what it asks for, so
// that a check can tell which pictures it must take.
struct PlaceDeletion {
    char mode = 'a';
    int x = 1;
    int y = 1;
    int z = 0;

    std::string sequence() const {
        return "\x1b_Ga=d,d=" + std::string(1, mode) + ",x=" + std::to_string(x) +
               ",y=" + std::to_string(y) + ",z=" + std::to_string(z) + ",q=2\x1b\\";
    }
};

// A step of several parts that matter apart: bytes to feed, then maybe a resize, a REP that a
// reference may print out instead, or a deletion by place whose effect a check looks at.
struct Segment {
    std::string bytes;
    // The character printed last in `bytes` and the count of the REP that ends them.
    std::optional<std::pair<char, int>> repeat;
    // Columns and rows to resize to after `bytes`.
    std::optional<std::pair<int, int>> resize;
    // The deletion that follows `bytes` and the REP.
    std::optional<PlaceDeletion> deletion;
};

// The kinds of steps beyond the first fifteen, which mix features whose meeting goes wrong most.
struct ExtendedSteps {
    // Kitty placements with ids (relative ones among them) draw from the host.
    bool placements = true;
};

inline std::string kittyPlacement(Program& p) {
    const uint32_t image = 1 + p.byte() % 4;
    const uint32_t placement = 1 + p.byte() % 6;
    std::string control;
    switch (p.byte() % 5) {
    case 0:
    case 1:
        // A one-pixel RGB picture stored and shown.
        control = "a=T,f=24,s=1,v=1,i=" + std::to_string(image) +
                  ",p=" + std::to_string(placement) + ",c=" + std::to_string(p.byte() % 4) +
                  ",r=" + std::to_string(p.byte() % 4) + ",q=2;AAAA";
        break;
    case 2:
        control = "a=p,i=" + std::to_string(image) + ",p=" + std::to_string(placement) +
                  ",P=" + std::to_string(1 + p.byte() % 4) +
                  ",Q=" + std::to_string(1 + p.byte() % 6) +
                  ",H=" + std::to_string(int(p.byte() % 9) - 4) +
                  ",V=" + std::to_string(int(p.byte() % 9) - 4) + ",q=2";
        break;
    case 3:
        control = "a=p,i=" + std::to_string(image) + ",p=" + std::to_string(placement) +
                  ",U=1,c=2,r=2,q=2";
        break;
    default: {
        static constexpr std::array<std::string_view, 8> deletes = {
            "d=a", "d=i,i=1", "d=p,x=2,y=2", "d=x,x=1", "d=y,y=1", "d=z,z=0", "d=I,i=2", "d=c",
        };
        control = "a=d," + std::string(p.pick(deletes)) + ",q=2";
        break;
    }
    }
    return "\x1b_G" + control + "\x1b\\";
}

inline PlaceDeletion kittyDeletionByPlace(Program& p) {
    static constexpr std::array<char, 12> modes = {'y', 'p', 'c', 'x', 'q', 'a',
                                                   'Y', 'P', 'C', 'X', 'Q', 'A'};
    PlaceDeletion deletion;
    deletion.mode = p.pick(modes);
    // Columns and rows of the screen, and some past its edges.
    deletion.x = 1 + p.byte() % 24;
    deletion.y = 1 + p.byte() % 8;
    deletion.z = int(p.byte() % 3) - 1;
    return deletion;
}

inline std::string repeatSetup(Program& p) {
    static constexpr std::array<std::string_view, 8> setups = {
        "",
        "\x1b[?69h\x1b[1;2s",
        "\x1b[?69h\x1b[3;3s",
        "\x1b[?69h\x1b[2;4s\x1b[4h",
        "\x1b[2;4r",
        "\x1b[2;3r\x1b[?69h\x1b[2;5s",
        "\x1b[?1049h",
        "\x1b[4h",
    };
    return std::string(p.pick(setups));
}

// Runs of a wide character or a cluster, one of them a letter with four marks.
inline std::string wideText(Program& p) {
    static constexpr std::array<std::string_view, 8> characters = {
        "\xe5\xad\x97",
        "\xf0\x9f\x98\x80",
        "e\xcc\x81",
        "a\xcc\x81\xcc\x82\xcc\x83\xcc\x84",
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
        "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
        "\xe4\xb8\xad\xe6\x96\x87",
        "x",
    };
    const std::string_view character = p.pick(characters);
    std::string text;
    for (int i = 1 + p.byte() % 24; i > 0; --i) {
        text += character;
    }
    return text;
}

inline std::string erase(Program& p) {
    static constexpr std::array<std::string_view, 12> erases = {
        "\x1b[J",   "\x1b[1J",         "\x1b[2J", "\x1b[3J", "\x1b[H\x1b[2J\x1b[3J",
        "\x1b[K",   "\x1b[1K",         "\x1b[2K", "\x1b[5X", "\x1b[H\x1b[2J",
        "\x1b[?2J", "\x1b[2;3H\x1b[J",
    };
    return std::string(p.pick(erases));
}

inline std::string link(Program& p) {
    const std::string id = std::to_string(p.byte() % 16);
    return "\x1b]8;id=" + id + ";http://h/" + id + "\x1b\\" + p.text(6) + "\x1b]8;;\x1b\\";
}

// The program's segments. Programs stay small enough that a run takes milliseconds.
inline std::vector<Segment> generate(std::string_view program, ExtendedSteps extended = {}) {
    constexpr size_t maxBytes = 1 << 16;
    Program p(program);
    std::vector<Segment> segments(1);
    size_t total = 0;
    while (!p.done() && total < maxBytes) {
        const uint8_t kind = p.byte();
        std::string bytes;
        if (kind < 0xC0) {
            bytes = step(p, kind);
        } else {
            switch ((kind - 0xC0) % 6) {
            case 0: {
                const int cols = 1 + (p.byte() << 8 | p.byte()) % 300;
                const int rows = 1 + p.byte() % 100;
                segments.back().resize = std::pair(cols, rows);
                segments.emplace_back();
                continue;
            }
            case 1:
                if (!extended.placements) {
                    bytes = wideText(p);
                } else if (p.byte() % 4 == 0) {
                    segments.back().deletion = kittyDeletionByPlace(p);
                    total += segments.back().bytes.size();
                    segments.emplace_back();
                    continue;
                } else {
                    bytes = kittyPlacement(p);
                }
                break;
            case 2: {
                // A letter no character set maps, then a REP of it: a reference prints it out.
                // ESC \ first ends whatever sequence or string is still open, so that the
                // letter prints (CAN would not: a DCS string takes it as data).
                const char letter = char('A' + p.byte() % 26);
                const int count = std::max(p.number(), 1);
                segments.back().bytes += repeatSetup(p) + "\x1b\\" + letter;
                segments.back().repeat = std::pair(letter, count);
                total += segments.back().bytes.size();
                segments.emplace_back();
                continue;
            }
            case 3:
                bytes = wideText(p);
                break;
            case 4:
                bytes = erase(p);
                break;
            default:
                bytes = link(p);
                break;
            }
        }
        total += bytes.size();
        segments.back().bytes += bytes;
    }
    return segments;
}

// The REP that ends a segment, as sent; empty when it has none.
inline std::string repeatSequence(const Segment& segment) {
    return segment.repeat ? "\x1b[" + std::to_string(segment.repeat->second) + "b" : "";
}

// Ends whatever string or sequence a segment's bytes left open (CAN would not end a DCS string,
// which takes it as data), so that a deletion after them is read as one.
inline constexpr std::string_view closeOpenSequence = "\x1b\\";

// The deletion that ends a segment, as sent after its bytes and REP; empty when it has none.
inline std::string deletionSequence(const Segment& segment) {
    return segment.deletion ? std::string(closeOpenSequence) + segment.deletion->sequence() : "";
}

} // namespace veldatron::fuzzing
