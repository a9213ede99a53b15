// bench-raster-glyphs: what glyphs cost the raster view, a 120 x 40 view painted with QPainter
// into an image, in CPU milliseconds of the painting thread:
//
//   ja       VL Gothic at 16 px as the cell font, regular, bold, italic and bold italic: a screen
//            of a Japanese sentence, and a screen of only the glyphs whose ink leaves their two
//            cells in that style (drawn squeezed); ms a repaint of the unchanged screen
//   cff      Noto Sans Mono CJK SC (CFF outlines) at 16 px: a screen of bold-italic ideographs,
//            and one of U+3031 U+3032 in the regular face, repainted unchanged 480 times; ms of
//            the first paint and of a repaint, masks rasterised by the last repaint, and the
//            peak memory of the process
//   miss     screens of ideographs never drawn before (Noto's CFF faces as the fallback of
//            DejaVu Sans Mono, and as the cell font), each screen painted once after it is fed:
//            ms a screen, every glyph a miss of the mask cache
//   clusters screens of new clusters, each one of 26 emoji and 10 to 30 random combining
//            marks, against as many screens of CJK (ideographs of 400 kinds; ideographs never
//            drawn before), DejaVu Sans Mono at 15 px, scale 1: ms a screen to feed and paint
//            (and to repaint it), and a screen's cost in CJK screens of 400 kinds
//
//   QT_QPA_PLATFORM=offscreen bench-raster-glyphs [input...]
//
// Each measurement runs in a process of its own, so that its peak memory is its own. Fonts come
// from fontconfig (fonts-vlgothic, fonts-noto-cjk, fonts-noto-color-emoji, as scripts/setup
// installs them). Nothing here is pass/fail.

#include "BenchView.h"
#include "ChildRun.h"
#include "OutlineGlyphCache.h"
#include "TerminalView.h"
#include "UnicodeUtil.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace veldatron;
using namespace bench_screens;

