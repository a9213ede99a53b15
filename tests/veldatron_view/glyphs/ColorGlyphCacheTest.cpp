// The raster view's pictures of colour glyphs: a frame decodes each emoji it shows once, the
// next frame none, and the pictures kept stay within their bound of bytes.

#include "CellShaper.h"
#include "ColorGlyphCache.h"
#include "PngDecodes.h"
#include "ViewFixture.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// A picture the cache asked for: the glyph of a family at a device scale.
using Decoding = std::tuple<QString, quint32, double, double>;

// The emoji font at 16 pixels and its glyph of U+1F600, for the tests of one picture.
std::pair<QRawFont, quint32> grinningFace() {
    QFont font(CellShaper::emojiFamily());
    font.setPixelSize(16);
    const QRawFont emoji = QRawFont::fromFont(font);
    return {emoji, emoji.glyphIndexesForString(QString::fromUtf8("\U0001F600")).value(0)};
}

// Decodes as the cache does, noting in `decoded` each picture asked for, in order.
ColorGlyphCache::Decode recordingInto(std::vector<Decoding>& decoded) {
    return [&decoded](const QPainter& painter, const QRawFont& font, quint32 glyph,
                      const QRectF& box, double scaleX, double scaleY) {
        decoded.emplace_back(CellShaper::familyOf(font), glyph, scaleX, scaleY);
        return ColorGlyphCache::decode(painter, font, glyph, box, scaleX, scaleY);
    };
}

// The glyphs decoded from `from` on, at device scale `scale` (asserting each was asked for once,
// at that scale, from the emoji font).
std::set<quint32> glyphsDecoded(const std::vector<Decoding>& decoded, std::size_t from,
                                double scale) {
    QFont font(CellShaper::emojiFamily());
    const QString emojiFamily = CellShaper::familyOf(QRawFont::fromFont(font));
    std::set<quint32> glyphs;
    for (std::size_t i = from; i < decoded.size(); ++i) {
        const auto& [family, glyph, scaleX, scaleY] = decoded[i];
        EXPECT_EQ(family, emojiFamily);
        EXPECT_EQ(scaleX, scale);
        EXPECT_EQ(scaleY, scale);
        EXPECT_TRUE(glyphs.insert(glyph).second) << "glyph " << glyph << " decoded twice";
    }
    return glyphs;
}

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
    std::vector<Decoding> decoded;
    f.view().colorGlyphCache().setDecoder(recordingInto(decoded));
    paint(1);
    // The emoji shown, each once: the three single ones and the flag's one picture.
    const std::set<quint32> shown = glyphsDecoded(decoded, 0, 1);
    EXPECT_EQ(shown.size(), 4u);
    QFont emojiFont(CellShaper::emojiFamily());
    for (quint32 glyph : QRawFont::fromFont(emojiFont).glyphIndexesForString(
             QString::fromUtf8("\U0001F600\U0001F601\u26A1"))) {
        EXPECT_TRUE(shown.contains(glyph)) << "glyph " << glyph << " not decoded";
    }
    paint(1);
    EXPECT_EQ(decoded.size(), shown.size()) << "the second frame decodes nothing";
    // At another scale the pictures are made again, at the pixels they cover there.
    paint(2);
    EXPECT_EQ(glyphsDecoded(decoded, shown.size(), 2), shown);
    paint(2);
    paint(1);
    EXPECT_EQ(decoded.size(), 2 * shown.size());
}

// What the decoder made is what the frame shows, at every drawing: the kept picture copied onto
// whole device pixels from the pen position, its corner where the decoder put it.
TEST(ColorGlyphCache, AKeptPictureIsDrawnAsItWasDecoded) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    const auto [emoji, glyph] = grinningFace();
    int decodes = 0;
    ColorGlyphCache cache(
        ColorGlyphCache::defaultCapacity,
        [&decodes](const QPainter&, const QRawFont&, quint32, const QRectF&, double, double) {
            ++decodes;
            QImage red(4, 3, QImage::Format_ARGB32_Premultiplied);
            red.fill(Qt::red);
            return ColorGlyphCache::Picture{red, QPoint(1, -5)};
        });
    const struct {
        QPointF pen;
        QPoint corner;
    } cases[] = {{QPointF(8, 30), QPoint(9, 25)}, {QPointF(20.4, 30.6), QPoint(21, 26)}};
    for (const auto& c : cases) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            cache.draw(painter, emoji, {glyph}, {c.pen});
        }
        QImage expected(40, 40, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter(&expected).fillRect(QRect(c.corner, QSize(4, 3)), Qt::red);
        EXPECT_EQ(image, expected) << "pen at " << c.pen.x() << ", " << c.pen.y();
    }
    EXPECT_EQ(decodes, 1);
}

