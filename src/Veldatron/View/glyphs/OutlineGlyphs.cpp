#include "OutlineGlyphs.h"

#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <unordered_map>

namespace veldatron {

namespace {

bool hasCffOutlines(const QRawFont& font) {
    // A maxp table of version 0.5 is that of a font with CFF (or CFF2) outlines, where TrueType
    // outlines give version 1.0. A font without tables (Qt's boxes when no font is installed)
    // has none.
    const QByteArray maxp = font.fontTable("maxp");
    if (maxp.size() < 4 || maxp.left(4) != QByteArray::fromHex("00005000")) {
        return false;
    }
    for (const char* colour : {"COLR", "SVG ", "CBDT", "sbix"}) {
        if (!font.fontTable(colour).isEmpty()) {
            return false;
        }
    }
    return true;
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

// Whether each font draws from its outlines, asked for every run of glyphs drawn. Emptied whole
// when full: a glyph scaled into a wide slot brings a new engine at every paint.
bool knownToDrawFromOutlines(const QRawFont& font) {
    static constexpr size_t limit = 256;
    thread_local std::unordered_map<QRawFont, bool, FontHash> known;
    thread_local QRawFont last;
    thread_local bool lastAnswer = false;
    if (font == last) {
        return lastAnswer;
    }
    auto found = known.find(font);
    if (found == known.end()) {
        if (known.size() >= limit) {
            known.clear();
        }
        found = known.emplace(font, hasCffOutlines(font)).first;
    }
    last = font;
    lastAnswer = found->second;
    return lastAnswer;
}

// The outlines of recently drawn glyphs of the fonts that draw from them: reading one from the
// font engine costs more than filling it. Emptied whole when full.
class OutlineCache {
public:
    const QPainterPath& outline(const QRawFont& font, quint32 glyph) {
        std::unordered_map<quint32, QPainterPath>& glyphs = glyphsOf(font);
        if (const auto found = glyphs.find(glyph); found != glyphs.end()) {
            return found->second;
        }
        QPainterPath outline = font.pathForGlyph(glyph);
        outline.setFillRule(Qt::WindingFill);
        ++m_glyphCount;
        return glyphs.emplace(glyph, std::move(outline)).first->second;
    }

private:
    static constexpr size_t glyphLimit = 4096;
    static constexpr size_t fontLimit = 64;

    std::unordered_map<quint32, QPainterPath>& glyphsOf(const QRawFont& font) {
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
            found = m_fonts.emplace(font, std::unordered_map<quint32, QPainterPath>()).first;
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

    std::unordered_map<QRawFont, std::unordered_map<quint32, QPainterPath>, FontHash> m_fonts;
    size_t m_glyphCount = 0;
    QRawFont m_lastFont;
    std::unordered_map<quint32, QPainterPath>* m_last = nullptr;
};

} // namespace

bool drawsFromOutlines(const QRawFont& font) {
    return font.isValid() && knownToDrawFromOutlines(font);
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
    thread_local OutlineCache outlines;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = painter.pen().color();
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
        painter.fillPath(outlines.outline(font, indexes[i]).translated(positions[i]), color);
    }
    painter.restore();
}

} // namespace veldatron
