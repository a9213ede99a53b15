// Sixel strings (DCS q): pictures built from the input's commands (colour definitions in RGB and
// HLS, selections, repeats, band moves, sixels, raw bytes, huge numbers), fed whole and cut into
// pieces to a terminal whose host answers a cell size, as real hosts do, and sometimes inserts
// the pictures into rows. Checks that both give the same pictures, that every picture has its
// stated size within 10000 x 10000, that the cursor stays on the screen, and that a picture's
// rows made a few at a time are its bitmap's.

#include "ImageFuzzSupport.h"
#include "SixelDcsHandler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace veldatron;
using namespace veldatron::testing;

std::string number(uint8_t b) {
    static constexpr std::array<std::string_view, 12> numbers = {
        "0",   "1",   "2",   "3",    "5",     "9",
        "100", "255", "360", "9999", "10001", "99999999999999999999999"};
    return b < 240 ? std::string(numbers[b % numbers.size()]) : std::to_string(b * 1000);
}

std::string picture(std::string_view input) {
    std::string out;
    for (size_t i = 0; i < input.size() && out.size() < (1u << 15); ++i) {
        const uint8_t b = uint8_t(input[i]);
        const uint8_t next = i + 1 < input.size() ? uint8_t(input[i + 1]) : 0;
        switch (b % 10) {
        case 0:
            out += "#" + number(next) + ";" + std::to_string(1 + next % 3) + ";" + number(b) + ";" +
                   number(next >> 1) + ";" + number(uint8_t(b + next));
            ++i;
            break;
        case 1:
            out += "#" + number(next);
            ++i;
            break;
        case 2:
            out += "!" + number(next);
            ++i;
            break;
        case 3:
            out += "$";
            break;
        case 4:
            out += "-";
            break;
        case 5:
            out += "\"1;1;" + number(next) + ";" + number(b);
            ++i;
            break;
        default:
            out += char('?' + b % 64);
        }
    }
    return out;
}

// Every picture's bitmap, in arrival order.
std::vector<RgbaImage> bitmaps(const RecordingDelegate& host) {
    std::vector<RgbaImage> out;
    for (const std::shared_ptr<const SixelImage>& picture : host.sixels) {
        out.push_back(picture->rgba());
    }
    return out;
}

void checkPictures(const RecordingDelegate& host, Terminal& terminal) {
    for (const RgbaImage& image : bitmaps(host)) {
        check(image.width >= 0 && image.height >= 0 && image.width <= SixelDcsHandler::maxSide &&
                  image.height <= SixelDcsHandler::maxSide,
              "a picture within 10000 x 10000");
        check(image.bytes.size() == size_t(image.width) * size_t(image.height) * 4,
              "a picture has its stated size");
    }
    checkCursorOnScreen(terminal);
}

// A host that keeps the pictures as they come, kept as what paints them.
class SixelHost final : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const uint8_t>) override {}
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return cellSize; }
    void createImageFromSixel(Terminal&, std::shared_ptr<const SixelImage> picture) override {
        pictures.push_back(std::move(picture));
    }

    std::optional<CellSize> cellSize;
    std::vector<std::shared_ptr<const SixelImage>> pictures;
};

// Rows asked for `step` at a time from `start` (before the picture, across it, past it) are the
// rows of the whole bitmap, and transparent outside it.
void checkRowsOnDemand(const SixelImage& picture, int start, int step) {
    constexpr size_t largest = size_t(16) << 20;
    const size_t stride = size_t(picture.width()) * 4;
    if (stride == 0 || stride * size_t(picture.height()) > largest) {
        return;
    }
    const RgbaImage whole = picture.rgba();
    std::vector<uint8_t> rows(stride * size_t(step));
    for (int top = start; top < picture.height() + step; top += step) {
        picture.paintRows(top, step, rows.data());
        for (int k = 0; k < step; ++k) {
            const int y = top + k;
            const uint8_t* got = rows.data() + size_t(k) * stride;
            const bool inside = y >= 0 && y < picture.height();
            check(inside ? std::equal(got, got + stride, whole.bytes.data() + size_t(y) * stride)
                         : std::all_of(got, got + stride, [](uint8_t b) { return b == 0; }),
                  "rows made on demand are the bitmap's rows");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string body = selector & 1 ? std::string(rest) : picture(rest);
    const std::string stream =
        "\x1bPq" + body + "\x1b\\" + (selector & 2 ? "\x1bP1;0;0q#1@\x1b\\" : "");
    const TerminalSpec spec{.cols = 4 + selector % 7,
                            .rows = 2 + selector % 3,
                            .scrollback = selector % 4 == 0 ? 0 : 6};
    // Real hosts answer a cell size; some insert the pictures into the rows.
    const CellSize cell{1 + selector % 9, 1 + selector % 13};
    const auto configure = [&](TerminalFixture& t) {
        t.host.cellSize = cell;
        t.host.insertImages = (selector & 4) != 0;
    };

    TerminalFixture whole(spec);
    configure(whole);
    whole.feed(stream);
    checkPictures(whole.host, whole.terminal);

    TerminalFixture split(spec);
    configure(split);
    feedInPieces(split, stream, selector, 17, [] {});
    checkPictures(split.host, split.terminal);
    check(bitmaps(whole.host) == bitmaps(split.host),
          "pictures depend on how the input was split");

    SixelHost host;
    host.cellSize = cell;
    Terminal compact(&host, optionsFor(spec));
    compact.feed(stream);
    for (const std::shared_ptr<const SixelImage>& picture : host.pictures) {
        checkRowsOnDemand(*picture, -int(selector % 7), 1 + selector % 13);
    }
    return 0;
}
