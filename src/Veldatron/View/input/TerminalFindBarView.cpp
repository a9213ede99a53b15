/*
 * Builds the find bar floating over its parent widget and turns what the user does in it into
 * calls of the public std::function callbacks, which the owner assigns after construction. Buttons
 * and checkboxes connect to those members through pointers, so they read whatever callback is set
 * at the time of the click. One event filter serves two objects: the parent's resizes re-place the
 * bar, and the search field's Escape and Return keys become close and find steps.
 * setSearchIncomplete only shows or hides a warning action inside the field and sets its tooltip.
 */
#include "TerminalFindBarView.h"
#include "SearchEngine.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace veldatron {

namespace {

// Margin used both inside the layout and between the bar and the parent's top and right edges.
constexpr int edgeInset = 8;
constexpr int widestBar = 520;

} // namespace

TerminalFindBarView::TerminalFindBarView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);

    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("findField"));
    m_searchField->setPlaceholderText(QStringLiteral("Find"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(200);
    // Routes the field's key presses through eventFilter first, so that Escape and Return are
    // taken before QLineEdit handles them.
    m_searchField->installEventFilter(this);
    m_stoppedMark = m_searchField->addAction(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                             QLineEdit::TrailingPosition);
    m_stoppedMark->setObjectName(QStringLiteral("findStopped"));
    m_stoppedMark->setVisible(false);
    // textEdited fires only on user edits, not on setText, so filling in the field from code
    // starts no search.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onSearchChanged) {
            onSearchChanged(text);
        }
    });

    // The callback is taken as a pointer to the member, not copied: at construction the members
    // are still empty, and a copy would stay empty after the owner assigns them.
    const auto makeButton = [this](const char* name, QStyle::StandardPixmap icon,
                                   const QString& tip, const std::function<void()>* callback) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setIcon(style()->standardIcon(icon));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [callback] {
            if (*callback) {
                (*callback)();
            }
        });
        return button;
    };
    m_previousButton =
        makeButton("findPrevious", QStyle::SP_ArrowUp, QStringLiteral("Previous"), &onFindPrevious);
    m_nextButton =
        makeButton("findNext", QStyle::SP_ArrowDown, QStringLiteral("Next"), &onFindNext);
    m_closeButton =
        makeButton("findClose", QStyle::SP_TitleBarCloseButton, QStringLiteral("Close"), &onClose);

    const auto makeOption = [this](const char* title, const QString& tip) {
        auto* box = new QCheckBox(QLatin1String(title), this);
        box->setToolTip(tip);
        QFont font = box->font();
        font.setPointSize(11);
        box->setFont(font);
        // toggled also fires when the box is changed from code, so every change reports all three
        // options anew.
        connect(box, &QCheckBox::toggled, this, &TerminalFindBarView::optionChanged);
        return box;
    };
    m_caseSensitiveButton = makeOption("Aa", QStringLiteral("Case Sensitive"));
    m_regexButton = makeOption(".*", QStringLiteral("Regex"));
    m_wholeWordButton = makeOption("Word", QStringLiteral("Whole Word"));

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(edgeInset, 6, edgeInset, 6);
    for (QWidget* widget :
         {static_cast<QWidget*>(m_searchField), static_cast<QWidget*>(m_previousButton),
          static_cast<QWidget*>(m_nextButton), static_cast<QWidget*>(m_caseSensitiveButton),
          static_cast<QWidget*>(m_regexButton), static_cast<QWidget*>(m_wholeWordButton),
          static_cast<QWidget*>(m_closeButton)}) {
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    }
    // Watching the parent lets eventFilter re-place the bar on each of the parent's resizes.
    if (parent != nullptr) {
        parent->installEventFilter(this);
    }
    place();
}

SearchOptions TerminalFindBarView::options() const {
    return {m_caseSensitiveButton->isChecked(), m_regexButton->isChecked(),
            m_wholeWordButton->isChecked()};
}

void TerminalFindBarView::setSearchIncomplete(bool stopped, size_t unsearchedLines) {
    // A stopped search takes precedence: its tooltip is shown even when lines were also skipped.
    if (stopped) {
        m_stoppedMark->setToolTip(
            QStringLiteral("The search stopped before it reached the end: search again to go on"));
    } else if (unsearchedLines > 0) {
        m_stoppedMark->setToolTip(
            (unsearchedLines == 1
                 ? QStringLiteral("1 line was not searched")
                 : QStringLiteral("%1 lines were not searched").arg(unsearchedLines)) +
            QStringLiteral(": the regular expression failed or took too long there"));
    }
    // The mark is hidden only when the search both finished and skipped no lines.
    m_stoppedMark->setVisible(stopped || unsearchedLines > 0);
}

void TerminalFindBarView::place() {
    const QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return;
    }
    // Example: with a parent 400 wide and a size hint 600 wide, room is 384 and the width is
    // min(600, 520, 384) = 384, placed at x = 400 - 8 - 384 = 8. A parent narrower than 16 gives
    // width 0.
    const int room = std::max(0, parent->width() - 2 * edgeInset);
    const int width = std::min({sizeHint().width(), widestBar, room});
    setGeometry(parent->width() - edgeInset - width, edgeInset, width, sizeHint().height());
}

bool TerminalFindBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    } else if (watched == m_searchField && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            if (onClose) {
                onClose();
            }
            // Returning true consumes the key, so the field does not also act on it.
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            searchFieldAction(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    // Every other event, and other keys in the field, goes through the usual handling.
    return QFrame::eventFilter(watched, event);
}

void TerminalFindBarView::searchFieldAction(bool shift) {
    const std::function<void()>& callback = shift ? onFindPrevious : onFindNext;
    if (callback) {
        callback();
    }
}

void TerminalFindBarView::optionChanged() {
    if (onOptionsChanged) {
        onOptionsChanged(options());
    }
}

} // namespace veldatron
