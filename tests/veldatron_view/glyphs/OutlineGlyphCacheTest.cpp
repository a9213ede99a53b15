// Glyphs filled from their outlines come out of the kept coverage pixel for pixel as filling the
// outline draws them.

#include "CellShaper.h"
#include "GlyphInk.h"
#include "OutlineGlyphCache.h"
#include "OutlineGlyphs.h"
#include "ViewFixture.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// A frame under the glyphs that differs from pixel to pixel, so that any difference in the
// blend shows.
QImage background(QSize size, double scale) {
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x + y) * 3 % 256));
        }
    }
    image.setDevicePixelRatio(scale);
    return image;
}

// Ideographs and Hangul in the fallback faces' regular, oblique and (synthetic) bold, at the
// scales of the screens, at positions off whole pixels as a row's cells and a cluster's marks
// fall, in opaque and translucent colours, drawn twice in a row (the second time from what was
// kept), the second colour from what was kept for the first.
TEST(OutlineGlyphCache, DrawsEachGlyphAsFillingItsOutline) {
    const QFont base = pinnedFont(16);
    expectTheKanjiFamilyOfTheFonts(base);
    ColorGlyphCache colorGlyphs;
    ScaledFonts scaledFonts;
    CellShaper shaper(colorGlyphs, scaledFonts);
    const struct {
        const char* name;
        bool bold;
        bool italic;
    } styles[] = {{"regular", false, false}, {"bold", true, false}, {"italic", false, true}};
    const QPointF positions[] = {
        {3, 20}, {17.25, 20.5}, {31.3, 19.8}, {45.75, 21.125}, {60.6, 20.3}};
    const QColor colors[] = {QColor(230, 230, 230), QColor(20, 200, 90, 140)};
    int filled = 0;
    for (const auto& style : styles) {
        QFont font = base;
        font.setBold(style.bold);
        font.setItalic(style.italic);
        for (const char* text : {"\xe6\xbc\xa2", "\xed\x95\x9c"}) {
            const std::vector<CellShaper::Glyph>& glyphs =
                shaper.shape(QString::fromUtf8(text), font, style.bold * 2 + style.italic, {});
            ASSERT_EQ(glyphs.size(), 1u);
            const QRawFont& raw = glyphs[0].font;
            if (!drawsFromOutlines(raw)) {
                continue;
            }
            ++filled;
            for (double scale : {1.0, 1.5, 2.0}) {
                OutlineGlyphCache cache;
                for (const QColor& color : colors) {
                    SCOPED_TRACE(std::string(style.name) + " " + text + " at scale " +
                                 std::to_string(scale) + " in " +
                                 color.name(QColor::HexArgb).toStdString());
                    const QList<quint32> indexes(std::size(positions), glyphs[0].index);
                    const QList<QPointF> at(std::begin(positions), std::end(positions));
                    QImage expected = background(QSize(80, 32), scale);
                    {
                        QPainter painter(&expected);
                        painter.setPen(color);
                        drawGlyphs(painter, raw, indexes, at);
                    }
                    for (int round = 0; round < 2; ++round) {
                        QImage drawn = background(QSize(80, 32), scale);
                        QPainter painter(&drawn);
                        painter.setPen(color);
                        cache.draw(painter, raw, indexes, at);
                        painter.end();
                        EXPECT_TRUE(drawn == expected) << "round " << round;
                    }
                }
            }
        }
    }
    EXPECT_GE(filled, 1) << "no face drawn from outlines";
}

// A glyph drawn in many fonts, each a font engine of its own (a font copied at another size is
// one), as squeezed glyphs were when each paint made their fonts anew: the bound counts every
// engine the masks are of, and an engine goes with its last mask. Each mask held its engine
// uncounted: a screen repainted unchanged grew the process by 270 MB under a bound of 32 MiB.
// Masks of a fixed size make the cache's bytes tell what it holds: so many fonts, so many masks.
TEST(OutlineGlyphCache, TheBoundCountsTheFontEnginesItHolds) {
    ColorGlyphCache colorGlyphs;
    ScaledFonts scaledFonts;
    CellShaper shaper(colorGlyphs, scaledFonts);
    const std::vector<CellShaper::Glyph>& glyphs =
        shaper.shape(QString::fromUtf8("\xe6\xbc\xa2"), pinnedFont(16), 0, {});
    ASSERT_EQ(glyphs.size(), 1u);
    const QRawFont& face = glyphs[0].font;
    ASSERT_TRUE(drawsFromOutlines(face)) << face.familyName().toStdString();
    const QList<quint32> glyph{glyphs[0].index};

    const std::size_t fontBytes = OutlineGlyphCache::fontBytes;
    const std::size_t maskBytes = 4 * 4 + OutlineGlyphCache::maskOverhead;
    OutlineGlyphCache cache(16 * fontBytes, [](const QRawFont&, quint32, double, double, QPointF) {
        QImage coverage(4, 4, QImage::Format_Alpha8);
        coverage.fill(0);
        return OutlineGlyphCache::Mask{coverage, QPoint()};
    });
    QImage image(64, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    // One mask in each font: the fonts that fit with their masks, the latest kept.
    const std::size_t fontsKept = cache.capacity() / (fontBytes + maskBytes);
    for (std::size_t i = 0; i < 200; ++i) {
        QRawFont copy = face;
        copy.setPixelSize(12 + double(i) / 16);
        cache.draw(painter, copy, glyph, {QPointF(10, 40)});
        ASSERT_EQ(cache.bytes(), std::min(i + 1, fontsKept) * (fontBytes + maskBytes))
            << "font " << i;
    }
    // Masks of one font only, at more positions than the bound holds: the other engines go
    // with their masks, and the one left shares the bound with as many masks as fit.
    const std::size_t masksKept = (cache.capacity() - fontBytes) / maskBytes;
    ASSERT_LT(masksKept, 1000u);
    for (int i = 0; i < 1000; ++i) {
        cache.draw(painter, face, glyph, {QPointF(10 + i / 1000.0, 40)});
    }
    EXPECT_EQ(cache.bytes(), fontBytes + masksKept * maskBytes);
}

} // namespace
