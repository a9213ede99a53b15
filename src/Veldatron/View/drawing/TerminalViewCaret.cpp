// The caret's place, style, colours and focus.

#include "CaretView.h"
#include "TerminalView.h"
#include "TerminalViewMetalHosting.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace veldatron {

// ---- Place ----------------------------------------------------------------------------------

std::optional<TerminalView::CaretCell> TerminalView::caretCellOf(const Buffer& buffer,
                                                                 const BidiRowLayout* layout) {
    const int row = buffer.y() + buffer.yBase();
    if (row < 0 || row >= buffer.lines().count()) {
        return std::nullopt;
    }
    const int cols = buffer.cols();
    const BufferLine& line = buffer.lines().row(row);
    CaretCell caret;
    caret.row = row;
    caret.lineScale = line.renderMode() == BufferLine::RenderLineMode::single ? 1 : 2;
    // Waiting to wrap, the cursor stands past the last column: it is shown on the last one, as
    // xterm shows it, never outside the grid (over the scroll bar).
    const int x = std::clamp(buffer.x(), 0, std::max(cols - 1, 0));
    // Half of a broken wide character is a blank cell under the caret too, as in the row; a line
    // without cells has a blank one.
    caret.cell =
        line.count() > 0 ? drawnCell(line, std::min(x, line.count() - 1), cols) : CharData::Null;
    caret.columns = caret.cell.width() >= 2 ? caret.cell.width() : 1;
    caret.column = x;
    if (layout != nullptr && x < int(layout->logicalToVisualCol.size())) {
        caret.column = layout->logicalToVisualCol[size_t(x)];
        for (const BidiCell& shown : layout->visualCells) {
            if (shown.logicalCol == x) {
                caret.display = shown.display;
                break;
            }
        }
    }
    return caret;
}

std::optional<TerminalView::CaretCell> TerminalView::caretCell() {
    const Buffer& buffer = std::as_const(*m_terminal).buffer();
    const std::shared_ptr<const BidiRowLayout> layout =
        bidiRowLayout(buffer.y() + buffer.yBase(), m_terminal->cols());
    return caretCellOf(buffer, layout.get());
}

