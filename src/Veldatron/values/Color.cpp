/*
 * Parses X11 colour specifications, formats colours back into the "rgb:" form, and builds
 * 256-entry palettes from a set of base colours. parse checks the whole text against the strict
 * grammar and then hands it to parseColor. parseColor dispatches on the first bytes to
 * parseHashForm or parseRgbForm; both read digits through hexValue and widen them to 16 bits with
 * scaleComponent. The palette generators append 240 entries to the given colours. The entries are
 * either the fixed xterm cube and grey ramp or a cube interpolated in CIELAB between eight
 * corners, using LabColor::fromColor and toColor.
 */
#include "Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace veldatron {

namespace {

// Returns the digit's value 0-15 for either letter case, or -1 for any other byte; callers test
// for the negative result instead of checking separately.
int hexValue(uint8_t b) {
    if (b >= '0' && b <= '9') {
        return b - '0';
    }
    if (b >= 'a' && b <= 'f') {
        return b - 'a' + 10;
    }
    if (b >= 'A' && b <= 'F') {
        return b - 'A' + 10;
    }
    return -1;
}

bool allHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return hexValue(uint8_t(c)) >= 0; });
}

// A view over the same bytes with no copy, so the span is only valid while the text it came from
// is.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A component of `digits` hex digits scaled to 16 bits, as X11 scales them: 1 digit repeats
// (f -> f0f0), 2 digits multiply by 257 (ff -> ffff), 3 digits shift in their top nibble
// (fff -> ffff), 4 digits stand as they are.
uint16_t scaleComponent(uint32_t value, int digits) {
    // Case 3 example: 0x123 becomes 0x1230 | 0x12 = 0x1232.
    switch (digits) {
    case 1:
        return uint16_t(value * 0x1010);
    case 2:
        return uint16_t(std::min<uint32_t>(value, 255) * 257);
    case 3:
        return uint16_t((value << 4) | (value >> 4));
    default:
        return uint16_t(value);
    }
}

// "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb": each component from its own fixed slice.
std::optional<Color> parseHashForm(std::span<const uint8_t> bytes) {
    int digits = 0;
    switch (bytes.size()) {
    case 4:
        digits = 1;
        break;
    case 7:
        digits = 2;
        break;
    case 10:
        digits = 3;
        break;
    case 13:
        digits = 4;
        break;
    default:
        return std::nullopt;
    }
    uint16_t channels[3];
    for (int c = 0; c < 3; ++c) {
        uint32_t value = 0;
        for (int d = 0; d < digits; ++d) {
            // Component c starts at byte 1 + c * digits: in "#1a2b3c", green is bytes 3-4, read as
            // 0x2b and scaled to 0x2b2b.
            const int v = hexValue(bytes[size_t(1 + c * digits + d)]);
            if (v < 0) {
                // "#ggg" is no colour; reading the digit as 0 would set black.
                return std::nullopt;
            }
            value = value * 16 + uint32_t(v);
        }
        channels[c] = scaleComponent(value, digits);
    }
    return Color(channels[0], channels[1], channels[2]);
}

// "rgb:" and three components of up to four hex digits each. A component ends after its fourth
// digit or at the first other byte, which is consumed; then one "/" is skipped when it follows.
// All three components are scaled by the largest digit count among them.
std::optional<Color> parseRgbForm(std::span<const uint8_t> bytes) {
    // Starts after the "rgb:" prefix, which parseColor has already matched.
    size_t pos = 4;
    uint32_t values[3];
    int counts[3];
    for (int c = 0; c < 3; ++c) {
        uint32_t value = 0;
        int count = 0;
        while (pos < bytes.size() && count < 4) {
            // pos advances before the check, so the byte that ends a short component, usually its
            // "/", is consumed here. The "/" skip below then only acts after a four-digit
            // component, as in "rgb:ffff/0/0".
            const int v = hexValue(bytes[pos++]);
            if (v < 0) {
                break;
            }
            value = value * 16 + uint32_t(v);
            ++count;
        }
        if (pos < bytes.size() && bytes[pos] == '/') {
            ++pos;
        }
        if (count == 0) {
            // "rgb:1/2" or "rgb:zz/1/1": a missing component is no colour, not 0.
            return std::nullopt;
        }
        values[c] = value;
        counts[c] = count;
    }
    // Example: "rgb:f/ff/0" has scale 2, so f becomes 0x0f0f, ff becomes 0xffff and 0 stays 0. A
    // short component among longer ones is read as the low digits, not repeated.
    const int scale = std::max({counts[0], counts[1], counts[2]});
    return Color(scaleComponent(values[0], scale), scaleComponent(values[1], scale),
                 scaleComponent(values[2], scale));
}

