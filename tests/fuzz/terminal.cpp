// Feeds a whole terminal (parser, handlers, screens, replies) twice, whole and cut into chunks
// chosen by the first input byte, and checks that both give the same screens, cursor, replies
// and host calls, and that positions, margins and the bounded stacks stay in range. Pictures are
// checked where scrolls and resizes move them: a kitty deletion by place takes, whole and with
// their records, the pictures covering its cell, row or column at that moment and no other, and
// through a resize each picture's strips stay one below the other in their order, each with the
// text it was printed beside, or go (only strips whose rows left the ring go alone).
//
// The first byte also picks the screen size and the host's answers (cell size and pictures,
// clipboard, window replies, trust). With its lowest bit set the rest of the input is fed as it
// is; with it clear the rest is a program (TerminalProgram.h), whose resizes come between the
// writes. With bit 0x20 set as well, a third terminal prints out each REP of the program's own
// REP steps, and its cells must be the REP's.

#include "../veldatron/TerminalFixture.h"
#include "TerminalProgram.h"
#include "WorkCount.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// ---- Pictures -------------------------------------------------------------------------------

// A strip of a picture as the checks see it: the screen (0 normal, 1 alternate) and ring row
// holding it, its picture, its kitty placement, and for a resize the character it was printed
// beside (its index among the characters of its logical line, blanks left out, and those
// characters; none when that cell is blank).
struct Strip {
    int screen = 0;
    int row = 0;
    uint64_t picture = 0;
    const KittyPlacementImage* kitty = nullptr;
    std::optional<size_t> anchor;
    std::vector<uint32_t> lineText;
};
// By the strip's address: a deletion or a resize moves the same objects and makes none.
using Strips = std::map<const TerminalImage*, Strip>;

bool wrapped(const CircularBufferLineList& lines, int row) {
    const BufferLine* line = lines.peek(row);
    return line != nullptr && line->isWrapped();
}

// The characters of the logical line holding `row` (blank cells left out), and the index among
// them of the first character of each of its rows, and of the end.
struct LineText {
    int first = 0;
    std::vector<uint32_t> codes;
    std::vector<size_t> rowStarts;
};

LineText lineText(const CircularBufferLineList& lines, int row) {
    LineText text;
    text.first = row;
    while (text.first > 0 && wrapped(lines, text.first)) {
        --text.first;
    }
    int last = row;
    while (last + 1 < lines.count() && wrapped(lines, last + 1)) {
        ++last;
    }
    for (int at = text.first; at <= last; ++at) {
        text.rowStarts.push_back(text.codes.size());
        if (const BufferLine* line = lines.peek(at)) {
            for (const CharData& cell : line->cells()) {
                if (cell.code() != 0) {
                    text.codes.push_back(cell.code());
                }
            }
        }
    }
    text.rowStarts.push_back(text.codes.size());
    return text;
}

Strips stripsOf(Terminal& terminal, bool withAnchors) {
    Strips strips;
    int screen = 0;
    for (Buffer* buffer : {&terminal.normalBuffer(), &terminal.altBuffer()}) {
        const CircularBufferLineList& lines = buffer->lines();
        for (int row = 0; row < lines.count(); ++row) {
            const BufferLine* line = lines.peek(row);
            if (line == nullptr || !line->hasImages()) {
                continue;
            }
            for (const std::shared_ptr<TerminalImage>& image : *line->images()) {
                Strip strip{screen, row, image->pictureId, nullptr, std::nullopt, {}};
                const auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get());
                strip.kitty = kitty != nullptr && kitty->kittyIsKitty ? kitty : nullptr;
                if (withAnchors) {
                    // Where the text begins that the strip was printed beside: the row's first
                    // character unless a reflow noted where it begins inside the row.
                    const std::span<const CharData> cells = line->cells();
                    const auto firstCharacter =
                        std::find_if(cells.begin(), cells.end(),
                                     [](const CharData& cell) { return cell.code() != 0; });
                    const int column = image->anchorColumn.value_or(
                        firstCharacter == cells.end() ? 0 : int(firstCharacter - cells.begin()));
                    if (column >= 0 && column < line->count() && cells[column].code() != 0) {
                        LineText text = lineText(lines, row);
                        strip.anchor = text.rowStarts[size_t(row - text.first)] +
                                       size_t(std::count_if(
                                           cells.begin(), cells.begin() + column,
                                           [](const CharData& cell) { return cell.code() != 0; }));
                        strip.lineText = std::move(text.codes);
                    }
                }
                strips.emplace(image.get(), std::move(strip));
            }
        }
        ++screen;
    }
    return strips;
}

