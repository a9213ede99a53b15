#pragma once

// Clusters of several characters that a frame must draw inside their own cells, shared by the
// raster view's pixel tests and the GPU's frame comparisons: spacing vowel signs, a keycap,
// marks the font does not attach, and emoji sequences the core stores as one cluster.

#include <QFontDatabase>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace veldatron::testing {

struct ClusterCase {
    const char* name;
    const char* text;
    /// Nothing of it above or below its row (marks the font does not attach are stacked above
    /// their base, and a high stack may rise into the row above).
    bool staysInRow;
    /// An emoji sequence: one picture of the emoji font.
    bool emoji;
};

inline constexpr ClusterCase clusterCases[] = {
    {"a vowel sign drawn before its consonant", "\u0915\u093F", true, false},
    {"a Devanagari word", "\u0915\u093F\u0924\u093E\u092C \u0939\u093F\u0902\u0926\u0940", true,
     false},
    {"marks the font does not attach", "e\u0301\u0302", false, false},
    {"decomposed Vietnamese", "Tie\u0302\u0301ng Vie\u0323\u0302t", false, false},
    {"a keycap", "1\uFE0F\u20E3", true, true},
    // Enclosing marks that the shaping put beside their base, in the next cell: the circle
    // where it comes from a face that has it as a glyph of its own width (the runs with VL
    // Gothic), the keycap from the emoji font, a picture that must not hide the base.
    {"an enclosing circle on a wide character", "\u4E2D\u20DD", true, false},
    {"an enclosing keycap on a wide character", "\u4E2D\u20E3", true, false},
    {"the rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", true, true},
    {"a heart on fire", "\u2764\uFE0F\u200D\U0001F525", true, true},
    {"the transgender flag", "\U0001F3F3\uFE0F\u200D\u26A7\uFE0F", true, true},
    {"an eye in a speech bubble", "\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F", true, true},
    {"a woman detective", "\U0001F575\uFE0F\u200D\u2640\uFE0F", true, true},
    {"a victory hand with a skin tone", "\u270C\U0001F3FD", true, true},
    {"a pointing finger with a skin tone", "\u261D\U0001F3FD", true, true},
    {"a writing hand with a skin tone", "\u270D\U0001F3FD", true, true},
    {"a kiss of two people with their skin tones",
     "\U0001F9D1\U0001F3FD\u200D\u2764\uFE0F\u200D\U0001F48B\u200D\U0001F9D1\U0001F3FB", true,
     true},
};

/// The screen of a case: the cluster alone at row 2, column 2, the caret hidden.
inline std::string clusterScreen(const ClusterCase& c) {
    return std::string("\x1b[?25l\x1b[2J\x1b[2;2H") + c.text;
}

/// Whether a font that has Devanagari is installed (scripts/setup installs one).
inline bool hasDevanagariFont() {
    return !QFontDatabase::families(QFontDatabase::Devanagari).isEmpty();
}

/// Whether a font that has Thai is installed (scripts/setup installs one).
inline bool hasThaiFont() {
    return !QFontDatabase::families(QFontDatabase::Thai).isEmpty();
}

/// The bounds of the pixels that differ from `background` by more than `tolerance` in a
/// channel; empty when there are none.
inline QRect inkBounds(const QImage& image, QRgb background, int tolerance = 24) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int difference = std::max({std::abs(qRed(p) - qRed(background)),
                                             std::abs(qGreen(p) - qGreen(background)),
                                             std::abs(qBlue(p) - qBlue(background))});
            if (difference > tolerance) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

/// Whether `ink` lies inside `cells`, both in device pixels: within one pixel across (an
/// antialiased edge), and within the cells' rows when `inRow` is set.
inline bool inkInside(const QRect& ink, const QRect& cells, bool inRow) {
    return ink.left() >= cells.left() - 1 && ink.right() <= cells.right() + 1 &&
           (!inRow || (ink.top() >= cells.top() - 1 && ink.bottom() <= cells.bottom() + 1));
}

} // namespace veldatron::testing
