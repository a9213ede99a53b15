// The sixel decoder in a real Terminal: each command, colour registers, repeats, the pictures it
// hands to the host, and data meant to exhaust it.

#include "KittyGraphicsTestSupport.h"
#include "SixelDcsHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// Wraps sixel data in the DCS introducer "ESC P q" and the string terminator "ESC \".
std::string sixel(const std::string& data) {
    return "\x1bPq" + data + "\x1b\\";
}

// The picture a sixel string decodes to.
RgbaImage decode(const std::string& data, TerminalFixture& t) {
    // Clearing first means exactly one picture after the feed is this string's.
    t.host.sixels.clear();
    t.feed(sixel(data));
    // Any count other than one yields a -1 x -1 image, so the size checks in the callers fail.
    return t.host.sixels.size() == 1 ? t.host.sixels[0]->rgba() : RgbaImage{-1, -1, {}};
}

// "rrggbbaa" of each pixel row by row, rows joined by "|".
std::string pixels(const RgbaImage& image) {
    // Each byte is written as two lowercase hex digits, so opaque red reads "ff0000ff".
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int y = 0; y < image.height; ++y) {
        out += y > 0 ? "|" : "";
        for (int x = 0; x < image.width; ++x) {
            out += x > 0 ? " " : "";
            for (int k = 0; k < 4; ++k) {
                // Byte k of pixel (x, y) is at (y * width + x) * 4 + k.
                const uint8_t b = image.bytes[size_t((y * image.width + x) * 4 + k)];
                out += hex[b >> 4];
                out += hex[b & 15];
            }
        }
    }
    return out;
}

