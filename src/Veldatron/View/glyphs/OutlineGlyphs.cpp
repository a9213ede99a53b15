#include "OutlineGlyphs.h"

#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <mutex>
#include <unordered_map>

namespace veldatron {

namespace {

bool hasCffOutlines(const QRawFont& font) {
    // A maxp table of version 0.5 is that of a font with CFF (or CFF2) outlines, where TrueType
    // outlines give version 1.0.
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

} // namespace

bool drawsFromOutlines(const QRawFont& font) {
    if (!font.isValid()) {
        return false;
    }
    // Asked for every run of glyphs drawn: the tables are read once per face.
    static std::mutex lock;
    static QHash<QString, bool> known;
    const QString key = font.familyName() + QLatin1Char('\n') + font.styleName();
    std::lock_guard guard(lock);
    const auto found = known.constFind(key);
    if (found != known.constEnd()) {
        return *found;
    }
    return *known.insert(key, hasCffOutlines(font));
}

namespace {

// The outlines of recently drawn glyphs: reading one from the font engine costs more than
// filling it. Emptied whole when full.
QPainterPath outlineOf(const QRawFont& font, quint32 glyph) {
    struct Key {
        QString face;
        double pixelSize;
        quint32 glyph;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return qHashMulti(0, key.face, key.pixelSize, key.glyph);
        }
    };
    static constexpr size_t limit = 4096;
    static std::mutex lock;
    static std::unordered_map<Key, QPainterPath, KeyHash> outlines;
    Key key{font.familyName() + QLatin1Char('\n') + font.styleName(), font.pixelSize(), glyph};
    std::lock_guard guard(lock);
    if (const auto found = outlines.find(key); found != outlines.end()) {
        return found->second;
    }
    if (outlines.size() >= limit) {
        outlines.clear();
    }
    QPainterPath outline = font.pathForGlyph(glyph);
    outline.setFillRule(Qt::WindingFill);
    return outlines.emplace(std::move(key), std::move(outline)).first->second;
}

} // namespace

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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = painter.pen().color();
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
        painter.fillPath(outlineOf(font, indexes[i]).translated(positions[i]), color);
    }
    painter.restore();
}

} // namespace veldatron
