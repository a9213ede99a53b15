#pragma once

#include "RgbaImage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veldatron {

// A decoded sixel picture, kept as what paints it rather than as pixels: for each band of six
// pixel rows, in painting order, runs of one colour, one six-bit pattern and a length. The
// protocol lets a few bytes ask for thousands of pixels (`!800~`, five bytes, paints 800 x 6),
// so a picture of 800 x 10000 pixels (32 MB as RGBA) comes from 16.7 KB of data; kept this way
// it holds about as much as its data. Its pixels are made when a host asks for rows of it, at the
// moment it draws them.
//
// A picture whose runs would take more than its pixels (data that paints pixel by pixel, in ever
// new colours) keeps its pixels instead: it never holds more than its bitmap would.
//
// Made by SixelDcsHandler and immutable after that: the slices a host cuts share it, and any
// thread may read it.
class SixelImage {
public:
    // A run is two words: the colour and pattern (`runWord`), then x | width << 16 (both below
    // 2^16: a picture is at most 10000 pixels wide). A colour of a sixel register is opaque or,
    // for a register beyond every palette, transparent: red, green and blue, the pattern (bit 0
    // the band's top row) and whether it is opaque fit one word.
    static constexpr uint32_t opaqueBit = uint32_t(1) << 30;
    // The word of a colour (red << 24 | green << 16 | blue << 8 | alpha, alpha 255 or 0) painted
    // in the rows of `pattern`.
    static uint32_t runWord(uint32_t rgba, uint8_t pattern) {
        return (rgba >> 8) | uint32_t(pattern) << 24 | ((rgba & 0xFF) != 0 ? opaqueBit : 0);
    }

    // Only the decoder makes pictures with content (it makes them shared, which needs a public
    // constructor: this tag keeps that constructor to it).
    class Decoded {
        friend class SixelDcsHandler;
        Decoded() = default;
    };

    // An empty picture (0 x 0).
    SixelImage() = default;
    // The picture of `width` x `height` pixels that these runs paint, band after band
    // (`bandEnds[b]`: how many runs the bands up to b have): kept as runs, or as pixels when
    // those take less.
    SixelImage(Decoded, int width, int height, std::span<const uint32_t> runs,
               std::span<const uint32_t> bandEnds);

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Straight RGBA, rows top to bottom without gaps, of the picture's rows [top, top + count)
    // written to `out` (count x width x 4 bytes): what no sixel paints is transparent (0, 0, 0, 0),
    // and so is every row outside the picture.
    void paintRows(int top, int count, uint8_t* out) const;
    // The whole bitmap.
    RgbaImage rgba() const;

    // The memory the picture takes, itself included.
    std::size_t heldBytes() const;

private:
    // Paints the runs of the bands that touch rows [top, top + count) of a picture `width`
    // pixels wide and `height` high into `out`, which holds those rows.
    static void paintRuns(std::span<const uint32_t> runs, std::span<const uint32_t> bandEnds,
                          int width, int height, int top, int count, uint8_t* out);

    int m_width = 0;
    int m_height = 0;
    bool m_keepsPixels = false;
    // One allocation (a stream of small pictures makes many). Kept as runs: the runs' words, then
    // the band ends (m_bands of them). Kept as pixels: the bitmap, a word a pixel holding its four
    // bytes in order.
    uint32_t m_bands = 0;
    std::vector<uint32_t> m_words;
};

} // namespace veldatron
