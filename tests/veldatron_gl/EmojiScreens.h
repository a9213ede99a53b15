#pragma once

// Screens of output whose glyphs are slow to prepare, shared by the GPU renderer's tests and its
// benchmarks.

#include "UnicodeUtil.h"

#include <iterator>
#include <random>
#include <string>
#include <utility>

namespace veldatron::testing {

// A screen of random emoji, some of them joined by zero-width joiners into sequences of two or
// three, from the top-left corner on, `columns` wide and `rows` high.
inline std::string emojiScreen(std::mt19937& random, int columns, int rows) {
    // Blocks of the emoji planes that are assigned throughout.
    const std::pair<char32_t, char32_t> blocks[] = {
        {0x1F400, 0x1F4FC}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F910, 0x1F93A}};
    std::uniform_int_distribution<int> blockOf(0, int(std::size(blocks)) - 1);
    std::uniform_int_distribution<int> joined(1, 3);
    const auto emoji = [&] {
        const auto [first, last] = blocks[blockOf(random)];
        return char32_t(std::uniform_int_distribution<uint32_t>(first, last)(random));
    };
    std::string out = "\x1b[H";
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column + 2 <= columns; column += 2) {
            const int parts = joined(random) == 1 ? joined(random) : 1;
            for (int part = 0; part < parts; ++part) {
                if (part > 0) {
                    UnicodeUtil::appendUtf8(out, U'\u200D');
                }
                UnicodeUtil::appendUtf8(out, emoji());
            }
        }
        if (row + 1 < rows) {
            out += "\r\n";
        }
    }
    return out;
}

} // namespace veldatron::testing