TEST(Sixel, EachCommandPaintsWhatItSays) {
    struct Case {
        const char* name;
        std::string data;
        int width;
        int height;
        std::string pixels; // empty: not compared
    };
    const std::string red = "ff0000ff";
    const std::string blue = "0000ffff";
    const std::string none = "00000000";
    // A sixel character stands for its code minus 63 as six vertical bits, bit 0 on top: "~" is
    // all six, "@" bit 0 and "B" bits 0 and 1, so in "B$#1;2;100;0;0@" blue fills two rows and "$"
    // returns to column 0, where red overwrites row 0. "#n;2;r;g;b" defines register n in RGB
    // percentages, and register numbers are taken modulo 1024, so 1025 lands on 1.
    const Case cases[] = {
        {"two full sixels", "#0;2;100;0;0~~", 2, 6,
         red + " " + red + "|" + red + " " + red + "|" + red + " " + red + "|" + red + " " + red +
             "|" + red + " " + red + "|" + red + " " + red},
        {"a repeat", "#0;2;100;0;0!3@", 3, 1, red + " " + red + " " + red},
        {"a repeat of 0 paints nothing and moves nothing", "#0;2;100;0;0!0@@", 1, 1, red},
        {"the height is the deepest painted pixel", "#0;2;100;0;0A-A", 1, 8,
         none + "|" + red + "|" + none + "|" + none + "|" + none + "|" + none + "|" + none + "|" +
             red},
        {"$ paints over the same band", "#0;2;0;0;100B$#1;2;100;0;0@", 1, 2, red + "|" + blue},
        {"- starts the next band", "#0;2;100;0;0@-@", 1, 7, ""},
        {"raster attributes before the first # are ignored", "\"1;1;40;40#0;2;100;0;0@", 1, 1, red},
        {"no # at all: an empty picture", "\"1;1;4;4~~", 0, 0, ""},
        {"a register without a definition is the default palette's", "#1@", 1, 1, ""},
        {"a register beyond the palette is transparent", "#300@", 1, 1, none},
        {"register numbers wrap into 1024 registers", "#1025;2;100;0;0#1@#1024;2;0;0;100#0@", 2,
         1, red + " " + blue},
        {"a huge register number wraps too", "#1099511627776;2;100;0;0#0@", 1, 1, red},
        {"HLS hue 0 is blue", "#0;1;0;50;100@", 1, 1, blue},
        {"HLS hue 120 is red", "#0;1;120;50;100@", 1, 1, red},
        {"HLS hue 240 is green", "#0;1;240;50;100@", 1, 1, "00ff00ff"},
        {"HLS without saturation is grey", "#0;1;77;50;0@", 1, 1, "7f7f7fff"},
        {"percentages are clamped", "#0;2;200;0;0@", 1, 1, red},
        {"another colour space defines nothing", "#0;3;1;2;3@", 1, 1, ""},
        {"digits that reach the end end the picture", "#0;2;100;0;0@#5", 1, 1, red},
        {"a # without a number ends the pass", "#0;2;100;0;0@#;@@@", 1, 1, red},
        {"line breaks and blanks are ignored", "#0;2;100;0;0\r\n@ @", 2, 1, red + " " + red},
        {"a repeat whose digits reach the end is not set", "#0;2;100;0;0@!12", 1, 1, red},
        {"a register beyond the palette paints over with transparent pixels",
         "#0;2;100;0;0~$#300@", 1, 6, none + "|" + red + "|" + red + "|" + red + "|" + red + "|" + red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        const RgbaImage picture = decode(c.data, t);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        // The byte count must match width * height * 4 even for a 0 x 0 picture.
        EXPECT_EQ(picture.bytes.size(), size_t(c.width * c.height * 4));
        // Cases with no pixel string are checked for size only; the default palette is checked
        // below.
        if (!c.pixels.empty()) {
            EXPECT_EQ(pixels(picture), c.pixels);
        }
    }
    TerminalFixture t;
    // Color components are 16 bits wide, so shifting by 8 keeps the high byte the picture holds.
    const Color one = t.terminal.defaultAnsiColors()[1];
    EXPECT_EQ(decode("#1@", t).bytes,
              (std::vector<uint8_t>{uint8_t(one.red >> 8), uint8_t(one.green >> 8),
                                    uint8_t(one.blue >> 8), 255}));
    const Color nine = t.terminal.defaultAnsiColors()[9];
    // Register 9 is defined in one picture and used bare in the next, which must show the default
    // colour again: registers start afresh with each picture.
    decode("#9;2;0;100;0@", t);
    EXPECT_EQ(decode("#9@", t).bytes,
              (std::vector<uint8_t>{uint8_t(nine.red >> 8), uint8_t(nine.green >> 8),
                                    uint8_t(nine.blue >> 8), 255}))
        << "a register defined by the picture before is not kept";
}

// A host that keeps the last sixel picture as it came.
class SixelHost final : public TerminalDelegate {
public:
    // Replies to the terminal are dropped; only the picture handed over is kept, replacing any
    // earlier one.
    void send(Terminal&, std::span<const uint8_t>) override {}
    void createImageFromSixel(Terminal&, std::shared_ptr<const SixelImage> picture) override {
        last = std::move(picture);
    }
    std::shared_ptr<const SixelImage> last;
};

// Returns the decoded picture, or null if the terminal handed none to the host.
std::shared_ptr<const SixelImage> decodeCompact(const std::string& data) {
    SixelHost host;
    Terminal terminal(&host, TerminalOptions{});
    terminal.feed(sixel(data));
    return host.last;
}

TEST(Sixel, PicturesKeepWhatPaintsThemAndMakeAnyRowsAsTheWholeHasThem) {
    struct Case {
        const char* name;
        std::string data;
        int width;
        int height;
        size_t mostBytes; // what the picture may hold
    };
    // 800 x 10000 pixels (32 MB) in 8 bytes a band.
    std::string bands = "#0;2;100;0;0";
    // 1667 bands of six rows reach 10002 rows; "!800~" paints one run of 800 full columns per
    // band, and the expected height of 10000 is the cap on rows.
    for (int band = 0; band < 1667; ++band) {
        bands += band ? "-!800~" : "!800~";
    }
    // Pixel by pixel, each in a colour of its own: as runs this takes more than the pixels.
    std::string speckled;
    // 64 registers, each defined and used for a single pixel, so no two neighbours share a colour.
    for (int x = 0; x < 64; ++x) {
        speckled += "#" + std::to_string(x) + ";2;" + std::to_string(x) + ";50;50@";
    }
    // Several colours over three bands, painting over each other, up to a ragged bottom row.
    const std::string mixed = "#1;2;100;0;0#2;2;0;0;100#1!7~$#2!3N#300!2?@-#1!5^$#2@@!4b-#1!2A";
    const Case cases[] = {
        {"bands of one run each", bands, 800, 10000, 32 << 10},
        {"pixel by pixel", speckled, 64, 1, 64 * 4 + SixelImage().heldBytes()},
        {"colours painted over each other", mixed, 7, 14, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const SixelImage> picture = decodeCompact(c.data);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width(), c.width);
        ASSERT_EQ(picture->height(), c.height);
        EXPECT_LE(picture->heldBytes(), c.mostBytes);

        // Any rows asked for, reaching beyond the picture or not, are the whole bitmap's rows.
        const RgbaImage whole = picture->rgba();
        ASSERT_TRUE(whole.isValid());
        const size_t stride = size_t(c.width) * 4;
        // Counts and tops cross band edges at rows 5 and 6, reach above row 0 and past the last
        // row.
        for (const int count : {1, 5, 6, 7, 20}) {
            for (const int top : {-8, -1, 0, 1, 5, 6, 11, c.height - 3, c.height - 1, c.height}) {
                // Filling with 0xAA shows any row paintRows left unwritten.
                std::vector<uint8_t> rows(size_t(count) * stride, 0xAA);
                picture->paintRows(top, count, rows.data());
                for (int row = 0; row < count; ++row) {
                    const int y = top + row;
                    const auto got = rows.begin() + std::ptrdiff_t(size_t(row) * stride);
                    // Rows outside the picture must come out as zero bytes, that is, transparent
                    // black.
                    const std::vector<uint8_t> want =
                        y < 0 || y >= c.height
                            ? std::vector<uint8_t>(stride, 0)
                            : std::vector<uint8_t>(
                                  whole.bytes.begin() + std::ptrdiff_t(size_t(y) * stride),
                                  whole.bytes.begin() + std::ptrdiff_t(size_t(y + 1) * stride));
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), got))
                        << "row " << y << " of rows from " << top << ", " << count << " asked";
                }
            }
        }
    }
}

