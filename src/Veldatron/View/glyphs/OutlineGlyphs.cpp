#include "OutlineGlyphs.h"

#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <unordered_map>

namespace veldatron {

namespace {

// What a font's glyphs are made of.
struct FontMakeup {
    ColorGlyphs color = ColorGlyphs::none;
    bool outlines = false; // outlines, not only pictures or bitmaps
    bool filled = false;   // its glyphs are drawn by filling them
};

FontMakeup makeupOf(const QRawFont& font) {
    // The small location table of colour bitmaps (CBLC) stands for their data, megabytes to copy.
    FontMakeup makeup;
    if (!font.fontTable("CBLC").isEmpty() || !font.fontTable("sbix").isEmpty()) {
        makeup.color = ColorGlyphs::bitmap;
    } else if (!font.fontTable("COLR").isEmpty() || !font.fontTable("SVG ").isEmpty()) {
        makeup.color = ColorGlyphs::layered;
    }
    // The pictures of a colour font are no outlines (Qt traces a path around their pixels). A
    // maxp table of version 0.5 is that of a font with CFF (or CFF2) outlines, where TrueType
    // outlines give version 1.0 and come with an index of where each glyph's lie (loca). A font
    // without tables (Qt's boxes when no font is installed) has none.
    const QByteArray maxp = font.fontTable("maxp");
    if (makeup.color != ColorGlyphs::none || maxp.size() < 4) {
        return makeup;
    }
    const bool cff = maxp.left(4) == QByteArray::fromHex("00005000");
    if (!cff && font.fontTable("loca").isEmpty()) {
        return makeup;
    }
    makeup.outlines = true;
    makeup.filled = cff || emboldenedFace(font);
    return makeup;
}

// QRawFont compares and hashes by its font engine, which is everything that shapes a glyph:
// the face, the size, the hinting, and the oblique and bold Qt synthesises for a face that has
// no italic or bold of its own. The names tell none of the latter: a synthesised italic of a
// CJK fallback face is style "Regular" like the face itself, and a name key handed one style's
// outlines to the other. A key holds its font, so that no other engine can take its address.
struct FontHash {
    size_t operator()(const QRawFont& font) const { return qHash(font); }
};

// The caches below are per thread: a font engine belongs to the thread that made it, and the
// paint path takes no lock.

// What each font's glyphs are made of, asked for every glyph measured and every run of glyphs
// drawn. Emptied whole when full: a glyph scaled into a wide slot brings a new engine at every
// paint.
FontMakeup knownMakeup(const QRawFont& font) {
    static constexpr size_t limit = 256;
    thread_local std::unordered_map<QRawFont, FontMakeup, FontHash> known;
    thread_local QRawFont last;
    thread_local FontMakeup lastAnswer;
    if (font == last) {
        return lastAnswer;
    }
    if (!font.isValid()) {
        return {};
    }
    auto found = known.find(font);
    if (found == known.end()) {
        if (known.size() >= limit) {
            known.clear();
        }
        found = known.emplace(font, makeupOf(font)).first;
    }
    last = font;
    lastAnswer = found->second;
    return lastAnswer;
}

// What is read of recently drawn or measured glyphs, by font engine and glyph, made by `read`
// from the engine at the first asking. Emptied whole when full.
template <typename Value, Value (*read)(const QRawFont&, quint32), size_t glyphLimit>
class GlyphFacts {
public:
    const Value& of(const QRawFont& font, quint32 glyph) {
        std::unordered_map<quint32, Value>& glyphs = glyphsOf(font);
        if (const auto found = glyphs.find(glyph); found != glyphs.end()) {
            return found->second;
        }
        ++m_glyphCount;
        return glyphs.emplace(glyph, read(font, glyph)).first->second;
    }

private:
    static constexpr size_t fontLimit = 64;

