// Cases of output any program can send that once stalled the window without any picture: progress
// reports that renew their time-out, bells, REP of a screen and more, default colours changed in a
// loop, and sixel pictures for a host that answers no cell size or with colour registers in the
// billions.
//
// The view cases feed a view of the benchmarks' size 64 KiB at a time and let its event loop run
// after each piece, as the window's would between reads.

#include "HostileImages.h"

#include "../BenchView.h"

#include "Terminal.h"
#include "TerminalViewDelegate.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace veldatron;

template <typename Unit> std::string repeatUnits(size_t bytes, Unit unit) {
    std::string text;
    text.reserve(bytes + 64);
    for (uint32_t i = 0; text.size() < bytes; ++i) {
        text += unit(i);
    }
    return text;
}

constexpr size_t pieceBytes = 64 << 10;

// A host of the view that counts the bells it is asked to sound.
class CountingHost final : public TerminalViewDelegate {
public:
    void sizeChanged(TerminalView&, int, int) override {}
    void setTerminalTitle(TerminalView&, const QString&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<QString>&) override {}
    void send(TerminalView&, std::span<const uint8_t>) override {}
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int, int) override {}
    void bell(TerminalView&) override { ++bells; }
    long bells = 0;
};

void feedView(std::string_view input, BellStyle style) {
    CountingHost host;
    auto view = bench_screens::makeView();
    bench_screens::fitToCells(*view);
    view->setTerminalDelegate(&host);
    view->setBellStyle(style);
    for (size_t at = 0; at < input.size(); at += pieceBytes) {
        const std::string_view piece = input.substr(at, pieceBytes);
        view->feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    if (std::getenv("BENCH_VERBOSE") != nullptr) {
        std::fprintf(stderr, "bells sounded: %ld\n", host.bells);
    }
}

// A core terminal of `cols` x `rows` fed 64 KiB at a time; `afterPiece` runs after each piece (a
// frame of a view reading what it draws).
template <typename After>
void feedCore(std::string_view input, int cols, int rows, After&& afterPiece) {
    class Host final : public TerminalDelegate {
    public:
        void send(Terminal&, std::span<const uint8_t>) override {}
    } host;
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    Terminal terminal(&host, options);
    for (size_t at = 0; at < input.size(); at += pieceBytes) {
        terminal.feed(input.substr(at, pieceBytes));
        afterPiece(terminal);
    }
}

// Sixel pictures of 10000 x 10000 pixels as described (in 13 KB each), one colour.
std::string widestSixels(size_t bytes) {
    std::string picture = "\x1bPq#1;2;90;20;20!10000~";
    for (int band = 1; band < 1667; ++band) {
        picture += "-!10000~";
    }
    picture += "\x1b\\";
    return repeatUnits(bytes, [&](uint32_t) { return picture; });
}

// One picture string per 64 KB that defines and selects ever new registers above 1023.
std::string registerSixels(size_t bytes) {
    return repeatUnits(bytes, [](uint32_t i) {
        std::string picture = "\x1bPq";
        for (uint32_t k = 0; picture.size() < 65000; ++k) {
            const uint64_t reg = 4096 + uint64_t(i) * 100000 + k;
            picture += "#" + std::to_string(reg) + ";2;" + std::to_string(k % 100) + ";50;50@";
        }
        return picture + "\x1b\\";
    });
}

std::string progressReports(size_t bytes) {
    return repeatUnits(bytes, [](uint32_t i) {
        return "\x1b]9;4;1;" + std::to_string(i % 100) + "\x07";
    });
}

std::string bells(size_t bytes) {
    return std::string(bytes, '\x07');
}

} // namespace

std::vector<HostileCase> stallHostileCases() {
    return {
        {"progress-reports", progressReports,
         [](std::string_view input) { feedView(input, BellStyle::none); }},
        // The floor of the view's cases: the same input parsed by a terminal whose host does
        // nothing with it.
        {"progress-reports-no-view", progressReports,
         [](std::string_view input) { feedCore(input, 80, 24, [](Terminal&) {}); }},
        {"bells-no-view", bells,
         [](std::string_view input) { feedCore(input, 80, 24, [](Terminal&) {}); }},
        {"bells-visual", bells,
         [](std::string_view input) { feedView(input, BellStyle::visual); }},
        {"bells-sound-and-visual", bells,
         [](std::string_view input) { feedView(input, BellStyle::soundAndVisual); }},
        {"rep-65535-300x100",
         [](size_t bytes) { return repeatUnits(bytes, [](uint32_t) { return "a\x1b[65535b"; }); },
         [](std::string_view input) { feedCore(input, 300, 100, [](Terminal&) {}); }},
        {"osc-10-11-colours",
         [](size_t bytes) {
             return repeatUnits(bytes, [](uint32_t i) {
                 char unit[64];
                 std::snprintf(unit, sizeof unit, "\x1b]10;#%06x\x07\x1b]11;#%06x\x07",
                               i & 0xFFFFFF, (i * 7) & 0xFFFFFF);
                 return std::string(unit);
             });
         },
         // A view reads the palette when it draws: once a piece here.
         [](std::string_view input) {
             feedCore(input, 80, 24, [](Terminal& terminal) { terminal.ansiColors(); });
         }},
        {"sixel-no-cell-size", widestSixels,
         [](std::string_view input) { feedCore(input, 80, 24, [](Terminal&) {}); }},
        {"sixel-registers-no-cell-size", registerSixels,
         [](std::string_view input) { feedCore(input, 80, 24, [](Terminal&) {}); }},
    };
}
