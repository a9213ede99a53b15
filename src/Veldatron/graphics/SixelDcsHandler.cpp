#include "SixelDcsHandler.h"

#include "Saturating.h"
#include "SixelImage.h"
#include "Terminal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>

namespace veldatron {

namespace {

constexpr uint8_t pound = '#';
// Numbers saturate here: far beyond any side or register that means anything, far below overflow.
constexpr int64_t maxNumber = int64_t(1) << 40;

bool isDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// The digits from `at`: their value (saturated) and where they end.
int64_t readNumber(const std::vector<uint8_t>& data, size_t& at) {
    int64_t value = 0;
    while (at < data.size() && isDigit(data[at])) {
        value = std::min(value * 10 + (data[at] - '0'), maxNumber);
        ++at;
    }
    return value;
}

uint8_t percentToByte(int64_t percent) {
    return uint8_t(std::clamp<int64_t>(percent, 0, 100) * 255 / 100);
}

} // namespace

void SixelDcsHandler::hook(std::span<const uint8_t>, const ParserParams&, uint8_t) {
    m_data.clear();
}

void SixelDcsHandler::put(std::span<const uint8_t> data) {
    m_data.insert(m_data.end(), data.begin(), data.end());
}

void SixelDcsHandler::unhook() {
    m_defined.reset();
    clipToScreen();
    pass(false);
    // Painting costs at most a few times the picture's area (real pictures paint each pixel
    // about once), however often hostile data paints over the same pixels.
    m_paintBudget = Saturating::add(Saturating::multiply(m_maxX * m_maxY, 4), 1 << 20);
    m_runs.clear();
    m_bandEnds.clear();
    pass(true);
    std::shared_ptr<const SixelImage> picture = std::make_shared<const SixelImage>(
        SixelImage::Decoded{}, int(m_maxX), int(m_maxY), m_runs, m_bandEnds);
    // A large string and what it painted are let go with it; a small one's room serves the next.
    constexpr size_t keptBytes = 64 << 10;
    m_data.clear();
    if (m_data.capacity() > keptBytes) {
        std::vector<uint8_t>().swap(m_data);
    }
    if (m_runs.capacity() * sizeof(uint32_t) > keptBytes) {
        std::vector<uint32_t>().swap(m_runs);
    }
    m_terminal.tell(
        [&](TerminalDelegate& d) { d.createImageFromSixel(m_terminal, std::move(picture)); });
}

void SixelDcsHandler::clipToScreen() {
    // The host cuts the picture into slices of its cells from the cursor down: pixels right of the
    // screen are never drawn, and rows beyond the screen's rows and scrollback leave the ring
    // while they are attached. 16.7 KB of data describe 10000 x 10000 pixels (400 MB).
    // A host that answers no cell size is clipped as with cells of a common size: a picture it
    // cannot place is no reason to describe 400 MB.
    const CellSize cell =
        m_terminal.kittyCellSize().value_or(CellSize{assumedCellWidth, assumedCellHeight});
    m_clipWidth = std::min<int64_t>(maxSide, int64_t(m_terminal.cols()) * cell.width);
    m_clipHeight =
        std::min<int64_t>(maxSide, int64_t(m_terminal.buffer().lines().maxLength()) * cell.height);
}

void SixelDcsHandler::pass(bool paint) {
    m_x = 0;
    m_y = 0;
    if (!paint) {
        m_maxX = 0;
        m_maxY = 0;
    }
    const std::vector<uint8_t>& data = m_data;
    size_t at = std::find(data.begin(), data.end(), pound) - data.begin();
    int64_t repeat = 1;
    m_colour = 0;
    while (at < data.size()) {
        const uint8_t b = data[at];
        if (b == pound) {
            if (!colourCommand(at, paint)) {
                break;
            }
            continue;
        }
        ++at;
        if (b == '!') {
            if (at < data.size() && isDigit(data[at])) {
                const int64_t count = readNumber(data, at);
                // A count whose digits reach the end of the data is not set.
                if (at < data.size()) {
                    repeat = count;
                }
            }
        } else if (b == '$' || b == '-') {
            if (!paint) {
                m_maxX = std::max(m_maxX, m_x);
            }
            m_x = 0;
            if (b == '-') {
                m_y = std::min(m_y + 6, m_clipHeight);
            }
        } else if (b >= '?' && b <= '~') {
            if (repeat > 0) {
                sixel(uint8_t(b - '?'), repeat, paint);
            }
            repeat = 1;
        }
    }
    if (!paint) {
        m_maxX = std::max(m_maxX, m_x);
    }
}

bool SixelDcsHandler::colourCommand(size_t& at, bool paint) {
    const std::vector<uint8_t>& data = m_data;
    ++at;
    // Only the first five numbers mean anything; the rest are read past.
    std::array<int64_t, 5> numbers{};
    size_t count = 0;
    while (at < data.size()) {
        size_t next = at;
        if (data[next] == ';') {
            ++next;
        }
        if (next >= data.size() || !isDigit(data[next])) {
            break;
        }
        const int64_t value = readNumber(data, next);
        at = next;
        if (at >= data.size()) {
            break; // the digits reach the end: the number is dropped
        }
        if (count < numbers.size()) {
            numbers[count] = value;
        }
        ++count;
    }
    if (count == 0) {
        return false;
    }
    if (paint) {
        if (count >= 5) {
            updatePaletteEntry(numbers);
        }
        m_colour = registerColour(numbers[0]);
    }
    return true;
}

void SixelDcsHandler::updatePaletteEntry(const std::array<int64_t, 5>& numbers) {
    uint32_t colour = 0;
    if (numbers[1] == 2) {
        colour = uint32_t(percentToByte(numbers[2])) << 24 |
                 uint32_t(percentToByte(numbers[3])) << 16 |
                 uint32_t(percentToByte(numbers[4])) << 8 | 255;
    } else if (numbers[1] == 1) {
        colour = hls_to_rgb(std::clamp<int64_t>(numbers[2], 0, 360),
                            std::clamp<int64_t>(numbers[3], 0, 100),
                            std::clamp<int64_t>(numbers[4], 0, 100))
                     << 8 |
                 255;
    } else {
        return;
    }
    const size_t reg = registerIndex(numbers[0]);
    m_registers[reg] = colour;
    m_defined.set(reg);
}

uint32_t SixelDcsHandler::registerColour(int64_t number) const {
    const size_t reg = registerIndex(number);
    if (m_defined.test(reg)) {
        return m_registers[reg];
    }
    const std::vector<Color>& defaults = m_terminal.defaultAnsiColors();
    if (reg < defaults.size()) {
        const Color& c = defaults[reg];
        return uint32_t(c.red >> 8) << 24 | uint32_t(c.green >> 8) << 16 |
               uint32_t(c.blue >> 8) << 8 | 255;
    }
    return 0; // transparent
}

void SixelDcsHandler::sixel(uint8_t bits, int64_t count, bool paint) {
    // Repeats end at the right edge of the largest picture.
    count = std::min(count, m_clipWidth - m_x);
    if (count <= 0) {
        return;
    }
    if (!paint) {
        for (int k = 5; k >= 0; --k) {
            if (bits & (1 << k)) {
                m_maxY = std::max(m_maxY, std::min(m_y + k + 1, m_clipHeight));
                break;
            }
        }
    } else {
        paintRun(bits, std::min(count, m_maxX - m_x));
    }
    m_x += count;
}

void SixelDcsHandler::paintRun(uint8_t bits, int64_t width) {
    // Only the band's rows inside the picture.
    const int64_t rows = std::min<int64_t>(m_maxY - m_y, 6);
    if (rows <= 0 || width <= 0 || m_paintBudget <= 0) {
        return;
    }
    bits &= uint8_t((1 << rows) - 1);
    if (bits == 0) {
        return;
    }
    m_paintBudget -= width * std::popcount(bits);
    const uint32_t word = SixelImage::runWord(m_colour, bits);
    const size_t band = size_t(m_y / 6);
    const size_t size = m_runs.size();
    if (m_bandEnds.size() == band + 1 && m_runs[size - 2] == word &&
        (m_runs[size - 1] & 0xFFFF) + (m_runs[size - 1] >> 16) == uint32_t(m_x)) {
        // The run goes on where the band's last one ended: one run (a row of "~" is one).
        m_runs[size - 1] += uint32_t(width) << 16;
        return;
    }
    m_bandEnds.resize(band + 1, m_bandEnds.empty() ? 0 : m_bandEnds.back());
    m_runs.push_back(word);
    m_runs.push_back(uint32_t(m_x) | uint32_t(width) << 16);
    ++m_bandEnds.back();
}

uint32_t SixelDcsHandler::hls_to_rgb(int64_t hue, int64_t lum, int64_t sat) {
    const auto channel = [](double percent) {
        return uint32_t(percentToByte(std::clamp<int64_t>(int64_t(percent), 0, 100)));
    };
    if (sat == 0) {
        const uint32_t grey = channel(double(lum));
        return grey << 16 | grey << 8 | grey;
    }
    // Sixel hues start at blue: 0 degrees is blue, 120 red, 240 green.
    const double h = double((hue + 240) % 360);
    const int sector = int(h / 60);
    const double l = double(lum);
    const double c = (1 - std::fabs(2 * l / 100 - 1)) * double(sat);
    const double max = l + c / 2;
    const double min = l - c / 2;
    double r = 0;
    double g = 0;
    double b = 0;
    switch (sector) {
    case 0:
        r = max, g = min + (max - min) * h / 60, b = min;
        break;
    case 1:
        r = min + (max - min) * (120 - h) / 60, g = max, b = min;
        break;
    case 2:
        r = min, g = max, b = min + (max - min) * (h - 120) / 60;
        break;
    case 3:
        r = min, g = min + (max - min) * (240 - h) / 60, b = max;
        break;
    case 4:
        r = min + (max - min) * (h - 240) / 60, g = min, b = max;
        break;
    default:
        r = max, g = min, b = min + (max - min) * (360 - h) / 60;
        break;
    }
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

} // namespace veldatron
