// bench-gpu-heavy: heavy output on a terminal view of 200 x 60 cells, drawn by the raster view and
// by the GPU renderer in a shown window (the view's own hosting, with its watchdog and recovery):
//
//   emoji   screens of random emoji, some joined into sequences of two or three by joiners
//   marks   screens whose every cell holds a letter with combining marks never seen before
//   images  screens that each store 500 new tiny kitty images (2 x 2 pixels) and show them
//   cjk     screens of CJK ideographs never seen before, one after the other from U+4E00
//   emoji+marks   20,000 clusters of one of 26 emoji followed by 30 random combining marks,
//                 5,000 a screen
//   ideo+marks    3 MiB of ideographs never seen before, each with one or two random
//                 combining marks, a screen at a time
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench-gpu-heavy [emoji screens] [marks screens]
//                                                            [images] [input...]
//
// Naming inputs after the three numbers runs only those.
//
// Prints, for each input and renderer (each run in a process of its own, so that its peak
// memory is its own), the milliseconds a screen takes until it is drawn in full (mean of all and
// of the last five) and the peak resident memory; for the GPU also its state at the end
// ("healthy" unless it was replaced or left for the raster view) and the replacements seen.
// Needs a GL 3.3 core context (Mesa's software renderer under Xvfb will do).

#include "ChildRun.h"
#include "HeavyScreens.h"
#include "GlMetalRenderer.h"
#include "TerminalView.h"
#include "TerminalViewMetalHost.h"
#include "UnicodeUtil.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QWindow>


#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace veldatron;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int columns = 200;
constexpr int lines = 60;
constexpr int imagesPerScreen = 500;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- The inputs ---------------------------------------------------------------------------

// Every cell a letter and two combining marks, in an order that repeats no cluster for millions
// of cells.
std::string marksScreen(uint64_t& next) {
    static const std::vector<char32_t> marks = [] {
        std::vector<char32_t> all;
        for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0x0300, 0x036F},
                                         {0x1DC0, 0x1DFF},
                                         {0x20D0, 0x20F0},
                                         {0xFE20, 0xFE2F}}) {
            for (char32_t c = first; c <= last; ++c) {
                all.push_back(c);
            }
        }
        return all;
    }();
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const uint64_t count = marks.size();
    std::string out = "\x1b[H";
    for (int row = 0; row < lines; ++row) {
        for (int column = 0; column < columns; ++column, ++next) {
            out += letters[(next / (count * count)) % letters.size()];
            UnicodeUtil::appendUtf8(out, marks[next % count]);
            UnicodeUtil::appendUtf8(out, marks[(next / count) % count]);
        }
        if (row + 1 < lines) {
            out += "\r\n";
        }
    }
    return out;
}

// The combining diacritical marks, U+0300...U+036F.
char32_t randomMark(std::mt19937& random) {
    return char32_t(std::uniform_int_distribution<uint32_t>(0x0300, 0x036F)(random));
}

// `clusters` cells of one of 26 emoji and 30 random marks, each two columns wide.
std::string emojiMarksScreen(std::mt19937& random, int clusters) {
    std::string out = "\x1b[H";
    for (int i = 0; i < clusters; ++i) {
        if (i > 0 && i % (columns / 2) == 0) {
            out += "\r\n";
        }
        UnicodeUtil::appendUtf8(out, char32_t(0x1F600 + random() % 26));
        for (int mark = 0; mark < 30; ++mark) {
            UnicodeUtil::appendUtf8(out, randomMark(random));
        }
    }
    return out;
}

// A screen of the ideographs from `next` on, each with `marks` (0: none, else one or two) random
// combining marks. The CJK Unified Ideographs and Extension A hold 27,000 of them: past those the
// run starts again.
std::string ideographScreen(std::mt19937& random, uint32_t& next, bool marks) {
    std::string out = "\x1b[H";
    for (int row = 0; row < lines; ++row) {
        for (int column = 0; column + 2 <= columns; column += 2) {
            if (next > 0x9FFF) {
                next = 0x3400;
            }
            UnicodeUtil::appendUtf8(out, char32_t(next++));
            for (int mark = marks ? 1 + int(random() % 2) : 0; mark > 0; --mark) {
                UnicodeUtil::appendUtf8(out, randomMark(random));
            }
        }
        if (row + 1 < lines) {
            out += "\r\n";
        }
    }
    return out;
}