namespace {

double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::unique_ptr<TerminalView> viewIn(const char* family, int pixelSize) {
    QFont font{QString::fromUtf8(family)};
    font.setPixelSize(pixelSize);
    auto view = std::make_unique<TerminalView>(nullptr, font, viewOptions());
    fitToCells(*view);
    return view;
}

// Paints the whole view into `image`; returns the CPU milliseconds it took.
double paint(TerminalView& view, QImage& image) {
    const double start = cpuMs();
    QPainter painter(&image);
    view.drawTerminalContents(QRectF(view.rect()), painter, view.terminal().buffer().yDisp());
    painter.end();
    return cpuMs() - start;
}

void feed(TerminalView& view, const std::string& bytes) {
    view.feed(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

// Counts the masks the view's outline glyph cache rasterises.
struct MaskCount {
    std::shared_ptr<int> count = std::make_shared<int>(0);
    explicit MaskCount(TerminalView& view) {
        view.outlineGlyphCache().setRasterizer([count = count](const QRawFont& font, quint32 glyph,
                                                               double scaleX, double scaleY,
                                                               QPointF fraction) {
            ++*count;
            return OutlineGlyphCache::rasterize(font, glyph, scaleX, scaleY, fraction);
        });
    }
};

// ---- Screens --------------------------------------------------------------------------------

const char* const sentence =
    "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所"
    "でニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。";

std::u32string scalarsOf(const char* text) {
    return QString::fromUtf8(text).toStdU32String();
}

// Every row the scalars of `text` one after the other, two columns each, in the style `sgr`.
std::string screenOf(const std::u32string& text, const char* sgr) {
    std::string out = std::string("\x1b[H\x1b[2J\x1b[") + sgr + "m";
    size_t next = 0;
    for (int r = 0; r < rows; ++r) {
        out += "\x1b[" + std::to_string(r + 1) + ";1H";
        for (int c = 0; c + 2 <= cols; c += 2) {
            UnicodeUtil::appendUtf8(out, text[next++ % text.size()]);
        }
    }
    return out + "\x1b[m";
}

// The scalars from hiragana, katakana and the first ideographs that the cell font draws itself
// and squeezes into their two cells in `style`.
std::u32string squeezedIn(TerminalView& view, FontStyle style) {
    const QRawFont& font = view.fontSet().rawFont(style);
    std::u32string found;
    const auto consider = [&](char32_t scalar) {
        const QString text = QString::fromUcs4(&scalar, 1);
        const quint32 glyph = TerminalView::cellFontGlyph(text, font);
        if (glyph != 0 && view.glyphSlotFit(font, glyph, 2).scale != 1) {
            found.push_back(scalar);
        }
    };
    for (char32_t scalar = 0x3041; scalar <= 0x30FA; ++scalar) {
        consider(scalar);
    }
    for (char32_t scalar = 0x4E00; scalar < 0x4E00 + 2000; ++scalar) {
        consider(scalar);
    }
    return found;
}

// A screen of ideographs from `next` on, never drawn before: the CJK Unified Ideographs and
// Extension A hold 27,000 of them, eleven screens.
std::string newIdeographs(uint32_t& next) {
    std::string out = "\x1b[H";
    for (int r = 0; r < rows; ++r) {
        out += "\x1b[" + std::to_string(r + 1) + ";1H";
        for (int c = 0; c + 2 <= cols; c += 2) {
            if (next > 0x9FFF) {
                next = 0x3400;
            }
            UnicodeUtil::appendUtf8(out, char32_t(next++));
        }
    }
    return out;
}

// A screen of clusters of one of 26 emoji and 10 to 30 random combining marks.
std::string newClusters(std::mt19937& random) {
    std::string out = "\x1b[H";
    for (int r = 0; r < rows; ++r) {
        out += "\x1b[" + std::to_string(r + 1) + ";1H";
        for (int c = 0; c + 2 <= cols; c += 2) {
            UnicodeUtil::appendUtf8(out, char32_t(0x1F600 + random() % 26));
            for (int mark = 10 + int(random() % 21); mark > 0; --mark) {
                UnicodeUtil::appendUtf8(out, char32_t(0x0300 + random() % 0x70));
            }
        }
    }
    return out;
}

// ---- Measurements ---------------------------------------------------------------------------

struct Figures {
    double first = 0;   // ms, the first paint (or screen)
    double steady = 0;  // ms, a repaint (or a screen) from the median of the rest
    double other = 0;   // ms, a second figure (clusters: the CJK screens)
    int rasterised = 0; // masks rasterised by the last repaint
    int glyphs = 0;     // distinct characters on the screen
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Work>
void run(const char* name, int argc, char** argv, Work work,
         const std::function<void(const Figures&, double peakMb)>& print) {
    const auto child = runInChild<Figures>([&] {
        QApplication app(argc, argv);
        return work();
    });
    std::printf("  %-28s ", name);
    if (!child) {
        std::printf("failed\n");
        return;
    }
    print(child->figures, child->peakMb);
    std::fflush(stdout);
}

// Repaints of one unchanged screen: the first, the median of the others, and what the last
// rasterised.
Figures repaints(TerminalView& view, const std::string& screen, int count) {
    MaskCount masks(view);
    feed(view, screen);
    QImage image(view.size(), QImage::Format_RGB32);
    Figures figures;
    figures.first = paint(view, image);
    std::vector<double> times;
    for (int i = 1; i < count; ++i) {
        *masks.count = 0;
        times.push_back(paint(view, image));
    }
    figures.steady = median(times);
    figures.rasterised = *masks.count;
    return figures;
}

void printRepaints(const Figures& figures, double peakMb) {
    std::printf("%5d kinds %9.2f ms first %8.2f ms repaint %6d masks a repaint %7.0f MB\n",
                figures.glyphs, figures.first, figures.steady, figures.rasterised, peakMb);
}

void japanese(int argc, char** argv) {
    struct Style {
        const char* name;
        FontStyle style;
        const char* sgr;
    };
    const Style styles[] = {{"regular", FontStyle::normal, "0"},
                            {"bold", FontStyle::bold, "1"},
                            {"italic", FontStyle::italic, "3"},
                            {"bold italic", FontStyle::boldItalic, "1;3"}};
    std::printf("ja: VL Gothic 16 px, a repaint of an unchanged screen\n");
    for (const Style& style : styles) {
        for (const bool squeezedOnly : {false, true}) {
            const std::string name =
                std::string(style.name) + (squeezedOnly ? ", squeezed only" : ", sentence");
            run(
                name.c_str(), argc, argv,
                [&] {
                    auto view = viewIn("VL Gothic", 16);
                    const std::u32string text =
                        squeezedOnly ? squeezedIn(*view, style.style) : scalarsOf(sentence);
                    Figures figures = repaints(*view, screenOf(text, style.sgr), 50);
                    figures.glyphs = int(text.size());
                    return figures;
                },
                printRepaints);
        }
    }
}

void cff(int argc, char** argv) {
    std::printf("cff: Noto Sans Mono CJK SC 16 px, 480 repaints of an unchanged screen\n");
    run(
        "bold italic ideographs", argc, argv,
        [&] {
            auto view = viewIn("Noto Sans Mono CJK SC", 16);
            std::mt19937 random(6);
            std::u32string text;
            for (int i = 0; i < cols / 2 * rows; ++i) {
                text.push_back(char32_t(0x4E00 + random() % 400));
            }
            Figures figures = repaints(*view, screenOf(text, "1;3"), 480);
            figures.glyphs = 400;
            return figures;
        },
        printRepaints);
    run(
        "regular U+3031 U+3032", argc, argv,
        [&] {
            auto view = viewIn("Noto Sans Mono CJK SC", 16);
            Figures figures = repaints(*view, screenOf(U"\u3031\u3032", "0"), 480);
            figures.glyphs = 2;
            return figures;
        },
        printRepaints);
}

void misses(int argc, char** argv) {
    constexpr int screens = 10;
    std::printf("miss: %d screens of ideographs never drawn before, each painted once\n", screens);
    for (const char* family : {"DejaVu Sans Mono", "Noto Sans Mono CJK SC"}) {
        run(
            family, argc, argv,
            [&] {
                auto view = viewIn(family, 15);
                MaskCount masks(*view);
                QImage image(view->size(), QImage::Format_RGB32);
                uint32_t next = 0x4E00;
                std::vector<double> times;
                for (int screen = 0; screen < screens; ++screen) {
                    feed(*view, newIdeographs(next));
                    times.push_back(paint(*view, image));
                }
                Figures figures;
                figures.first = times.front();
                figures.steady = median(times);
                figures.rasterised = *masks.count / screens;
                return figures;
            },
            [](const Figures& figures, double peakMb) {
                std::printf("%9.2f ms first %8.2f ms a screen %6d masks a screen %7.0f MB\n",
                            figures.first, figures.steady, figures.rasterised, peakMb);
            });
    }
}

// Screens of `next(screen)` fed and painted: the median ms of a screen, and of a repaint of it.
Figures screens(const std::function<std::string(int)>& next) {
    constexpr int count = 10;
    auto view = viewIn("DejaVu Sans Mono", 15);
    QImage image(view->size(), QImage::Format_RGB32);
    std::vector<double> fed;
    std::vector<double> repainted;
    for (int screen = 0; screen < count; ++screen) {
        const std::string bytes = next(screen);
        const double start = cpuMs();
        feed(*view, bytes);
        paint(*view, image);
        fed.push_back(cpuMs() - start);
        repainted.push_back(paint(*view, image));
    }
    Figures figures;
    figures.first = fed.front();
    figures.steady = median(fed);
    figures.other = median(repainted);
    return figures;
}

void clusters(int argc, char** argv) {
    std::printf("clusters: 10 screens fed and painted, DejaVu Sans Mono 15 px (scale 1)\n");
    double cjk = 0;
    const auto print = [&cjk](const Figures& figures, double peakMb) {
        std::printf("%9.2f ms a screen (%.2f ms repainted)", figures.steady, figures.other);
        if (cjk > 0) {
            std::printf(", %5.2f cjk screens", figures.steady / cjk);
        }
        std::printf(" %7.0f MB\n", peakMb);
    };
    run(
        "cjk, 400 kinds", argc, argv,
        [] {
            std::mt19937 random(6);
            return screens([&random](int) {
                return wideScreen(
                    [&random](std::mt19937&) { return utf8(char32_t(0x4E00 + random() % 400)); });
            });
        },
        [&](const Figures& figures, double peakMb) {
            print(figures, peakMb);
            cjk = figures.steady;
        });
    run(
        "cjk, new ideographs", argc, argv,
        [] {
            uint32_t next = 0x4E00;
            return screens([&next](int) { return newIdeographs(next); });
        },
        print);
    run(
        "new emoji + 10-30 marks", argc, argv,
        [] {
            std::mt19937 random(58);
            return screens([&random](int) { return newClusters(random); });
        },
        print);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const auto chosen = [&](const char* name) {
        if (argc <= 1) {
            return true;
        }
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], name) == 0) {
                return true;
            }
        }
        return false;
    };
    std::printf("bench-raster-glyphs: %d x %d cells\n", cols, rows);
    if (chosen("ja")) {
        japanese(argc, argv);
    }
    if (chosen("cff")) {
        cff(argc, argv);
    }
    if (chosen("miss")) {
        misses(argc, argv);
    }
    if (chosen("clusters")) {
        clusters(argc, argv);
    }
    return 0;
}
