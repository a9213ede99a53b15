// bench-hover: the cost of a pointer move over a 120 x 40 terminal view that underlines the link
// under the pointer (link highlight mode `hover`: every move looks the link up), in milliseconds
// per move, mean and worst, over screens of ordinary lines (listings, log lines and prose with
// URLs and paths, each line ending) and over the last rows of one logical line of 2 MB without
// a line end (words with URLs in them; one letter repeated; base64). The pointer crosses every
// row of the screen, stopping on every third cell. Rounds of the screens alternate, so that a
// busy machine slows all of them alike. For each screen it also says whether the URL that ends
// it is underlined when the pointer is on it.
//
//   QT_QPA_PLATFORM=offscreen bench-hover [rounds [screen...]]
//
// Screens are named as printed ("ordinary lines"); naming some runs only those (under callgrind,
// --toggle-collect='*crossTheScreen*' counts the moves alone).
//
// The aim: a move over the long line costs a few times one over ordinary lines, not what the
// line's length costs.

#include "BenchView.h"
#include "TerminalView.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using veldatron::TerminalView;

namespace {

using namespace bench_screens;

using Clock = std::chrono::steady_clock;

// The URL every screen ends with.
const std::string lastUrl = "https://example.org/the/end?of=the&screen=1";

// Lines as a listing, a compiler and a log print them, with URLs and paths, each ending.
std::string ordinaryLines() {
    std::string out;
    for (int i = 0; i < 400; ++i) {
        switch (i % 4) {
        case 0:
            out += "-rw-r--r-- 1 user staff  " + std::to_string(1000 + i * 37) +
                   " Jan  1 12:00 ./build/out/file_" + std::to_string(i) + ".log";
            break;
        case 1:
            out += "src/module/part_" + std::to_string(i) + ".cpp:" + std::to_string(i * 3) +
                   ": warning: see https://example.org/issues/" + std::to_string(i) + " for more";
            break;
        case 2:
            out += "2024-01-01T12:00:00Z request " + std::to_string(i) +
                   " served in 12 ms from /var/www/site/index.html";
            break;
        default:
            out += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                   "tempor incididunt ut labore.";
            break;
        }
        out += "\r\n";
    }
    return out + "done: " + lastUrl;
}

// One logical line of `bytes` bytes of `piece` repeated, then the URL, without a line end.
std::string longLine(const std::string& piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size() + lastUrl.size() + 1);
    while (out.size() < bytes) {
        out += piece;
    }
    out.resize(bytes);
    return out + " " + lastUrl;
}

void moveTo(TerminalView& view, int col, int row) {
    const QSizeF size = view.cellDimension();
    const QPointF point((col + 0.5) * size.width(), (row + 0.5) * size.height());
    QMouseEvent event(QEvent::MouseMove, point, view.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
}

struct Screen {
    const char* name;
    std::unique_ptr<TerminalView> view;
    std::vector<double> moveMs;
    bool endFound = false;
};

// Every row, every third cell, left to right. (Not inline: callgrind counts this function.)
[[gnu::noinline]] void crossTheScreen(Screen& screen) {
    TerminalView& view = *screen.view;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; col += 3) {
            const auto start = Clock::now();
            moveTo(view, col, row);
            screen.moveMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
}

// Whether the pointer on the last URL's last cell but one underlines it.
bool endUrlUnderlined(TerminalView& view) {
    const veldatron::Buffer& buffer = view.terminal().buffer();
    const int row = buffer.y();
    const int col = buffer.x() - 2;
    moveTo(view, 0, 0);
    moveTo(view, col, row);
    const auto& range = view.linkHighlightRange();
    const bool found =
        range && std::any_of(range->begin(), range->end(), [&](const auto& rowRange) {
            return rowRange.row == buffer.yDisp() + row && rowRange.range.contains(col);
        });
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    const std::pair<const char*, std::string> streams[] = {
        {"ordinary lines", ordinaryLines()},
        {"2 MB line: words, URLs",
         longLine("lorem ipsum dolor sit amet, see https://example.org/page/1234 and ", 2 << 20)},
        {"2 MB line: one letter", longLine("x", 2 << 20)},
        {"2 MB line: base64", longLine("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo+/", 2 << 20)},
    };
    const auto chosen = [&](std::string_view name) {
        return argc <= 2 || std::any_of(argv + 2, argv + argc,
                                        [&](const char* wanted) { return name == wanted; });
    };
    std::vector<Screen> screens;
    for (const auto& [name, bytes] : streams) {
        if (!chosen(name)) {
            continue;
        }
        // Room for the whole of the long line.
        veldatron::TerminalOptions options = viewOptions();
        options.scrollback = 30000;
        Screen screen{name, makeView(options), {}, false};
        fitToCells(*screen.view);
        screen.view->setLinkHighlightMode(TerminalView::LinkHighlightMode::hover);
        screen.view->feed(QString::fromStdString(bytes));
        screen.endFound = endUrlUnderlined(*screen.view);
        screens.push_back(std::move(screen));
    }
    for (int round = 0; round < rounds; ++round) {
        for (Screen& screen : screens) {
            crossTheScreen(screen);
        }
    }
    std::printf("bench-hover: %dx%d cells, %d moves a screen in each of %d rounds\n", cols, rows,
                rows * ((cols + 2) / 3), rounds);
    for (const Screen& screen : screens) {
        double sum = 0;
        for (const double ms : screen.moveMs) {
            sum += ms;
        }
        const double worst = *std::max_element(screen.moveMs.begin(), screen.moveMs.end());
        std::printf("  %-26s %8.3f ms a move, worst %8.3f ms; the URL at its end %s\n", screen.name,
                    sum / double(screen.moveMs.size()), worst,
                    screen.endFound ? "underlined" : "NOT FOUND");
    }
    return 0;
}