struct Input {
    const char* name;
    int screens;
    std::function<std::string(int screen)> screen;
};

std::vector<Input> inputs(int emojiScreens, int marksScreens, int images) {
    auto random = std::make_shared<std::mt19937>(58);
    auto next = std::make_shared<uint64_t>(0);
    auto ideograph = std::make_shared<uint32_t>(0x4E00);
    // Bytes of one screen of ideographs with marks: 3,000 clusters of 3 + 2 or 3 + 4 bytes.
    constexpr int ideographMarksScreens = (3 << 20) / (lines * columns / 2 * 6);
    return {
        {"cjk", 20,
         [random, ideograph](int) { return ideographScreen(*random, *ideograph, false); }},
        {"emoji+marks", 4, [random](int) { return emojiMarksScreen(*random, 5000); }},
        {"ideo+marks", ideographMarksScreens,
         [random, ideograph](int) { return ideographScreen(*random, *ideograph, true); }},
        {"emoji", emojiScreens,
         [random](int) { return veldatron::testing::emojiScreen(*random, columns, lines); }},
        {"marks", marksScreens, [next](int) { return marksScreen(*next); }},
        {"images", images / imagesPerScreen,
         [](int screen) {
             return veldatron::testing::tinyImagesScreen(uint32_t(1 + screen * imagesPerScreen),
                                                         imagesPerScreen);
         }},
    };
}

// ---- The renderers ------------------------------------------------------------------------

struct Outcome {
    std::vector<double> times;
    // GPU only: the state at the end and the renderers replaced on the way.
    MetalRendererStatus::State state = MetalRendererStatus::State::disabled;
    int replacements = 0;
};

// A shown window holding a view of exactly 200 x 60 cells.
struct Window {
    QWidget window;
    TerminalView* view = nullptr;

    Window() {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(10);
        TerminalOptions options = TerminalView::defaultStartupOptions();
        options.cols = columns;
        options.rows = lines;
        options.scrollback = 0;
        view = new TerminalView(&window, font, options);
        const QSizeF cell = view->cellDimension();
        window.resize(int(std::ceil(columns * cell.width())) + view->scroller()->sizeHint().width(),
                      int(std::ceil(lines * cell.height())));
        view->setGeometry(window.rect());
        window.show();
        const auto start = Clock::now();
        while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (msSince(start) > 10000) {
                std::fprintf(stderr, "bench-gpu-heavy: the window was never shown\n");
                std::exit(1);
            }
        }
    }
};

void finishDecodes(TerminalView& view) {
    while (view.kittyPictures().pendingCount() > 0) {
        view.kittyPictures().waitUntilIdle(std::chrono::hours(1));
        QCoreApplication::sendPostedEvents();
    }
}

