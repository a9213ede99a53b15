// Cases of output any program can send that once stalled the window: progress reports that renew
// their time-out, bells, REP of a screen and more (of any character, between narrow margins),
// default colours changed in a loop, links once every link code is held, a log after kitty
// placements with ids, and sixel pictures for a host that answers no cell size or with colour
// registers in the billions.
//
// The view cases feed a view of the benchmarks' size 64 KiB at a time and let its event loop run
// after each piece, as the window's would between reads.

#include "HostileImages.h"

#include "../BenchView.h"

#include "Terminal.h"
#include "TerminalViewDelegate.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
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

// `ESC ] 8 ; ; http://x.invalid/<k> BEL x`: a link of its own for one character.
std::string newLink(uint32_t k) {
    return "\x1b]8;;http://x.invalid/" + std::to_string(k) + "\x07x";
}

std::string newLinks(size_t bytes, uint32_t first) {
    return repeatUnits(bytes, [first](uint32_t i) { return newLink(first + i); });
}

// The links that take every code of the process (0xFFFE of them), each on a cell still shown.
std::string everyLinkCode() {
    std::string text;
    for (uint32_t k = 0; k < 0xFFFE; ++k) {
        text += newLink(k);
    }
    return text;
}

// Links printed once the codes are all held by links still shown: 80 x 25 with `scrollback` rows
// of scrollback, whose cells hold more links than there are codes. The links that take the
// codes are printed first, untimed; then the input's, each a link that finds no code until the
// first links leave the scrollback (after 16,466 of them with 1,000 rows, never with 10,000).
std::function<void()> linksBeyondTheLastCode(std::string_view input, int scrollback) {
    class Host final : public TerminalDelegate {
    public:
        void send(Terminal&, std::span<const uint8_t>) override {}
    };
    auto host = std::make_shared<Host>();
    TerminalOptions options;
    options.cols = 80;
    options.rows = 25;
    options.scrollback = scrollback;
    auto terminal = std::make_shared<Terminal>(host.get(), options);
    terminal->feed(everyLinkCode());
    return [host, terminal, input] {
        for (size_t at = 0; at < input.size(); at += pieceBytes) {
            terminal->feed(input.substr(at, pieceBytes));
        }
    };
}

