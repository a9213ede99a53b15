/*
 * Builds a view's four styled fonts from one font, keeps each style's raw font, and stamps the set
 * with a serial; font() maps a style back to its font.
 */
#include "FontSet.h"

#include <atomic>

namespace veldatron {

FontSet FontSet::from(const QFont& font) {
    FontSet set;
    set.normal = font;
    set.bold = font;
    set.bold.setBold(true);
    set.italic = font;
    set.italic.setItalic(true);
    set.boldItalic = set.bold;
    set.boldItalic.setItalic(true);
    for (FontStyle style :
         {FontStyle::normal, FontStyle::bold, FontStyle::italic, FontStyle::boldItalic}) {
        set.m_raw[size_t(style)] = QRawFont::fromFont(set.font(style));
    }
    // Shared by every call and atomic, so sets made on different threads still get distinct
    // serials; pre-incrementing starts them at 1, never the default 0.
    static std::atomic<uint64_t> serials{0};
    set.m_serial = ++serials;
    return set;
}

const QFont& FontSet::font(FontStyle style) const {
    switch (style) {
    case FontStyle::bold:
        return bold;
    case FontStyle::italic:
        return italic;
    case FontStyle::boldItalic:
        return boldItalic;
    case FontStyle::normal:
        // Normal falls through to the shared return below.
        break;
    }
    return normal;
}

} // namespace veldatron
