// Cases of the view and renderers: pictures shown through kitty placeholder cells, put, cropped
// and sent as inline files, drawn by the raster view and by the GPU renderer's row builder, and
// find over one very long wrapped line, and placements stacked ten deep on every cell.
//
// Pictures are decoded on the view's worker thread, never inside a paint: their cases time what
// the UI thread spends (the feed and one frame, which queues the decodes), and the -decoded ones
// how long it takes until every picture the frame asked for is decoded and handed back (the UI
// thread idles meanwhile). The -zlib ones time zlib alone inflating the pixels of the same
// input's pictures: the floor under the -decoded ones.

#include "HostileImages.h"

#include "../BenchView.h"

#include "FakeGpuDevice.h"
#include "FramePass.h"
#include "GlyphProvider.h"
#include "ILogSink.h"
#include "ImageTextures.h"
#include "QtGlyphRasterizer.h"
#include "RowDrawBuilder.h"
#include "TerminalViewRendererHost.h"

#include "KittyPlaceholder.h"
#include "SearchService.h"
#include "Terminal.h"
#include "TextDecoding.h"
#include "UnicodeUtil.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

namespace {

using namespace veldatron;

// ---- Pictures through placeholder cells ----------------------------------------------------------

constexpr int hugeSide = 5000;

void appendBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += char((value >> shift) & 0xFF);
    }
}

void appendChunk(std::string& png, const char* type, const std::string& data) {
    appendBigEndian(png, uint32_t(data.size()));
    const std::string typed = type + data;
    png += typed;
    appendBigEndian(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                        uInt(typed.size()))));
}

std::string zlibCompressed(const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        std::abort();
    }
    out.resize(size);
    return out;
}

