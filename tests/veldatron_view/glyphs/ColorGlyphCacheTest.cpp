// The raster view's pictures of colour glyphs: a frame decodes each emoji it shows once, the
// next frame none, and the pictures kept stay within their bound of bytes.

#include "CellShaper.h"
#include "ColorGlyphCache.h"
#include "ViewFixture.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

TEST(ColorGlyphCache, ASecondFrameDecodesNoColourGlyph) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = 20;
    options.rows = 3;
    ViewFixture f(options, 16);
    f.view().resize(400, 80);
    // Four kinds of emoji, one of them twice and one a joiner sequence, beside plain text.
    f.feed("\U0001F600\U0001F601\U0001F600 ab \U0001F3F3\uFE0F\u200D\U0001F308\r\n"
           "\u26A1 text");
    const auto paint = [&](double scale) {
        QImage image(QSize(400, 80) * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        f.view().drawTerminalContents(QRectF(0, 0, 400, 80), painter,
                                      f.terminal().buffer().yDisp());
    };
    ColorGlyphCache& cache = f.view().colorGlyphCache();
    paint(1);
    EXPECT_EQ(cache.decodes(), 4u);
    paint(1);
    EXPECT_EQ(cache.decodes(), 4u) << "the second frame decodes nothing";
    // At another scale the pictures are made again, at the pixels they cover there.
    paint(2);
    EXPECT_EQ(cache.decodes(), 8u);
    paint(2);
    paint(1);
    EXPECT_EQ(cache.decodes(), 8u);
}

TEST(ColorGlyphCache, PicturesKeptStayWithinTheBound) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    QFont font(CellShaper::emojiFamily());
    font.setPixelSize(16);
    const QRawFont emoji = QRawFont::fromFont(font);
    ASSERT_TRUE(ColorGlyphCache::isColorFont(emoji));
    const QList<quint32> glyphs = emoji.glyphIndexesForString(QString::fromUtf8(
        "\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605\U0001F606\U0001F607"));
    ASSERT_EQ(glyphs.size(), 8);

    // Room for about three pictures of 17 x 16 pixels.
    ColorGlyphCache cache(3 * 17 * 16 * 4 + 200);
    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const auto draw = [&](quint32 glyph) { cache.draw(painter, emoji, {glyph}, {QPointF(8, 30)}); };
    for (quint32 glyph : glyphs) {
        draw(glyph);
        EXPECT_LE(cache.bytes(), cache.capacity());
    }
    EXPECT_EQ(cache.decodes(), 8u);
    EXPECT_GT(cache.bytes(), 0u);
    draw(glyphs.last());
    EXPECT_EQ(cache.decodes(), 8u) << "the latest picture is kept";
    draw(glyphs.first());
    EXPECT_EQ(cache.decodes(), 9u) << "the oldest one went first";
    EXPECT_LE(cache.bytes(), cache.capacity());
}

} // namespace
