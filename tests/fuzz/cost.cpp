// Feeds a terminal each input and fails when the work the core does for it grows faster than the
// input: more than two screenfuls of work per input byte, work being cells written or moved by
// the rows' primitives, rows walked in search of pictures, placement records visited and link
// cells marked (WorkCount.h counts them in this build only). Printing out a byte costs a cell, an
// erase or a scroll of the screen costs a screenful for the bytes that ask for it; what costs
// more per byte repeats work whose result nobody sees. No clock: an input counts the same work on
// any machine.
//
// The first byte picks the screen: 40 x 10 with 4,000 rows of scrollback (a walk of every row
// shows beside a small screen), 80 x 25 or 120 x 40 with 2,000 (work that grows with the screen's
// height shows); a host that shows pictures. With its lowest bit set the rest of the input is fed
// as it is, with it clear the rest is a program (TerminalProgram.h) whose resizes are left out.

#include "../veldatron/TerminalFixture.h"
#include "TerminalProgram.h"
#include "WorkCount.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace veldatron;
using namespace veldatron::fuzzing;
using namespace veldatron::testing;

struct Screen {
    int cols;
    int rows;
    int scrollback;
};
constexpr Screen screens[] = {{40, 10, 4000}, {80, 25, 2000}, {120, 40, 2000}};

// Work allowed per input byte, in screenfuls.
constexpr uint64_t screenfulsPerByte = 2;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const Screen& screen = screens[(selector >> 1) % 3];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string input;
    if (selector & 1) {
        input = rest;
    } else {
        for (const Segment& segment : generate(rest)) {
            input += segment.bytes + repeatSequence(segment) + deletionSequence(segment);
        }
    }

    TerminalFixture t({.cols = screen.cols, .rows = screen.rows, .scrollback = screen.scrollback});
    t.host.cellSize = CellSize{8, 16};
    t.host.insertImages = true;
    const uint64_t before = countedWork();
    t.feed(input);
    const uint64_t work = countedWork() - before;
    // A few bytes' worth for the sequence that the input ends in the middle of.
    const uint64_t bound =
        screenfulsPerByte * uint64_t(screen.cols) * uint64_t(screen.rows) * (input.size() + 8);
    if (work > bound) {
        std::fprintf(stderr,
                     "cost: %llu units of work for %zu bytes on %d x %d with %d rows of "
                     "scrollback (bound %llu)\n",
                     static_cast<unsigned long long>(work), input.size(), screen.cols, screen.rows,
                     screen.scrollback, static_cast<unsigned long long>(bound));
        std::abort();
    }
    return 0;
}
