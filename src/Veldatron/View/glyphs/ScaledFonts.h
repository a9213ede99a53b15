#pragma once

#include <QRawFont>

#include <cstddef>
#include <unordered_map>

namespace veldatron {

/// Copies of fonts at a smaller size, for glyphs drawn smaller than their font: a wide glyph
/// whose ink leaves its cells, a cluster shrunk into its slot. Each copy is a font engine of its
/// own, with its own cache of drawn glyphs: made anew at every paint, a squeezed glyph was laid
/// out and rasterised anew at every paint, and the engines piled up in the caches that key on
/// them (bold VL Gothic kana and kanji, 37 % of which are squeezed, painted 5 times slower than
/// regular; a screen of bold-italic CFF ideographs repainted unchanged took 320 MB). Copies are
/// kept by font engine and size, at most `limit`, emptied whole when full; squeezes are rounded
/// down to a 64th (squeeze()), so that glyphs share the copies.
///
/// Owned by the view, for its rows, caret and cell shaper; GUI thread only.
class ScaledFonts {
public:
    static constexpr std::size_t limit = 256;

    /// `scale` rounded down to a 64th, kept within 0.1 to 1: the scales glyphs are drawn at.
    static double squeeze(double scale);

    /// `font` at `pixelSize`: the same engine for the same font and size while kept.
    const QRawFont& at(const QRawFont& font, double pixelSize);

    void clear() { m_fonts.clear(); }

private:
    struct Key {
        /// Held, so that no other engine takes its address while its copies are kept.
        QRawFont font;
        double pixelSize = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return qHash(key.font, qHash(key.pixelSize));
        }
    };
    std::unordered_map<Key, QRawFont, KeyHash> m_fonts;
};

} // namespace veldatron
