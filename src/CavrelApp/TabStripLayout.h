#pragma once

#include <QLayout>
#include <QList>

namespace cavrel {

// Lays the tab chips out in a row, left to right. Chips take their natural width, centred, when
// the row has room for all of them; otherwise the width is shared fairly: a cap is found such that
// every chip narrower than it keeps its natural width and every wider one is cut to the cap, but
// never below its own minimum. The row's minimum width is the sum of those minimums, so that a
// scroll area around it scrolls rather than hides chips once even they do not fit.
class TabStripLayout : public QLayout {
public:
    explicit TabStripLayout(QWidget* parent = nullptr);
    ~TabStripLayout() override;

    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

    // The width of each of `natural.size()` items sharing `available` (see the class comment).
    static QList<int> shareWidths(const QList<int>& natural, const QList<int>& minimum,
                                  int available);

private:
    QSize total(QSize (QLayoutItem::*size)() const) const;

    QList<QLayoutItem*> m_items;
};

} // namespace cavrel