// t = 0 gives x and t = 1 gives y; values between them mix along a straight line.
constexpr double lerp(double x, double y, double t) {
    return x + t * (y - x);
}

// Mixes each Lab coordinate separately, so palette interpolation happens in CIELAB rather than in
// RGB.
Color::LabColor lerp(const Color::LabColor& x, const Color::LabColor& y, double t) {
    return {lerp(x.l, y.l, t), lerp(x.a, y.a, t), lerp(x.b, y.b, t)};
}

} // namespace

std::string Color::formatAsXcolor() const {
    // Four hex digits always hold a uint16_t, so the longest output, 18 characters plus the
    // terminator, fits the buffer.
    char text[24];
    std::snprintf(text, sizeof text, "rgb:%04x/%04x/%04x", unsigned(red), unsigned(green),
                  unsigned(blue));
    return text;
}

std::optional<Color> Color::parse(std::string_view text) {
    // The digit count and hex digits are checked here before parseColor reads the text, so parse
    // rejects input the lenient reader would accept.
    if (text.starts_with('#')) {
        const std::string_view rest = text.substr(1);
        const size_t n = rest.size();
        if ((n == 3 || n == 6 || n == 9 || n == 12) && allHex(rest)) {
            return parseColor(text);
        }
        return std::nullopt;
    }
    if (text.starts_with("rgb:")) {
        std::string_view rest = text.substr(4);
        int pieces = 0;
        // Splits on every "/" and counts the pieces. A trailing or doubled "/" yields an empty
        // piece and fails, so "rgb:1/2/3/" gives none.
        while (true) {
            const size_t slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            if (piece.empty() || piece.size() > 4 || !allHex(piece)) {
                return std::nullopt;
            }
            ++pieces;
            if (slash == std::string_view::npos) {
                break;
            }
            rest = rest.substr(slash + 1);
        }
        if (pieces != 3) {
            return std::nullopt;
        }
        // Only text that passed these checks reaches the lenient reader, which does the actual
        // digit reading and scaling.
        return parseColor(text);
    }
    return std::nullopt;
}

std::optional<Color> Color::parseColor(std::span<const uint8_t> bytes) {
    // Dispatch uses the first byte alone; parseHashForm then rejects any total length other than
    // 4, 7, 10 or 13.
    if (!bytes.empty() && bytes[0] == '#') {
        return parseHashForm(bytes);
    }
    if (bytes.size() < 4 || bytes[0] != 'r' || bytes[1] != 'g' || bytes[2] != 'b' ||
        bytes[3] != ':') {
        return std::nullopt;
    }
    return parseRgbForm(bytes);
}

std::optional<Color> Color::parseColor(std::string_view text) {
    return parseColor(bytesOf(text));
}

std::vector<Color> Color::generateXtermPalette(std::span<const Color> initialColors) {
    // The cube index i splits in base 6 into red i/36, green (i/6)%6 and blue i%6. For example, i
    // = 17 gives levels 0, 135, 255.
    constexpr uint16_t levels[6] = {0, 95, 135, 175, 215, 255};
    std::vector<Color> palette(initialColors.begin(), initialColors.end());
    palette.reserve(initialColors.size() + 240);
    for (int i = 0; i < 216; ++i) {
        palette.push_back(fromRgb8(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]));
    }
    for (int j = 0; j < 24; ++j) {
        // j = 0 gives 8 and j = 23 gives 238, stepping by 10.
        const auto grey = uint16_t(8 + 10 * j);
        palette.push_back(fromRgb8(grey, grey, grey));
    }
    return palette;
}

