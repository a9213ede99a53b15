#include "OutlineGlyphs.h"

#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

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
        QPainterPath outline = font.pathForGlyph(indexes[i]);
        outline.setFillRule(Qt::WindingFill);
        painter.fillPath(outline.translated(positions[i]), color);
    }
    painter.restore();
}

} // namespace veldatron
