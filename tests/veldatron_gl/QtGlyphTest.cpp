#include "CellShaper.h"
#include "FakeGpuDevice.h"
#include "FontSet.h"
#include "GlyphInk.h"
#include "GlyphProvider.h"
#include "QtGlyphRasterizer.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace veldatron {
namespace {

// The glyphs Qt lays a text out with, in the fallback font that has them.
struct QtLayout {
    struct GlyphRun {
        QRawFont font;
        std::vector<quint32> glyphs;
    };
    struct Run {
        std::vector<GlyphRun> glyphRuns;
        int glyphCount = 0;
    };
    std::optional<Run> shape(const QString& text, const QFont& font)
    {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        Run run;
        for (const QGlyphRun& glyphRun : layout.glyphRuns()) {
            const QList<quint32> indexes = glyphRun.glyphIndexes();
            run.glyphRuns.push_back({glyphRun.rawFont(), {indexes.begin(), indexes.end()}});
            run.glyphCount += int(indexes.size());
        }
        if (run.glyphRuns.empty())
            return std::nullopt;
        return run;
    }
};

QFont testFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(15);
    return font;
}

// The glyph as the raster view draws it: the cell font's raw font, painted at logical
// coordinates on a surface of `scale` device pixels per logical pixel.
QImage rasterViewGlyph(const QRawFont& font, quint32 glyph, double scale, QPointF origin)
{
    QImage image(int(64 * scale), int(64 * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(Qt::white);
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes({glyph});
    run.setPositions({QPointF(0, 0)});
    painter.drawGlyphRun(origin, run);
    return image;
}

TEST(QtGlyphRasterizer, GlyphMatchesTheRasterViewsGlyphAtEachScale)
{
    const FontSet fonts = FontSet::from(testFont());
    const QRawFont& raw = fonts.rawFont(FontStyle::normal);
    FakeGpuDevice device;
    QtGlyphRasterizer rasterizer;
    auto provider = GlyphProvider::create(device, rasterizer);
    for (const char letter : {'A', 'g', 'j'}) {
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << letter << " at scale " << scale);
            const quint32 glyph = raw.glyphIndexesForString(QString(QChar(letter))).value(0);
            ASSERT_NE(glyph, 0u);
            const QRawFont& scaled = provider->scaledFontFor(raw, scale);
            EXPECT_EQ(scaled.pixelSize(), raw.pixelSize() * scale);
            auto bitmap = rasterizer.rasterize(scaled, glyph);
            ASSERT_TRUE(bitmap);
            EXPECT_FALSE(bitmap->isColor);

            // Metrics: the bitmap covers the scaled glyph's bounding box.
            const QRectF bounds = scaled.boundingRect(glyph);
            EXPECT_EQ(bitmap->bearing.x(), std::floor(bounds.left()));
            EXPECT_EQ(bitmap->bearing.y(), std::floor(-bounds.bottom()));
            EXPECT_EQ(bitmap->width, int(std::ceil(bounds.right()) - std::floor(bounds.left())));
            EXPECT_EQ(bitmap->height, int(std::ceil(-bounds.top()) - std::floor(-bounds.bottom())));

            // Pixels: bitmap pixel (i, j) lies at device pixel (origin + bearing + i, origin -
            // bearing - height + j) of the raster view's surface.
            const QPointF origin(20, 40);
            const QImage reference = rasterViewGlyph(raw, glyph, scale, origin);
            const int left = int(origin.x() * scale + bitmap->bearing.x());
            const int top = int(origin.y() * scale - bitmap->bearing.y() - bitmap->height);
            int referenceInk = 0;
            int worst = 0;
            for (int y = 0; y < reference.height(); ++y) {
                const QRgb* line = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
                for (int x = 0; x < reference.width(); ++x) {
                    const int expected = qAlpha(line[x]);
                    referenceInk += expected;
                    const int i = x - left;
                    const int j = y - top;
                    int actual = 0;
                    if (i >= 0 && j >= 0 && i < bitmap->width && j < bitmap->height)
                        actual = bitmap->pixels[std::size_t((j * bitmap->width + i) * 4 + 3)];
                    worst = std::max(worst, std::abs(actual - expected));
                }
            }
            EXPECT_GT(referenceInk, 0);
            // Scaled outlines and a scaled font differ by a few levels of coverage at most.
            EXPECT_LE(worst, 8);
        }
    }
}