// The image data of a hugeSide x hugeSide RGBA picture of one colour, deflated row by row (100 MB
// of pixels in about 100 KB, never all in memory at once).
std::string hugeImageData() {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) {
        std::abort();
    }
    std::string row(1, '\0'); // filter: none
    for (int x = 0; x < hugeSide; ++x) {
        row += "\x30\x90\xc0\xff";
    }
    std::string out;
    char buffer[65536];
    for (int y = 0; y < hugeSide; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        const int flush = y + 1 == hugeSide ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// The placeholder cell of part (0, 0) of an image, its id in the foreground colour.
std::string placeholderCellOf(uint32_t imageId) {
    std::string text = "\x1b[38;2;" + std::to_string((imageId >> 16) & 0xFF) + ";" +
                       std::to_string((imageId >> 8) & 0xFF) + ";" +
                       std::to_string(imageId & 0xFF) + "m";
    for (char32_t c : {KittyPlaceholder::placeholder, KittyPlaceholder::diacritics[0],
                       KittyPlaceholder::diacritics[0]}) {
        UnicodeUtil::appendUtf8(text, c);
    }
    return text + "\x1b[39m";
}

// PNGs of hugeSide x hugeSide pixels, each compressed once more for the transfer (o=z: about a
// kilobyte each), given a virtual placement of one cell and one placeholder cell, until the size
// is reached. Each PNG carries its number in a text chunk, so that no two payloads are alike.
std::string placeholderPictures(size_t bytes) {
    std::string header;
    appendBigEndian(header, hugeSide);
    appendBigEndian(header, hugeSide);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, not interlaced
    const std::string imageData = hugeImageData();
    std::string input;
    for (uint32_t id = 1; input.size() < bytes; ++id) {
        std::string png = "\x89PNG\r\n\x1a\n";
        appendChunk(png, "IHDR", header);
        appendChunk(png, "tEXt", "n" + std::string(1, '\0') + std::to_string(id));
        appendChunk(png, "IDAT", imageData);
        appendChunk(png, "IEND", "");
        const std::string packed = zlibCompressed(png);
        const std::vector<uint8_t> payload(packed.begin(), packed.end());
        input += "\x1b_Ga=t,f=100,o=z,q=2,i=" + std::to_string(id) + ";" +
                 TextDecoding::base64Encode(payload) + "\x1b\\";
        input += "\x1b_Ga=p,U=1,q=2,c=1,r=1,i=" + std::to_string(id) + "\x1b\\";
        input += placeholderCellOf(id);
    }
    return input;
}

// Sixel pictures of 10,000 x 10,000 pixels in 16.7 KB each (bands of one sixel repeated),
// as the terminal and the view take them in.
std::string hugeSixelPictures(size_t bytes) {
    std::string picture = "\x1bPq#0;2;100;0;0#0";
    for (int band = 0; band < 1667; ++band) {
        picture += band ? "-!10000~" : "!10000~";
    }
    picture += "\x1b\\";
    std::string input;
    while (input.size() < bytes) {
        input += picture;
    }
    return input;
}

// Feeds the input to a view of the benchmarks' size and draws the whole screen once.
std::unique_ptr<TerminalView> fedAndDrawn(std::string_view input) {
    auto view = bench_screens::makeView();
    bench_screens::fitToCells(*view);
    view->feed(std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    QImage frame(view->size(), QImage::Format_RGB32);
    QPainter painter(&frame);
    view->drawTerminalContents(QRectF(QPointF(0, 0), QSizeF(view->size())), painter,
                               view->terminal().buffer().yDisp());
    return view;
}

void drawPlaceholderPictures(std::string_view input) {
    fedAndDrawn(input);
}

// Then waits until every picture the frame asked for is decoded and back on the UI thread.
void decodePlaceholderPictures(std::string_view input) {
    const auto view = fedAndDrawn(input);
    KittyPictures& pictures = view->kittyPictures();
    while (pictures.pendingCount() > 0) {
        pictures.waitUntilIdle(std::chrono::hours(1));
        QCoreApplication::sendPostedEvents();
    }
}

// The row builder and frame pass of the GPU renderer over a device that keeps its textures in
// memory: every visible row built once, placeholder textures included.
class GpuRows final : public IFrameContent {
public:
    explicit GpuRows(TerminalView& view) : m_host(view) {
        m_glyphs = GlyphProvider::create(m_device, m_rasterizer, m_log, 1024);
        m_rows = std::make_unique<RowDrawBuilder>(m_host, *m_glyphs, &m_images);
        m_pass = std::make_unique<FramePass>(m_host, m_device, m_images, *this);
    }

    void buildFrame() { m_pass->buildDrawDataPass(1.0); }
    // The next frame builds every row again.
    void forgetRows() { m_pass->clearRowCache(); }

    RowDrawData buildRowDrawData(int row, Buffer& buffer, int yDisp, double cellWidth,
                                 double cellHeight, double yOffset, double viewWidthPx,
                                 double scale, const VirtualPlacements& placements) override {
        return m_rows->buildRowDrawData(row, buffer, yDisp, cellWidth, cellHeight, yOffset,
                                        viewWidthPx, scale, placements);
    }
    void buildCursorDrawData(double, double, double, double, double, int, int, int,
                             DrawData&) override {}

private:
    class Host final : public TerminalViewRendererHost {
    public:
        explicit Host(TerminalView& view) : TerminalViewRendererHost(view), m_view(view) {}
        QSizeF bounds() const override { return QSizeF(m_view.size()); }
        double backingScaleFactor() const override { return 1; }
        std::optional<double> metalScaleFactorOverride() const override { return std::nullopt; }
        MetalBufferingMode metalBufferingMode() const override {
            return MetalBufferingMode::perRowPersistent;
        }
        std::optional<std::pair<int, int>> takeMetalDirtyRange() override { return std::nullopt; }
        bool isMetalRendererEligibleForRetry() const override { return true; }

    private:
        TerminalView& m_view;
    };

    Host m_host;
    FakeGpuDevice m_device;
    QtGlyphRasterizer m_rasterizer;
    RecordingLogSink m_log;
    ImageTextures m_images{m_device, m_host.kittyPictures()};
    std::unique_ptr<GlyphProvider> m_glyphs;
    std::unique_ptr<RowDrawBuilder> m_rows;
    std::unique_ptr<FramePass> m_pass;
};

void buildGpuPlaceholderPictures(std::string_view input) {
    auto view = bench_screens::makeView();
    bench_screens::fitToCells(*view);
    view->feed(std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    GpuRows rows(*view);
    rows.buildFrame();
}

// ---- Pictures put, cropped and sent as inline files ---------------------------------------------

// A PNG of hugeSide x hugeSide pixels whose text chunk carries `id` (no two alike).
std::string hugePngNumbered(const std::string& imageData, uint32_t id) {
    std::string header;
    appendBigEndian(header, hugeSide);
    appendBigEndian(header, hugeSide);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, not interlaced
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "tEXt", "n" + std::string(1, '\0') + std::to_string(id));
    appendChunk(png, "IDAT", imageData);
    appendChunk(png, "IEND", "");
    return png;
}

// A kitty transmission of the PNG compressed once more (o=z: about a kilobyte).
std::string storedHugePng(const std::string& png, uint32_t id) {
    const std::string packed = zlibCompressed(png);
    const std::vector<uint8_t> payload(packed.begin(), packed.end());
    return "\x1b_Ga=t,f=100,o=z,q=2,i=" + std::to_string(id) + ";" +
           TextDecoding::base64Encode(payload) + "\x1b\\";
}

// One PNG of hugeSide x hugeSide pixels stored once, then put in one cell again and again.
std::string putsOfOneHugePng(size_t bytes) {
    std::string input = storedHugePng(hugePngNumbered(hugeImageData(), 1), 1);
    while (input.size() < bytes) {
        input += "\x1b_Ga=p,i=1,c=1,r=1,q=2\x1b\\";
    }
    return input;
}

// Distinct PNGs of hugeSide x hugeSide pixels, each stored and put once, cropped to a corner.
std::string cropsOfHugePngs(size_t bytes) {
    const std::string imageData = hugeImageData();
    std::string input;
    for (uint32_t id = 1; input.size() < bytes; ++id) {
        input += storedHugePng(hugePngNumbered(imageData, id), id);
        input += "\x1b_Ga=p,c=2,r=1,x=100,y=100,w=1000,h=500,q=2,i=" + std::to_string(id) +
                 "\x1b\\";
    }
    return input;
}

// Distinct PNGs of hugeSide x hugeSide pixels as inline files (OSC 1337) of 2 x 1 cells.
std::string inlineHugePngs(size_t bytes) {
    const std::string imageData = hugeImageData();
    std::string input;
    for (uint32_t id = 1; input.size() < bytes; ++id) {
        const std::string png = hugePngNumbered(imageData, id);
        const std::vector<uint8_t> data(png.begin(), png.end());
        input += "\x1b]1337;File=inline=1;width=2;height=1:" + TextDecoding::base64Encode(data) +
                 "\x07";
    }
    return input;
}

std::vector<HostileCase> encodedPictureCases() {
    return {
        {"kitty-put-huge-png", putsOfOneHugePng, drawPlaceholderPictures},
        {"kitty-put-huge-png-decoded", putsOfOneHugePng, decodePlaceholderPictures},
        {"kitty-put-huge-png-gpu", putsOfOneHugePng, buildGpuPlaceholderPictures},
        {"kitty-crop-huge-pngs", cropsOfHugePngs, drawPlaceholderPictures},
        {"kitty-crop-huge-pngs-decoded", cropsOfHugePngs, decodePlaceholderPictures},
        {"inline-huge-pngs", inlineHugePngs, drawPlaceholderPictures},
        {"inline-huge-pngs-decoded", inlineHugePngs, decodePlaceholderPictures},
    };
}

// ---- What decoding those pictures cannot go below -------------------------------------------------

// The times `marker` occurs in the input.
size_t occurrences(std::string_view input, std::string_view marker) {
    size_t count = 0;
    for (size_t at = input.find(marker); at != std::string_view::npos;
         at = input.find(marker, at + marker.size())) {
        ++count;
    }
    return count;
}

// Inflates the stream in steps of 64 KiB of output, as a PNG decoder reads it, until the end or
// at least `wanted` bytes, and keeps nothing of it.
void inflateUpTo(const std::string& data, size_t wanted) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        std::abort();
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    static char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK && stream.total_out < wanted) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
    if (status != Z_OK && status != Z_STREAM_END) {
        std::abort();
    }
}

