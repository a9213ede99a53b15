/*
 * Turns a key press into an editing command or typed text, in the way standard key bindings do.
 * interpretKeyEvent switches on the key. Editing keys get a fixed command, or one chosen from a
 * Binding row by pick according to the held modifiers. Any other key yields nothing when Ctrl or
 * Super is held; otherwise its characters are returned as text if they are printable. selectorName
 * maps a command to its selector string for diagnostics.
 */
#include "TextCommand.h"
#include "KeyInput.h"

#include <QList>

namespace veldatron {

// Each enumerator maps to its own name followed by a colon, so the result can be printed directly
// as a selector.
const char* selectorName(TextCommand command) {
    switch (command) {
    case TextCommand::insertNewline:
        return "insertNewline:";
    case TextCommand::insertLineBreak:
        return "insertLineBreak:";
    case TextCommand::insertNewlineIgnoringFieldEditor:
        return "insertNewlineIgnoringFieldEditor:";
    case TextCommand::cancelOperation:
        return "cancelOperation:";
    case TextCommand::deleteBackward:
        return "deleteBackward:";
    case TextCommand::deleteWordBackward:
        return "deleteWordBackward:";
    case TextCommand::deleteBackwardByDecomposingPreviousCharacter:
        return "deleteBackwardByDecomposingPreviousCharacter:";
    case TextCommand::deleteToBeginningOfLine:
        return "deleteToBeginningOfLine:";
    case TextCommand::deleteForward:
        return "deleteForward:";
    case TextCommand::deleteWordForward:
        return "deleteWordForward:";
    case TextCommand::insertTab:
        return "insertTab:";
    case TextCommand::insertTabIgnoringFieldEditor:
        return "insertTabIgnoringFieldEditor:";
    case TextCommand::insertBacktab:
        return "insertBacktab:";
    case TextCommand::moveUp:
        return "moveUp:";
    case TextCommand::moveDown:
        return "moveDown:";
    case TextCommand::moveLeft:
        return "moveLeft:";
    case TextCommand::moveRight:
        return "moveRight:";
    case TextCommand::moveUpAndModifySelection:
        return "moveUpAndModifySelection:";
    case TextCommand::moveDownAndModifySelection:
        return "moveDownAndModifySelection:";
    case TextCommand::moveLeftAndModifySelection:
        return "moveLeftAndModifySelection:";
    case TextCommand::moveRightAndModifySelection:
        return "moveRightAndModifySelection:";
    case TextCommand::moveWordLeft:
        return "moveWordLeft:";
    case TextCommand::moveWordRight:
        return "moveWordRight:";
    case TextCommand::moveWordLeftAndModifySelection:
        return "moveWordLeftAndModifySelection:";
    case TextCommand::moveWordRightAndModifySelection:
        return "moveWordRightAndModifySelection:";
    case TextCommand::moveToBeginningOfParagraph:
        return "moveToBeginningOfParagraph:";
    case TextCommand::moveToEndOfParagraph:
        return "moveToEndOfParagraph:";
    case TextCommand::moveToBeginningOfLine:
        return "moveToBeginningOfLine:";
    case TextCommand::moveToEndOfLine:
        return "moveToEndOfLine:";
    case TextCommand::moveToLeftEndOfLine:
        return "moveToLeftEndOfLine:";
    case TextCommand::moveToRightEndOfLine:
        return "moveToRightEndOfLine:";
    case TextCommand::moveToLeftEndOfLineAndModifySelection:
        return "moveToLeftEndOfLineAndModifySelection:";
    case TextCommand::moveToRightEndOfLineAndModifySelection:
        return "moveToRightEndOfLineAndModifySelection:";
    case TextCommand::moveToBeginningOfDocument:
        return "moveToBeginningOfDocument:";
    case TextCommand::moveToEndOfDocument:
        return "moveToEndOfDocument:";
    case TextCommand::moveToBeginningOfDocumentAndModifySelection:
        return "moveToBeginningOfDocumentAndModifySelection:";
    case TextCommand::moveToEndOfDocumentAndModifySelection:
        return "moveToEndOfDocumentAndModifySelection:";
    case TextCommand::scrollToBeginningOfDocument:
        return "scrollToBeginningOfDocument:";
    case TextCommand::scrollToEndOfDocument:
        return "scrollToEndOfDocument:";
    case TextCommand::scrollPageUp:
        return "scrollPageUp:";
    case TextCommand::scrollPageDown:
        return "scrollPageDown:";
    case TextCommand::pageUp:
        return "pageUp:";
    case TextCommand::pageDown:
        return "pageDown:";
    case TextCommand::pageUpAndModifySelection:
        return "pageUpAndModifySelection:";
    case TextCommand::pageDownAndModifySelection:
        return "pageDownAndModifySelection:";
    }
    // Only a value that matches no case reaches this line, for example an integer cast to
    // TextCommand that names no enumerator.
    return "";
}

namespace {

using Flags = KeyModifierFlags;

// One row of the bindings: the command of a key by which of Shift, Alt and Super is held (Ctrl
// is not looked at).
struct Binding {
    TextCommand plain;
    TextCommand shift;
    // option and optionShift are used only when the command flag is absent, because pick tests
    // command first.
    TextCommand option;
    TextCommand command;
    TextCommand optionShift;
    TextCommand commandShift;
};

// The command flag outranks the option flag, and shift only chooses within the selected pair. For
// Left with Option and Shift held, the option branch returns optionShift, which is
// moveWordLeftAndModifySelection. With Super, Option and Shift held, commandShift is returned
// instead. Control is never read here, so callers must test it before calling pick.
TextCommand pick(const Binding& binding, Flags flags) {
    const bool shift = flags.contains(Flags::shift);
    if (flags.contains(Flags::command)) {
        return shift ? binding.commandShift : binding.command;
    }
    if (flags.contains(Flags::option)) {
        return shift ? binding.optionShift : binding.option;
    }
    return shift ? binding.shift : binding.plain;
}

// Each code point is checked after conversion to UCS-4, so a surrogate pair counts as one
// character. A single C0 control (below 0x20), DEL or C1 control (0x7F–0x9F), or
// FunctionKeyCharacter anywhere rejects the whole text.
bool isPrintable(const QString& text) {
    for (char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || FunctionKeyCharacter::contains(c)) {
            return false;
        }
    }
    // Empty text skips the loop and still returns false, so a key that produces no characters
    // never counts as typing.
    return !text.isEmpty();
}

} // namespace

