#pragma once

#include <QImage>
#include <QRectF>

#include <cstdint>
#include <map>

namespace veldatron {

/// The cells of one row that opaque pictures cover, for drawing a row's stacked pictures: walked
/// from the picture drawn last (on top) down, a picture that lies wholly within cells covered by
/// opaque pictures above it cannot be seen, and is left out before its picture is even made. A
/// program can stack thousands of placements on every cell from a few bytes each; a row then costs
/// at most a picture per cell where they are opaque, not one per placement.
///
/// Only whole cells are covered, and only by a picture that spans the row's whole height: a
/// picture that reaches into another row, or past a cell's edge by a pixel, is drawn as it is.
/// Any orientation of y will do, as long as the row and the pictures share it.
class PictureCover {
public:
    /// A row of cells `cellWidth` wide from x = 0, spanning `rowStart`...`rowStart + rowHeight`.
    PictureCover(double rowStart, double rowHeight, double cellWidth);

    /// Whether a picture drawn at `rect` lies wholly within cells covered so far.
    bool hides(const QRectF& rect) const;
    /// An opaque picture drawn at `rect`, above the pictures still to come: the cells of the row
    /// it wholly covers are covered.
    void add(const QRectF& rect);

private:
    double m_rowStart;
    double m_rowHeight;
    double m_cellWidth;
    // Disjoint runs of covered cells, first -> end (exclusive); runs that touch are merged.
    std::map<int64_t, int64_t> m_covered;
};

/// Whether every pixel of the picture is fully opaque (a null picture is not).
bool isOpaquePicture(const QImage& picture);

} // namespace veldatron