// The measuring process ends without tearing its window down: what is measured is the drawing.
Outcome rasterScreens(const Input& input) {
    TerminalView& view = *(new Window)->view;
    QImage image(view.size(), QImage::Format_RGB32);
    const auto draw = [&] {
        QPainter painter(&image);
        view.drawTerminalContents(QRectF(view.rect()), painter, view.terminal().buffer().yDisp());
    };
    Outcome outcome;
    for (int screen = 0; screen < input.screens; ++screen) {
        const std::string bytes = input.screen(screen);
        const auto start = Clock::now();
        view.feed(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
        draw();
        if (view.kittyPictures().pendingCount() > 0) {
            finishDecodes(view);
            draw();
        }
        outcome.times.push_back(msSince(start));
    }
    return outcome;
}

// Whether the frame last built drew every glyph it was asked for.
bool drawnInFull(HostedMetalRenderer* hosted) {
    auto* renderer = dynamic_cast<GlMetalRenderer*>(hosted);
    return renderer == nullptr || renderer->renderer().deferredGlyphCount() == 0;
}

Outcome gpuScreens(const Input& input) {
    TerminalView& view = *(new Window)->view;
    try {
        view.setUseMetal(true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-gpu-heavy: no GPU drawing: %s\n", error.what());
        std::exit(1);
    }
    TerminalViewMetalHost& host = TerminalViewMetalHost::of(view);
    Outcome outcome;
    QObject::connect(&view, &TerminalView::metalRendererStatusChanged,
                     [&](const MetalRendererStatus& status) {
                         if (status.state == MetalRendererStatus::State::recovering) {
                             ++outcome.replacements;
                         }
                     });
    const auto onGpu = [&] {
        return view.isUsingMetalRenderer() && host.metalRenderer() != nullptr;
    };
    // Until a frame begun after now has been presented and nothing is left for a later one.
    const auto settle = [&] {
        const uint64_t presented = view.metalRendererStatus().presentedFrameCount;
        view.displayImmediately();
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!onGpu()) {
                return;
            }
            if (view.metalRendererStatus().presentedFrameCount > presented &&
                !host.metalRenderer()->frameCoordinator().activeFrame() &&
                drawnInFull(host.metalRenderer())) {
                return;
            }
        }
    };
    settle();
    for (int screen = 0; screen < input.screens && onGpu(); ++screen) {
        const std::string bytes = input.screen(screen);
        const auto start = Clock::now();
        view.feed(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
        settle();
        if (view.kittyPictures().pendingCount() > 0) {
            finishDecodes(view);
            settle();
        }
        outcome.times.push_back(msSince(start));
    }
    outcome.state = view.metalRendererStatus().state;
    return outcome;
}

// ---- Measuring ----------------------------------------------------------------------------

const char* stateName(MetalRendererStatus::State state) {
    switch (state) {
    case MetalRendererStatus::State::disabled:
        return "off";
    case MetalRendererStatus::State::waitingForFirstFrame:
        return "waiting";
    case MetalRendererStatus::State::healthy:
        return "healthy";
    case MetalRendererStatus::State::recovering:
        return "recovering";
    case MetalRendererStatus::State::fellBackToCoreGraphics:
        return "unavailable";
    }
    return "?";
}

// Runs one input on one renderer in a child process of its own.
void measure(const Input& input, bool gpu, int argc, char** argv) {
    struct Figures {
        double all = 0;
        double last = 0;
        int screens = 0;
        int replacements = 0;
        MetalRendererStatus::State state = MetalRendererStatus::State::disabled;
    };
    const auto run = bench_screens::runInChild<Figures>([&] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        const Outcome outcome = gpu ? gpuScreens(input) : rasterScreens(input);
        const size_t count = outcome.times.size();
        Figures figures;
        figures.all = bench_screens::mean(outcome.times, 0, count);
        figures.last =
            bench_screens::mean(outcome.times, count - std::min<size_t>(5, count), count);
        figures.screens = int(count);
        figures.replacements = outcome.replacements;
        figures.state = outcome.state;
        return figures;
    });
    const char* renderer = gpu ? "GPU" : "raster";
    if (!run) {
        std::printf("  %-11s %-7s failed\n", input.name, renderer);
        return;
    }
    std::printf("  %-11s %-7s %7d %10.1f ms %10.1f ms %8.0f MB", input.name, renderer,
                run->figures.screens, run->figures.all, run->figures.last, run->peakMb);
    if (gpu) {
        std::printf("  %-11s %d", stateName(run->figures.state), run->figures.replacements);
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const auto argument = [&](int index, int fallback) {
        return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
    };
    const int emojiScreens = argument(1, 30);
    const int marksScreens = argument(2, 240);
    const int images = std::max(imagesPerScreen, argument(3, 10000));
    std::printf("bench-gpu-heavy: %d x %d cells; %d emoji screens, %d screens of new combining "
                "marks, %d images (%d new and shown per screen)\n",
                columns, lines, emojiScreens, marksScreens, images, imagesPerScreen);
    std::printf("  %-11s %-7s %7s %13s %13s %11s  %-11s %s\n", "input", "drawn", "screens", "all",
                "last 5", "peak", "GPU at end", "replaced");
    for (const Input& input : inputs(emojiScreens, marksScreens, images)) {
        bool chosen = argc <= 4;
        for (int i = 4; i < argc; ++i) {
            chosen = chosen || std::strcmp(argv[i], input.name) == 0;
        }
        if (!chosen) {
            continue;
        }
        measure(input, false, argc, argv);
        measure(input, true, argc, argv);
    }
    return 0;
}
