/*
 * Shows one of four pages of a stacked widget: loading, a scrolling list of rows, an empty state,
 * or a failed state with the error as its description. setRows swaps in the caller's row widgets
 * with dividers between them, and showState picks the page from the loading flag, whether rows
 * exist, and the load error.
 */
#include "HubListArea.h"
#include "ContentUnavailableView.h"
#include "LoadingView.h"
#include "UiStyle.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cavrel {

HubListArea::HubListArea(const QString& loadingText, const QString& emptyTitle,
                         const QString& emptySymbol, const QString& failedTitle, QWidget* parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("stateArea"));
    m_loadingView = new LoadingView(loadingText, this);
    addWidget(m_loadingView);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Rows wrap their texts at the list's width; should a row still need more than the list
    // has (a very narrow window), it scrolls rather than push its buttons out of reach.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listPage = new QWidget(scroll);
    m_listPage->setBackgroundRole(QPalette::Base);
    m_listPage->setAutoFillBackground(true);
    m_rowsLayout = new QVBoxLayout(m_listPage);
    m_rowsLayout->setContentsMargins(16, 4, 16, 4);
    m_rowsLayout->setSpacing(0);
    // The stretch stays the layout's last item, and rows go in before it, so they gather at the
    // top.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_listPage);
    m_list = scroll;
    addWidget(m_list);

    m_emptyState = new ContentUnavailableView(emptyTitle, emptySymbol, {}, this);
    addWidget(m_emptyState);

    m_failedState = new ContentUnavailableView(
        failedTitle, QStringLiteral("exclamationmark.triangle"), {}, this);
    addWidget(m_failedState);
}

// Order matters here: loading wins, rows beat an error, and the failed page shows only when there
// are no rows. With two rows, not loading and an error set, the list is shown.
void HubListArea::showState(bool isLoading, const std::optional<QString>& loadError) {
    if (isLoading) {
        setCurrentWidget(m_loadingView);
    } else if (!m_rows.isEmpty()) {
        setCurrentWidget(m_list);
    } else if (loadError) {
        m_failedState->setDescription(*loadError);
        setCurrentWidget(m_failedState);
    } else {
        setCurrentWidget(m_emptyState);
    }
}

void HubListArea::setRows(const QList<QWidget*>& rows) {
    // Old rows and dividers leave the layout and hide at once but are deleted later. QPointer
    // skips any widget already destroyed.
    for (const QList<QPointer<QWidget>>* old : {&m_rows, &m_dividers}) {
        for (const QPointer<QWidget>& widget : *old) {
            if (widget) {
                m_rowsLayout->removeWidget(widget);
                widget->hide();
                widget->deleteLater();
            }
        }
    }
    m_rows.clear();
    m_dividers.clear();
    for (QWidget* row : rows) {
        // Dividers go only between rows: three rows get two dividers.
        if (!m_rows.isEmpty()) {
            QFrame* divider = horizontalDivider(m_listPage);
            m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, divider);
            m_dividers.append(divider);
        }
        row->setParent(m_listPage);
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows.append(row);
    }
}

// Leaves out rows deleted since setRows.
QList<QWidget*> HubListArea::rows() const {
    QList<QWidget*> rows;
    for (const QPointer<QWidget>& row : m_rows) {
        if (row) {
            rows.append(row);
        }
    }
    return rows;
}

} // namespace cavrel