// Rows or columns start ... start + max(length, 1) - 1 of a kitty placement.
bool covers(int64_t start, int64_t length, int64_t at) {
    return at >= start && uint64_t(at) - uint64_t(start) < uint64_t(std::max<int64_t>(length, 1));
}

// Feeds a kitty deletion by place and checks that it took, whole and with their records, the
// pictures of the active screen covering its cell, row or column as they lay then (d=a: the
// strips on the screen's rows, their records with them), and nothing else.
void deleteByPlaceAndCheck(TerminalFixture& t, const PlaceDeletion& deletion) {
    Terminal& terminal = t.terminal;
    const Buffer& buffer = terminal.buffer();
    const int active = terminal.isCurrentBufferAlternate() ? 1 : 0;
    const Strips before = stripsOf(terminal, false);
    const auto records = terminal.kittyGraphicsState().placementsByKey;
    const char mode = char(std::tolower(uint8_t(deletion.mode)));
    const int64_t top = buffer.yBase();
    const int64_t col = mode == 'c' ? buffer.x() : deletion.x - 1;
    const int64_t row = mode == 'c' ? top + buffer.y() : top + deletion.y - 1;
    const auto selects = [&](const Strip& strip) {
        if (strip.screen != active || strip.kitty == nullptr) {
            return false;
        }
        const KittyPlacementImage& kitty = *strip.kitty;
        switch (mode) {
        case 'a':
            return strip.row >= top && strip.row < top + terminal.rows();
        case 'x':
            return covers(kitty.kittyCol, kitty.kittyCols, col);
        case 'y':
            return strip.row == row;
        case 'q':
            return strip.row == row && covers(kitty.kittyCol, kitty.kittyCols, col) &&
                   kitty.kittyZIndex == deletion.z;
        default:
            return strip.row == row && covers(kitty.kittyCol, kitty.kittyCols, col);
        }
    };
    std::set<uint64_t> pictures;
    for (const auto& [image, strip] : before) {
        if (mode != 'a' && strip.picture != 0 && selects(strip)) {
            pictures.insert(strip.picture);
        }
    }
    const auto goes = [&](const Strip& strip) {
        return selects(strip) || (strip.screen == active && strip.kitty != nullptr &&
                                  pictures.count(strip.picture) != 0);
    };
    // The strips that go (told now: the deletion frees them), the placements whose slices go,
    // and those shown on the active screen that keep theirs.
    std::set<const TerminalImage*> going;
    std::set<KittyPlacementKey> gone;
    std::set<KittyPlacementKey> kept;
    for (const auto& [image, strip] : before) {
        if (goes(strip)) {
            going.insert(image);
        }
        if (strip.screen == active && strip.kitty != nullptr && strip.kitty->kittyImageId &&
            strip.kitty->kittyPlacementId) {
            (goes(strip) ? gone : kept)
                .insert({*strip.kitty->kittyImageId, *strip.kitty->kittyPlacementId});
        }
    }

    t.feed(deletion.sequence());
    const Strips after = stripsOf(terminal, false);
    for (const auto& [image, strip] : before) {
        if (going.count(image) != 0) {
            check(after.count(image) == 0, "a picture covering the place deleted stays");
        } else {
            check(after.count(image) != 0, "a deletion by place took a picture not there");
        }
    }
    check(after.size() <= before.size(), "a deletion made a picture");
    const auto& now = terminal.kittyGraphicsState().placementsByKey;
    for (const auto& [key, record] : records) {
        if (record.isVirtual) {
            continue;
        }
        if (gone.count(key) != 0) {
            check(now.count(key) == 0, "the record of a deleted picture stays");
        } else if (kept.count(key) != 0) {
            check(now.count(key) != 0, "a picture on the screen lost its record");
        }
    }
}

