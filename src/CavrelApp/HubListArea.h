#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QString>

#include <optional>

class QVBoxLayout;

namespace cavrel {

class ContentUnavailableView;
class LoadingView;

// The upper part of a hub screen: the busy indicator while its list loads, the list's rows
// (lines between them, scrolling when they do not fit), the placeholder of a list that could not
// be read, with the reason, or the placeholder of an empty list.
class HubListArea : public QStackedWidget {
    Q_OBJECT

public:
    HubListArea(const QString& loadingText, const QString& emptyTitle, const QString& emptySymbol,
                const QString& failedTitle, QWidget* parent = nullptr);

    LoadingView* loadingView() const { return m_loadingView; }
    ContentUnavailableView* emptyState() const { return m_emptyState; }
    ContentUnavailableView* failedState() const { return m_failedState; }
    // The parent of the rows handed to setRows().
    QWidget* listPage() const { return m_listPage; }

    // Loading wins over the list, the list over the placeholders. Without rows, a list whose
    // last load failed with `loadError` says so: "no entries" would be false, since nothing was
    // read, and would invite adding them again.
    void showState(bool isLoading, const std::optional<QString>& loadError = std::nullopt);
    // Replaces the rows; the old ones are destroyed once control returns to the event loop,
    // since a click on one of them may be what replaced them.
    void setRows(const QList<QWidget*>& rows);
    QList<QWidget*> rows() const;

private:
    LoadingView* m_loadingView;
    QWidget* m_list;
    QWidget* m_listPage;
    QVBoxLayout* m_rowsLayout;
    ContentUnavailableView* m_emptyState;
    ContentUnavailableView* m_failedState;
    QList<QPointer<QWidget>> m_rows;
    QList<QPointer<QWidget>> m_dividers;
};

} // namespace cavrel