TEST(Sixel, HlsToRgb) {
    // The result is 0xRRGGBB: hue 0 is blue, 60 magenta, 180 yellow, 300 cyan, lightness 100 is
    // white at any hue, and hue 360 matches 0.
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(0, 50, 100), 0x0000FFu);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(60, 50, 100), 0xFF00FFu);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(180, 50, 100), 0xFFFF00u);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(300, 50, 100), 0x00FFFFu);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(0, 100, 100), 0xFFFFFFu);
    EXPECT_EQ(SixelDcsHandler::hls_to_rgb(360, 25, 50), SixelDcsHandler::hls_to_rgb(0, 25, 50));
}

TEST(Sixel, APictureTallerThanTheScreenScrollsIt) {
    TerminalFixture t({.cols = 20, .rows = 3, .scrollback = 10});
    t.host.cellSize = CellSize{10, 20};
    t.host.insertImages = true;
    t.feed("top\r\n");
    // 10 x 96 pixels: 5 rows of 20 pixels.
    std::string data = "#0;2;100;0;0";
    // 16 bands of six rows make 96 pixels, 4.8 rows of 20-pixel cells, so the picture covers 5
    // rows.
    for (int band = 0; band < 16; ++band) {
        data += "!10~-";
    }
    t.feed(sixel(data));
    std::vector<int> rows;
    t.terminal.buffer().forEachImage(
        [&](int index, const std::shared_ptr<TerminalImage>&) { rows.push_back(index); });
    // The picture starts on row 1 below "top" and needs rows 1 to 5 of a 3-row screen, so the
    // buffer scrolls by 4, as yBase shows.
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(t.terminal.buffer().yBase(), 4);
    EXPECT_EQ(t.cursor(), "0,2") << "below the picture, in its column";
    // The scrollback holds "top" and the three rows above the screen that scrolled off.
    EXPECT_EQ(t.scrollback(), (Rows{"top", "", "", ""}));
}

