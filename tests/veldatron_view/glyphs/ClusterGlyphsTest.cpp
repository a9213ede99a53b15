// New clusters made of glyphs already laid out: an emoji with marks of the cell font is put
// together from the emoji's line, laid out once, and that of its marks, and comes out where Qt
// lays out the whole cluster.

#include "CellShaper.h"
#include "ViewFixture.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// One of 26 emoji, or one of 26 ideographs, then `marks` random combining marks of the first
// `markCount` from U+0300 on (the pinned fonts have U+0300 to U+033F, and not all after those).
QString randomCluster(std::mt19937& random, bool emoji, int marks, int markCount = 0x70) {
    std::u32string scalars(1, emoji ? char32_t(0x1F600 + random() % 26)
                                    : char32_t(0x4E00 + 7 * (random() % 26)));
    for (int i = 0; i < marks; ++i) {
        scalars += char32_t(0x0300 + random() % markCount);
    }
    return QString::fromStdU32String(scalars);
}

struct Placed {
    QString family;
    quint32 index;
    double x;
    double y;
    friend bool operator==(const Placed&, const Placed&) = default;
    friend bool operator<(const Placed& a, const Placed& b) {
        return std::tie(a.family, a.index, a.x, a.y) < std::tie(b.family, b.index, b.x, b.y);
    }
};

void PrintTo(const Placed& p, std::ostream* out) {
    *out << p.family.toStdString() << " " << p.index << " (" << p.x << ", " << p.y << ")";
}

// Qt's line of the whole of `text`, from the pen position, in no particular order of runs.
std::vector<Placed> wholeLine(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const QPointF origin(line.x(), line.y() + line.ascent());
    std::vector<Placed> placed;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i) {
            const QPointF at = run.positions()[i] - origin;
            placed.push_back({run.rawFont().familyName(), run.glyphIndexes()[i], at.x(), at.y()});
        }
    }
    std::sort(placed.begin(), placed.end());
    return placed;
}

// Qt's layout, counting the lines that hold a glyph of a colour font: Qt asks the font engine
// for the metrics of each glyph of a line, which decodes a colour glyph's picture every time.
CellShaper::LineLayout countingPictureLayouts(size_t& count) {
    return [&count](const QString& text, const QFont& font, double& advance, bool pen) {
        std::vector<CellShaper::Glyph> glyphs = CellShaper::layOutWithQt(text, font, advance, pen);
        count += std::any_of(glyphs.begin(), glyphs.end(), [](const CellShaper::Glyph& glyph) {
            return ColorGlyphCache::isColorFont(glyph.font);
        });
        return glyphs;
    };
}

// A slot of no width takes the line as it is laid out: no mark is moved, nothing is centred.
std::vector<Placed> shapedLine(CellShaper& shaper, const QString& text, const QFont& font) {
    std::vector<Placed> placed;
    for (const CellShaper::Glyph& g : shaper.shape(text, font, 1, CellShaper::Slot{})) {
        placed.push_back({g.font.familyName(), g.index, g.offset.x(), g.offset.y()});
    }
    std::sort(placed.begin(), placed.end());
    return placed;
}

// Put together from the line of the emoji and that of its marks, a cluster comes out where Qt
// lays it out whole, and each emoji is laid out once. (Qt takes a mark that no font has from the
// emoji font, the first it is asked for, where the composed line leaves it to the cell font as
// after any other base: the marks here are those the pinned fonts have, U+0300 to U+033F.)
TEST(ClusterGlyphs, AnEmojiWithMarksComesOutAsQtLaysOutTheWholeCluster) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    ColorGlyphCache colorGlyphs;
    size_t pictureLayouts = 0;
    ScaledFonts scaledFonts;
    CellShaper shaper(colorGlyphs, scaledFonts, countingPictureLayouts(pictureLayouts));
    const QFont font = pinnedFont(15);
    QFont emojiFirst = font;
    emojiFirst.setFamilies({CellShaper::emojiFamily(), font.family()});
    std::mt19937 random(79);
    for (int i = 0; i < 200; ++i) {
        const QString text = randomCluster(random, true, 1 + int(random() % 30), 0x40);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(shapedLine(shaper, text, font), wholeLine(text, emojiFirst));
    }
    EXPECT_LE(pictureLayouts, 26u) << "each emoji laid out once";
}

