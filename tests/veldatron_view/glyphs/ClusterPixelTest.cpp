// Clusters of several characters painted by the raster view: each stays inside its own cells
// (spacing vowel signs, keycaps, marks the font does not attach), and an emoji sequence the core
// stores as one cluster is the one colour picture the emoji font has for it.

#include "CellShaper.h"
#include "ClusterCases.h"
#include "ViewFixture.h"

#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr int cols = 14;
constexpr int rows = 4;

QImage paintAll(ViewFixture& f) {
    QImage image(f.view().size(), QImage::Format_RGB32);
    QPainter painter(&image);
    f.view().drawTerminalContents(QRectF(f.view().rect()), painter, f.terminal().buffer().yDisp());
    return image;
}

TEST(ClusterPixels, EachClusterDrawsInsideItsOwnCells) {
    ASSERT_TRUE(hasDevanagariFont()) << "no Devanagari font: scripts/setup installs one";
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    for (const ClusterCase& c : clusterCases) {
        SCOPED_TRACE(c.name);
        const auto f = laidOutView(cols, rows);
        f->feed(clusterScreen(c));
        const int end = f->terminal().buffer().x();
        ASSERT_GT(end, 1);
        const QSizeF cell = f->view().cellDimension();
        const QRect cells(int(std::floor(cell.width())), int(std::floor(cell.height())),
                          int(std::ceil((end - 1) * cell.width())), int(std::ceil(cell.height())));
        const QImage image = paintAll(*f);
        const QRect ink = inkBounds(image.copy(0, 0, int(cols * cell.width()), image.height()),
                                    f->view().nativeBackgroundColor().toQColor().rgb());
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_TRUE(inkInside(ink, cells, c.staysInRow))
            << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height()
            << " outside cells " << cells.x() << "," << cells.y() << " " << cells.width() << "x"
            << cells.height();
    }
}

// An enclosing circle is drawn around its base: the ink of the base alone lies inside that of
// the cluster, with as much room on its left as on its right (centring each glyph of a wide
// cell by its own advance moved the base and left the circle, of no advance, where it was).
TEST(ClusterPixels, AnEnclosingMarkIsCentredOnItsBase) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        QRect ink[2];
        for (int i = 0; i < 2; ++i) {
            const auto f = laidOutView(cols, rows);
            f->feed(i == 0 ? "\x1b[?25l\x1b[2;2H\u4E2D" : "\x1b[?25l\x1b[2;2H\u4E2D\u20DD");
            QImage image(f->view().size() * scale, QImage::Format_RGB32);
            image.setDevicePixelRatio(scale);
            QPainter painter(&image);
            f->view().drawTerminalContents(QRectF(f->view().rect()), painter, 0);
            painter.end();
            ink[i] = inkBounds(image, f->view().nativeBackgroundColor().toQColor().rgb());
            ASSERT_FALSE(ink[i].isEmpty());
        }
        const QRect& base = ink[0];
        const QRect& cluster = ink[1];
        EXPECT_TRUE(cluster.contains(base));
        EXPECT_NEAR(base.left() - cluster.left(), cluster.right() - base.right(), 1.0 * scale);
    }
}

TEST(ClusterPixels, AnEmojiSequenceIsOnePictureOfTheEmojiFont) {
    ASSERT_FALSE(CellShaper::emojiFamily().isEmpty())
        << "no colour emoji font: scripts/setup installs fonts-noto-color-emoji";
    const auto f = laidOutView(cols, rows);
    for (const ClusterCase& c : clusterCases) {
        if (!c.emoji) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::vector<CellShaper::Glyph>& glyphs =
            f->view().shapedCell(QString::fromUtf8(c.text), FontStyle::normal, 2);
        ASSERT_EQ(glyphs.size(), 1u);
        EXPECT_EQ(glyphs[0].font.familyName(), CellShaper::emojiFamily());
    }
}

TEST(ClusterPixels, EmojiSequencesAreShapedFullyQualified) {
    struct Case {
        const char* name;
        const char* text;
        const char* qualified; // empty: no emoji sequence
    };
    const Case cases[] = {
        {"a modifier after a text-default base", "\u270C\U0001F3FD", "\u270C\uFE0F\U0001F3FD"},
        {"a keycap without U+FE0F", "1\u20E3", "1\uFE0F\u20E3"},
        {"joined text-default emoji", "\U0001F575\u200D\u2640",
         "\U0001F575\uFE0F\u200D\u2640\uFE0F"},
        {"already qualified", "\U0001F3F3\uFE0F\u200D\U0001F308",
         "\U0001F3F3\uFE0F\u200D\U0001F308"},
        {"a flag of two regional indicators", "\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7"},
        {"text style asked for", "\u2764\uFE0E", ""},
        {"a letter with a mark", "e\u0301", ""},
        {"one emoji", "\U0001F600", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> qualified =
            CellShaper::qualifiedEmojiSequence(QString::fromUtf8(c.text));
        EXPECT_EQ(qualified.value_or(QString()), QString::fromUtf8(c.qualified));
    }
}

} // namespace
