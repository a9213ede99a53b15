#pragma once

// Measures of the ink of drawn text that do not depend on how the view draws it: how much ink
// there is and how it leans, against the same text drawn large by QPainter::drawText.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace veldatron::testing {

struct Ink {
    // In pixels of full coverage.
    double amount = 0;
    // How far the ink moves right for each pixel up (the least-squares line of x over y): the
    // lean of an oblique face, about 0.2 more than that of the upright face.
    double slant = 0;
};

// The ink of `area`, each pixel counted by `level` (0 to 255): the red channel of light text on
// black, the alpha of white text on transparency.
inline Ink inkOf(const QImage& image, const QRect& area, int (*level)(QRgb) = qRed) {
    double sum = 0, sumX = 0, sumY = 0, sumXY = 0, sumYY = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const double weight = level(image.pixel(x, y)) / 255.0;
            sum += weight;
            sumX += weight * x;
            sumY += weight * y;
            sumXY += weight * x * y;
            sumYY += weight * y * y;
        }
    }
    Ink ink;
    ink.amount = sum;
    if (sum > 0) {
        const double meanX = sumX / sum;
        const double meanY = sumY / sum;
        const double spread = sumYY / sum - meanY * meanY;
        // y grows downwards: leaning right is x falling as y grows.
        ink.slant = spread > 0 ? -(sumXY / sum - meanX * meanY) / spread : 0;
    }
    return ink;
}

// The ink of `count` slots side by side, the first of them `first`: the sum of their amounts,
// the mean of their slants (the lean of glyphs, not how their ink is spread along the row).
inline Ink slotsInk(const QImage& image, const QRect& first, int count,
                    int (*level)(QRgb) = qRed) {
    Ink total;
    for (int i = 0; i < count; ++i) {
        const Ink ink = inkOf(image, first.translated(i * first.width(), 0), level);
        total.amount += ink.amount;
        total.slant += ink.slant / count;
    }
    return total;
}

// The ink of the characters of `text` (one UTF-16 unit each), each drawn on its own by Qt with
// `font` (fallback faces, synthetic oblique and bold as Qt picks them), for `pixelSize` device
// pixels: drawn at 48 pixels, where the font engine neither darkens the stems of CFF outlines
// nor snaps them (and still synthesises bold, which it stops doing at 64), and scaled down by
// area. Amounts add up, slants are averaged, as slotsInk() does.
inline Ink referenceInk(QFont font, const QString& text, double pixelSize) {
    constexpr int large = 48;
    font.setPixelSize(large);
    Ink total;
    for (const QChar character : text) {
        QImage image(3 * large, 2 * large, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(large / 2.0, 1.5 * large), QString(character));
        painter.end();
        const Ink ink = inkOf(image, image.rect(), qAlpha);
        total.amount += ink.amount * (pixelSize / large) * (pixelSize / large);
        total.slant += ink.slant / double(text.size());
    }
    return total;
}

// Expects Qt to draw kanji after `font` with the face the font configuration in use was made
// for (the file kanji-family beside it, tests/TestFonts.cmake), when it names one: a run under a
// configuration that stopped picking that face fails instead of measuring another one.
inline void expectTheKanjiFamilyOfTheFonts(const QFont& font) {
    QFile named(QFileInfo(qEnvironmentVariable("FONTCONFIG_FILE")).dir().filePath(
        QStringLiteral("kanji-family")));
    if (!named.open(QIODevice::ReadOnly)) {
        return;
    }
    const QString expected = QString::fromUtf8(named.readAll());
    QTextLayout layout(QString(QChar(0x6F22)), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first().rawFont().familyName().toStdString(), expected.toStdString());
}

} // namespace veldatron::testing