// A screen of clusters never drawn before, made of emoji, ideographs and marks already drawn,
// has the raster view decode no emoji picture again, in Qt's layout or its own.
TEST(ClusterGlyphs, NewClustersOfKnownEmojiAndMarksDecodeNoPictureAgain) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    size_t pictureLayouts = 0;
    const auto f = laidOutView(40, 10);
    f->view().cellShaper().setLineLayout(countingPictureLayouts(pictureLayouts));
    size_t pictureDecodes = 0;
    f->view().colorGlyphCache().setDecoder(
        [&pictureDecodes](const QPainter& painter, const QRawFont& font, quint32 glyph,
                          const QRectF& box, double scaleX, double scaleY) {
            ++pictureDecodes;
            return ColorGlyphCache::decode(painter, font, glyph, box, scaleX, scaleY);
        });
    std::mt19937 random(79);
    const auto screen = [&] {
        std::string bytes = "\x1b[H\x1b[2J\x1b[?25l";
        for (int row = 0; row < 10; ++row) {
            for (int cell = 0; cell < 20; ++cell) {
                bytes += randomCluster(random, (row + cell) % 2 == 0, 1 + int(random() % 30))
                             .toStdString();
            }
            bytes += row + 1 < 10 ? "\r\n" : "";
        }
        return bytes;
    };
    const auto paint = [&] {
        QImage image(f->view().size(), QImage::Format_RGB32);
        QPainter painter(&image);
        f->view().drawTerminalContents(QRectF(f->view().rect()), painter,
                                       f->terminal().buffer().yDisp());
    };
    // Every emoji, ideograph and mark of the run, laid out on the way.
    for (int i = 0; i < 20; ++i) {
        f->feed(screen());
        paint();
    }
    const size_t layouts = pictureLayouts;
    const size_t decodes = pictureDecodes;
    ASSERT_GT(decodes, 0u) << "the emoji were not drawn as pictures";
    f->feed(screen());
    paint();
    EXPECT_EQ(pictureLayouts, layouts) << "100 new emoji clusters";
    EXPECT_EQ(pictureDecodes, decodes);
}

// Screens of clusters never drawn before, each an ideograph (from the CJK fallback face, filled
// from its outline) with marks, have the raster view rasterise each ideograph once per scale and
// position in its cell, however many clusters it takes part in, at each scale of the screens.
TEST(ClusterGlyphs, NewClustersOfKnownIdeographsRasteriseEachGlyphOnce) {
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const auto f = laidOutView(40, 10);
        // Glyph, device scale and sub-pixel position: what a rasterisation is made for.
        std::map<std::tuple<QString, quint32, double, double, double>, int> rasterised;
        f->view().outlineGlyphCache().setRasterizer([&rasterised](const QRawFont& font,
                                                                  quint32 glyph, double scaleX,
                                                                  double scaleY, QPointF fraction) {
            ++rasterised[{CellShaper::familyOf(font), glyph, scaleX, fraction.x(), fraction.y()}];
            return OutlineGlyphCache::rasterize(font, glyph, scaleX, scaleY, fraction);
        });
        std::mt19937 random(79);
        for (int round = 0; round < 20; ++round) {
            std::string bytes = "\x1b[H\x1b[2J\x1b[?25l";
            for (int row = 0; row < 10; ++row) {
                for (int cell = 0; cell < 20; ++cell) {
                    bytes += randomCluster(random, false, 1 + int(random() % 2)).toStdString();
                }
                bytes += row + 1 < 10 ? "\r\n" : "";
            }
            f->feed(bytes);
            QImage image(f->view().size() * scale, QImage::Format_RGB32);
            image.setDevicePixelRatio(scale);
            QPainter painter(&image);
            f->view().drawTerminalContents(QRectF(f->view().rect()), painter,
                                           f->terminal().buffer().yDisp());
        }
        std::set<quint32> glyphs;
        for (const auto& [key, count] : rasterised) {
            glyphs.insert(std::get<1>(key));
            EXPECT_EQ(count, 1) << std::get<0>(key).toStdString() << " glyph " << std::get<1>(key);
        }
        EXPECT_EQ(glyphs.size(), 26u) << "each of the 26 ideographs rasterised";
    }
}

// A cluster's glyphs come in the order of its text whatever fonts draw them: its marks are
// stacked in that order. Qt's layout hands them out merged by font in a hash, in an order that
// changed with the hash seed of each run of the program. U+0341 is drawn from the fallback face
// (DejaVu Sans), the other marks from the cell font.
TEST(ClusterGlyphs, GlyphsFromSeveralFontsComeInTheTextsOrder) {
    const QFont font = pinnedFont(15);
    const std::string mono = font.family().toStdString();
    const std::string fallback = "DejaVu Sans";
    const struct {
        const char16_t* text;
        std::vector<std::string> families;
    } cases[] = {
        {u"a\u0341\u0301", {mono, fallback, mono}},
        {u"a\u0301\u0341\u0302", {mono, fallback, mono}}, // the font composes "a\u0301"
        {u"a\u0341\u0301\u0341", {mono, fallback, mono, fallback}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        double advance = 0;
        std::vector<std::string> families;
        for (const CellShaper::Glyph& glyph :
             CellShaper::layOutWithQt(text, font, advance, false)) {
            families.push_back(glyph.font.familyName().toStdString());
        }
        EXPECT_EQ(families, c.families);
    }
}

} // namespace