std::vector<Color> Color::generateBase16LabPalette(std::span<const Color> initialColors,
                                                   std::optional<Color> backgroundColor,
                                                   std::optional<Color> foregroundColor,
                                                   bool harmonious) {
    // Only the first eight colours become corners. With other than 16 given colours, the generated
    // entries start at a different index.
    if (initialColors.size() < 8) {
        return generateXtermPalette(initialColors);
    }
    // Corners of the cube: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
    LabColor corners[8];
    for (size_t i = 0; i < 8; ++i) {
        corners[i] = LabColor::fromColor(initialColors[i]);
    }
    if (backgroundColor) {
        corners[0] = LabColor::fromColor(*backgroundColor);
    }
    if (foregroundColor) {
        corners[7] = LabColor::fromColor(*foregroundColor);
    }
    // Comparing lightness L keeps the cube's first corner dark when a light background has been
    // installed as corner 0.
    if (!harmonious && corners[7].l < corners[0].l) {
        std::swap(corners[0], corners[7]);
    }

    std::vector<Color> palette(initialColors.begin(), initialColors.end());
    palette.reserve(initialColors.size() + 240);
    // Trilinear interpolation: r moves between corners differing in red, g between pairs differing
    // in green, and b between the blue-less and blue faces. The push order therefore matches the
    // xterm layout base + 36r + 6g + b.
    for (int r = 0; r < 6; ++r) {
        const double tr = r / 5.0;
        const LabColor c0 = lerp(corners[0], corners[1], tr);
        const LabColor c1 = lerp(corners[2], corners[3], tr);
        const LabColor c2 = lerp(corners[4], corners[5], tr);
        const LabColor c3 = lerp(corners[6], corners[7], tr);
        for (int g = 0; g < 6; ++g) {
            const double tg = g / 5.0;
            const LabColor d0 = lerp(c0, c1, tg);
            const LabColor d1 = lerp(c2, c3, tg);
            for (int b = 0; b < 6; ++b) {
                palette.push_back(lerp(d0, d1, b / 5.0).toColor());
            }
        }
    }
    // i runs from 1 to 24 out of 25 steps, so the ramp stops short of both corners, which already
    // appear in the cube at r=g=b=0 and r=g=b=5.
    for (int i = 1; i <= 24; ++i) {
        palette.push_back(lerp(corners[0], corners[7], i / 25.0).toColor());
    }
    return palette;
}

Color::LabColor Color::LabColor::fromColor(const Color& color) {
    auto linear = [](uint16_t channel) {
        // The channel is rounded to 8 bits first, so 16-bit values that round alike give the same
        // Lab value; then the sRGB transfer curve is undone.
        const double v = std::min(std::round(channel / 65535.0 * 255.0), 255.0) / 255.0;
        return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    };
    const double r = linear(color.red);
    const double g = linear(color.green);
    const double b = linear(color.blue);
    // Linear RGB to XYZ, with X and Z divided by the white point so that white maps to about 1, 1,
    // 1.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
    // Cube root above the threshold and a straight segment below it, so black (t = 0) gives f =
    // 16/116 and L = 0.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

Color Color::LabColor::toColor() const {
    // Runs fromColor's steps backwards: Lab to f values, f to XYZ scaled back by the white point,
    // then the inverse matrix to linear RGB.
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    auto inverse = [](double v) {
        const double cube = v * v * v;
        return cube > 0.008856 ? cube : (v - 16.0 / 116.0) / 7.787;
    };
    const double x = inverse(fx) * 0.95047;
    const double y = inverse(fy);
    const double z = inverse(fz) * 1.08883;
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
    const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    auto to8 = [](double v) {
        v = v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
        // Interpolated Lab points can fall outside the sRGB range. Clamping maps them to the
        // nearest channel bound before the cast, and the + 0.5 rounds to the nearest 8-bit value.
        v = std::clamp(v, 0.0, 1.0);
        return uint16_t(v * 255.0 + 0.5);
    };
    // The 8-bit results are widened by 257 in fromRgb8, so 255 becomes 65535.
    return fromRgb8(to8(r), to8(g), to8(bl));
}

} // namespace veldatron
