/*
 * Records which whole cells of one row opaque pictures already cover, so that a lower picture
 * lying entirely beneath them can be skipped. Coverage is kept as disjoint, merged half-open runs
 * of cell indices. add widens it only from rects that span the row's full height, and hides asks
 * whether all the cells a rect touches fall inside one run. Pictures above must therefore be added
 * before lower ones are tested. isOpaquePicture decides whether a picture may be added at all.
 */
#include "PictureCover.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace veldatron {

namespace {

// Positions are sums of products of the same cell sizes on both sides; this absorbs their
// rounding, and nothing a device pixel could show.
constexpr double slack = 1e-6;

} // namespace

PictureCover::PictureCover(double rowStart, double rowHeight, double cellWidth)
    : m_rowStart(rowStart), m_rowHeight(rowHeight), m_cellWidth(cellWidth) {}

bool PictureCover::hides(const QRectF& rect) const {
    if (m_covered.empty() || !(m_cellWidth > 0)) {
        return false;
    }
    const double vertical = slack * m_rowHeight;
    if (rect.top() < m_rowStart - vertical || rect.bottom() > m_rowStart + m_rowHeight + vertical) {
        return false;
    }
    // The cells the picture touches.
    const auto first = int64_t(std::floor(rect.left() / m_cellWidth + slack));
    // end is at least first + 1, so a zero-width rect still touches one cell: a rect from x 20 to
    // 20 with cells 10 wide gives first 2 and end 3.
    const auto end = std::max(int64_t(std::ceil(rect.right() / m_cellWidth - slack)), first + 1);
    auto run = m_covered.upper_bound(first);
    if (run == m_covered.begin()) {
        return false;
    }
    // Runs are disjoint and merged, so the one starting at or before first is the only run that
    // can hold first...end.
    --run;
    return run->first <= first && run->second >= end;
}

void PictureCover::add(const QRectF& rect) {
    const double vertical = slack * m_rowHeight;
    if (!(m_cellWidth > 0) || rect.top() > m_rowStart + vertical ||
        rect.bottom() < m_rowStart + m_rowHeight - vertical) {
        return;
    }
    // The cells it wholly covers.
    int64_t first = int64_t(std::ceil(rect.left() / m_cellWidth - slack));
    // Cells 10 wide and a rect from 5 to 35 give first 1 and end 3: only cells 1 and 2 lie wholly
    // inside.
    int64_t end = int64_t(std::floor(rect.right() / m_cellWidth + slack));
    if (end <= first) {
        return;
    }
    // Merged with the runs it overlaps or touches.
    auto run = m_covered.upper_bound(first);
    // A run that starts earlier but reaches first, even just touching it, is absorbed as well.
    if (run != m_covered.begin() && std::prev(run)->second >= first) {
        --run;
    }
    // Runs starting exactly at end are merged too, so no two stored runs ever touch.
    while (run != m_covered.end() && run->first <= end) {
        first = std::min(first, run->first);
        end = std::max(end, run->second);
        run = m_covered.erase(run);
    }
    m_covered.emplace(first, end);
}

bool isOpaquePicture(const QImage& picture) {
    if (picture.isNull()) {
        return false;
    }
    // A format with no alpha channel is opaque without scanning.
    if (!picture.hasAlphaChannel()) {
        return true;
    }
    // Other formats are converted so that each pixel reads as a QRgb; alpha 255 means the same
    // whether or not the pixel is premultiplied.
    const QImage argb = picture.format() == QImage::Format_ARGB32_Premultiplied ||
                                picture.format() == QImage::Format_ARGB32
                            ? picture
                            : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                return false;
            }
        }
    }
    return true;
}

} // namespace veldatron