TEST(Sixel, HostileNumbersCostBoundedTimeAndMemory) {
    struct Case {
        const char* name;
        std::string data;
        int width;
        int height;
    };
    std::string bands = "#0;2;1;2;3@";
    // 3000 "-" move the second "@" to row 18000, well past the cap of 10000 rows.
    for (int i = 0; i < 3000; ++i) {
        bands += "-";
    }
    bands += "@";
    std::string overpaint = "#0;2;1;2;3!9999~";
    // 20001 passes of 9999 columns over one band; repainting must cost time per pass without
    // growing the picture.
    for (int i = 0; i < 20000; ++i) {
        overpaint += "$!9999~";
    }
    const Case cases[] = {
        {"a huge repeat", "#0;2;1;2;3!99999999999999999999999~", 10000, 6},
        {"a huge colour number", "#99999999999999999999;2;1;2;3@#99999999999999999999@", 2, 1},
        {"huge colour values", "#1;2;99999999999;99999999999;99999999999@", 1, 1},
        {"rows beyond 10000", bands, 1, 10000},
        {"painting over and over", overpaint, 9999, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        // Cells large enough that only the outer cap of 10000 x 10000 pixels clips.
        t.host.cellSize = CellSize{200, 40};
        const auto start = std::chrono::steady_clock::now();
        const RgbaImage picture = decode(c.data, t);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        // The bound is on wall-clock time, with a margin far above a normal decode.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST(Sixel, PicturesAreClippedToWhatTheScreenAndItsScrollbackCanShow) {
    // 20 columns and 3 rows + 10 of scrollback of 10 x 20 pixels: 200 x 260 pixels.
    struct Case {
        const char* name;
        std::optional<CellSize> cell;
        bool alternateScreen;
        std::string data;
        int width;
        int height;
    };
    std::string tall = "#0;2;100;0;0";
    for (int band = 0; band < 60; ++band) {
        tall += "!3~-";
    }
    // 20 columns of 10 pixels give 200 pixels across, and 3 + 10 rows of 20 pixels give 260 down;
    // "tall" has 360 rows, so it is clipped to 260, or to 60 on the alternate screen, which has no
    // scrollback. 20000 pixels across in cells of 1000 would be 20000 wide, so only the outer cap
    // of 10000 applies.
    const Case cases[] = {
        {"within the screen", CellSize{10, 20}, false, "#0;2;100;0;0!200~", 200, 6},
        {"wider than the screen", CellSize{10, 20}, false, "#0;2;100;0;0!5000~", 200, 6},
        {"wider by painting on", CellSize{10, 20}, false, "#0;2;100;0;0!150~!150~@", 200, 6},
        {"taller than rows and scrollback", CellSize{10, 20}, false, tall, 3, 260},
        {"on the alternate screen only its rows", CellSize{10, 20}, true, tall, 3, 60},
        {"a host without a cell size: cells of 10 x 20 pixels", std::nullopt, false, tall, 3, 260},
        {"a host without a cell size: as wide as such cells", std::nullopt, false,
         "#0;2;100;0;0!20000~", 200, 6},
        {"large cells: the outer cap", CellSize{1000, 2000}, false, "#0;2;100;0;0!20000~", 10000,
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = 20, .rows = 3, .scrollback = 10});
        t.host.cellSize = c.cell;
        if (c.alternateScreen) {
            t.feed("\x1b[?1049h");
        }
        const RgbaImage picture = decode(c.data, t);
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        // Reading the edge pixel is only safe when the width and byte count are as expected.
        if (picture.width != c.width || picture.bytes.size() != picture.byteCount()) {
            continue;
        }
        // Pixel index width * 6 - 1 is the last column of row 5, the bottom of the first band, so
        // the clipped picture must be painted right up to its new edge.
        const auto edge = picture.bytes.begin() + std::ptrdiff_t((c.width * 6 - 1) * 4);
        EXPECT_EQ(pixels(RgbaImage{1, 1, {edge, edge + 4}}), "ff0000ff") << "painted to the edge";
    }
}

TEST(Sixel, TheTestHostKeepsOnlyTheNewestPicturesWithinItsByteLimit) {
    // The host behind screen-dump: a program may print pictures for as long as it runs.
    TerminalFixture t;
    // held[w] keeps the bytes of the one-row picture w pixels wide; held[0] stays unused.
    size_t held[7] = {};
    for (int width = 1; width <= 6; ++width) {
        t.feed(sixel("#0;2;100;0;0!" + std::to_string(width) + "@"));
        held[width] = t.host.sixels.back()->heldBytes();
    }
    t.host.sixels.clear();
    // The limit fits exactly the three newest pictures, so once all six arrive the oldest three
    // must have been dropped in order.
    t.host.imageByteLimit = held[4] + held[5] + held[6];
    for (int width = 1; width <= 6; ++width) {
        t.feed(sixel("#0;2;100;0;0!" + std::to_string(width) + "@"));
    }
    std::vector<int> widths;
    for (const auto& picture : t.host.sixels) {
        widths.push_back(picture->width());
    }
    EXPECT_EQ(widths, (std::vector<int>{4, 5, 6}));
}

TEST(Sixel, AHundredMegabytesOfDataAreDroppedAtTheStringLimit) {
    TerminalFixture t;
    // The DCS string stays open while 100 chunks of 1 MiB are fed.
    t.feed("\x1bPq#0;2;100;0;0");
    const std::string chunk(1 << 20, '~');
    for (int i = 0; i < 100; ++i) {
        t.feed(chunk);
    }
    // After the terminator, "ok" is plain text: the parser has left the string.
    t.feed("\x1b\\ok");
    EXPECT_TRUE(t.host.sixels.empty()) << "a string over the limit is discarded";
    EXPECT_EQ(t.screen()[0], "ok");
    // The picture right after the dropped string must decode normally.
    t.feed(sixel("#0;2;100;0;0@"));
    ASSERT_EQ(t.host.sixels.size(), 1u) << "the next picture decodes";
    EXPECT_EQ(t.host.sixels[0]->width(), 1);
}

} // namespace
