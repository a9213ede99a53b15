#pragma once

#include <QUuid>
#include <QWidget>

#include <functional>

class QToolButton;

namespace cavrel {

class ElidedLabel;

// One tab in the tab strip: its title, highlighted while it is the active tab, selecting the
// tab when clicked, and a close button beside it. Where the strip is too narrow for the whole
// title, characters give way to "…" in its middle, never among its first `keptStart` (the tool
// and the start of the folder), and the whole title shows as a tooltip.
class TabChip : public QWidget {
    Q_OBJECT

public:
    // The characters of the folder's name that stay in view, after the tool.
    static constexpr qsizetype folderStartKept = 3;

    TabChip(const QUuid& tabID, const QString& title, qsizetype keptStart,
            std::function<void()> onSelect, std::function<void()> onClose,
            QWidget* parent = nullptr);

    const QUuid& tabID() const { return m_tabID; }
    QString title() const;
    bool isActive() const { return m_active; }
    void setActive(bool active);

    ElidedLabel* titleLabel() const { return m_title; }
    QToolButton* closeButton() const { return m_close; }

private:
    QUuid m_tabID;
    bool m_active = false;
    ElidedLabel* m_title;
    QToolButton* m_close;
};

} // namespace cavrel