// What zlib alone takes to inflate the pixels of every distinct PNG in the input (one for each
// command that carries one, found by `marker`) down to the last of `rows` rows, with nothing
// else of the terminal or the view: whatever size a picture is shown at, the rows above the
// last it shows must all be inflated to reach it, so no decoder of these inputs can take less.
// (The transfer's own o=z layer, a kilobyte inflated to a hundred, is left out.)
std::function<void()> zlibFloor(std::string_view input, std::string_view marker,
                                int rows = hugeSide) {
    const size_t pictures = occurrences(input, marker);
    const size_t bytes = size_t(rows) * (1 + size_t(hugeSide) * 4);
    auto imageData = std::make_shared<const std::string>(hugeImageData());
    return [pictures, bytes, imageData] {
        for (size_t i = 0; i < pictures; ++i) {
            inflateUpTo(*imageData, bytes);
        }
    };
}

std::vector<HostileCase> decodeFloorCases() {
    return {
        {"kitty-put-huge-png-zlib", putsOfOneHugePng, nullptr,
         [](std::string_view input) { return zlibFloor(input, "\x1b_Ga=t,"); }},
        // Each crop ends at row 600.
        {"kitty-crop-huge-pngs-zlib", cropsOfHugePngs, nullptr,
         [](std::string_view input) { return zlibFloor(input, "\x1b_Ga=t,", 600); }},
        {"inline-huge-pngs-zlib", inlineHugePngs, nullptr,
         [](std::string_view input) { return zlibFloor(input, "\x1b]1337;File="); }},
    };
}