void TerminalView::updateCursorPosition() {
    if (m_caretView == nullptr) {
        return;
    }
    const Terminal& terminal = *m_terminal;
    const Buffer& buffer = terminal.buffer();
    const std::optional<CaretCell> caret = caretCell();
    // Below the viewport (the user scrolled back far enough): no caret.
    if (!caret || caret->row >= buffer.yDisp() + terminal.rows()) {
        m_caretView->hide();
        m_caretFrame = QRectF();
        return;
    }
    const bool hidden = terminal.isCursorHidden();
    // The GPU renderer draws its own cursor.
    m_caretView->setVisible(!hidden && !hasMetalView());

    const double w = m_cellDimension.width();
    const double h = m_cellDimension.height();
    const QRectF frame(caret->lineScale * w * caret->column, h * (caret->row - buffer.yDisp()),
                       caret->lineScale * w * caret->columns, h);
    m_caretView->setFrame(frame);
    m_caretView->setText(caret->cell, caret->display);
    m_caretFrame = hidden ? QRectF() : frame;
    if (QWidget::hasFocus()) {
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
}

// ---- Visibility and style -------------------------------------------------------------------

void TerminalView::showCursor(Terminal&) {
    if (isUsingMetalRenderer()) {
        queueMetalDisplay();
        return;
    }
    m_caretView->show();
}

void TerminalView::hideCursor(Terminal&) {
    if (isUsingMetalRenderer()) {
        queueMetalDisplay();
        return;
    }
    m_caretView->hide();
}

void TerminalView::cursorStyleChanged(Terminal&, CursorStyle newStyle) {
    m_caretView->setStyle(newStyle);
    m_caretView->updateCursorStyle();
    // One cell until the next display pass measures the character under the cursor.
    const QRectF frame = m_caretView->frame();
    m_caretView->setFrame(QRectF(frame.topLeft(), m_cellDimension));
    m_caretView->updateCursorStyle();
    queueMetalDisplay();
}

// ---- Focus ----------------------------------------------------------------------------------

bool TerminalView::terminalHasFocus() const {
    const QWidget* top = window();
    return m_hasFocus && (top->windowHandle() == nullptr || top->isActiveWindow());
}

void TerminalView::setTerminalHasFocus(bool focused) {
    m_hasFocus = focused;
    m_caretView->setFocused(focused);
    m_caretView->updateCursorStyle();
    queueMetalDisplay();
}

bool TerminalView::caretViewTracksFocus() const {
    return m_caretView->tracksFocus();
}

void TerminalView::setCaretViewTracksFocus(bool on) {
    m_caretView->setTracksFocus(on);
    m_caretView->updateCursorStyle();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The window coming back to the front is not a focus change of the view; only its first
    // focus-in, which comes that way when the view is the window's first focus, is one.
    if (event->reason() == Qt::ActiveWindowFocusReason && m_hasFocus) {
        m_caretView->updateCursorStyle();
    } else {
        setTerminalHasFocus(true);
    }
    reportFocusChange();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The release that would name the key of a composition goes elsewhere: its text goes now.
    sendComposedText();
    forgetReportedKeyPresses();
    // The window going to the back: the caret shows it, the view keeps the focus.
    if (event->reason() == Qt::ActiveWindowFocusReason) {
        m_caretView->updateCursorStyle();
    } else {
        setTerminalHasFocus(false);
    }
    reportFocusChange();
}

void TerminalView::reportFocusChange() {
    // The program hears of its window going to the back and coming forward too (vim's
    // FocusGained, tmux's focus-events), not only of the focus moving inside the window. The
    // focus events and the window's activation change arrive apart, and either may come first:
    // a state the terminal holds already is not told again (CSI I or CSI O when the program
    // asked for focus reports).
    const bool focused = terminalHasFocus();
    if (focused != m_terminal->reportedFocusState()) {
        m_terminal->setTerminalFocus(focused);
    }
}

void TerminalView::windowActivationChanged() {
    m_caretView->updateCursorStyle();
    queueMetalDisplay();
    reportFocusChange();
}

void TerminalView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange && m_metalHosting) {
        m_metalHosting->viewWindowMayHaveChanged();
    }
}

// ---- Colours --------------------------------------------------------------------------------

PlatformColor TerminalView::caretColor() const {
    return m_caretView->caretColor();
}

void TerminalView::setCaretColor(const PlatformColor& color) {
    m_cursorColorIsDefault = false;
    m_caretView->setCaretColor(color);
    m_caretView->update();
}

std::optional<PlatformColor> TerminalView::caretTextColor() const {
    return m_caretView->caretTextColor();
}

void TerminalView::setCaretTextColor(const std::optional<PlatformColor>& color) {
    m_cursorTextColorIsDefault = !color.has_value();
    m_caretView->setCaretTextColor(color);
    m_caretView->update();
}

PlatformColor TerminalView::effectiveCaretColor() const {
    return m_cursorColorIsDefault ? effectiveNativeForegroundColor() : m_caretView->caretColor();
}

PlatformColor TerminalView::effectiveCaretTextColor() const {
    if (m_cursorTextColorIsDefault) {
        return effectiveNativeBackgroundColor();
    }
    return m_caretView->caretTextColor().value_or(effectiveNativeForegroundColor());
}

void TerminalView::setCursorColor(Terminal&, std::optional<Color> color,
                                  std::optional<Color> textColor) {
    if (color) {
        setCaretColor(PlatformColor::make(*color));
    } else {
        m_cursorColorIsDefault = true;
        m_caretView->setCaretColor(m_caretView->defaultCaretColor());
        m_caretView->update();
    }
    if (textColor) {
        setCaretTextColor(PlatformColor::make(*textColor));
    } else {
        m_cursorTextColorIsDefault = true;
        m_caretView->setCaretTextColor(m_caretView->defaultCaretTextColor());
        m_caretView->update();
    }
}

} // namespace veldatron