// After a resize, given the strips before it: the strips of each picture that stayed moved by
// one number of rows (in their order, one below the other as before) and form an unbroken run of
// what the picture had (rows leave the ring at its top, and at its bottom only when the screen
// lost rows), each on the row that holds the character it was printed beside where its logical
// line kept its text.
void checkStripsThroughResize(const Strips& before, Terminal& terminal, bool fewerRows) {
    const Strips after = stripsOf(terminal, false);
    std::map<uint64_t, std::set<int>> moves;
    std::map<uint64_t, std::vector<std::pair<int, bool>>> rowsKept;
    for (const auto& [image, strip] : before) {
        const auto now = after.find(image);
        const bool stays = now != after.end();
        if (strip.picture != 0) {
            rowsKept[strip.picture].emplace_back(strip.row, stays);
        }
        if (!stays) {
            continue;
        }
        check(now->second.screen == strip.screen, "a strip changed screens");
        if (strip.picture != 0) {
            moves[strip.picture].insert(now->second.row - strip.row);
        }
        if (strip.anchor) {
            const Buffer& buffer =
                now->second.screen == 1 ? terminal.altBuffer() : terminal.normalBuffer();
            const LineText text = lineText(buffer.lines(), now->second.row);
            if (text.codes == strip.lineText) {
                const size_t at = size_t(now->second.row - text.first);
                check(text.rowStarts[at] <= *strip.anchor && *strip.anchor < text.rowStarts[at + 1],
                      "a strip left the text it was printed beside");
            }
        }
    }
    for (const auto& [image, strip] : after) {
        check(before.count(image) != 0, "a resize made a strip");
    }
    for (const auto& [picture, rows] : moves) {
        check(rows.size() == 1, "a picture's strips moved apart");
    }
    for (auto& [picture, rows] : rowsKept) {
        std::sort(rows.begin(), rows.end());
        const auto first = std::find_if(rows.begin(), rows.end(), [](auto r) { return r.second; });
        const auto last = std::find_if(rows.rbegin(), rows.rend(), [](auto r) { return r.second; });
        if (first != rows.end()) {
            check(std::all_of(first, last.base(), [](auto r) { return r.second; }),
                  "a picture lost strips between others");
            check(fewerRows || last.base() == rows.end(), "a picture lost its bottom strips");
        }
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
        selector & 1 ? std::vector<Segment>{Segment{std::string(rest), {}, {}, {}}}
                     : generate(rest, {.placements = !reference});

    TerminalFixture whole(spec(selector));
    configureHost(whole.host, selector);
    TerminalFixture split(spec(selector));
    configureHost(split.host, selector);
    for (const Segment& segment : segments) {
        const std::string input =
            segment.bytes + repeatSequence(segment) + deletionSequence(segment);
        if (segment.deletion) {
            whole.feed(segment.bytes + repeatSequence(segment) + std::string(closeOpenSequence));
            deleteByPlaceAndCheck(whole, *segment.deletion);
        } else {
            whole.feed(input);
        }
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
            const Strips strips = stripsOf(whole.terminal, true);
            const bool fewerRows = segment.resize->second < whole.terminal.rows();
            for (TerminalFixture* t : {&whole, &split}) {
                t->terminal.resize(segment.resize->first, segment.resize->second);
                checkInvariants(*t);
            }
            checkStripsThroughResize(strips, whole.terminal, fewerRows);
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
        // Printed out, a program of many large REPs would take seconds: past a budget the
        // comparison is left out. Where the core counts its work, the budget is work, not
        // characters: a character printed at the foot of a margin one column wide scrolls every
        // row of the region, as a line feed there does, and costs as much.
        constexpr uint64_t printedOutLimit = uint64_t(1) << 20;
        size_t printedOut = 0;
#ifdef VELDATRON_COUNT_WORK
        const uint64_t workBefore = countedWork();
        const auto printedOutCost = [&](size_t) { return countedWork() - workBefore; };
#else
        const auto printedOutCost = [](size_t characters) { return uint64_t(characters); };
#endif
        for (const Segment& segment : segments) {
            printed.feed(segment.bytes);
            if (segment.repeat) {
                // One REP repeats at most a screenful.
                const int count = std::min(segment.repeat->second,
                                           printed.terminal.cols() * printed.terminal.rows());
                printed.feed(std::string(size_t(count), segment.repeat->first));
                printedOut += size_t(count);
                if (printedOutCost(printedOut) >= printedOutLimit) {
                    break;
                }
            }
            if (segment.resize) {
                printed.terminal.resize(segment.resize->first, segment.resize->second);
            }
        }
        if (printedOutCost(printedOut) < printedOutLimit && snapshot(whole) != snapshot(printed)) {
            fail("a REP wrote what printing its character out would not");
        }
    }
    probeViewQueries(whole, selector);
    // Dropping everything that no cell shows leaves the registry consistent.
    whole.terminal.garbageCollectPayload();
    checkInvariants(whole);
    return 0;
}