KeyInterpretation interpretKeyEvent(const KeyInput& event) {
    using C = TextCommand;
    const Flags flags = event.modifierFlags;
    // Editing keys are matched before the Ctrl/Super check below, so shortcuts such as Ctrl+Return
    // or Super+Left still produce commands.
    switch (event.key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Control is tested before Option, so Ctrl+Option+Return gives insertLineBreak.
        if (flags.contains(Flags::control)) {
            return {C::insertLineBreak, {}};
        }
        return {flags.contains(Flags::option) ? C::insertNewlineIgnoringFieldEditor
                                              : C::insertNewline,
                {}};
    case Qt::Key_Escape:
        return {C::cancelOperation, {}};
    case Qt::Key_Backspace:
        // This test has to come before pick, because pick ignores Control.
        if (flags.contains(Flags::control)) {
            return {C::deleteBackwardByDecomposingPreviousCharacter, {}};
        }
        // Shift alone deletes the same way as the bare key. Option deletes a word, and Super
        // deletes to the start of the line, with or without Shift.
        return {pick({C::deleteBackward, C::deleteBackward, C::deleteWordBackward,
                      C::deleteToBeginningOfLine, C::deleteWordBackward,
                      C::deleteToBeginningOfLine},
                     flags),
                {}};
    case Qt::Key_Tab:
        return {flags.contains(Flags::option) ? C::insertTabIgnoringFieldEditor : C::insertTab,
                {}};
    case Qt::Key_Backtab:
        return {C::insertBacktab, {}};
    case Qt::Key_Delete:
        return {flags.contains(Flags::option) ? C::deleteWordForward : C::deleteForward, {}};
    case Qt::Key_Up:
        // Option moves to the paragraph boundary and Super to the document boundary. Shift extends
        // the selection in both the plain and the Super cases.
        return {pick({C::moveUp, C::moveUpAndModifySelection, C::moveToBeginningOfParagraph,
                      C::moveToBeginningOfDocument, C::moveToBeginningOfParagraph,
                      C::moveToBeginningOfDocumentAndModifySelection},
                     flags),
                {}};
    case Qt::Key_Down:
        return {pick({C::moveDown, C::moveDownAndModifySelection, C::moveToEndOfParagraph,
                      C::moveToEndOfDocument, C::moveToEndOfParagraph,
                      C::moveToEndOfDocumentAndModifySelection},
                     flags),
                {}};
    case Qt::Key_Left:
        return {pick({C::moveLeft, C::moveLeftAndModifySelection, C::moveWordLeft,
                      C::moveToLeftEndOfLine, C::moveWordLeftAndModifySelection,
                      C::moveToLeftEndOfLineAndModifySelection},
                     flags),
                {}};
    case Qt::Key_Right:
        return {pick({C::moveRight, C::moveRightAndModifySelection, C::moveWordRight,
                      C::moveToRightEndOfLine, C::moveWordRightAndModifySelection,
                      C::moveToRightEndOfLineAndModifySelection},
                     flags),
                {}};
    // Home and End only scroll the view unless Shift is held, in which case the selection is
    // extended to that end of the document.
    case Qt::Key_Home:
        return {flags.contains(Flags::shift) ? C::moveToBeginningOfDocumentAndModifySelection
                                             : C::scrollToBeginningOfDocument,
                {}};
    case Qt::Key_End:
        return {flags.contains(Flags::shift) ? C::moveToEndOfDocumentAndModifySelection
                                             : C::scrollToEndOfDocument,
                {}};
    case Qt::Key_PageUp:
        // The bare key and Super only scroll. Option moves the caret by a page, and any
        // combination that includes Shift extends the selection.
        return {pick({C::scrollPageUp, C::pageUpAndModifySelection, C::pageUp, C::scrollPageUp,
                      C::pageUpAndModifySelection, C::pageUpAndModifySelection},
                     flags),
                {}};
    case Qt::Key_PageDown:
        return {pick({C::scrollPageDown, C::pageDownAndModifySelection, C::pageDown,
                      C::scrollPageDown, C::pageDownAndModifySelection,
                      C::pageDownAndModifySelection},
                     flags),
                {}};
    // Keys without a binding fall through to the text handling below.
    default:
        break;
    }
    // Ctrl and Super make shortcuts, never typing.
    if (flags.contains(Flags::control) || flags.contains(Flags::command)) {
        // A default interpretation carries no command and empty text: the key does nothing.
        return {};
    }
    if (isPrintable(event.characters)) {
        // Typed text carries no command, so callers can tell text and commands apart by checking
        // the optional.
        return {std::nullopt, event.characters};
    }
    // Reached for unbound keys whose characters are controls, function-key characters or empty,
    // for example F5 or a bare modifier key.
    return {};
}

} // namespace veldatron
