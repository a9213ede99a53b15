// Feeds a whole terminal (parser, handlers, screens, replies) twice, whole and cut into chunks
// chosen by the first input byte, and checks that both give the same screens, cursor, replies
// and host calls, and that positions, margins and the bounded stacks stay in range.
//
// The first byte also picks the screen size and the host's answers (cell size and pictures,
// clipboard, window replies, trust). With its lowest bit set the rest of the input is fed as it
// is; with it clear the rest is a program (TerminalProgram.h), whose resizes come between the
// writes. With bit 0x20 set as well, a third terminal prints out each REP of the program's own
// REP steps, and its cells must be the REP's.

#include "../veldatron/TerminalFixture.h"
#include "TerminalProgram.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace veldatron;
using namespace veldatron::fuzzing;
using namespace veldatron::testing;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "terminal invariant broken: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// ---- Checks ---------------------------------------------------------------------------------

// Every cell of both screens as text: character, width, attribute bits; rows with their wrap
// flag; then the cursor and the window.
std::string snapshot(TerminalFixture& t) {
    Terminal& terminal = t.terminal;
    std::string out;
    for (Buffer* screen : {&terminal.normalBuffer(), &terminal.altBuffer()}) {
        CircularBufferLineList& lines = screen->lines();
        for (int row = 0; row < lines.count(); ++row) {
            const BufferLine& line = lines[row];
            out += line.isWrapped() ? "~" : "|";
            for (const CharData& cell : line.cells()) {
                for (char32_t c : terminal.character(cell.code())) {
                    UnicodeUtil::appendUtf8(out, c);
                }
                out += std::to_string(cell.width());
                out += std::to_string(std::hash<Attribute>()(cell.attribute()) & 0xFFFF);
                out += cell.hasPayload() ? "*" : "";
            }
            out += '\n';
        }
        out += std::to_string(screen->x()) + "," + std::to_string(screen->y()) + " " +
               std::to_string(screen->yBase()) + " " + std::to_string(screen->yDisp()) + " " +
               std::to_string(screen->marginLeft()) + "-" + std::to_string(screen->marginRight()) +
               "\n";
    }
    out += terminal.isCurrentBufferAlternate() ? "alt " : "normal ";
    out += terminal.terminalTitle() + "|" + terminal.iconTitle() + " ";
    out += std::to_string(terminal.keyboardEnhancementFlags().rawValue) + "\n";
    return out;
}

// What a view asks about the screen the program left (links and prompt marks at cells, a click
// into the command line, a mouse report): answers stay inside the screen, and nothing breaks.
void probeViewQueries(TerminalFixture& t, uint8_t selector) {
    Terminal& terminal = t.terminal;
    Buffer& buffer = terminal.buffer();
    const int count = buffer.lines().count();
    // Two columns a row, and a few rows at each end of a tall screen, keep the fuzzer fast (a
    // link's regular expression runs for each): one column the input picks, one past the right
    // edge; the rows past each end, the oldest and the screen's.
    const int columns[] = {selector % terminal.cols(), terminal.cols()};
    constexpr int endRows = 3;
    for (int row = -1; row <= count; ++row) {
        if (row > endRows && row < count - endRows) {
            continue;
        }
        for (const int col : columns) {
            const Position at{col, row};
            for (const auto& match :
                 {terminal.explicitLinkMatch(at, buffer), terminal.implicitLinkMatch(at, buffer)}) {
                if (match) {
                    check(!match->rowRanges.empty() && !match->range.isEmpty(), "a link's cells");
                    for (const LinkMatch::RowRange& r : match->rowRanges) {
                        check(r.row >= 0 && r.row < count && r.range.start >= 0 &&
                                  r.range.end <= terminal.cols(),
                              "a link inside the screen");
                    }
                }
            }
            terminal.semanticContent(at);
            terminal.semanticRowKind(row);
            for (const SemanticPromptAnchor& anchor : terminal.semanticPromptMarks(row)) {
                check(anchor.position.row == row && anchor.position.col >= 0 &&
                          anchor.position.col < buffer.lines()[row].count(),
                      "a prompt mark inside its row");
            }
            terminal.handleSemanticPromptClick(at, SemanticPromptClickModifiers());
        }
    }
    terminal.activeSemanticPromptOrigin();
    terminal.sendEvent(selector, selector * 7, selector * 3, selector * 70, selector * 30);
}

