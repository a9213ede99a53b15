// The cells of a row that opaque pictures cover: a picture is hidden only where covered cells
// hold all of it, runs of covered cells join where they meet, and only a picture that spans the
// row's height and whole cells covers any.

#include "PictureCover.h"

#include <gtest/gtest.h>

#include <vector>

using namespace veldatron;

namespace {

// Cells of 10 x 20 points; the row spans y 40...60.
constexpr double w = 10;
constexpr double rowTop = 40;
constexpr double h = 20;

QRectF cells(double first, double count, double top = rowTop, double height = h) {
    return QRectF(first * w, top, count * w, height);
}

TEST(PictureCover, HidesOnlyWhatCoveredCellsHoldWhole) {
    struct Case {
        const char* name;
        std::vector<QRectF> covering; // opaque pictures, in the order they are added
        QRectF picture;
        bool hidden;
    };
    const Case cases[] = {
        {"nothing covered", {}, cells(0, 1), false},
        {"the same cell", {cells(3, 1)}, cells(3, 1), true},
        {"a smaller picture in a covered cell", {cells(3, 1)}, QRectF(32, 45, 4, 5), true},
        {"one cell beyond the cover", {cells(3, 2)}, cells(3, 3), false},
        {"two runs that meet", {cells(1, 2), cells(3, 2)}, cells(1, 4), true},
        {"two runs added the other way round", {cells(3, 2), cells(1, 2)}, cells(1, 4), true},
        {"a run joining two others", {cells(0, 1), cells(4, 2), cells(1, 3)}, cells(0, 6), true},
        {"a gap of a cell between runs", {cells(1, 2), cells(4, 2)}, cells(1, 5), false},
        {"a cover a pixel short of its cells", {QRectF(30, rowTop, 19, h)}, cells(3, 1), true},
        {"that pixel's cell", {QRectF(30, rowTop, 19, h)}, cells(4, 1), false},
        {"a cover a pixel short of the row", {cells(3, 1, rowTop, h - 1)}, cells(3, 1), false},
        {"a cover moved into the next row", {cells(3, 1, rowTop + 1)}, cells(3, 1), false},
        {"a picture reaching into the next row", {cells(3, 1)}, cells(3, 1, rowTop + 1), false},
        {"a cover as high as two rows", {cells(3, 1, rowTop - h, 3 * h)}, cells(3, 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureCover cover(rowTop, h, w);
        for (const QRectF& rect : c.covering) {
            cover.add(rect);
        }
        EXPECT_EQ(cover.hides(c.picture), c.hidden);
    }
}

TEST(PictureCover, OnlyPicturesWithoutAnyTransparentPixelAreOpaque) {
    QImage picture(3, 2, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    EXPECT_TRUE(isOpaquePicture(picture));
    picture.setPixel(2, 1, qRgba(100, 0, 0, 254));
    EXPECT_FALSE(isOpaquePicture(picture));
    EXPECT_TRUE(isOpaquePicture(picture.convertToFormat(QImage::Format_RGB32)));
    QImage straight(1, 1, QImage::Format_RGBA8888);
    straight.fill(QColor(0, 0, 255, 128));
    EXPECT_FALSE(isOpaquePicture(straight));
    EXPECT_FALSE(isOpaquePicture(QImage()));
}

} // namespace