    std::unordered_map<quint32, Value>& glyphsOf(const QRawFont& font) {
        if (m_last != nullptr && m_lastFont == font && m_glyphCount < glyphLimit) {
            return *m_last;
        }
        if (m_glyphCount >= glyphLimit) {
            clear();
        }
        auto found = m_fonts.find(font);
        if (found == m_fonts.end()) {
            if (m_fonts.size() >= fontLimit) {
                clear();
            }
            found = m_fonts.emplace(font, std::unordered_map<quint32, Value>()).first;
        }
        m_lastFont = font;
        m_last = &found->second;
        return *m_last;
    }

    void clear() {
        m_fonts.clear();
        m_glyphCount = 0;
        m_last = nullptr;
    }

    std::unordered_map<QRawFont, std::unordered_map<quint32, Value>, FontHash> m_fonts;
    size_t m_glyphCount = 0;
    QRawFont m_lastFont;
    std::unordered_map<quint32, Value>* m_last = nullptr;
};

QPainterPath readOutline(const QRawFont& font, quint32 glyph) {
    QPainterPath outline = font.pathForGlyph(glyph);
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

GlyphMetrics readMetrics(const QRawFont& font, quint32 glyph) {
    const QList<QPointF> advances = font.advancesForGlyphIndexes(QList<quint32>{glyph});
    return {font.boundingRect(glyph), advances.isEmpty() ? 0 : advances.first().x()};
}

// Per thread, as the font engines. Reading an outline from the font engine costs more than
// filling it.
GlyphFacts<QPainterPath, readOutline, 4096>& outlineCache() {
    thread_local GlyphFacts<QPainterPath, readOutline, 4096> outlines;
    return outlines;
}

} // namespace

bool emboldenedFace(const QRawFont& font) {
    if (font.weight() < QFont::Bold) {
        return false;
    }
    // The face's own weight, and whether it is fixed-pitch, which Qt never emboldens.
    const QByteArray os2 = font.fontTable("OS/2");
    const QByteArray post = font.fontTable("post");
    return os2.size() >= 6 && (uchar(os2[4]) << 8 | uchar(os2[5])) < QFont::Bold &&
           post.size() >= 16 && post.mid(12, 4) == QByteArray(4, '\0');
}

bool drawsFromOutlines(const QRawFont& font) {
    return knownMakeup(font).filled;
}

ColorGlyphs colorGlyphsOf(const QRawFont& font) {
    return knownMakeup(font).color;
}

std::optional<QRect> glyphPixels(double left, double top, double right, double bottom, int margin) {
    left = std::floor(left) - margin;
    top = std::floor(top) - margin;
    const double width = std::ceil(right) + margin - left;
    const double height = std::ceil(bottom) + margin - top;
    // Every comparison with NaN is false; a box within these bounds converts to int exactly.
    constexpr double largestSide = 4096;
    constexpr double farthest = 1 << 24;
    if (!(width > 0 && height > 0 && width <= largestSide && height <= largestSide &&
          std::abs(left) <= farthest && std::abs(top) <= farthest)) {
        return std::nullopt;
    }
    return QRect(int(left), int(top), int(width), int(height));
}

QPainterPath glyphOutline(const QRawFont& font, quint32 glyph) {
    return outlineCache().of(font, glyph);
}

const GlyphMetrics& glyphMetrics(const QRawFont& font, quint32 glyph) {
    // Entries are small: more glyphs than a screen of distinct clusters holds.
    thread_local GlyphFacts<GlyphMetrics, readMetrics, 16384> metrics;
    return metrics.of(font, glyph);
}

QRectF outlineBounds(const QRawFont& font, quint32 glyph) {
    if (!knownMakeup(font).outlines) {
        return glyphMetrics(font, glyph).box;
    }
    const QRectF bounds = outlineCache().of(font, glyph).boundingRect();
    return bounds.isEmpty() ? glyphMetrics(font, glyph).box : bounds;
}

void drawGlyphs(QPainter& painter, const QRawFont& font, const QList<quint32>& indexes,
                const QList<QPointF>& positions) {
    if (!drawsFromOutlines(font)) {
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
        return;
    }
    auto& outlines = outlineCache();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = painter.pen().color();
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
        painter.fillPath(outlines.of(font, indexes[i]).translated(positions[i]), color);
    }
    painter.restore();
}

} // namespace veldatron