// ---- Search over one long line -----------------------------------------------------------------

constexpr int searchCols = 80;

// One logical line of the size, wrapped at 80 columns, then a short line with the word "needle".
std::string longLine(size_t bytes) {
    std::string text;
    text.reserve(bytes + 16);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz ";
    for (size_t i = 0; i < bytes; ++i) {
        text += letters[(i * 7) % (sizeof letters - 1)];
    }
    return text + "\r\nneedle";
}

// A terminal whose scrollback holds the whole input.
std::unique_ptr<Terminal> searchedTerminal(std::string_view input) {
    TerminalOptions options;
    options.cols = searchCols;
    options.rows = 24;
    options.scrollback = int(input.size() / searchCols) + 64;
    auto terminal = std::make_unique<Terminal>(nullptr, options);
    terminal->feed(input);
    return terminal;
}

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench-hostile-images: %s\n", what);
        std::exit(1);
    }
}

// A terminal filled with the input, and a search step over it.
std::function<void()> searchStep(std::string_view input, void (*step)(SearchService&)) {
    std::shared_ptr<Terminal> terminal = searchedTerminal(input);
    return [terminal, step] {
        SearchService search(*terminal);
        step(search);
    };
}

// ---- Placements stacked on every cell -----------------------------------------------------------

constexpr int stackedCols = 80;
constexpr int stackedRows = 25;

// One opaque picture of 1 x 1 pixel, then placements of it with placement ids of their own, one
// cell each, the cursor left in place, spread over an 80 x 25 screen until the size is reached
// (about ten on every cell per megabyte), their z-indexes spread over -1000...1000 or all 0. The
// bottom row is left out: a picture put there moves the cursor down a line once cut, which
// scrolls the screen, and the placements would not stay.
std::string stackedPlacements(size_t bytes, bool variedZ) {
    const std::vector<uint8_t> pixel = {0x30, 0x90, 0xc0, 0xff};
    std::string input =
        "\x1b_Ga=t,f=32,i=1,s=1,v=1,q=2;" + TextDecoding::base64Encode(pixel) + "\x1b\\";
    for (uint32_t k = 1; input.size() < bytes; ++k) {
        const uint32_t cell = (k * 7) % (stackedCols * (stackedRows - 1));
        const int z = variedZ ? int((k * 7919) % 2001) - 1000 : 0;
        input += "\x1b[" + std::to_string(cell / stackedCols + 1) + ";" +
                 std::to_string(cell % stackedCols + 1) + "H\x1b_Ga=p,i=1,p=" + std::to_string(k) +
                 ",z=" + std::to_string(z) + ",c=1,r=1,C=1,q=2\x1b\\";
    }
    return input;
}

std::unique_ptr<TerminalView> stackedView() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(15);
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = stackedCols;
    options.rows = stackedRows;
    auto view = std::make_unique<TerminalView>(nullptr, font, options);
    const QSizeF cell = view->cellDimension();
    view->resize(int(std::ceil(stackedCols * cell.width())) + view->scroller()->sizeHint().width(),
                 int(std::ceil(stackedRows * cell.height())));
    view->processSizeChange(QSizeF(view->size()));
    return view;
}

// Waits until every picture asked for is decoded and back on the UI thread.
void finishDecodes(TerminalView& view) {
    KittyPictures& pictures = view.kittyPictures();
    while (pictures.pendingCount() > 0) {
        pictures.waitUntilIdle(std::chrono::hours(1));
        QCoreApplication::sendPostedEvents();
    }
}

constexpr size_t stackedPieceBytes = 64 << 10;
// Paints once everything is fed: the placements stay on the screen, and so does their cost.
constexpr int stackedExtraFrames = 10;

// The input fed 64 KiB at a time, a frame drawn after each piece (and once its pictures are
// decoded), then more frames of the settled screen: by the raster view, or built by the GPU
// renderer's frame pass.
void drawStacked(std::string_view input, bool gpu) {
    auto view = stackedView();
    std::unique_ptr<GpuRows> rows = gpu ? std::make_unique<GpuRows>(*view) : nullptr;
    QImage frame(view->size(), QImage::Format_RGB32);
    const auto draw = [&] {
        if (rows) {
            rows->buildFrame();
            return;
        }
        QPainter painter(&frame);
        view->drawTerminalContents(QRectF(QPointF(0, 0), QSizeF(view->size())), painter,
                                   view->terminal().buffer().yDisp());
    };
    for (size_t at = 0; at < input.size(); at += stackedPieceBytes) {
        const std::string_view piece = input.substr(at, stackedPieceBytes);
        view->feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        draw();
        finishDecodes(*view);
    }
    for (int i = 0; i < stackedExtraFrames; ++i) {
        // Every row drawn again, as after a selection change or a scroll back and forth.
        if (rows) {
            rows->forgetRows();
        }
        draw();
    }
}

