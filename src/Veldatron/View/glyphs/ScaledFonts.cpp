/*
 * Returns a resized copy of a raw font, kept in a map keyed by font and pixel size that is emptied
 * whole once it holds the limit.
 */
#include "ScaledFonts.h"

#include <algorithm>
#include <cmath>

namespace veldatron {

double ScaledFonts::squeeze(double scale) {
    // For example, 0.7 gives floor(44.8)/64 = 0.6875.
    return std::clamp(std::floor(64 * scale) / 64, 0.1, 1.0);
}

const QRawFont& ScaledFonts::at(const QRawFont& font, double pixelSize) {
    Key key{font, pixelSize};
    if (const auto found = m_fonts.find(key); found != m_fonts.end()) {
        return found->second;
    }
    if (m_fonts.size() >= limit) {
        m_fonts.clear();
    }
    // (`font` may be one of those just let go.)
    QRawFont scaled = key.font;
    scaled.setPixelSize(pixelSize);
    return m_fonts.emplace(std::move(key), std::move(scaled)).first->second;
}

} // namespace veldatron
