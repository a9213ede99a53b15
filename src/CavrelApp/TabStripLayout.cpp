/*
 * Lays the tab chips out as one row. The sizes it reports sum the widths of the visible items plus
 * the gaps and margins, and take the tallest height. setGeometry collects the natural and minimum
 * widths of the visible items and splits the inner width among them with shareWidths. It then
 * places them left to right, centred horizontally when they leave room and vertically within the
 * row.
 */
#include "TabStripLayout.h"

#include <QWidget>

#include <algorithm>

namespace cavrel {

TabStripLayout::TabStripLayout(QWidget* parent) : QLayout(parent) {}

// takeAt returns nullptr once the list is empty, which ends the loop; each QLayoutItem is deleted,
// while the widgets stay children of the parent widget.
TabStripLayout::~TabStripLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void TabStripLayout::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    // An out-of-range index is clamped, so -1 or 9 with three items inserts at 0 or 3.
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), new QWidgetItem(widget));
    invalidate();
}

void TabStripLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* TabStripLayout::itemAt(int index) const {
    // value() yields nullptr for an index out of range, which ends a caller's walk over the items.
    return m_items.value(index);
}

QLayoutItem* TabStripLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int TabStripLayout::count() const {
    return static_cast<int>(m_items.size());
}

QSize TabStripLayout::sizeHint() const {
    return total(&QLayoutItem::sizeHint);
}

QSize TabStripLayout::minimumSize() const {
    return total(&QLayoutItem::minimumSize);
}

Qt::Orientations TabStripLayout::expandingDirections() const {
    return {};
}

// For widths 80, 60 and 100, spacing 4 and margins of 6 on each side: 240 + 2 × 4 + 12 gives 260.
QSize TabStripLayout::total(QSize (QLayoutItem::*size)() const) const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            const QSize itemSize = (item->*size)();
            width += itemSize.width();
            height = std::max(height, itemSize.height());
            ++shown;
        }
    }
    const QMargins margins = contentsMargins();
    return {width + std::max(0, shown - 1) * spacing() + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

QList<int> TabStripLayout::shareWidths(const QList<int>& natural, const QList<int>& minimum,
                                       int available) {
    const qsizetype count = natural.size();
    QList<int> lower(count);
    qint64 naturalSum = 0;
    qint64 lowerSum = 0;
    int widest = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // A minimum above the natural width is held to the natural width, and a negative natural
        // width gives 0.
        lower[i] = std::clamp(minimum.value(i), 0, std::max(0, natural[i]));
        naturalSum += std::max(0, natural[i]);
        lowerSum += lower[i];
        widest = std::max(widest, natural[i]);
    }
    if (naturalSum <= available) {
        return natural;
    }
    if (lowerSum >= available) {
        return lower;
    }
    const auto widthAt = [&](int cap, qsizetype i) {
        return std::clamp(cap, lower[i], natural[i]);
    };
    const auto sumAt = [&](int cap) {
        qint64 sum = 0;
        for (qsizetype i = 0; i < count; ++i) {
            sum += widthAt(cap, i);
        }
        return sum;
    };
    // The widest cap whose widths still fit: the sum grows with the cap.
    int low = 0;
    int high = widest;
    while (low < high) {
        // mid rounds up so that `low = mid` always moves on. For natural {50, 200, 300}, minimums
        // {30, 40, 40} and 400 available, cap 175 sums to 50 + 175 + 175 = 400 and cap 176 sums to
        // 402, so the cap is 175.
        const int mid = low + (high - low + 1) / 2;
        if (sumAt(mid) <= available) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    QList<int> widths(count);
    qint64 left = available;
    for (qsizetype i = 0; i < count; ++i) {
        widths[i] = widthAt(low, i);
        left -= widths[i];
    }
    // What rounding leaves goes a pixel each to the chips held at the cap, from the left.
    for (qsizetype i = 0; i < count && left > 0; ++i) {
        if (widths[i] == low && widths[i] < natural[i]) {
            ++widths[i];
            --left;
        }
    }
    return widths;
}

void TabStripLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    QList<int> natural;
    QList<int> minimum;
    for (QLayoutItem* item : std::as_const(m_items)) {
        if (!item->isEmpty()) {
            shown.append(item);
            natural.append(item->sizeHint().width());
            minimum.append(item->minimumSize().width());
        }
    }
    if (shown.isEmpty()) {
        return;
    }
    // The gaps are taken off before the widths are shared.
    const int gaps = static_cast<int>(shown.size() - 1) * spacing();
    const QList<int> widths = shareWidths(natural, minimum, area.width() - gaps);
    int used = gaps;
    for (int width : widths) {
        used += width;
    }
    // When the shared widths exceed the area (all at their minimums), x starts at the left edge
    // instead of going negative.
    int x = area.left() + std::max(0, (area.width() - used) / 2);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // A chip taller than the row is cut to its height and sits at the top.
        const int height = std::min(area.height(), shown[i]->sizeHint().height());
        shown[i]->setGeometry(
            QRect(x, area.top() + (area.height() - height) / 2, widths[i], height));
        x += widths[i] + spacing();
    }
}

} // namespace cavrel
