// Keys to bytes. Two encodings live side by side: while the program has turned on the kitty
// keyboard protocol (the active screen's flags are not empty) every key becomes a kitty key
// event; otherwise cursor, editing, function and keypad keys still go through the key encoder
// (which then gives the xterm sequences) and the other keys take the view's own legacy paths:
// Alt as Meta, the Ctrl mapping, the function-key table and the text system (TextCommand).
//
// Keys that the text system turns into commands (Return, Tab, Escape, Backspace, the cursor and
// page keys) come back through doCommand; the text it makes comes back through insertText,
// which in kitty mode finishes the key press that produced it.

#include "Diagnostics.h"
#include "EscapeSequences.h"
#include "KeyboardLayout.h"
#include "KittyKeyboardEncoder.h"
#include "SelectionService.h"
#include "TerminalView.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>
#include <string>

namespace veldatron {

namespace {

using EventType = KittyKeyboardEventType;
using Flags = KittyKeyboardFlags;
using Key = KittyFunctionalKey;
using Mods = KittyKeyboardModifiers;
using F = KeyModifierFlags;

template <size_t N> std::span<const uint8_t> bytes(const std::array<uint8_t, N>& array) {
    return std::span<const uint8_t>(array);
}

std::optional<std::u32string> toScalars(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    return text->toStdU32String();
}

// What Ctrl makes of a key with text in the legacy encoding, as xterm sends it: the key
// encoder's control table (Ctrl+a SOH, Ctrl+2 NUL, Ctrl+/ US, Ctrl+8 DEL...), and for the two
// keys whose character says nothing, BS for Backspace and the back-tab sequence for Shift+Tab.
// A character the table leaves out types itself (Ctrl+., Ctrl+Return).
std::vector<uint8_t> controlCharacters(const KeyInput& event) {
    if (event.key == Qt::Key_Backspace) {
        return {0x08};
    }
    if (event.key == Qt::Key_Backtab) {
        return {EscapeSequences::cmdBackTab.begin(), EscapeSequences::cmdBackTab.end()};
    }
    if (const std::optional<char32_t> first = event.firstCharacterIgnoringModifiers()) {
        if (const std::optional<uint8_t> control = legacyControlMapping(*first)) {
            return {*control};
        }
    }
    const QByteArray utf8 = event.charactersIgnoringModifiers->toUtf8();
    return {utf8.begin(), utf8.end()};
}

// The modifier flag a modifier key sets while it is down.
std::optional<F> ownFlag(Key key) {
    switch (key) {
    case Key::leftShift:
    case Key::rightShift:
        return F::shift;
    case Key::leftControl:
    case Key::rightControl:
        return F::control;
    case Key::leftAlt:
    case Key::rightAlt:
        return F::option;
    case Key::leftSuper:
    case Key::rightSuper:
        return F::command;
    default:
        return std::nullopt;
    }
}

// The keys held down at once that are remembered; one whose release never came (the window
// lost the keys) is pushed out by later presses.
constexpr size_t maxReportedKeyPresses = 32;

// The physical key of an event: its X11 key code, or Qt's key for an event without one (kept
// apart from the key codes above 2^32).
uint64_t physicalKey(const KeyInput& event) {
    return event.keyCode != 0 ? event.keyCode : (uint64_t(1) << 32) | uint32_t(event.key);
}

} // namespace

// ---- Kitty key events -----------------------------------------------------------------------

KittyKeyboardModifiers TerminalView::kittyModifiers(KeyModifierFlags flags) const {
    Mods modifiers;
    if (flags.contains(F::shift)) {
        modifiers.insert(Mods::shift);
    }
    if (flags.contains(F::control)) {
        modifiers.insert(Mods::ctrl);
    }
    if (flags.contains(F::option) && m_optionAsMetaKey) {
        modifiers.insert(Mods::alt);
    }
    if (flags.contains(F::command)) {
        modifiers.insert(Mods::super);
    }
    if (flags.contains(F::capsLock)) {
        modifiers.insert(Mods::capsLock);
    }
    return modifiers;
}

KittyKeyEvent TerminalView::functionalKeyEvent(KittyFunctionalKey key, const KeyInput& event,
                                               KittyKeyboardEventType eventType,
                                               std::optional<std::u32string> text) const {
    return {.key = KittyKey::functional(key),
            .modifiers = kittyModifiers(event.modifierFlags),
            .eventType = eventType,
            .text = std::move(text),
            .composing = m_kittyIsComposing};
}

std::optional<KittyKeyEvent> TerminalView::kittyTextEvent(const KeyInput& event,
                                                          KittyKeyboardEventType eventType,
                                                          std::optional<std::u32string> text) const {
    const std::optional<char32_t> first = event.firstCharacterIgnoringModifiers();
    if (!first) {
        return std::nullopt;
    }
    // The characters ignoring modifiers keep Shift: with it they are the key's shifted key
    // (the encoder writes no control character, as the text with Ctrl is, as one), and the key
    // is named by what it types without Shift.
    char32_t key = kittyKeyOfCharacter(*first);
    std::optional<char32_t> shifted;
    if (event.modifierFlags.contains(F::shift)) {
        key = unshiftedKey(event, *first);
        shifted = *first;
    }
    std::optional<char32_t> base = kittyBaseLayoutKey(event.keyCode);
    if (base == key) {
        base.reset();
    }
    return KittyKeyEvent{.key = KittyKey::unicode(key),
                         .modifiers = kittyModifiers(event.modifierFlags),
                         .eventType = eventType,
                         .text = std::move(text),
                         .shiftedKey = shifted,
                         .baseLayoutKey = base,
                         .composing = m_kittyIsComposing};
}

char32_t TerminalView::unshiftedKey(const KeyInput& event, char32_t shifted) const {
    // Shift+1 comes as "!" and the German layout's Shift+2 as '"': only the keymap knows the
    // key's own character.
    if (KeyboardLayout* layout = keyboardLayout()) {
        const std::optional<char32_t> unshifted =
            layout->unshiftedCharacter(event.keyCode, event.nativeModifiers, event.keysym);
        return kittyKeyOfCharacter(unshifted.value_or(shifted));
    }
    const char32_t lowered = kittyKeyOfCharacter(shifted);
    if (lowered != shifted) {
        return lowered; // a letter, whose case is all Shift changes
    }
    // Without a keymap (no X server), the key's character on a US keyboard.
    return kittyBaseLayoutKey(event.keyCode).value_or(shifted);
}

KeyboardLayout* TerminalView::keyboardLayout() const {
    return KeyboardLayout::x11Keyboard().get();
}

std::optional<std::vector<uint8_t>>
TerminalView::encodeKittyEvent(const KittyKeyEvent& event) const {
    const Terminal& terminal = *m_terminal;
    const KittyKeyboardEncoder encoder(terminal.keyboardEnhancementFlags(),
                                       terminal.applicationCursor(), terminal.applicationKeypad(),
                                       m_backspaceSendsControlH);
    return encoder.encode(event);
}

bool TerminalView::sendKittyEvent(const KittyKeyEvent& event) {
    const std::optional<std::vector<uint8_t>> encoded = encodeKittyEvent(event);
    if (!encoded) {
        return false;
    }
    // A release carries no text: it may go before the text of a composition whose key is still
    // down, to be named when it comes up.
    if (event.eventType == EventType::release) {
        deliverUserInput(std::span<const uint8_t>(*encoded));
    } else {
        send(std::span<const uint8_t>(*encoded));
    }
    // Text committed without a key of its own names no key for a release.
    if (m_physicalKeyPressed && event.eventType == EventType::press &&
        event.key.kind() != KittyKey::Case::none) {
        rememberKeyPress(*m_physicalKeyPressed, event);
    }
    return true;
}

void TerminalView::rememberKeyPress(uint64_t physicalKey, const KittyKeyEvent& event) {
    // Presses of kept keys wait side by side, each for a release of its own.
    if (physicalKey != keptKeyPress) {
        std::erase_if(m_reportedKeyPresses, [&](const ReportedKeyPress& reported) {
            return reported.physicalKey == physicalKey;
        });
    }
    if (m_reportedKeyPresses.size() >= maxReportedKeyPresses) {
        m_reportedKeyPresses.erase(m_reportedKeyPresses.begin());
    }
    m_reportedKeyPresses.push_back({physicalKey, event});
}

std::optional<KittyKeyEvent> TerminalView::takeReportedPress(uint64_t physicalKey) {
    const auto found = std::find_if(m_reportedKeyPresses.begin(), m_reportedKeyPresses.end(),
                                    [physicalKey](const ReportedKeyPress& reported) {
                                        return reported.physicalKey == physicalKey;
                                    });
    if (found == m_reportedKeyPresses.end()) {
        return std::nullopt;
    }
    KittyKeyEvent press = std::move(found->event);
    m_reportedKeyPresses.erase(found);
    return press;
}

void TerminalView::forgetReportedKeyPresses() {
    m_reportedKeyPresses.clear();
    m_heldKeys.clear();
}

// ---- Key presses ----------------------------------------------------------------------------

void TerminalView::keyDown(const KeyInput& event) {
    const F f = event.modifierFlags;
    const auto flags = [this] { return m_terminal->keyboardEnhancementFlags(); };
    const bool optionToggle = f.contains(F::command) && f.contains(F::option) &&
                              event.charactersIgnoringModifiers == QLatin1String("o");
    m_selection->setActive(false);

    if (const std::optional<Key> key = scrollbackPageKey(event)) {
        *key == Key::pageUp ? pageUp() : pageDown();
        return;
    }

    // Super keys are the application's, never typing.
    if (flags().isEmpty() && f.contains(F::command) && !optionToggle) {
        interpretKeyEvents(event);
        return;
    }

    // Cursor, editing, function and keypad keys in the legacy encoding.
    if (flags().isEmpty() && !f.contains(F::command) &&
        (!f.contains(F::option) || m_optionAsMetaKey)) {
        if (const std::optional<Key> key = kittyFunctionalKey(event)) {
            // Page Up and Page Down scroll the view unless the program asked for the keys.
            if ((*key == Key::pageUp || *key == Key::pageDown) &&
                f.isDisjoint(F{F::shift, F::control, F::option}) &&
                !m_terminal->applicationCursor()) {
                *key == Key::pageUp ? pageUp() : pageDown();
                return;
            }
            const EventType type = event.isARepeat ? EventType::repeatPress : EventType::press;
            KittyKeyEvent keyEvent = functionalKeyEvent(
                *key, event, type, toScalars(kittyTextForFunctionalKey(*key, event)));
            // The legacy keypad types digits or moves the cursor as Num Lock says.
            if (f.contains(F::numLock)) {
                keyEvent.modifiers.insert(Mods::numLock);
            }
            if (sendKittyEvent(keyEvent)) {
                return;
            }
        }
    }

    if (!flags().isEmpty()) {
        m_pendingKittyKeyEvent.reset();
        if (optionToggle) {
            m_optionAsMetaKey = !m_optionAsMetaKey;
            return;
        }
        const bool repeat = event.isARepeat && flags().contains(Flags::reportEvents);
        const EventType type = repeat ? EventType::repeatPress : EventType::press;
        if (const std::optional<Key> key = kittyFunctionalKey(event)) {
            if (sendKittyEvent(functionalKeyEvent(
                    *key, event, type, toScalars(kittyTextForFunctionalKey(*key, event))))) {
                return;
            }
        }
        if (f.contains(F::control) || (f.contains(F::option) && m_optionAsMetaKey)) {
            if (const auto textEvent = kittyTextEvent(event, type, std::nullopt)) {
                if (sendKittyEvent(*textEvent)) {
                    return;
                }
            }
        }
        // The text system makes the key's text; insertText reports it with this press.
        const bool storedRepeat =
            event.isARepeat && flags().contains(Flags{Flags::reportEvents, Flags::reportAllKeys});
        m_pendingKittyKeyEvent =
            PendingKittyKeyEvent{event, storedRepeat ? EventType::repeatPress : EventType::press};
        // A command is all the text system makes of the key: an input method's later commit is
        // no text of this press (Return's press named the ê of a dead key typed after it).
        if (interpretKeyEvents(event)) {
            m_pendingKittyKeyEvent.reset();
        }
        return;
    }

    // The legacy encoding of the other keys.
    if (f.contains(F::command) && f.contains(F::option)) {
        if (event.charactersIgnoringModifiers == QLatin1String("o")) {
            m_optionAsMetaKey = !m_optionAsMetaKey;
        }
        interpretKeyEvents(event);
        return;
    }
    const std::optional<char32_t> first = event.firstCharacterIgnoringModifiers();
    if (m_optionAsMetaKey && f.contains(F::option)) {
        if (!event.charactersIgnoringModifiers) {
            return;
        }
        if (first == FunctionKeyCharacter::leftArrow) {
            send(bytes(EscapeSequences::emacsBack));
        } else if (first == FunctionKeyCharacter::rightArrow) {
            send(bytes(EscapeSequences::emacsForward));
        } else if (first && FunctionKeyCharacter::contains(*first)) {
            // A key without text and without a sequence of its own (Alt+Menu): the stand-in
            // character is no text for the program.
            return;
        } else {
            send(bytes(EscapeSequences::cmdEsc));
            // Ctrl stays: Ctrl+Alt+h is Meta+Backspace to readline and C-M-h to emacs.
            if (f.contains(F::control)) {
                send(controlCharacters(event));
            } else {
                send(*event.charactersIgnoringModifiers);
            }
        }
        return;
    }
    if (f.contains(F::control)) {
        if (!event.charactersIgnoringModifiers) {
            interpretKeyEvents(event);
            return;
        }
        if (first == FunctionKeyCharacter::leftArrow) {
            send(bytes(EscapeSequences::controlLeft));
        } else if (first == FunctionKeyCharacter::rightArrow) {
            send(bytes(EscapeSequences::controlRight));
        } else if (first && FunctionKeyCharacter::contains(*first)) {
            // A key without text and without a sequence of its own (Ctrl+Menu).
            send(std::span<const uint8_t>());
        } else {
            send(controlCharacters(event));
        }
        return;
    }
    if (f.contains(F::function)) {
        if (!first) {
            return;
        }
        if (*first >= FunctionKeyCharacter::f1 && *first <= FunctionKeyCharacter::f12) {
            send(EscapeSequences::cmdF[size_t(*first - FunctionKeyCharacter::f1)]);
        } else if (*first == FunctionKeyCharacter::deleteForward) {
            send(bytes(EscapeSequences::cmdDelKey));
        } else if (*first == FunctionKeyCharacter::pageUp) {
            pageUp();
        } else if (*first == FunctionKeyCharacter::pageDown) {
            pageDown();
        } else {
            interpretKeyEvents(event);
        }
        return;
    }
    interpretKeyEvents(event);
}

std::optional<KittyFunctionalKey> TerminalView::scrollbackPageKey(const KeyInput& event) const {
    // Shift with Page Up or Page Down pages through the scrollback, as terminals on Linux do,
    // whatever keys the program asked for (line editors ask for application cursor keys or
    // kitty key events); the alternate screen has no scrollback, and there they stay keys.
    const F f = event.modifierFlags;
    if (!f.contains(F::shift) || !f.isDisjoint(F{F::control, F::option, F::command}) ||
        m_terminal->isCurrentBufferAlternate()) {
        return std::nullopt;
    }
    const std::optional<Key> key = kittyFunctionalKey(event);
    if (key != Key::pageUp && key != Key::pageDown) {
        return std::nullopt;
    }
    return key;
}

bool TerminalView::interpretKeyEvents(const KeyInput& event) {
    const KeyInterpretation interpretation = interpretKeyEvent(event);
    if (interpretation.command) {
        doCommand(*interpretation.command);
        return true;
    }
    if (!interpretation.text.isEmpty()) {
        insertText(interpretation.text);
    }
    return false;
}

// ---- Commands of the text system ------------------------------------------------------------

void TerminalView::doCommand(TextCommand command) {
    Terminal& terminal = *m_terminal;
    const bool applicationCursor = terminal.applicationCursor();
    if (!(terminal.keyboardEnhancementFlags().isEmpty() && m_kittyIsComposing)) {
        Mods modifiers;
        if (m_pendingKittyKeyEvent) {
            modifiers = kittyModifiers(m_pendingKittyKeyEvent->event.modifierFlags);
        }
        std::optional<Key> key;
        switch (command) {
        case TextCommand::insertNewline:
            key = Key::enter;
            break;
        case TextCommand::cancelOperation:
            key = Key::escape;
            break;
        case TextCommand::deleteBackward:
            key = Key::backspace;
            break;
        case TextCommand::moveUp:
            key = Key::up;
            break;
        case TextCommand::moveDown:
            key = Key::down;
            break;
        case TextCommand::moveLeft:
            key = Key::left;
            break;
        case TextCommand::moveRight:
            key = Key::right;
            break;
        case TextCommand::insertTab:
            key = Key::tab;
            break;
        case TextCommand::insertBacktab:
            key = Key::tab;
            modifiers.insert(Mods::shift);
            break;
        case TextCommand::moveToBeginningOfLine:
        case TextCommand::scrollToBeginningOfDocument:
            key = Key::home;
            break;
        case TextCommand::moveToEndOfLine:
        case TextCommand::scrollToEndOfDocument:
            key = Key::end;
            break;
        case TextCommand::scrollPageUp:
        case TextCommand::pageUp:
            if (!applicationCursor) {
                pageUp();
                return;
            }
            key = Key::pageUp;
            break;
        case TextCommand::scrollPageDown:
        case TextCommand::pageDown:
            if (!applicationCursor) {
                if (terminal.isCurrentBufferAlternate()) {
                    send(bytes(EscapeSequences::cmdPageDown));
                } else {
                    scrollDown(terminal.rows());
                }
                return;
            }
            key = Key::pageDown;
            break;
        default:
            break;
        }
        if (key && sendKittyEvent(KittyKeyEvent{.key = KittyKey::functional(*key),
                                                .modifiers = modifiers,
                                                .composing = m_kittyIsComposing})) {
            return;
        }
    }

    switch (command) {
    case TextCommand::insertNewline:
        send(bytes(EscapeSequences::cmdRet));
        return;
    case TextCommand::cancelOperation:
        send(bytes(EscapeSequences::cmdEsc));
        return;
    case TextCommand::deleteBackward: {
        const uint8_t byte = m_backspaceSendsControlH ? 0x08 : 0x7F;
        send(std::span<const uint8_t>(&byte, 1));
        return;
    }
    case TextCommand::moveUp:
        send(applicationCursor ? bytes(EscapeSequences::moveUpApp)
                               : bytes(EscapeSequences::moveUpNormal));
        return;
    case TextCommand::moveDown:
        send(applicationCursor ? bytes(EscapeSequences::moveDownApp)
                               : bytes(EscapeSequences::moveDownNormal));
        return;
    case TextCommand::moveLeft:
        sendHorizontalKey(true);
        return;
    case TextCommand::moveRight:
        sendHorizontalKey(false);
        return;
    case TextCommand::insertTab:
        send(bytes(EscapeSequences::cmdTab));
        return;
    case TextCommand::insertBacktab:
        send(bytes(EscapeSequences::cmdBackTab));
        return;
    case TextCommand::moveToBeginningOfLine:
    case TextCommand::scrollToBeginningOfDocument:
        send(applicationCursor ? bytes(EscapeSequences::moveHomeApp)
                               : bytes(EscapeSequences::moveHomeNormal));
        return;
    case TextCommand::moveToEndOfLine:
    case TextCommand::scrollToEndOfDocument:
        send(applicationCursor ? bytes(EscapeSequences::moveEndApp)
                               : bytes(EscapeSequences::moveEndNormal));
        return;
    case TextCommand::scrollPageUp:
    case TextCommand::pageUp:
        if (applicationCursor) {
            send(bytes(EscapeSequences::cmdPageUp));
        } else {
            pageUp();
        }
        return;
    case TextCommand::scrollPageDown:
    case TextCommand::pageDown:
        if (applicationCursor || terminal.isCurrentBufferAlternate()) {
            send(bytes(EscapeSequences::cmdPageDown));
        } else {
            scrollDown(terminal.rows());
        }
        return;
    case TextCommand::pageDownAndModifySelection:
        if (!applicationCursor) {
            send(bytes(EscapeSequences::cmdPageDown));
        }
        return;
    case TextCommand::moveToLeftEndOfLine:
        send(bytes(EscapeSequences::emacsBack));
        return;
    case TextCommand::moveToRightEndOfLine:
        send(bytes(EscapeSequences::emacsForward));
        return;
    default: {
        static DiagnosticSite site;
        site.emit(std::string("Unhandle selector ") + selectorName(command));
        return;
    }
    }
}

void TerminalView::sendHorizontalKey(bool left) {
    // A right-to-left paragraph with the arrow-key swap exchanges the two.
    Terminal& terminal = *m_terminal;
    const Buffer& buffer = terminal.buffer();
    const bool rightToLeft =
        paragraphDirection(buffer.y() + buffer.yBase()) == BidiDirection::rightToLeft;
    const bool sendRight = left == (rightToLeft && terminal.bidiArrowKeySwap());
    if (terminal.applicationCursor()) {
        send(sendRight ? bytes(EscapeSequences::moveRightApp) : bytes(EscapeSequences::moveLeftApp));
    } else {
        send(sendRight ? bytes(EscapeSequences::moveRightNormal)
                       : bytes(EscapeSequences::moveLeftNormal));
    }
}

// ---- Releases and modifier keys -------------------------------------------------------------

void TerminalView::keyUp(const KeyInput& event) {
    std::optional<KittyKeyEvent> press = takeReportedPress(physicalKey(event));
    const bool pressSeen = std::erase(m_heldKeys, physicalKey(event)) > 0;
    // A key whose press the input method kept completed a composition: its press goes now with
    // the composed text, or went already (before another key, or as a dead key's own character).
    bool completedComposition = false;
    if (!press && !pressSeen) {
        press = sendComposedTextWithKey(event);
        if (!press) {
            press = takeReportedPress(keptKeyPress);
        }
        completedComposition = press.has_value();
    }
    // A program pairs a release with its press: a key whose press it never heard of (pressed
    // before it asked for the keys, kept by the input method, paging the scrollback) is not
    // released to it either.
    const Flags flags = m_terminal->keyboardEnhancementFlags();
    if (!press || !flags.contains(Flags::reportEvents)) {
        return;
    }
    const F f = event.modifierFlags;
    // The release names the key the press was reported as, whatever changed in between (Num
    // Lock turns keypad 1 into keypad End).
    const KittyKeyEvent release{.key = press->key,
                                .modifiers = kittyModifiers(f),
                                .eventType = EventType::release,
                                .shiftedKey = press->shiftedKey,
                                .baseLayoutKey = press->baseLayoutKey,
                                .composing = m_kittyIsComposing && !completedComposition};
    // Escape, Return, Tab and Backspace pressed as commands are functional keys: the encoder
    // knows which of their releases the program asked for.
    const bool functional = release.key.kind() == KittyKey::Case::functional;
    const bool reported = f.contains(F::control) || flags.contains(Flags::reportAllKeys) ||
                          (m_optionAsMetaKey && f.contains(F::option)) || functional;
    if (!reported) {
        return;
    }
    if (!functional) {
        // Tab, Return and Backspace keep their legacy bytes until every key is reported; their
        // releases would reach the program as stray sequences.
        const uint32_t code = release.key.codepoint();
        if (!flags.contains(Flags::reportAllKeys) && (code == 9 || code == 13 || code == 127)) {
            return;
        }
    }
    sendKittyEvent(release);
}

void TerminalView::flagsChanged(const KeyInput& event, bool pressed) {
    std::optional<Key> modifierKey = kittyModifierKey(event);
    // A release names the modifier key its press was reported as.
    std::optional<KittyKeyEvent> press;
    if (!pressed) {
        press = takeReportedPress(physicalKey(event));
        if (press && press->key.kind() == KittyKey::Case::functional) {
            modifierKey = press->key.functionalKey();
        }
    }
    // Platforms differ in whether a modifier key's own event holds its modifier: a press holds
    // it and a release does not.
    F f = event.modifierFlags;
    if (const std::optional<F> own = modifierKey ? ownFlag(*modifierKey) : std::nullopt) {
        if (pressed) {
            f.insert(*own);
        } else {
            f.remove(*own);
        }
    }

    // Ctrl is the link modifier: its press shows the link under the pointer.
    if (f.contains(F::control)) {
        m_commandActive = true;
        startTracking();
        previewLinkUnderPointer();
    } else {
        turnOffUrlPreview();
    }

    const Flags flags = m_terminal->keyboardEnhancementFlags();
    if (!flags.contains(Flags::reportAllKeys) || m_kittyIsComposing || !modifierKey) {
        return;
    }
    // A release only for a press the program heard of: not for Shift pressed while the input
    // method composed (it keeps that press), nor before the program asked for the keys.
    if (!pressed && (!flags.contains(Flags::reportEvents) || !press)) {
        return;
    }
    KeyInput normalized = event;
    normalized.modifierFlags = f;
    KittyKeyEvent keyEvent = functionalKeyEvent(
        *modifierKey, normalized, pressed ? EventType::press : EventType::release, std::nullopt);
    // A modifier key reports Alt as alt whatever optionAsMetaKey says.
    if (f.contains(F::option)) {
        keyEvent.modifiers.insert(Mods::alt);
    }
    sendKittyEvent(keyEvent);
}

// ---- Qt events ------------------------------------------------------------------------------

bool TerminalView::isViewShortcut(const QKeyEvent& event) const {
    const QKeySequence pressed(event.keyCombination());
    for (const QAction* action : actions()) {
        if (action->shortcut() == pressed) {
            return true;
        }
    }
    return false;
}

bool TerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish) {
        prepareWindowForGpu();
    }
    // A widget inside a window hears of the window's activation by these alone: ActivationChange
    // reaches only the window itself.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        windowActivationChanged();
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys belong to the program in the terminal: the window's shortcuts on Ctrl and Alt
        // (Ctrl+N, menu mnemonics on Alt) would take readline's and Meta's keys away. Super
        // combinations stay the application's, and so do the view's own edit keys.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & Qt::MetaModifier) && !isViewShortcut(*key)) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    const KeyInput input = KeyInput::from(*event);
    // What the press is reported as is what its release will name; a held key's repeats are
    // not new presses.
    if (!input.isARepeat) {
        m_physicalKeyPressed = physicalKey(input);
        takeReportedPress(*m_physicalKeyPressed);
        if (!input.isModifierKey()) {
            std::erase(m_heldKeys, *m_physicalKeyPressed);
            if (m_heldKeys.size() >= maxReportedKeyPresses) {
                m_heldKeys.erase(m_heldKeys.begin());
            }
            m_heldKeys.push_back(*m_physicalKeyPressed);
        }
    }
    if (input.isModifierKey()) {
        flagsChanged(input, true);
    } else {
        keyDown(input);
    }
    m_physicalKeyPressed.reset();
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    // X11 repeats a held key as release and press pairs: the key is still down.
    if (event->isAutoRepeat()) {
        return;
    }
    const KeyInput input = KeyInput::from(*event);
    if (input.isModifierKey()) {
        flagsChanged(input, false);
        return;
    }
    keyUp(input);
}

bool TerminalView::focusNextPrevChild(bool) {
    return false;
}

} // namespace veldatron