// The same in the view (its screen with 1,000 rows of scrollback), fed 64 KiB at a time.
std::function<void()> linksBeyondTheLastCodeInTheView(std::string_view input) {
    std::shared_ptr<TerminalView> view = bench_screens::makeView();
    bench_screens::fitToCells(*view);
    view->changeScrollback(1000);
    const std::string taken = everyLinkCode();
    view->feed(std::span(reinterpret_cast<const uint8_t*>(taken.data()), taken.size()));
    QCoreApplication::processEvents();
    return [view, input] {
        for (size_t at = 0; at < input.size(); at += pieceBytes) {
            const std::string_view piece = input.substr(at, pieceBytes);
            view->feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    };
}

// "<character> CSI 65535 b" over and over, after `setup`.
std::function<std::string(size_t)> repeats(std::string character, std::string setup = "") {
    return [character, setup](size_t bytes) {
        return setup + repeatUnits(bytes, [&](uint32_t) { return character + "\x1b[65535b"; });
    };
}

// Lines of a log, each of its own.
std::string logLine(uint32_t i) {
    return "2026-12-12 19:59:07 info  request " + std::to_string(i) + " served in 3 ms\r\n";
}

// One picture of 1 x 1 pixel and 5,000 placements of it with placement ids of their own, each a
// cell on its own line ("x" after it), then lines of a log up to the size.
std::string placementsThenLines(size_t bytes) {
    std::string input = "\x1b_Ga=t,f=24,s=1,v=1,i=1,q=2;AAAA\x1b\\";
    for (uint32_t k = 1; k <= 5000; ++k) {
        input += "\x1b_Ga=p,i=1,p=" + std::to_string(k) + ",c=1,r=1,q=2\x1b\\x\r\n";
    }
    for (uint32_t i = 0; input.size() < bytes; ++i) {
        input += logLine(i);
    }
    return input;
}

// The view of the benchmarks' size with 10,000 rows of scrollback, fed 64 KiB at a time, drawn
// after each piece as a window's would be.
void feedViewWithScrollback(std::string_view input) {
    auto view = bench_screens::makeView();
    bench_screens::fitToCells(*view);
    view->changeScrollback(10000);
    QImage frame(view->size(), QImage::Format_RGB32);
    for (size_t at = 0; at < input.size(); at += pieceBytes) {
        const std::string_view piece = input.substr(at, pieceBytes);
        view->feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        QPainter painter(&frame);
        view->drawTerminalContents(QRectF(QPointF(0, 0), QSizeF(view->size())), painter,
                                   view->terminal().buffer().yDisp());
    }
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
        {"rep-65535-300x100", repeats("a"),
         [](std::string_view input) { feedCore(input, 300, 100, [](Terminal&) {}); }},
        // The same beyond ASCII: a letter, a wide character, a letter and its mark, ASCII in
        // insert mode.
        {"rep-65535-300x100-e-acute", repeats("\xc3\xa9"),
         [](std::string_view input) { feedCore(input, 300, 100, [](Terminal&) {}); }},
        {"rep-65535-300x100-wide", repeats("\xe5\xad\x97"),
         [](std::string_view input) { feedCore(input, 300, 100, [](Terminal&) {}); }},
        {"rep-65535-300x100-mark", repeats("e\xcc\x81"),
         [](std::string_view input) { feedCore(input, 300, 100, [](Terminal&) {}); }},
        {"rep-65535-300x100-insert", repeats("\x1b[4ha"),
         [](std::string_view input) { feedCore(input, 300, 100, [](Terminal&) {}); }},
        {"rep-65535-80x25-e-acute", repeats("\xc3\xa9"),
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        // REP inside left and right margins two columns apart, where each row of repeats
        // scrolls the region between them; beside it the same without margins.
        {"rep-65535-80x25", repeats("a"),
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        {"rep-65535-80x25-margins", repeats("a", "\x1b[?69h\x1b[1;2s"),
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        {"rep-65535-120x40", repeats("a"),
         [](std::string_view input) { feedCore(input, 120, 40, [](Terminal&) {}); }},
        {"rep-65535-120x40-margins", repeats("a", "\x1b[?69h\x1b[1;2s"),
         [](std::string_view input) { feedCore(input, 120, 40, [](Terminal&) {}); }},
        {"rep-65535-80x25-margins-insert", repeats("a", "\x1b[?69h\x1b[1;2s\x1b[4h"),
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        {"rep-65535-80x25-wide-one-column", repeats("\xe5\xad\x97", "\x1b[?69h\x1b[5;5s\x1b[1;5H"),
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        // Kitty placements with ids, then a log: every later line feed once walked every picture
        // of the scrollback; beside it the log alone.
        {"kitty-placements-then-lines", placementsThenLines, feedViewWithScrollback},
        {"log-lines-view",
         [](size_t bytes) { return repeatUnits(bytes, [](uint32_t i) { return logLine(i); }); },
         feedViewWithScrollback},
        // A letter that decomposes with a mark its code spells, beside a letter that keeps the
        // mark as it is: both are joined from what the letter keeps.
        {"letter-decomposing-and-mark",
         [](size_t bytes) {
             return repeatUnits(bytes, [](uint32_t) { return "\xc3\xa9\xcc\x82"; });
         },
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        {"letter-and-mark",
         [](size_t bytes) { return repeatUnits(bytes, [](uint32_t) { return "x\xcc\x82"; }); },
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        // The floor of the cases below: as many new links while codes are left.
        {"links-new-codes", [](size_t bytes) { return newLinks(bytes, 0); },
         [](std::string_view input) { feedCore(input, 80, 25, [](Terminal&) {}); }},
        {"links-beyond-last-code", [](size_t bytes) { return newLinks(bytes, 0xFFFE); }, nullptr,
         [](std::string_view input) { return linksBeyondTheLastCode(input, 1000); }},
        {"links-beyond-last-code-10000", [](size_t bytes) { return newLinks(bytes, 0xFFFE); },
         nullptr, [](std::string_view input) { return linksBeyondTheLastCode(input, 10000); }},
        {"links-beyond-last-code-view", [](size_t bytes) { return newLinks(bytes, 0xFFFE); },
         nullptr, linksBeyondTheLastCodeInTheView},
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
