#pragma once

// Screens of output that is slow to prepare (new glyphs, new pictures), shared by the GPU
// renderer's tests and its benchmarks.

#include "KittyPlaceholder.h"
#include "TextDecoding.h"
#include "UnicodeUtil.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// Images first...first + count - 1, tiny and each of its own colour, stored and placed, and
// their placeholder cells (part (0, 0), the id in the foreground colour) from the top-left on.
inline std::string tinyImagesScreen(uint32_t first, int count) {
    const uint32_t end = first + uint32_t(count);
    std::string input;
    for (uint32_t id = first; id < end; ++id) {
        const std::vector<uint8_t> pixels = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16),
                                             255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 255};
        input += "\x1b_Ga=t,f=32,s=2,v=2,q=2,i=" + std::to_string(id) + ";" +
                 TextDecoding::base64Encode(pixels) + "\x1b\\";
        input += "\x1b_Ga=p,U=1,c=1,r=1,q=2,i=" + std::to_string(id) + "\x1b\\";
    }
    input += "\x1b[H";
    for (uint32_t id = first; id < end; ++id) {
        input += "\x1b[38;2;" + std::to_string((id >> 16) & 0xFF) + ";" +
                 std::to_string((id >> 8) & 0xFF) + ";" + std::to_string(id & 0xFF) + "m";
        for (char32_t c : {KittyPlaceholder::placeholder, KittyPlaceholder::diacritics[0],
                           KittyPlaceholder::diacritics[0]}) {
            UnicodeUtil::appendUtf8(input, c);
        }
    }
    return input + "\x1b[m";
}

} // namespace veldatron::testing