void checkInvariants(TerminalFixture& t) {
    Terminal& terminal = t.terminal;
    for (Buffer* screen : {&terminal.normalBuffer(), &terminal.altBuffer()}) {
        check(screen->cols() == terminal.cols() && screen->rows() == terminal.rows(),
              "screen size");
        check(screen->marginLeft() >= 0 && screen->marginLeft() <= screen->marginRight() &&
                  screen->marginRight() < terminal.cols(),
              "margins");
    }
    Buffer& buffer = terminal.buffer();
    check(buffer.x() >= 0 && buffer.x() <= terminal.cols(), "cursor column");
    check(buffer.y() >= 0 && buffer.y() < terminal.rows(), "cursor row");
    check(buffer.yBase() >= 0 && buffer.yBase() + terminal.rows() <= buffer.lines().count(),
          "screen inside the ring");
    check(buffer.yDisp() >= 0 && buffer.yDisp() <= buffer.yBase(), "window inside the ring");
    check(buffer.scrollTop() <= buffer.scrollBottom() && buffer.scrollBottom() < terminal.rows(),
          "scroll region");
    check(terminal.terminalTitleStack().size() <= Terminal::maxTitleStackDepth &&
              terminal.terminalIconStack().size() <= Terminal::maxTitleStackDepth,
          "title stacks");
    for (const auto& stack : {terminal.terminalTitleStack(), terminal.terminalIconStack()}) {
        for (const std::string& title : stack) {
            check(title.size() <= Terminal::maxTitleLength, "title length");
        }
    }
    check(terminal.keyboardModeNormal().stack.size() <= Terminal::maxKeyboardModeStackDepth &&
              terminal.keyboardModeAlt().stack.size() <= Terminal::maxKeyboardModeStackDepth,
          "keyboard stacks");
    for (uint16_t code : terminal.payloadCodes()) {
        check(TinyAtom{code}.target().has_value(), "a held payload handle is registered");
    }
}

TerminalSpec spec(uint8_t selector) {
    return {.cols = 8 + selector % 13,
            .rows = 2 + selector % 5,
            .scrollback = selector % 3 == 0 ? 0 : 9,
            .regionalIndicatorWidth =
                selector & 0x80 ? RegionalIndicatorWidth::narrow : RegionalIndicatorWidth::wide};
}

void configureHost(RecordingDelegate& host, uint8_t selector) {
    if (selector & 0x02) {
        host.cellSize = CellSize{7 + selector % 5, 14 + selector % 7};
        host.insertImages = true;
    }
    if (selector & 0x04) {
        host.clipboard = std::vector<uint8_t>{'c', 'l', 'i', 'p'};
    }
    if (selector & 0x08) {
        host.windowReply = std::vector<uint8_t>{'w'};
    }
    host.trusted = (selector & 0x10) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    std::uint32_t cuts = selector * 2654435761u + 1;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool reference = (selector & 1) == 0 && (selector & 0x20) != 0;
    // The reference prints what the REPs repeat; placements it cannot follow (their records go
    // after a number of scrolls, which printing out changes).
    const std::vector<Segment> segments =
        selector & 1 ? std::vector<Segment>{Segment{std::string(rest), {}, {}}}
                     : generate(rest, {.placements = !reference});

    TerminalFixture whole(spec(selector));
    configureHost(whole.host, selector);
    TerminalFixture split(spec(selector));
    configureHost(split.host, selector);
    for (const Segment& segment : segments) {
        const std::string input = segment.bytes + repeatSequence(segment);
        whole.feed(input);
        checkInvariants(whole);
        for (std::size_t at = 0; at < input.size();) {
            cuts ^= cuts << 13;
            cuts ^= cuts >> 17;
            cuts ^= cuts << 5;
            const std::size_t n = 1 + cuts % 17;
            const std::size_t take = n < input.size() - at ? n : input.size() - at;
            split.feed(std::string_view(input).substr(at, take));
            checkInvariants(split);
            at += take;
        }
        if (segment.resize) {
            for (TerminalFixture* t : {&whole, &split}) {
                t->terminal.resize(segment.resize->first, segment.resize->second);
                checkInvariants(*t);
            }
        }
    }
    if (snapshot(whole) != snapshot(split)) {
        fail("the screen depends on how the input was split");
    }
    if (whole.host.replies != split.host.replies || whole.host.calls != split.host.calls) {
        fail("the replies or host calls depend on how the input was split");
    }
    if (reference) {
        TerminalFixture printed(spec(selector));
        configureHost(printed.host, selector);
        // Printed out, a program of many large REPs would take seconds: past a few megabytes
        // the comparison is left out.
        constexpr size_t printedOutLimit = size_t(4) << 20;
        size_t printedOut = 0;
        for (const Segment& segment : segments) {
            printed.feed(segment.bytes);
            if (segment.repeat) {
                // One REP repeats at most a screenful.
                const int count = std::min(segment.repeat->second,
                                           printed.terminal.cols() * printed.terminal.rows());
                printed.feed(std::string(size_t(count), segment.repeat->first));
                printedOut += size_t(count);
                if (printedOut >= printedOutLimit) {
                    break;
                }
            }
            if (segment.resize) {
                printed.terminal.resize(segment.resize->first, segment.resize->second);
            }
        }
        if (printedOut < printedOutLimit && snapshot(whole) != snapshot(printed)) {
            fail("a REP wrote what printing its character out would not");
        }
    }
    probeViewQueries(whole, selector);
    // Dropping everything that no cell shows leaves the registry consistent.
    whole.terminal.garbageCollectPayload();
    checkInvariants(whole);
    return 0;
}