TEST(QtGlyphRasterizer, SpaceHasNoBitmap)
{
    const QRawFont raw = QRawFont::fromFont(testFont());
    QtGlyphRasterizer rasterizer;
    const quint32 space = raw.glyphIndexesForString(QStringLiteral(" ")).value(0);
    EXPECT_FALSE(rasterizer.rasterize(raw, space));
}

TEST(QtGlyphRasterizer, ColourEmojiComeOutAsColourBitmaps)
{
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"a single emoji", "\xF0\x9F\x98\x80"},
        // One picture, in shades of grey in the colour emoji font.
        {"man, woman and girl joined by zero-width joiners",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
    };
    // The glyphs the rows draw for the cell.
    ColorGlyphCache colours;
    ScaledFonts scaledFonts;
    CellShaper cells(colours, scaledFonts);
    QtGlyphRasterizer rasterizer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& glyphs = cells.shape(QString::fromUtf8(c.text), testFont(), 0, {});
        ASSERT_EQ(glyphs.size(), 1u);
        auto bitmap = rasterizer.rasterize(glyphs[0].font, glyphs[0].index);
        ASSERT_TRUE(bitmap);
        EXPECT_TRUE(bitmap->isColor);
    }
}

// A glyph drawn in white by an outline font is white at every coverage (premultiplied: blue,
// green and red equal to alpha). Anything else is a colour font's own picture, even one in shades
// of grey (the family emoji of a joiner sequence): it must keep its colours, not be tinted.
TEST(QtGlyphRasterizer, OnlyWhiteCoverageIsTakenForAnOutlineGlyph)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bgra;
        bool color;
    } cases[] = {
        {"white at full, partial and no coverage", {255, 255, 255, 255, 90, 90, 90, 90, 0, 0, 0, 0},
         false},
        {"a coloured pixel", {0, 0, 0, 0, 10, 20, 30, 255}, true},
        {"opaque grey", {255, 255, 255, 255, 200, 200, 200, 255}, true},
        {"opaque black", {0, 0, 0, 255}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QtGlyphRasterizer::hasColor(c.bgra), c.color);
    }
}

// Noto's CJK faces are CFF outlines, whose stems the font engine darkens at small sizes: the
// GPU drew them heavier than the regular face (and the raster view heavier still). A fallback
// glyph has the ink and the lean of the face as Qt draws it large, at each scale, also in the
// oblique and the bold Qt makes of a face without them. The styles of a size come one after
// another, each after the upright glyph, which is drawn first.
TEST(QtGlyphRasterizer, FallbackCjkAndHangulGlyphsHaveTheInkOfTheirOutlines)
{
    veldatron::testing::expectTheKanjiFamilyOfTheFonts(testFont());
    FakeGpuDevice device;
    QtLayout shaper;
    QtGlyphRasterizer rasterizer;
    auto provider = GlyphProvider::create(device, rasterizer);
    const struct {
        const char* character;
        bool italic;
        bool bold;
    } cases[] = {
        {"\xe6\xbc\xa2", false, false}, // U+6F22
        {"\xed\x95\x9c", false, false}, // U+D55C
        {"\xe6\xbc\xa2", true, false},
        {"\xed\x95\x9c", true, false},
        {"\xe6\xbc\xa2", false, true},
        {"\xed\x95\x9c", false, true},
        {"\xe6\xbc\xa2", true, true},
        {"\xed\x95\x9c", true, true},
    };
    for (const auto& c : cases) {
        QFont font = testFont();
        font.setItalic(c.italic);
        font.setBold(c.bold);
        const QString text = QString::fromUtf8(c.character);
        auto run = shaper.shape(text, font);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->glyphCount, 1);
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << c.character << (c.italic ? " italic" : "")
                                            << (c.bold ? " bold" : "") << " at scale " << scale);
            const QRawFont& scaled = provider->scaledFontFor(run->glyphRuns[0].font, scale);
            auto bitmap = rasterizer.rasterize(scaled, run->glyphRuns[0].glyphs[0]);
            ASSERT_TRUE(bitmap);
            const QImage image(bitmap->pixels.data(), bitmap->width, bitmap->height,
                               QImage::Format_ARGB32_Premultiplied);
            using veldatron::testing::Ink;
            const Ink ink = veldatron::testing::inkOf(image, image.rect(), qAlpha);
            const Ink expected =
                veldatron::testing::referenceInk(font, text, font.pixelSize() * scale);
            ASSERT_GT(expected.amount, 0);
            EXPECT_NEAR(ink.amount / expected.amount, 1.0, 0.05);
            EXPECT_NEAR(ink.slant, expected.slant, 0.05);
        }
    }
}

} // namespace
} // namespace veldatron
