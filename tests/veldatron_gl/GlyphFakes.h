#pragma once

#include "IGlyphRasterizer.h"
#include <QRawFont>

#include <optional>

#include <functional>
#include <map>
#include <set>

namespace veldatron {

// A rasteriser that draws every glyph as a width × height block of one grey value (glyph & 0xff),
// except glyph 32 and those in `emptyGlyphs` (nothing) and the glyphs in `colorGlyphs` (a
// coloured block).
class FakeRasterizer : public IGlyphRasterizer {
public:
    std::optional<GlyphBitmap> rasterize(const QRawFont&, quint32 glyph) override
    {
        ++calls;
        if (glyph == 32 || emptyGlyphs.count(glyph) > 0)
            return std::nullopt;
        GlyphBitmap bitmap;
        bitmap.width = width;
        bitmap.height = height;
        bitmap.bearing = QPointF(1, -2);
        bitmap.isColor = colorGlyphs.count(glyph) > 0;
        const uint8_t value = uint8_t(glyph & 0xff);
        for (int i = 0; i < width * height; ++i) {
            bitmap.pixels.insert(bitmap.pixels.end(),
                                 {value, uint8_t(bitmap.isColor ? 0 : value), value, 255});
        }
        return bitmap;
    }
    void setFontSmoothing(bool) override {}
    int width = 6;
    int height = 12;
    std::set<quint32> colorGlyphs;
    std::set<quint32> emptyGlyphs;
    int calls = 0;
};

} // namespace veldatron
