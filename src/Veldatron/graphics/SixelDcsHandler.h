#pragma once

#include "DcsHandler.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

namespace veldatron {

class Terminal;

// Decodes the sixel picture of one DCS q string and hands it to the terminal's host
// (createImageFromSixel), which places it at the cursor. The terminal owns one and the parser
// routes every sixel string to it: `hook` starts a string, `put` collects its bytes (the parser
// caps a string's length), `unhook` decodes and delivers, an empty picture included.
//
// Decoding runs in two passes from the first "#": sizing finds the width and the deepest painted
// pixel row, painting records the runs that paint the picture (SixelImage: no pixel is made
// until a host asks for it). Colour registers are defined in RGB or HLS by the picture itself; an
// undefined register paints the terminal's default palette colour, or nothing beyond it; register
// numbers wrap into the 1024 registers, so a picture's colours are a fixed table that nothing
// outlives. Numbers saturate; the picture is clipped while it is sized to what the screen can
// show (its width, and its rows with the scrollback, in the host's cell pixels, or in cells of
// 10 x 20 pixels for a host that answers none; 10000 x 10000 pixels at most) and
// repeats to the width left; painting stops after a few times the picture's area of pixels:
// hostile data costs bounded time and memory and still yields a picture.
class SixelDcsHandler final : public DcsHandler {
public:
    static constexpr int64_t maxSide = 10000;
    // The cell the picture is clipped to when the host tells no cell size.
    static constexpr int assumedCellWidth = 10;
    static constexpr int assumedCellHeight = 20;
    static constexpr size_t registerCount = 1024;

    explicit SixelDcsHandler(Terminal& terminal) : m_terminal(terminal) {}

    void hook(std::span<const uint8_t> collect, const ParserParams& parameters,
              uint8_t flag) override;
    void put(std::span<const uint8_t> data) override;
    void unhook() override;

    // The colour of an HLS definition (hue 0-360 with blue at 0, lightness and saturation
    // 0-100): red << 16 | green << 8 | blue.
    static uint32_t hls_to_rgb(int64_t hue, int64_t lum, int64_t sat);

private:
    // One pass over the picture; `paint` false only sizes it.
    void pass(bool paint);
    // A colour definition or selection ("#" and its numbers) at `at`; false ends the pass.
    bool colourCommand(size_t& at, bool paint);
    // Pc;Pu;Px;Py;Pz.
    void updatePaletteEntry(const std::array<int64_t, 5>& numbers);
    // The register a number selects: numbers wrap, as the picture's colour table is only so big.
    static size_t registerIndex(int64_t number) { return size_t(number) % registerCount; }
    // The four bytes a register paints.
    uint32_t registerColour(int64_t number) const;
    void sixel(uint8_t bits, int64_t count, bool paint);
    // Paints `width` columns from the current position in the rows of `bits`.
    void paintRun(uint8_t bits, int64_t width);
    // The largest picture the screen can show.
    void clipToScreen();

    Terminal& m_terminal;
    std::vector<uint8_t> m_data;
    // The colour registers the picture defined (red << 24 | green << 16 | blue << 8 | alpha).
    std::array<uint32_t, registerCount> m_registers{};
    std::bitset<registerCount> m_defined;
    // The picture being painted: its runs (two words each, SixelImage's) and how many runs the
    // bands up to each have (kept between pictures while small, so that a stream of small
    // pictures does not allocate them anew each time).
    std::vector<uint32_t> m_runs;
    std::vector<uint32_t> m_bandEnds;
    int64_t m_x = 0;
    int64_t m_y = 0;
    int64_t m_maxX = 0;
    int64_t m_maxY = 0;
    int64_t m_clipWidth = maxSide;
    int64_t m_clipHeight = maxSide;
    uint32_t m_colour = 0;
    int64_t m_paintBudget = 0;
};

} // namespace veldatron