// A broken font's metrics give no picture rather than a huge one, or a box turned into pixels
// from no number at all.
TEST(ColorGlyphCache, ABoxOutOfBoundsGivesNoPicture) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    const auto [emoji, glyph] = grinningFace();
    QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        QRectF box;
        bool picture;
    } cases[] = {
        {QRectF(0, -14, 16, 16), true},
        {QRectF(nan, -14, 16, 16), false},
        {QRectF(0, nan, 16, 16), false},
        {QRectF(0, -14, nan, 16), false},
        {QRectF(0, -14, inf, 16), false},
        {QRectF(-inf, -14, 16, 16), false},
        {QRectF(1e30, -14, 16, 16), false},
        {QRectF(0, -1e12, 16, 16), false},
        {QRectF(0, -14, 5000, 16), false},
    };
    for (const auto& c : cases) {
        const ColorGlyphCache::Picture made =
            ColorGlyphCache::decode(painter, emoji, glyph, c.box, 1, 1);
        EXPECT_EQ(!made.image.isNull(), c.picture)
            << c.box.x() << ", " << c.box.y() << ", " << c.box.width() << " x " << c.box.height();
    }
}

// Emoji joined into sequences the emoji font has no picture for are drawn as their parts: a
// screen of such sequences never seen before, made of emoji already drawn, decodes no picture
// (each new sequence was shaped anew, decoding the picture of each of its parts twice).
TEST(ColorGlyphCache, NewSequencesOfEmojiAlreadyDrawnDecodeNoPicture) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    const auto fixture = laidOutView(40, 8);
    ViewFixture& f = *fixture;
    const auto paint = [&] {
        QImage image(f.view().size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        f.view().drawTerminalContents(QRectF(f.view().rect()), painter,
                                      f.terminal().buffer().yDisp());
    };
    const std::u32string faces = U"\U0001F600\U0001F602\U0001F60D\U0001F631\U0001F634";
    const auto sequence = [](std::u32string parts) {
        std::u32string joined;
        for (char32_t part : parts) {
            joined += joined.empty() ? U"" : U"\u200D";
            joined += part;
        }
        return QString::fromStdU32String(joined).toStdString();
    };
    // Each emoji in sequences of two to five, which draw it at four sizes.
    std::string seen = "\x1b[H\x1b[2J";
    for (char32_t face : faces) {
        for (std::size_t parts = 2; parts <= 5; ++parts) {
            seen += sequence(std::u32string(parts, face)) + " ";
        }
    }
    f.feed(seen);
    paint();
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> pick(0, faces.size() - 1);
    std::uniform_int_distribution<std::size_t> length(2, 5);
    std::string fresh = "\x1b[H\x1b[2J";
    for (int i = 0; i < 60; ++i) {
        std::u32string parts(length(random), U' ');
        for (char32_t& part : parts) {
            part = faces[pick(random)];
        }
        fresh += sequence(parts) + " ";
    }
    f.feed(fresh);
    const std::size_t before = pngDecodes();
    paint();
    EXPECT_EQ(pngDecodes() - before, 0u);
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
    std::vector<Decoding> decoded;
    ColorGlyphCache cache(3 * 17 * 16 * 4 + 200, recordingInto(decoded));
    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const auto draw = [&](quint32 glyph) { cache.draw(painter, emoji, {glyph}, {QPointF(8, 30)}); };
    for (quint32 glyph : glyphs) {
        draw(glyph);
        EXPECT_LE(cache.bytes(), cache.capacity());
    }
    EXPECT_EQ(glyphsDecoded(decoded, 0, 1), std::set<quint32>(glyphs.begin(), glyphs.end()));
    EXPECT_GT(cache.bytes(), 0u);
    draw(glyphs.last());
    EXPECT_EQ(decoded.size(), 8u) << "the latest picture is kept";
    draw(glyphs.first());
    ASSERT_EQ(decoded.size(), 9u) << "the oldest one went first";
    EXPECT_EQ(std::get<quint32>(decoded.back()), glyphs.first());
    EXPECT_LE(cache.bytes(), cache.capacity());
}

} // namespace
