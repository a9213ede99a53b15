#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace cavrel {

// The centred placeholder of a screen that has nothing to show: a large symbol, a title, an
// optional description (plain text, wrapped) and, when it offers a way out, a button.
class ContentUnavailableView : public QWidget {
    Q_OBJECT

public:
    ContentUnavailableView(const QString& title, const QString& symbol,
                           const QString& description = {}, QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    void setDescription(const QString& description);
    // Adds the button under the texts; one per placeholder.
    QPushButton* addButton(const QString& text);
    QPushButton* button() const { return m_button; }
    const QString& symbol() const { return m_symbol; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_symbol;
    QLabel* m_title;
    QLabel* m_description;
    QPushButton* m_button = nullptr;
};

} // namespace cavrel
