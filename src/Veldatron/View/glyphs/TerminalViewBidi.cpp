/*
 * Answers the view's bidirectional questions about one buffer row: the layout to draw it with,
 * where a logical column appears, and the paragraph's base direction. Each answer first checks the
 * host policy and the row's range, then follows the row's support mode: explicit rows use their
 * own fallback direction, while implicit rows take the layout of their whole paragraph from
 * TerminalBidi, keyed by the font set's serial. Changing the policy invalidates everything those
 * answers fed.
 */
#include "TerminalBidi.h"
#include "TerminalView.h"

#include <utility>

namespace veldatron {

// Any row's layout may change with the policy, so the whole screen is redrawn and the cursor
// placed again, as its visual column may move.
void TerminalView::setBidiHostPolicy(BidiHostPolicy policy) {
    m_bidiHostPolicy = policy;
    markWholeScreenDirty();
    queuePendingDisplay();
    updateCursorPosition();
}

std::shared_ptr<const BidiRowLayout> TerminalView::bidiRowLayout(int row, int cols) {
    const Buffer& buffer = std::as_const(*m_terminal).buffer();
    if (m_bidiHostPolicy != BidiHostPolicy::respectTerminal || row < 0 ||
        row >= buffer.lines().count()) {
        return nullptr;
    }
    const BidiPresentationState state = buffer.lines().row(row).bidiState();
    // An explicit left-to-right row gets null: it is drawn in logical order with no layout at all.
    if (state.supportMode == BidiSupportMode::explicit_) {
        if (state.fallbackDirection == BidiDirection::rightToLeft) {
            return TerminalBidi::explicitRightToLeftLayout(row, buffer, cols, *m_terminal);
        }
        return nullptr;
    }
    const std::shared_ptr<const TerminalBidi::ParagraphResult> paragraph =
        TerminalBidi::paragraphResult(row, buffer, cols, *m_terminal, m_fontSet.serial());
    return paragraph ? paragraph->row(row) : nullptr;
}

int TerminalView::visualColumn(int row, int column) {
    const std::shared_ptr<const BidiRowLayout> layout = bidiRowLayout(row, m_terminal->cols());
    // With no layout, or a column outside its map, the logical column is returned as it is: a row
    // without right-to-left text keeps column 5 at 5.
    if (!layout || column < 0 || column >= int(layout->logicalToVisualCol.size())) {
        return column;
    }
    return layout->logicalToVisualCol[size_t(column)];
}

BidiDirection TerminalView::paragraphDirection(int row) {
    const Buffer& buffer = std::as_const(*m_terminal).buffer();
    if (m_bidiHostPolicy != BidiHostPolicy::respectTerminal || row < 0 ||
        row >= buffer.lines().count()) {
        return BidiDirection::leftToRight;
    }
    const BidiPresentationState state = buffer.lines().row(row).bidiState();
    if (state.supportMode == BidiSupportMode::explicit_) {
        return state.fallbackDirection;
    }
    const std::shared_ptr<const TerminalBidi::ParagraphResult> paragraph =
        TerminalBidi::paragraphResult(row, buffer, m_terminal->cols(), *m_terminal,
                                      m_fontSet.serial());
    // A null paragraph (such as one longer than the terminal allows) falls back to the row's own
    // fallbackDirection.
    return paragraph ? paragraph->baseDirection : state.fallbackDirection;
}

} // namespace veldatron