constexpr int stackedTimedFrames = 50;

// The input fed and its pictures decoded, untimed; then frames of the settled screen, every row
// drawn again: what a paint costs while the placements stay on the screen.
std::function<void()> stackedFrames(std::string_view input, bool gpu) {
    std::shared_ptr<TerminalView> view = stackedView();
    view->feed(std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    std::shared_ptr<GpuRows> rows = gpu ? std::make_shared<GpuRows>(*view) : nullptr;
    auto frame = std::make_shared<QImage>(view->size(), QImage::Format_RGB32);
    const auto draw = [view, rows, frame] {
        if (rows) {
            rows->forgetRows();
            rows->buildFrame();
            return;
        }
        QPainter painter(frame.get());
        view->drawTerminalContents(QRectF(QPointF(0, 0), QSizeF(view->size())), painter,
                                   view->terminal().buffer().yDisp());
    };
    draw();
    finishDecodes(*view);
    draw();
    return [draw] {
        for (int i = 0; i < stackedTimedFrames; ++i) {
            draw();
        }
    };
}

std::vector<HostileCase> stackedPlacementCases() {
    const auto varied = [](size_t bytes) { return stackedPlacements(bytes, true); };
    const auto oneZ = [](size_t bytes) { return stackedPlacements(bytes, false); };
    return {
        {"kitty-stacked-core", varied,
         [](std::string_view input) {
             TerminalOptions options;
             options.cols = stackedCols;
             options.rows = stackedRows;
             Terminal terminal(nullptr, options);
             for (size_t at = 0; at < input.size(); at += stackedPieceBytes) {
                 terminal.feed(input.substr(at, stackedPieceBytes));
             }
         }},
        {"kitty-stacked-view", varied, [](std::string_view input) { drawStacked(input, false); }},
        {"kitty-stacked-view-one-z", oneZ,
         [](std::string_view input) { drawStacked(input, false); }},
        {"kitty-stacked-gpu", varied, [](std::string_view input) { drawStacked(input, true); }},
        {"kitty-stacked-gpu-one-z", oneZ, [](std::string_view input) { drawStacked(input, true); }},
        // Fifty frames of the screen once the input is in.
        {"kitty-stacked-view-frames", varied, nullptr,
         [](std::string_view input) { return stackedFrames(input, false); }},
        {"kitty-stacked-gpu-frames", varied, nullptr,
         [](std::string_view input) { return stackedFrames(input, true); }},
    };
}

} // namespace

std::vector<HostileCase> viewHostileCases() {
    std::vector<HostileCase> cases = {
        {"placeholder-pictures", placeholderPictures, drawPlaceholderPictures},
        {"placeholder-pictures-gpu", placeholderPictures, buildGpuPlaceholderPictures},
        {"placeholder-pictures-decoded", placeholderPictures, decodePlaceholderPictures},
        {"sixel-pictures-view", hugeSixelPictures, drawPlaceholderPictures},
        // The line is fed untimed (most of that is the first touch of a scrollback this long);
        // the search is timed.
        {"search-long-line-next", longLine, nullptr,
         [](std::string_view input) {
             return searchStep(input, [](SearchService& search) {
                 expect(!search.findNext("zebra", {}), "an absent term was found");
             });
         }},
        {"search-long-line-all", longLine, nullptr,
         [](std::string_view input) {
             return searchStep(input, [](SearchService& search) {
                 expect(search.findAll("zebra", {}, 1000).empty(), "an absent term was found");
                 expect(search.findAll("needle", {}, 1000).size() == 1, "needle not found once");
             });
         }},
        {"search-long-line-regex", longLine, nullptr,
         [](std::string_view input) {
             return searchStep(input, [](SearchService& search) {
                 const auto found = search.findNext("ne+dle", {.regex = true});
                 expect(found && found->term == "needle",
                        "the regular expression missed the needle");
             });
         }},
    };
    for (HostileCase& c : encodedPictureCases()) {
        cases.push_back(std::move(c));
    }
    for (HostileCase& c : decodeFloorCases()) {
        cases.push_back(std::move(c));
    }
    for (HostileCase& c : stackedPlacementCases()) {
        cases.push_back(std::move(c));
    }
    return cases;
}
