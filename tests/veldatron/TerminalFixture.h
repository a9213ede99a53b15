#pragma once

// A real Terminal fed with bytes and read back as text, so that a test states a screen, the
// cursor and the replies in a few lines:
//
//   TerminalFixture t({.cols = 10, .rows = 3});
//   t.feed("hello\r\nworld\x1b[6n");
//   EXPECT_EQ(t.screen(), (Rows{"hello", "world", ""}));
//   EXPECT_EQ(t.cursor(), "5,1");
//   EXPECT_EQ(t.takeReplies(), "\\x1b[2;6R");
//
// Rows read as BufferFixture's dumps do: text up to the last non-empty cell, empty cells inside
// as spaces, the empty half of a wide character left out, a leading "~" on a row that continues
// the row above (an autowrap); interned grapheme clusters read as their text.
//
// Header-only and free of the test framework: the screen-dump tool uses it too.

#include "GraphemeClusters.h"
#include "ImageInsertion.h"
#include "KittyGraphicsPayload.h"
#include "ManualExecutor.h"
#include "ScaledPicture.h"
#include "SixelImage.h"
#include "Terminal.h"
#include "UnicodeUtil.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <ostream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldatron::testing {

using Rows = std::vector<std::string>;

// Bytes as printable text: ASCII 0x20-0x7E as is (a backslash doubled), everything else \xHH.
inline std::string escaped(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto b = uint8_t(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out.push_back(c);
        } else if (b == '\\') {
            out += "\\\\";
        } else {
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

// The 8-bit form of a reply written in 7-bit form: each C1 introducer and the string terminator
// become their single byte. Replies are plain ASCII otherwise, so no ESC stands for anything else.
inline std::string eightBit(std::string reply) {
    static const std::pair<std::string_view, std::string_view> forms[] = {{"\x1b[", "\x9b"},
                                                                          {"\x1bP", "\x90"},
                                                                          {"\x1b]", "\x9d"},
                                                                          {"\x1b_", "\x9f"},
                                                                          {"\x1b\\", "\x9c"}};
    for (const auto& [seven, eight] : forms) {
        for (size_t at = reply.find(seven); at != std::string::npos;
             at = reply.find(seven, at + eight.size())) {
            reply.replace(at, seven.size(), eight);
        }
    }
    return reply;
}

// A table row's name as a test name: letters and digits kept, everything else "_".
inline std::string testName(const char* text) {
    std::string name;
    for (const char* p = text; *p; ++p) {
        name += std::isalnum(uint8_t(*p)) ? *p : '_';
    }
    return name;
}

// Everything a terminal tells its host, as text: replies concatenated, other calls one line each
// ("bell", "scrolled 3", "synchronizedOutputChanged true", ...). `linefeed` and `scrolled` are
// only counted (they come once per line) unless `recordLineCalls` is set.
class RecordingDelegate : public TerminalDelegate {
public:
    std::string replies;
    std::vector<std::string> calls;
    int linefeeds = 0;
    int scrolls = 0;
    bool recordLineCalls = false;

    void send(Terminal&, std::span<const uint8_t> data) override {
        replies.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    void linefeed(Terminal&) override {
        ++linefeeds;
        if (recordLineCalls) {
            calls.push_back("linefeed");
        }
    }
    void scrolled(Terminal&, int yDisp) override {
        ++scrolls;
        if (recordLineCalls) {
            calls.push_back("scrolled " + std::to_string(yDisp));
        }
    }
    void showCursor(Terminal&) override { calls.push_back("showCursor"); }
    void hideCursor(Terminal&) override { calls.push_back("hideCursor"); }
    void setTerminalTitle(Terminal&, const std::string& title) override {
        calls.push_back("setTerminalTitle " + title);
    }
    void setTerminalIconTitle(Terminal&, const std::string& title) override {
        calls.push_back("setTerminalIconTitle " + title);
    }
    void bell(Terminal&) override { calls.push_back("bell"); }
    void bufferActivated(Terminal&) override { calls.push_back("bufferActivated"); }
    void synchronizedOutputChanged(Terminal&, bool active) override {
        calls.push_back(std::string("synchronizedOutputChanged ") + (active ? "true" : "false"));
    }
    void mouseModeChanged(Terminal&) override { calls.push_back("mouseModeChanged"); }
    void colorChanged(Terminal&, std::optional<int> idx) override {
        calls.push_back("colorChanged " + (idx ? std::to_string(*idx) : std::string("all")));
    }
    void setForegroundColor(Terminal& source, const Color& color) override {
        calls.push_back("setForegroundColor");
        TerminalDelegate::setForegroundColor(source, color);
    }
    void setBackgroundColor(Terminal& source, const Color& color) override {
        calls.push_back("setBackgroundColor");
        TerminalDelegate::setBackgroundColor(source, color);
    }
    void selectionChanged(Terminal&) override { calls.push_back("selectionChanged"); }

    // Host answers and the calls that carry data; each records a line in `calls` as well.
    bool trusted = true;
    std::optional<CellSize> cellSize;
    std::optional<std::vector<uint8_t>> clipboard;
    // Returned by windowCommand for every command (none: the terminal builds size reports).
    std::optional<std::vector<uint8_t>> windowReply;
    std::vector<WindowManipulationCommand> windowCommands;
    std::vector<ProgressReport> progressReports;
    struct Image {
        std::string data;
        ImageSizeRequest width;
        ImageSizeRequest height;
        bool preserveAspectRatio;
    };
    std::deque<Image> images;

    bool isProcessTrusted(Terminal&) override { return trusted; }
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return cellSize; }
    std::optional<std::vector<uint8_t>>
    windowCommand(Terminal&, const WindowManipulationCommand& command) override {
        windowCommands.push_back(command);
        return windowReply;
    }
    void sizeChanged(Terminal&) override { calls.push_back("sizeChanged"); }
    void cursorStyleChanged(Terminal&, CursorStyle style) override {
        calls.push_back("cursorStyleChanged " + std::string(tagName(style)));
    }
    void hostCurrentDirectoryUpdated(Terminal& source) override {
        calls.push_back("hostCurrentDirectoryUpdated " + source.hostCurrentDirectory().value());
    }
    void hostCurrentDocumentUpdated(Terminal& source) override {
        calls.push_back("hostCurrentDocumentUpdated " + source.hostCurrentDocument().value());
    }
    void setCursorColor(Terminal& source, std::optional<Color> color) override {
        calls.push_back("setCursorColor " + (color ? color->formatAsXcolor() : "none"));
        TerminalDelegate::setCursorColor(source, color);
    }
    void clipboardCopy(Terminal&, std::span<const uint8_t> content) override {
        calls.push_back("clipboardCopy " +
                        std::string(reinterpret_cast<const char*>(content.data()), content.size()));
    }
    std::optional<std::vector<uint8_t>> clipboardRead(Terminal&) override {
        calls.push_back("clipboardRead");
        return clipboard;
    }
    void notify(Terminal&, const std::string& title, const std::string& body) override {
        calls.push_back("notify " + title + "|" + body);
    }
    void iTermContent(Terminal&, std::span<const uint8_t> content) override {
        calls.push_back("iTermContent " +
                        std::string(reinterpret_cast<const char*>(content.data()), content.size()));
    }
    // Bitmaps the terminal handed over (sixel pictures, kitty images), in order; like `images`,
    // the newest of them within `imageByteLimit` bytes (a program may print pictures for as long
    // as it runs).
    std::deque<RgbaImage> bitmaps;
    size_t imageByteLimit = size_t(64) << 20;
    // With a cell size, images are also inserted at the cursor, cut into row slices, as a host
    // without a view does (PNG data decoded first).
    bool insertImages = false;
    void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int width,
                               int height) override {
        calls.push_back("createImageFromBitmap " + std::to_string(width) + "x" +
                        std::to_string(height));
        bitmaps.push_back(RgbaImage{width, height, bytes});
        keepNewest(bitmaps, m_bitmapsHeld,
                   [](const RgbaImage& image) { return image.bytes.size() + sizeof(RgbaImage); });
        if (insertImages && cellSize) {
            insertRgbaImage(
                source, std::make_shared<const RgbaImage>(bitmaps.back()),
                bitmapSizeRequests(source, double(source.cols()) * cellSize->width, width),
                *cellSize);
        }
    }
    // Sixel pictures as they came, kept as what paints them (no pixels are made for them), the
    // newest within `imageByteLimit` bytes like `bitmaps`; inserted at the cursor as a bitmap is.
    std::deque<std::shared_ptr<const SixelImage>> sixels;
    void createImageFromSixel(Terminal& source, std::shared_ptr<const SixelImage> picture) override {
        calls.push_back("createImageFromSixel " + std::to_string(picture->width()) + "x" +
                        std::to_string(picture->height()));
        sixels.push_back(picture);
        keepNewest(sixels, m_sixelsHeld, [](const auto& held) { return held->heldBytes(); });
        if (insertImages && cellSize) {
            const int width = picture->width();
            insertRgbaImage(
                source, std::move(picture),
                bitmapSizeRequests(source, double(source.cols()) * cellSize->width, width),
                *cellSize);
        }
    }
    void createImage(Terminal& source, std::span<const uint8_t> data, ImageSizeRequest width,
                     ImageSizeRequest height, bool preserveAspectRatio) override {
        calls.push_back("createImage");
        images.push_back({std::string(reinterpret_cast<const char*>(data.data()), data.size()),
                          width, height, preserveAspectRatio});
        keepNewest(images, m_imagesHeld,
                   [](const Image& image) { return image.data.size() + sizeof(Image); });
        if (insertImages && cellSize) {
            insertPng(source, data, {width, height, preserveAspectRatio});
        }
    }
    // Inserts a PNG decoded at most at the size it is shown (and no wider than the screen): a
    // picture of 5000 x 5000 pixels put into one cell, again and again from a kilobyte of
    // input, would otherwise keep 100 MB for each put in the rows.
    void insertPng(Terminal& source, std::span<const uint8_t> data,
                   const ImageSizeRequests& requests) {
        const std::optional<PixelSize> size = kittyPngPixelSize(data);
        if (!size || size->width < 1 || size->height < 1) {
            return;
        }
        const double screenWidth = double(source.cols()) * cellSize->width;
        const ImageInsertionGeometry at{double(cellSize->width), double(cellSize->height),
                                        screenWidth, double(source.rows()) * cellSize->height, 1};
        const ImageInsertionPlan plan = planImageInsertion(
            source, at, size->width, size->height, size->width, size->height, requests);
        if (plan.displayHeight <= 0) {
            return;
        }
        const auto pixels = [](double points) {
            return int(std::clamp(std::ceil(points), 1.0, double(INT32_MAX)));
        };
        std::optional<RgbaImage> picture = decodePngFitting(
            data, {pixels(std::min(plan.displayWidth, screenWidth)), pixels(plan.displayHeight)});
        if (picture) {
            // Shown at the size planned for the whole picture, whatever size it was decoded at.
            insertRgbaImage(source, std::make_shared<const RgbaImage>(std::move(*picture)),
                            {ImageSizeRequest::pixels(pixels(plan.displayWidth)),
                             ImageSizeRequest::pixels(pixels(plan.displayHeight)), false},
                            *cellSize);
        }
    }
    void progressReport(Terminal&, const ProgressReport& report) override {
        calls.push_back("progressReport");
        progressReports.push_back(report);
    }

private:
    // What a list holds: its length and bytes when last counted.
    struct Held {
        size_t count = 0;
        size_t bytes = 0;
    };
    // Drops the oldest entries of a list that has just grown by one until the rest fit within
    // the limit. The bytes are counted again only when a test changed the list itself.
    template <typename List, typename Cost> void keepNewest(List& list, Held& held, Cost cost) {
        if (held.count + 1 == list.size()) {
            held.bytes += cost(list.back());
        } else {
            held.bytes = 0;
            for (const auto& entry : list) {
                held.bytes += cost(entry);
            }
        }
        while (held.bytes > imageByteLimit && !list.empty()) {
            held.bytes -= cost(list.front());
            list.pop_front();
        }
        held.count = list.size();
    }
    Held m_bitmapsHeld;
    Held m_sixelsHeld;
    Held m_imagesHeld;
};

// The text of a ring row of the active screen, as the module comment describes.
inline std::string rowText(Terminal& terminal, int ringRow) {
    std::string out;
    for (char32_t c : terminal.translateBufferLineToString(terminal.buffer(), ringRow, 0, -1)) {
        UnicodeUtil::appendUtf8(out, c);
    }
    return out;
}

// Ring rows first..first+count-1 of the active screen (count -1: to the end of the ring).
inline Rows dumpRows(Terminal& terminal, int first = 0, int count = -1) {
    Buffer& buffer = terminal.buffer();
    const int end = count < 0 ? buffer.lines().count() : first + count;
    Rows rows;
    for (int i = first; i < end; ++i) {
        std::string row = buffer.lines()[i].isWrapped() ? "~" : "";
        row += rowText(terminal, i);
        rows.push_back(std::move(row));
    }
    return rows;
}

// What a cell shows, to compare terminals that printed alike: the cell, but for a cluster code
// the NFC form of the cluster in its place. The code is the table's own number, and which of
// canonically equivalent spellings a held cluster reads back as is the one the table saw first:
// both depend on what the table interned before, which how the bytes were split changes.
struct ShownCell {
    CharData cell; // a cluster's code cleared
    std::u32string cluster;
    friend bool operator==(const ShownCell&, const ShownCell&) = default;
    friend void PrintTo(const ShownCell& shown, std::ostream* out) {
        std::string text;
        for (char32_t c : shown.cluster) {
            UnicodeUtil::appendUtf8(text, c);
        }
        *out << shown.cell.code() << " " << text << "/" << shown.cell.width();
    }
};

inline std::vector<ShownCell> shownCells(const Terminal& terminal,
                                         std::span<const CharData> cells) {
    std::vector<ShownCell> shown;
    shown.reserve(cells.size());
    for (const CharData& cell : cells) {
        if (cell.code() < CharData::firstInternedCode) {
            shown.push_back({cell, {}});
            continue;
        }
        CharData rest = cell;
        rest.setCode(0);
        shown.push_back({rest, GraphemeClusters::nfc(terminal.character(cell.code()))});
    }
    return shown;
}

// dumpRows in NFC, to compare terminals as shownCells does.
inline Rows dumpShownRows(Terminal& terminal) {
    Buffer& buffer = terminal.buffer();
    Rows rows;
    for (int i = 0; i < buffer.lines().count(); ++i) {
        std::string row = buffer.lines()[i].isWrapped() ? "~" : "";
        for (char32_t c :
             GraphemeClusters::nfc(terminal.translateBufferLineToString(buffer, i, 0, -1))) {
            UnicodeUtil::appendUtf8(row, c);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The screen rows (ring rows from yBase).
inline Rows dumpScreen(Terminal& terminal) {
    return dumpRows(terminal, terminal.buffer().yBase(), terminal.rows());
}

// The rows above the screen.
inline Rows dumpScrollback(Terminal& terminal) {
    return dumpRows(terminal, 0, terminal.buffer().yBase());
}

// "x,y": the cursor in screen coordinates.
inline std::string cursorText(const Terminal& terminal) {
    const auto at = terminal.getCursorLocation();
    return std::to_string(at.x) + "," + std::to_string(at.y);
}

// A 10 x 6 screen full of distinct text, for tests of commands that move cells and rows.
inline const Rows sampleRows = {"0123456789", "abcdefghij", "ABCDEFGHIJ",
                                "klmnopqrst", "KLMNOPQRST", "uvwxyz!@#$"};

// Left and right margins on columns 2..7 of that screen (DECLRMM, then DECSLRM).
inline const std::string margins3To8 = "\x1b[?69h\x1b[3;8s";

// The bytes that write the rows from the top, each in place (CUP first), so none wraps.
inline std::string writeRows(const Rows& rows) {
    std::string bytes;
    for (size_t row = 0; row < rows.size(); ++row) {
        bytes += "\x1b[" + std::to_string(row + 1) + ";1H" + rows[row];
    }
    return bytes;
}

struct TerminalSpec {
    int cols = 80;
    int rows = 25;
    int scrollback = 500;
    RegionalIndicatorWidth regionalIndicatorWidth = RegionalIndicatorWidth::wide;
    bool convertEol = false;
    Ansi256PaletteStrategy ansi256PaletteStrategy = Ansi256PaletteStrategy::base16Lab;
};

inline TerminalOptions optionsFor(const TerminalSpec& spec) {
    TerminalOptions options;
    options.cols = spec.cols;
    options.rows = spec.rows;
    options.scrollback = spec.scrollback;
    options.regionalIndicatorWidth = spec.regionalIndicatorWidth;
    options.convertEol = spec.convertEol;
    options.ansi256PaletteStrategy = spec.ansi256PaletteStrategy;
    return options;
}

// A cell as "text/width": its character ("" for an empty cell) and its width.
inline std::string cellText(const Terminal& terminal, const CharData& cell) {
    std::string text;
    if (cell.code() != 0) {
        for (char32_t c : terminal.character(cell.code())) {
            UnicodeUtil::appendUtf8(text, c);
        }
    }
    return text + "/" + std::to_string(cell.width());
}

// The sizes of `count` pieces of 1 to `largest` bytes, for TerminalFixture::feedSplit(): a
// stream fed so is cut anywhere, inside sequences, characters and runs.
inline std::vector<size_t> randomPieceSizes(std::mt19937& random, int count, size_t largest) {
    std::vector<size_t> sizes;
    for (int k = 0; k < count; ++k) {
        sizes.push_back(1 + random() % largest);
    }
    return sizes;
}

// A terminal with a recording host and a virtual clock for its time-outs.
class TerminalFixture {
public:
    explicit TerminalFixture(const TerminalSpec& spec = {})
        : terminal(&host, optionsFor(spec), &executor) {}

    void feed(std::string_view bytes) { terminal.feed(bytes); }
    // The bytes in pieces of the given sizes (the last size repeats until the bytes run out).
    void feedSplit(std::string_view bytes, std::vector<size_t> sizes) {
        size_t at = 0;
        size_t k = 0;
        while (at < bytes.size()) {
            const size_t n =
                std::max<size_t>(1, sizes.empty() ? 1 : sizes[std::min(k, sizes.size() - 1)]);
            terminal.feed(bytes.substr(at, std::min(n, bytes.size() - at)));
            at += n;
            ++k;
        }
    }

    Rows screen() { return dumpScreen(terminal); }
    Rows scrollback() { return dumpScrollback(terminal); }
    std::string cursor() const { return cursorText(terminal); }
    // The cell at a screen position.
    CharData cell(int col, int row) {
        Buffer& buffer = terminal.buffer();
        return buffer.lines()[buffer.yBase() + row][col];
    }
    // A cell, and the first `count` cells of a row, as cellText gives them.
    std::string cellText(int col, int row) { return testing::cellText(terminal, cell(col, row)); }
    std::vector<std::string> cellTexts(int row, size_t count) {
        std::vector<std::string> cells;
        for (size_t i = 0; i < count; ++i) {
            cells.push_back(cellText(int(i), row));
        }
        return cells;
    }
    BufferLine& line(int row) {
        Buffer& buffer = terminal.buffer();
        return buffer.lines()[buffer.yBase() + row];
    }
    // Replies since the last call, escaped.
    std::string takeReplies() {
        std::string out = escaped(host.replies);
        host.replies.clear();
        return out;
    }
    std::vector<std::string> takeCalls() {
        std::vector<std::string> out = std::move(host.calls);
        host.calls.clear();
        return out;
    }

    RecordingDelegate host;
    ManualExecutor executor;
    Terminal terminal;
};

} // namespace veldatron::testing
