// Keys delivered to the view as the platform delivers them (QKeyEvents with their native
// fields), read back as the bytes the program in the terminal receives.

#include "ViewFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// X11 key codes and symbols of the keys the tests press.
constexpr quint32 keyCodeA = 38;
constexpr quint32 keyCodeJ = 44;
constexpr quint32 keyCodeLinefeed = 109;
constexpr quint32 keysymLinefeed = 0xff0a;
constexpr quint32 keysymShiftL = 0xffe1;
constexpr quint32 keysymShiftR = 0xffe2;
constexpr quint32 keysymControlL = 0xffe3;
constexpr quint32 keysymControlR = 0xffe4;
constexpr quint32 keyCodeControlL = 37;
constexpr quint32 keyCodeControlR = 105;
constexpr quint32 keyCodeEscape = 9;
constexpr quint32 keyCodeReturn = 36;
constexpr quint32 keyCodeShiftL = 50;
constexpr quint32 keyCodeKeypad1 = 87; // KP_1 with Num Lock on, KP_End with it off
constexpr quint32 keysymKeypad1 = 0xffb1;
constexpr quint32 keysymKeypadEnd = 0xff9c;
constexpr quint32 keyCodeKeypadEqual = 125;
constexpr quint32 keysymKeypadEqual = 0xffbd;
constexpr quint32 keyCodeEqual = 21;
constexpr quint32 shiftMask = 0x1;
constexpr quint32 lockMask = 0x2;
constexpr quint32 controlMask = 0x4;
constexpr quint32 numLockMask = 0x10; // Mod2

// A key event with its native fields: the X11 key code and symbol, the X11 modifier mask.
struct Key {
    Key(int key, Qt::KeyboardModifiers modifiers = {}, QString text = {}, quint32 keyCode = 0,
        quint32 keysym = 0, quint32 nativeModifiers = 0, bool autoRepeat = false)
        : key(key), modifiers(modifiers), text(std::move(text)), keyCode(keyCode), keysym(keysym),
          nativeModifiers(nativeModifiers), autoRepeat(autoRepeat) {}

    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    quint32 keyCode;
    quint32 keysym;
    quint32 nativeModifiers;
    bool autoRepeat;
};

void deliver(QWidget& view, QEvent::Type type, const Key& k) {
    QKeyEvent event(type, k.key, k.modifiers, k.keyCode, k.keysym, k.nativeModifiers, k.text,
                    k.autoRepeat);
    QCoreApplication::sendEvent(&view, &event);
}

std::string press(ViewFixture& f, const Key& k) {
    f.host.clearSent();
    deliver(f.view(), QEvent::KeyPress, k);
    return f.host.sent;
}

std::string release(ViewFixture& f, const Key& k) {
    f.host.clearSent();
    deliver(f.view(), QEvent::KeyRelease, k);
    return f.host.sent;
}

// What an input method hands the view: text it commits, and the composition it then shows.
void inputMethod(ViewFixture& f, const QString& commit, const QString& preedit = {}) {
    QInputMethodEvent event(preedit, {});
    event.setCommitString(commit);
    QCoreApplication::sendEvent(&f.view(), &event);
}

struct KeyCase {
    const char* name;
    Key key;
    std::string expected;
};

void expectPresses(ViewFixture& f, std::initializer_list<KeyCase> cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(press(f, c.key), c.expected);
    }
}

const auto ctrl = Qt::ControlModifier;
const auto shift = Qt::ShiftModifier;
const auto alt = Qt::AltModifier;
const auto super = Qt::MetaModifier;
const auto keypad = Qt::KeypadModifier;

// Lines to scroll back over: 100 lines of output on 25 rows.
void fillScrollback(ViewFixture& f) {
    for (int i = 0; i < 100; ++i) {
        f.feed("line " + std::to_string(i) + "\r\n");
    }
    f.clock.advance(17ms);
}

TEST(LegacyKeys, EveryKindOfKeyReachesTheProgram) {
    ViewFixture f;
    expectPresses(f, {
        {"a letter", {Qt::Key_A, {}, "a"}, "a"},
        {"a shifted letter", {Qt::Key_A, shift, "A"}, "A"},
        {"Return", {Qt::Key_Return, {}, "\r"}, "\r"},
        {"Tab", {Qt::Key_Tab, {}, "\t"}, "\t"},
        {"Shift+Tab", {Qt::Key_Backtab, shift, ""}, "\x1b[Z"},
        {"Escape", {Qt::Key_Escape, {}, "\x1b"}, "\x1b"},
        {"Backspace", {Qt::Key_Backspace, {}, "\b"}, "\x7f"},
        {"Up", {Qt::Key_Up}, "\x1b[A"},
        {"Shift+Up", {Qt::Key_Up, shift}, "\x1b[1;2A"},
        {"Ctrl+Left", {Qt::Key_Left, ctrl}, "\x1b[1;5D"},
        {"Home", {Qt::Key_Home}, "\x1b[H"},
        {"End", {Qt::Key_End}, "\x1b[F"},
        {"Delete", {Qt::Key_Delete}, "\x1b[3~"},
        {"Insert", {Qt::Key_Insert}, "\x1b[2~"},
        {"Ctrl+Page Up is a key, not a scroll", {Qt::Key_PageUp, ctrl}, "\x1b[5;5~"},
        {"F1", {Qt::Key_F1}, "\x1bOP"},
        {"F3", {Qt::Key_F3}, "\x1bOR"},
        {"Ctrl+F5", {Qt::Key_F5, ctrl}, "\x1b[15;5~"},
        {"F13 is Shift+F1", {Qt::Key_F13}, "\x1b[1;2P"},
        {"Ctrl+a", {Qt::Key_A, ctrl, "\x01"}, "\x01"},
        {"Ctrl+Shift+a", {Qt::Key_A, ctrl | shift, "\x01"}, "\x01"},
        {"Ctrl+[", {Qt::Key_BracketLeft, ctrl, "\x1b"}, "\x1b"},
        {"Ctrl+Space", {Qt::Key_Space, ctrl, " "}, std::string(1, '\0')},
        {"Ctrl+6", {Qt::Key_6, ctrl, "6"}, "\x1e"},
        {"Ctrl+2", {Qt::Key_2, ctrl, "2"}, std::string(1, '\0')},
        {"Ctrl+/", {Qt::Key_Slash, ctrl, "/"}, "\x1f"},
        {"Alt+x", {Qt::Key_X, alt, "x"}, "\x1bx"},
        {"Alt+Left goes to the encoder first", {Qt::Key_Left, alt}, "\x1b[1;3D"},
        {"Alt+Backspace", {Qt::Key_Backspace, alt, "\b"}, "\x1b\x7f"},
        {"keypad digit", {Qt::Key_5, keypad, "5"}, "5"},
        {"keypad Enter", {Qt::Key_Enter, keypad, "\r"}, "\r"},
        {"keypad Left never uses SS3", {Qt::Key_Left, keypad}, "\x1b[D"},
        {"Super+a is the application's", {Qt::Key_A, super, "a"}, ""},
        {"Super+Left goes to the line's start", {Qt::Key_Left, super}, "\x1b" "b"},
    });
    // Alt as Meta sends ESC and the key as two writes.
    press(f, {Qt::Key_X, alt, "x"});
    EXPECT_EQ(f.host.sends, (std::vector<std::string>{"\x1b", "x"}));
}

// A keypad key as X11 delivers it with Num Lock on: a digit, the point, an operator or Enter.
Key numLocked(int key, QString text, Qt::KeyboardModifiers modifiers = {}) {
    return {key, modifiers | keypad, std::move(text), 0, 0, numLockMask};
}

// With Num Lock on the keypad types, and with it off it is the cursor and editing keys printed
// on it, whatever keypad mode the program asked for: as xterm does, so that nano and vim, which
// turn on the application keypad, read digits as digits and the arrows as arrows. Num Lock is
// the Mod2 bit as X servers set it up, but a keymap may move it to another bit and a platform
// may give no native modifiers: a keypad key that comes as a digit or the point tells it too.
// Enter comes as Enter either way, and only the bit tells.
TEST(LegacyKeys, TheKeypadFollowsNumLock) {
    struct Case {
        std::string name;
        Key key;
        std::string bytes;             // with normal cursor keys
        std::string applicationCursor; // with application cursor keys
        // in the application keypad, when that differs (either cursor-key mode)
        std::optional<std::string> applicationKeypad = std::nullopt;
    };
    const struct {
        const char* name;
        quint32 nativeModifiers;
    } numLockBits[] = {
        {"Num Lock on Mod2", numLockMask},
        {"Num Lock on Mod5", 0x80},
        {"no native modifiers", 0},
    };
    // What Ctrl makes of each digit on the platform: 2 to 8 become NUL, ESC, FS, GS, RS, US, DEL.
    const char* const controlText[] = {"0",    "1",    "\0",   "\x1b", "\x1c",
                                       "\x1d", "\x1e", "\x1f", "\x7f", "9"};
    std::vector<Case> cases;
    for (const auto& bit : numLockBits) {
        const auto on = [&](int key, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
            return Key{key, modifiers | keypad, text, 0, 0, bit.nativeModifiers};
        };
        const std::string prefix = std::string(bit.name) + ": ";
        for (int digit = 0; digit <= 9; ++digit) {
            const std::string text = std::to_string(digit);
            cases.push_back(
                {prefix + text, on(Qt::Key_0 + digit, QString::fromStdString(text)), text, text});
            cases.push_back(
                {prefix + "Ctrl+" + text,
                 on(Qt::Key_0 + digit, QString::fromLatin1(controlText[digit], 1), ctrl), text,
                 text});
        }
        const std::string enterInApplicationKeypad =
            bit.nativeModifiers == numLockMask ? "\r" : "\x1bOM";
        cases.insert(cases.end(), {
            {prefix + "the point", on(Qt::Key_Period, "."), ".", "."},
            {prefix + "the point that is a comma", on(Qt::Key_Comma, ","), ",", ","},
            {prefix + "Ctrl+the point", on(Qt::Key_Period, ".", ctrl), ".", "."},
            {prefix + "Enter", on(Qt::Key_Enter, "\r"), "\r", "\r", enterInApplicationKeypad},
            {prefix + "Alt+5", on(Qt::Key_5, "5", alt), "\x1b" "5", "\x1b" "5"},
        });
    }
    cases.insert(cases.end(), {
        {"Num Lock off: Up", {Qt::Key_Up, keypad}, "\x1b[A", "\x1bOA"},
        {"Num Lock off: Down", {Qt::Key_Down, keypad}, "\x1b[B", "\x1bOB"},
        {"Num Lock off: Right", {Qt::Key_Right, keypad}, "\x1b[C", "\x1bOC"},
        {"Num Lock off: Left", {Qt::Key_Left, keypad}, "\x1b[D", "\x1bOD"},
        {"Num Lock off: Home", {Qt::Key_Home, keypad}, "\x1b[H", "\x1bOH"},
        {"Num Lock off: End", {Qt::Key_End, keypad}, "\x1b[F", "\x1bOF"},
        {"Num Lock off: the middle key", {Qt::Key_Clear, keypad}, "\x1b[E", "\x1bOE"},
        {"Num Lock off: Page Up", {Qt::Key_PageUp, keypad}, "\x1b[5~", "\x1b[5~"},
        {"Num Lock off: Page Down", {Qt::Key_PageDown, keypad}, "\x1b[6~", "\x1b[6~"},
        {"Num Lock off: Insert", {Qt::Key_Insert, keypad}, "\x1b[2~", "\x1b[2~"},
        {"Num Lock off: Delete", {Qt::Key_Delete, keypad}, "\x1b[3~", "\x1b[3~"},
        {"Num Lock off: Shift+Up", {Qt::Key_Up, keypad | shift}, "\x1b[1;2A", "\x1b[1;2A"},
        {"Num Lock off: Ctrl+the middle key", {Qt::Key_Clear, keypad | ctrl}, "\x1b[1;5E",
         "\x1b[1;5E"},
    });
    ViewFixture f;
    for (const bool applicationKeypad : {false, true}) {
        for (const bool applicationCursor : {false, true}) {
            SCOPED_TRACE(std::string(applicationKeypad ? "application" : "numeric") + " keypad, " +
                         (applicationCursor ? "application" : "normal") + " cursor keys");
            f.feed(std::string(applicationKeypad ? "\x1b=" : "\x1b>") +
                   (applicationCursor ? "\x1b[?1h" : "\x1b[?1l"));
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                std::string expected = applicationCursor ? c.applicationCursor : c.bytes;
                if (applicationKeypad && c.applicationKeypad) {
                    expected = *c.applicationKeypad;
                }
                EXPECT_EQ(press(f, c.key), expected);
            }
        }
    }
}

// The keypad's = comes as the main = key without the keypad modifier; its key symbol tells it
// apart. It is a keypad key in the application keypad and under the kitty protocol.
TEST(LegacyKeys, TheKeypadsEqualIsAKeypadKey) {
    const Key keypadEqual{Qt::Key_Equal, {}, "=", keyCodeKeypadEqual, keysymKeypadEqual};
    Key keypadEqualNumLocked = keypadEqual;
    keypadEqualNumLocked.nativeModifiers = numLockMask;
    const Key mainEqual{Qt::Key_Equal, {}, "=", keyCodeEqual, '='};
    const struct {
        const char* name;
        std::string modes;
        std::string keypad;
        std::string main;
    } cases[] = {
        {"numeric keypad", "\x1b>", "=", "="},
        {"application keypad", "\x1b=", "\x1bOX", "="},
        {"kitty, disambiguated", "\x1b[>1u", "\x1b[57415u", "="},
        {"kitty, every key with its text", "\x1b[>31u", "\x1b[57415;;61u", "\x1b[61;;61u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f;
        f.feed(c.modes);
        EXPECT_EQ(press(f, keypadEqual), c.keypad);
        EXPECT_EQ(press(f, keypadEqualNumLocked), c.keypad) << "with Num Lock";
        EXPECT_EQ(press(f, mainEqual), c.main);
    }
}

// The operators keep their application codes with Num Lock on, and so does Enter without it.
TEST(LegacyKeys, KeypadOperatorsFollowTheKeypadMode) {
    const struct {
        const char* name;
        Key key;
        std::string numeric;
        std::string application;
    } cases[] = {
        {"+", numLocked(Qt::Key_Plus, "+"), "+", "\x1bOk"},
        {"-", numLocked(Qt::Key_Minus, "-"), "-", "\x1bOm"},
        {"*", numLocked(Qt::Key_Asterisk, "*"), "*", "\x1bOj"},
        {"/", numLocked(Qt::Key_Slash, "/"), "/", "\x1bOo"},
        {"Ctrl+/ types /, not US", numLocked(Qt::Key_Slash, "\x1f", ctrl), "/", "/"},
        {"Enter without Num Lock", {Qt::Key_Enter, keypad, "\r"}, "\r", "\x1bOM"},
    };
    ViewFixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.feed("\x1b>");
        EXPECT_EQ(press(f, c.key), c.numeric);
        f.feed("\x1b=");
        EXPECT_EQ(press(f, c.key), c.application);
    }
}

// Ctrl takes the key encoder's table (xterm's); the view adds BS for Backspace and the back-tab
// sequence for Shift+Tab, whose characters say nothing, and a key the table leaves out types its
// plain character.
TEST(LegacyKeys, CtrlSendsXtermsControlCharacters) {
    ViewFixture f;
    expectPresses(f, {
        {"Ctrl+Backspace", {Qt::Key_Backspace, ctrl, "\b"}, "\b"},
        {"Ctrl+Shift+Tab", {Qt::Key_Backtab, ctrl | shift, ""}, "\x1b[Z"},
        {"Ctrl+Return", {Qt::Key_Return, ctrl, "\r"}, "\r"},
        {"Ctrl+Tab", {Qt::Key_Tab, ctrl, "\t"}, "\t"},
        {"Ctrl+Escape", {Qt::Key_Escape, ctrl, "\x1b"}, "\x1b"},
        {"Ctrl+. types .", {Qt::Key_Period, ctrl, "."}, "."},
        {"Ctrl+` types `", {Qt::Key_QuoteLeft, ctrl, "`"}, "`"},
        {"Ctrl+Shift+1 types !", {Qt::Key_Exclam, ctrl | shift, "!"}, "!"},
        {"Ctrl+Menu sends nothing", {Qt::Key_Menu, ctrl}, ""},
    });
}

// Alt as Meta keeps Ctrl: ESC, then the key's control character (readline's Meta+Backspace,
// emacs's C-M- commands).
TEST(LegacyKeys, CtrlAltSendsEscapeAndTheControlCharacter) {
    ViewFixture f;
    expectPresses(f, {
        {"Ctrl+Alt+h", {Qt::Key_H, ctrl | alt, "\b"}, "\x1b\b"},
        {"Ctrl+Alt+a", {Qt::Key_A, ctrl | alt, "\x01"}, "\x1b\x01"},
        {"Ctrl+Alt+Shift+a", {Qt::Key_A, ctrl | alt | shift, "\x01"}, "\x1b\x01"},
        {"Ctrl+Alt+Backspace", {Qt::Key_Backspace, ctrl | alt, "\b"}, "\x1b\b"},
        {"Ctrl+Alt+2", {Qt::Key_2, ctrl | alt, "2"}, std::string("\x1b\0", 2)},
        {"Ctrl+Alt+1", {Qt::Key_1, ctrl | alt, "1"}, "\x1b" "1"},
        {"Ctrl+Alt+Left is a key", {Qt::Key_Left, ctrl | alt}, "\x1b[1;7D"},
    });
    f.view().setOptionAsMetaKey(false);
    EXPECT_EQ(press(f, {Qt::Key_H, ctrl | alt, "\b"}), "\b") << "Alt not as Meta";
}

// The Linefeed key (what text-typing tools press for a newline) is the chord Ctrl+J, whatever
// encoding the program asked for: Qt names it by its character, as no key of its own.
TEST(LinefeedKey, SendsWhatCtrlJSends) {
    const Key ctrlJ{Qt::Key_J, ctrl, "\n", keyCodeJ};
    const Key linefeed{'\n', {}, "\n", keyCodeLinefeed, keysymLinefeed};
    const Key shiftLinefeed{'\n', shift, "\n", keyCodeLinefeed, keysymLinefeed};
    const Key linefeedWithoutNativeFields{'\n', {}, "\n"};
    const struct {
        const char* name;
        const char* setup;
        std::string expected;
        std::string expectedShifted;
    } modes[] = {
        {"legacy", "", "\n", "\n"},
        {"disambiguated", "\x1b[>1u", "\x1b[106;5u", "\x1b[106;6u"},
        {"every key as an escape code", "\x1b[>8u", "\x1b[106;5u", "\x1b[106;6u"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        ViewFixture f;
        f.feed(mode.setup);
        EXPECT_EQ(press(f, ctrlJ), mode.expected);
        EXPECT_EQ(press(f, linefeed), mode.expected);
        EXPECT_EQ(press(f, linefeedWithoutNativeFields), mode.expected);
        EXPECT_EQ(press(f, shiftLinefeed), mode.expectedShifted);
    }
}

TEST(LegacyKeys, ApplicationCursorModeChangesTheCursorKeysOnly) {
    ViewFixture f;
    f.feed("\x1b[?1h");
    expectPresses(f, {
        {"Up", {Qt::Key_Up}, "\x1bOA"},
        {"Left", {Qt::Key_Left}, "\x1bOD"},
        {"Home", {Qt::Key_Home}, "\x1bOH"},
        {"Shift+Up keeps the CSI form", {Qt::Key_Up, shift}, "\x1b[1;2A"},
        {"Page Up goes to the program", {Qt::Key_PageUp}, "\x1b[5~"},
        {"Return", {Qt::Key_Return, {}, "\r"}, "\r"},
    });
}

TEST(LegacyKeys, PageKeysScrollTheViewOnTheNormalScreen) {
    ViewFixture f;
    fillScrollback(f);
    Buffer& buffer = f.terminal().buffer();
    const int bottom = buffer.yDisp();
    ASSERT_GT(bottom, 25);
    EXPECT_EQ(press(f, {Qt::Key_PageUp}), "");
    EXPECT_EQ(buffer.yDisp(), bottom - 25);
    EXPECT_EQ(press(f, {Qt::Key_PageUp, {}, "", 0, 0, lockMask}), "") << "Caps Lock aside";
    EXPECT_EQ(buffer.yDisp(), bottom - 50);
    EXPECT_EQ(press(f, {Qt::Key_PageDown}), "");
    EXPECT_EQ(buffer.yDisp(), bottom - 25);
    // Typing goes back to the live screen.
    EXPECT_EQ(press(f, {Qt::Key_A, {}, "a"}), "a");
    EXPECT_EQ(buffer.yDisp(), bottom);

    // The alternate screen has no scrollback: the program gets the keys.
    f.feed("\x1b[?1049h");
    EXPECT_EQ(press(f, {Qt::Key_PageUp}), "\x1b[5~");
    EXPECT_EQ(press(f, {Qt::Key_PageDown}), "\x1b[6~");
}

// As in other terminals on Linux, Shift with the page keys pages through the scrollback, also
// while the shell's line editor asked for application cursor keys or kitty key events; where
// there is no scrollback they stay keys.
TEST(LegacyKeys, ShiftWithThePageKeysPagesThroughTheScrollback) {
    struct Case {
        const char* name;
        std::string modes;
        bool scrolls;
        std::string upKey;
        std::string downKey;
    };
    const Case cases[] = {
        {"the normal screen", "", true, "", ""},
        {"application cursor keys", "\x1b[?1h", true, "", ""},
        {"kitty key events with their releases", "\x1b[>3u", true, "", ""},
        {"the alternate screen", "\x1b[?1049h", false, "\x1b[5;2~", "\x1b[6;2~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f;
        fillScrollback(f);
        const Buffer& normal = f.terminal().buffer();
        const int bottom = normal.yDisp();
        f.feed(c.modes);
        EXPECT_EQ(press(f, {Qt::Key_PageUp, shift}), c.upKey);
        EXPECT_EQ(press(f, {Qt::Key_PageUp, shift}), c.upKey);
        EXPECT_EQ(press(f, {Qt::Key_PageDown, shift}), c.downKey);
        EXPECT_EQ(normal.yDisp(), c.scrolls ? bottom - 25 : bottom);
        if (c.scrolls) {
            EXPECT_EQ(release(f, {Qt::Key_PageDown, shift}), "") << "nor its release";
        }
    }
    ViewFixture f;
    fillScrollback(f);
    const int bottom = f.terminal().buffer().yDisp();
    EXPECT_EQ(press(f, {Qt::Key_PageUp, shift | ctrl}), "\x1b[5;6~") << "other modifiers: a key";
    EXPECT_EQ(f.terminal().buffer().yDisp(), bottom);
}

TEST(LegacyKeys, AltIsLeftToTheLayoutWhenItIsNotMeta) {
    ViewFixture f;
    f.view().setOptionAsMetaKey(false);
    expectPresses(f, {
        {"a character the layout composes with Alt", {Qt::Key_E, alt, "\u00e9"}, "\xc3\xa9"},
        {"Alt+Left is a word movement nobody handles", {Qt::Key_Left, alt}, ""},
        {"Alt+Delete still deletes", {Qt::Key_Delete, alt}, "\x1b[3~"},
        {"Alt+F1", {Qt::Key_F1, alt}, "\x1bOP"},
    });
    // Super+Alt+o turns Alt as Meta back on.
    EXPECT_EQ(press(f, {Qt::Key_O, super | alt, "o"}), "");
    EXPECT_TRUE(f.view().optionAsMetaKey());
    EXPECT_EQ(press(f, {Qt::Key_X, alt, "x"}), "\x1bx");
}

TEST(LegacyKeys, BackspaceCanSendControlH) {
    ViewFixture f;
    f.view().setBackspaceSendsControlH(true);
    EXPECT_EQ(press(f, {Qt::Key_Backspace, {}, "\b"}), "\b");
    EXPECT_EQ(press(f, {Qt::Key_Backspace, alt, "\b"}), "\x1b\x7f")
        << "Alt as Meta sends the key's own character";
}

TEST(LegacyKeys, ModifierKeysAloneSendNothing) {
    ViewFixture f;
    EXPECT_EQ(press(f, {Qt::Key_Shift, shift, "", 50, keysymShiftL}), "");
    EXPECT_EQ(press(f, {Qt::Key_Control, ctrl, "", 37, keysymControlL}), "");
    EXPECT_TRUE(f.view().commandActive()) << "Ctrl is the link modifier";
    EXPECT_EQ(release(f, {Qt::Key_Control, ctrl, "", 37, keysymControlL}), "");
    EXPECT_FALSE(f.view().commandActive());
    EXPECT_EQ(release(f, {Qt::Key_A, {}, "a"}), "") << "releases are not reported";
}

TEST(KittyKeys, DisambiguatedKeys) {
    ViewFixture f;
    f.feed("\x1b[>1u");
    ASSERT_EQ(f.terminal().keyboardEnhancementFlags(), KittyKeyboardFlags::disambiguate);
    expectPresses(f, {
        {"Escape", {Qt::Key_Escape, {}, "\x1b"}, "\x1b[27u"},
        {"a letter types itself", {Qt::Key_A, {}, "a", keyCodeA}, "a"},
        {"Ctrl+a", {Qt::Key_A, ctrl, "\x01", keyCodeA}, "\x1b[97;5u"},
        {"Alt+a", {Qt::Key_A, alt, "a", keyCodeA}, "\x1b[97;3u"},
        {"Caps Lock with Ctrl+a", {Qt::Key_A, ctrl, "\x01", keyCodeA, 0, lockMask},
         "\x1b[97;69u"},
        {"Return", {Qt::Key_Return, {}, "\r"}, "\r"},
        {"Ctrl+Return", {Qt::Key_Return, ctrl, "\r"}, "\x1b[13;5u"},
        {"Shift+Return", {Qt::Key_Return, shift, "\r"}, "\x1b[13;2u"},
        {"Shift+Tab", {Qt::Key_Backtab, shift, ""}, "\x1b[9;2u"},
        {"Backspace", {Qt::Key_Backspace, {}, "\b"}, "\x7f"},
        {"Up ignores application cursor mode", {Qt::Key_Up}, "\x1b[A"},
        {"F3", {Qt::Key_F3}, "\x1b[13~"},
        {"Page Up is a key", {Qt::Key_PageUp}, "\x1b[5~"},
        {"Super+a", {Qt::Key_A, super, "a", keyCodeA}, ""},
        {"a keypad digit keeps its code with Num Lock", numLocked(Qt::Key_5, "5"), "\x1b[57404u"},
    });
}

TEST(KittyKeys, EveryKeyWithTextEventTypesAndAlternates) {
    ViewFixture f;
    f.feed("\x1b[=31u"); // every enhancement
    expectPresses(f, {
        {"a letter with its text", {Qt::Key_A, {}, "a", keyCodeA}, "\x1b[97;;97u"},
        {"Shift+a with its shifted key", {Qt::Key_A, shift, "A", keyCodeA}, "\x1b[97:65;2;65u"},
        {"a held key repeats", {Qt::Key_A, {}, "a", keyCodeA, 0, 0, true}, "\x1b[97;1:2;97u"},
        {"a Cyrillic layout reports the US key", {0x0424, {}, "\u0444", keyCodeA},
         "\x1b[1092::97;;1092u"},
        {"Return", {Qt::Key_Return, {}, "\r"}, "\x1b[13u"},
        {"Left Shift", {Qt::Key_Shift, shift, "", 50, keysymShiftL}, "\x1b[57441;2u"},
        {"Right Shift", {Qt::Key_Shift, shift, "", 62, keysymShiftR}, "\x1b[57447;2u"},
    });
    // The key was last pressed on the Cyrillic layout: pressed as "a" again, it is let go of.
    press(f, {Qt::Key_A, {}, "a", keyCodeA});
    EXPECT_EQ(release(f, {Qt::Key_A, {}, "a", keyCodeA}), "\x1b[97;1:3u");
    EXPECT_EQ(release(f, {Qt::Key_Shift, {}, "", 50, keysymShiftL}), "\x1b[57441;1:3u")
        << "a release holds no Shift however the platform reports it";
    EXPECT_EQ(release(f, {Qt::Key_A, {}, "a", keyCodeA, 0, 0, true}), "")
        << "X11's auto-repeat release: the key is still down";
}

// Under the kitty protocol a key is named by what it types without Shift on the layout in use,
// and its shifted key is what it types with Shift alone, never a control character: Qt names
// Shift+1 by "!", and Shift+2 by "@" on a US keyboard and by a quote on a German one. The
// base-layout key stays the key's character on a US keyboard. Without a keymap (no X server),
// the US keyboard stands in.
TEST(KittyKeys, AShiftedKeyIsNamedByTheKeyWithoutShift) {
    constexpr quint32 altMask = 0x8; // Mod1
    const std::shared_ptr<KeyboardLayout> us = KeyboardLayout::fromName("us");
    const std::shared_ptr<KeyboardLayout> german = KeyboardLayout::fromName("de");
    ASSERT_TRUE(us && german);
    const char* const flags[] = {"\x1b[>1u", "\x1b[>8u", "\x1b[>12u", "\x1b[>15u"};
    const struct {
        const char* name;
        std::vector<std::shared_ptr<KeyboardLayout>> keyboards;
        Key key;
        std::array<std::string, 4> expected;
    } cases[] = {
        {"Shift+1",
         {us, nullptr},
         {Qt::Key_Exclam, shift, "!", 10, '!', shiftMask},
         {"!", "\x1b[49;2u", "\x1b[49:33;2u", "\x1b[49:33;2u"}},
        {"Shift+/",
         {us, nullptr},
         {Qt::Key_Question, shift, "?", 61, '?', shiftMask},
         {"?", "\x1b[47;2u", "\x1b[47:63;2u", "\x1b[47:63;2u"}},
        {"Shift+a",
         {us, nullptr},
         {Qt::Key_A, shift, "A", keyCodeA, 'A', shiftMask},
         {"A", "\x1b[97;2u", "\x1b[97:65;2u", "\x1b[97:65;2u"}},
        {"Ctrl+Shift+b",
         {us, nullptr},
         {Qt::Key_B, ctrl | shift, "\x02", 56, 'B', shiftMask | controlMask},
         {"\x1b[98;6u", "\x1b[98;6u", "\x1b[98:66;6u", "\x1b[98:66;6u"}},
        {"Ctrl+Shift+1",
         {us, nullptr},
         {Qt::Key_Exclam, ctrl | shift, "!", 10, '!', shiftMask | controlMask},
         {"\x1b[49;6u", "\x1b[49;6u", "\x1b[49:33;6u", "\x1b[49:33;6u"}},
        {"Alt+Shift+2",
         {us, nullptr},
         {Qt::Key_At, alt | shift, "@", 11, '@', shiftMask | altMask},
         {"\x1b[50;4u", "\x1b[50;4u", "\x1b[50:64;4u", "\x1b[50:64;4u"}},
        {"German Shift+2",
         {german},
         {Qt::Key_QuoteDbl, shift, "\"", 11, '"', shiftMask},
         {"\"", "\x1b[50;2u", "\x1b[50:34;2u", "\x1b[50:34;2u"}},
        {"German Alt+Shift+2",
         {german},
         {Qt::Key_QuoteDbl, alt | shift, "\"", 11, '"', shiftMask | altMask},
         {"\x1b[50;4u", "\x1b[50;4u", "\x1b[50:34;4u", "\x1b[50:34;4u"}},
        {"German Shift+\u00df, on the US keyboard's -",
         {german},
         {Qt::Key_Question, shift, "?", 20, '?', shiftMask},
         {"?", "\x1b[223;2u", "\x1b[223:63:45;2u", "\x1b[223:63:45;2u"}},
    };
    for (const auto& c : cases) {
        for (const std::shared_ptr<KeyboardLayout>& keyboard : c.keyboards) {
            for (size_t column = 0; column < std::size(flags); ++column) {
                SCOPED_TRACE(std::string(c.name) + (keyboard ? "" : ", no keymap") + ", flags " +
                             (flags[column] + 3));
                ViewFixture f;
                f.view().keyboard = keyboard;
                f.feed(flags[column]);
                EXPECT_EQ(press(f, c.key), c.expected[column]);
            }
        }
    }
}

TEST(KittyKeys, ReleasesAreReportedOnlyWhenTheProgramAskedForThem) {
    ViewFixture f;
    f.feed("\x1b[>1u");
    EXPECT_EQ(release(f, {Qt::Key_Up}), "");
    f.feed("\x1b[=2u"); // event types, but not every key
    EXPECT_EQ(press(f, {Qt::Key_Up}), "\x1b[A");
    EXPECT_EQ(release(f, {Qt::Key_Up}), "\x1b[1;1:3A");
    EXPECT_EQ(release(f, {Qt::Key_A, {}, "a", keyCodeA}), "");
    EXPECT_EQ(release(f, {Qt::Key_Return, ctrl, "\r"}), "");
    EXPECT_EQ(press(f, {Qt::Key_A, ctrl, "\x01", keyCodeA}), "\x01");
    EXPECT_EQ(release(f, {Qt::Key_A, ctrl, "\x01", keyCodeA}), "\x1b[97;5:3u");
    EXPECT_EQ(press(f, {Qt::Key_Shift, shift, "", 50, keysymShiftL}), "")
        << "modifier keys only with every key reported";
}

// A program pairs each release with its press by the key they name: a release that names
// another key leaves the pressed one held forever.
TEST(KittyKeys, AReleaseNamesTheKeyOfItsPress) {
    const Key escape{Qt::Key_Escape, {}, "\x1b", keyCodeEscape};
    const Key keypad1{Qt::Key_1, keypad, "1", keyCodeKeypad1, keysymKeypad1, numLockMask};
    const Key keypadEnd{Qt::Key_End, keypad, "", keyCodeKeypad1, keysymKeypadEnd};
    const Key shiftReturn{Qt::Key_Return, shift, "\r", keyCodeReturn};
    const Key leftControl{Qt::Key_Control, ctrl, "", keyCodeControlL, keysymControlL};
    const Key leftControlUp{Qt::Key_Control, {}, "", keyCodeControlL, keysymControlL, controlMask};
    const Key rightControl{Qt::Key_Control, ctrl, "", keyCodeControlR, keysymControlR};
    const Key rightControlUp{Qt::Key_Control, {}, "", keyCodeControlR, keysymControlR, controlMask};
    struct Step {
        bool press;
        Key key;
        std::string expected;
    };
    const struct {
        const char* name;
        std::string flags;
        std::vector<Step> steps;
    } cases[] = {
        {"Escape with event types",
         "\x1b[>3u",
         {{true, escape, "\x1b[27u"}, {false, escape, "\x1b[27;1:3u"}}},
        {"Escape with every key",
         "\x1b[>31u",
         {{true, escape, "\x1b[27u"}, {false, escape, "\x1b[27;1:3u"}}},
        {"Escape without event types",
         "\x1b[>1u",
         {{true, escape, "\x1b[27u"}, {false, escape, ""}}},
        {"Escape with event types but not disambiguated stays legacy",
         "\x1b[>2u",
         {{true, escape, "\x1b"}, {false, escape, ""}}},
        {"keypad 1 let go of after Num Lock went off",
         "\x1b[>3u",
         {{true, keypad1, "\x1b[57400u"}, {false, keypadEnd, "\x1b[57400;1:3u"}}},
        {"keypad End let go of after Num Lock went on",
         "\x1b[>3u",
         {{true, keypadEnd, "\x1b[57424u"}, {false, keypad1, "\x1b[57424;1:3u"}}},
        {"a key let go of after the layout changed",
         "\x1b[>31u",
         {{true, {0x0424, {}, "\u0444", keyCodeA}, "\x1b[1092::97;;1092u"},
          {false, {Qt::Key_A, {}, "a", keyCodeA}, "\x1b[1092::97;1:3u"}}},
        {"a key let go of after Shift went down",
         "\x1b[>31u",
         {{true, {Qt::Key_A, {}, "a", keyCodeA}, "\x1b[97;;97u"},
          {true, {Qt::Key_Shift, shift, "", keyCodeShiftL, keysymShiftL}, "\x1b[57441;2u"},
          {false, {Qt::Key_A, shift, "A", keyCodeA}, "\x1b[97;2:3u"}}},
        {"a key let go of after Shift went up keeps its shifted key",
         "\x1b[>15u",
         {{true, {Qt::Key_Shift, shift, "", keyCodeShiftL, keysymShiftL}, "\x1b[57441;2u"},
          {true, {Qt::Key_A, shift, "A", keyCodeA}, "\x1b[97:65;2u"},
          {false,
           {Qt::Key_Shift, {}, "", keyCodeShiftL, keysymShiftL, shiftMask},
           "\x1b[57441;1:3u"},
          {false, {Qt::Key_A, {}, "a", keyCodeA}, "\x1b[97:65;1:3u"}}},
        {"Shift+Return has no alternate key, released either",
         "\x1b[>31u",
         {{true, shiftReturn, "\x1b[13;2u"}, {false, shiftReturn, "\x1b[13;2:3u"}}},
        {"Return's release only with every key",
         "\x1b[>3u",
         {{true, {Qt::Key_Return, {}, "\r", keyCodeReturn}, "\r"},
          {false, {Qt::Key_Return, {}, "\r", keyCodeReturn}, ""}}},
        {"Right Control alone",
         "\x1b[>8u",
         {{true, rightControl, "\x1b[57448;5u"}, {false, rightControlUp, ""}}},
        {"Left Control alone",
         "\x1b[>8u",
         {{true, leftControl, "\x1b[57442;5u"}, {false, leftControlUp, ""}}},
        {"Right Control alone with its release",
         "\x1b[>10u",
         {{true, rightControl, "\x1b[57448;5u"}, {false, rightControlUp, "\x1b[57448;1:3u"}}},
        {"Left Control alone with its release",
         "\x1b[>10u",
         {{true, leftControl, "\x1b[57442;5u"}, {false, leftControlUp, "\x1b[57442;1:3u"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f;
        f.feed(c.flags);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            EXPECT_EQ(step.press ? press(f, step.key) : release(f, step.key), step.expected);
        }
    }
}

// A program hears of a key's release only when it heard of its press: a key held down when it
// asked for the keys, or pressed in another window, is let go of in silence.
TEST(KittyKeys, AReleaseIsReportedOnlyForAReportedPress) {
    ViewFixture f;
    const Key a{Qt::Key_A, {}, "a", keyCodeA};
    const Key leftShift{Qt::Key_Shift, shift, "", keyCodeShiftL, keysymShiftL};
    const Key leftShiftUp{Qt::Key_Shift, {}, "", keyCodeShiftL, keysymShiftL, shiftMask};
    EXPECT_EQ(press(f, a), "a");
    EXPECT_EQ(press(f, leftShift), "");
    f.feed("\x1b[>31u");
    EXPECT_EQ(release(f, leftShiftUp), "") << "Shift held when the program asked";
    EXPECT_EQ(release(f, a), "") << "a held when the program asked";
    EXPECT_EQ(release(f, {Qt::Key_Up, {}, "", 111}), "") << "pressed in another window";
    EXPECT_EQ(press(f, a), "\x1b[97;;97u");
    EXPECT_EQ(release(f, a), "\x1b[97;1:3u");
}

// One thing the platform hands the view while keys are typed: a key's press or release, the
// text an input method commits or the composition it shows, or the program asking for its flags.
// `expected` holds what the program receives for it under each of the flags a test runs with
// (none: nothing under any).
struct TypingStep {
    enum class Kind { press, release, commit, preedit, pushFlags, later };
    Kind kind;
    Key key{0};
    QString text;
    std::vector<std::string> expected;
};

TypingStep down(Key key, std::vector<std::string> expected = {}) {
    return {TypingStep::Kind::press, std::move(key), {}, std::move(expected)};
}
TypingStep up(Key key, std::vector<std::string> expected = {}) {
    return {TypingStep::Kind::release, std::move(key), {}, std::move(expected)};
}
TypingStep commit(QString text, std::vector<std::string> expected = {}) {
    return {TypingStep::Kind::commit, {0}, std::move(text), std::move(expected)};
}
TypingStep preedit(QString text) {
    return {TypingStep::Kind::preedit, {0}, std::move(text), {}};
}
// The program asks for the flags of the run only here: the steps before it meet no flags.
TypingStep pushFlags(std::vector<std::string> expected = {}) {
    return {TypingStep::Kind::pushFlags, {0}, {}, std::move(expected)};
}

// A second passes.
TypingStep later(std::vector<std::string> expected = {}) {
    return {TypingStep::Kind::later, {0}, {}, std::move(expected)};
}

struct TypingCase {
    const char* name;
    std::vector<TypingStep> steps;
};

// Runs every case once under each of the flags, in a view of its own.
void expectTyping(const std::vector<std::string>& flags, std::initializer_list<TypingCase> cases) {
    for (size_t column = 0; column < flags.size(); ++column) {
        for (const TypingCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", flags " + flags[column].substr(3));
            ViewFixture f;
            const bool pushedLater =
                std::any_of(c.steps.begin(), c.steps.end(), [](const TypingStep& step) {
                    return step.kind == TypingStep::Kind::pushFlags;
                });
            if (!pushedLater) {
                f.feed(flags[column]);
            }
            for (size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE(i);
                const TypingStep& step = c.steps[i];
                f.host.clearSent();
                switch (step.kind) {
                case TypingStep::Kind::press:
                    deliver(f.view(), QEvent::KeyPress, step.key);
                    break;
                case TypingStep::Kind::release:
                    deliver(f.view(), QEvent::KeyRelease, step.key);
                    break;
                case TypingStep::Kind::commit:
                    inputMethod(f, step.text);
                    break;
                case TypingStep::Kind::preedit:
                    inputMethod(f, {}, step.text);
                    break;
                case TypingStep::Kind::pushFlags:
                    f.feed(flags[column]);
                    break;
                case TypingStep::Kind::later:
                    f.clock.advance(1s);
                    break;
                }
                ASSERT_TRUE(step.expected.empty() || step.expected.size() == flags.size());
                EXPECT_EQ(f.host.sent, step.expected.empty() ? "" : step.expected[column]);
            }
        }
    }
}

// Keys of a German keyboard. X11's compose never lets the presses of the keys it composes from
// reach the view.
const Key deadCircumflex{Qt::Key_Dead_Circumflex, {}, "", 49, 0xfe52};
const Key deadAcute{Qt::Key_Dead_Acute, {}, "", 21, 0xfe51};
const Key keyE{Qt::Key_E, {}, "e", 26, 'e'};
const Key shiftE{Qt::Key_E, shift, "E", 26, 'E', shiftMask};
const Key keyQ{Qt::Key_Q, {}, "q", 24, 'q'};
const Key keyX{Qt::Key_X, {}, "x", 53, 'x'};
const Key shiftDown{Qt::Key_Shift, shift, "", keyCodeShiftL, keysymShiftL};
const Key shiftUp{Qt::Key_Shift, {}, "", keyCodeShiftL, keysymShiftL, shiftMask};
const Key returnKey{Qt::Key_Return, {}, "\r", keyCodeReturn, 0xff0d};
const Key keyA{Qt::Key_A, {}, "a", keyCodeA, 'a'};
// e's press with ê and its release, every key reported with its text.
const std::string ePressAndRelease = "\x1b[101;;234u\x1b[101;1:3u";

// Under the kitty protocol a dead key or compose sequence sends nothing until it completes, and
// the key that completes it is one press of that key with the composed text. X11's compose (Qt's
// default) keeps the presses of the keys it composes from and lets only their releases through:
// the text is committed between the last key's press and its release, and a Shift pressed on the
// way is kept too. IBus shows a dead key as a composition first. A key the dead key does not
// combine with is the input method's: X11's compose drops the dead key and lets the key through;
// IBus commits the dead key's character, which goes at once as the key of that character, then
// lets the key through.
TEST(KittyKeys, ADeadKeyIsReportedAsTheKeyThatCompletesIt) {
    expectTyping({"\x1b[>1u", "\x1b[>31u"},
                 {
                     {"dead circumflex, then e",
                      {up(deadCircumflex), commit("\u00ea", {"\u00ea", ""}),
                       up(keyE, {"", ePressAndRelease})}},
                     {"e pressed before the dead key is let go of",
                      {commit("\u00ea", {"\u00ea", ""}), up(deadCircumflex),
                       up(keyE, {"", ePressAndRelease})}},
                     {"after Return, whose press took no text",
                      {down(returnKey, {"\r", "\x1b[13u"}), up(returnKey, {"", "\x1b[13;1:3u"}),
                       up(deadCircumflex), commit("\u00ea", {"\u00ea", ""}),
                       up(keyE, {"", ePressAndRelease})}},
                     {"dead acute, then Shift+e, Shift let go of first",
                      {up(deadAcute), commit("\u00c9", {"\u00c9", ""}), up(shiftUp),
                       up(keyE, {"", "\x1b[101;;201u\x1b[101;1:3u"})}},
                     {"dead acute, then Shift+e, Shift let go of last",
                      {up(deadAcute), commit("\u00c9", {"\u00c9", ""}),
                       up(shiftE, {"", "\x1b[101:69;2;201u\x1b[101:69;2:3u"}), up(shiftUp)}},
                     {"IBus: the dead key shown as a composition",
                      {preedit("^"), up(deadCircumflex), commit("\u00ea", {"\u00ea", ""}),
                       up(keyE, {"", ePressAndRelease})}},
                     {"dead circumflex, then q, which it does not combine with",
                      {up(deadCircumflex), down(keyQ, {"q", "\x1b[113;;113u"}),
                       up(keyQ, {"", "\x1b[113;1:3u"})}},
                     {"IBus: dead circumflex, then q, which it does not combine with",
                      {preedit("^"), commit("^", {"^", "\x1b[94;;94u"}),
                       down(keyQ, {"q", "\x1b[113;;113u"}), up(keyQ, {"", "\x1b[113;1:3u"})}},
                 });
}

// A dead key typed twice types its own character, and the key that completed that is the dead
// key itself, whose release names no character: the character goes at the second press, as a
// press of the key whose code it is (^ is 94), with the text where text is reported, and the
// dead key's release ends it. Without every key reported it is plain text, as before.
TEST(KittyKeys, ADeadKeyTypedTwiceGoesAtOnceAsItsOwnCharacter) {
    expectTyping(
        {"\x1b[>1u", "\x1b[>8u", "\x1b[>15u", "\x1b[>31u"},
        {
            {"^ ^",
             {up(deadCircumflex), commit("^", {"^", "\x1b[94u", "\x1b[94u", "\x1b[94;;94u"}),
              up(deadCircumflex, {"", "", "\x1b[94;1:3u", "\x1b[94;1:3u"})}},
            {"\u00b4 \u00b4",
             {up(deadAcute),
              commit("\u00b4", {"\u00b4", "\x1b[180u", "\x1b[180u", "\x1b[180;;180u"}),
              up(deadAcute, {"", "", "\x1b[180;1:3u", "\x1b[180;1:3u"})}},
            {"^ ^ e",
             {up(deadCircumflex), commit("^", {"^", "\x1b[94u", "\x1b[94u", "\x1b[94;;94u"}),
              up(deadCircumflex, {"", "", "\x1b[94;1:3u", "\x1b[94;1:3u"}),
              down(keyE, {"e", "\x1b[101u", "\x1b[101u", "\x1b[101;;101u"}),
              up(keyE, {"", "", "\x1b[101;1:3u", "\x1b[101;1:3u"})}},
            {"^ ^, the second pressed before the first is let go of",
             {commit("^", {"^", "\x1b[94u", "\x1b[94u", "\x1b[94;;94u"}),
              up(deadCircumflex, {"", "", "\x1b[94;1:3u", "\x1b[94;1:3u"}), up(deadCircumflex)}},
        });
}

// Text composed for a key that has not come up yet goes before whatever is sent next, as a press
// of the key it names by itself (ê: e), which that key's release ends: nothing the user does
// overtakes it, and it is never a key 0 nor part of another key's text. Leaving the view, or no
// key for a while (a candidate picked with the pointer), sends it as plain text.
TEST(KittyKeys, ComposedTextGoesBeforeWhatIsSentAfterIt) {
    const struct {
        const char* name;
        std::function<void(ViewFixture&)> then;
        std::string expected;
    } cases[] = {
        {"a cursor key", [](ViewFixture& f) { press(f, {Qt::Key_Up}); }, "\x1b[101;;234u\x1b[A"},
        {"Ctrl+c",
         [](ViewFixture& f) {
             press(f, {Qt::Key_C, ctrl, "\x03", 54});
         },
         "\x1b[101;;234u\x1b[99;5u"},
        {"a paste", [](ViewFixture& f) { f.view().insertText(QStringLiteral("x"), true); },
         "\x1b[101;;234ux"},
        {"leaving the view",
         [](ViewFixture& f) {
             QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
             QCoreApplication::sendEvent(&f.view(), &out);
         },
         "\u00ea"},
        {"another composition, then its key",
         [&](ViewFixture& f) {
             inputMethod(f, QStringLiteral("\u00e2"));
             deliver(f.view(), QEvent::KeyRelease, keyA);
         },
         "\x1b[101;;234u\x1b[97;;226u\x1b[97;1:3u"},
        // A candidate picked with the pointer: no key ever comes up for it.
        {"no key for a while", [](ViewFixture& f) { f.clock.advance(1s); }, "\u00ea"},
        {"a key soon after",
         [](ViewFixture& f) {
             f.clock.advance(100ms);
             release(f, {Qt::Key_E, {}, "e", 26});
             f.clock.advance(1s);
         },
         "\x1b[101;;234u\x1b[101;1:3u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f;
        f.feed("\x1b[>31u");
        inputMethod(f, QStringLiteral("\u00ea"));
        EXPECT_EQ(f.host.sent, "");
        f.host.clearSent();
        c.then(f);
        EXPECT_EQ(f.host.sent, c.expected);
    }
}

// Composed text whose key has not come up when another key goes down, Shift included, goes first
// as a press of the key it names by itself (ê: e), never as a key 0 nor within the other key's
// text, and the release of its key ends that press. A key held since before the program asked
// for the keys did not complete it. Text that no key completed goes as plain text.
TEST(KittyKeys, ComposedTextGoesAsItsOwnKeyBeforeAnotherKey) {
    expectTyping(
        {"\x1b[>15u", "\x1b[>31u"},
        {
            {"dead key, e down, Shift down, e up, Shift up",
             {up(deadCircumflex), commit("\u00ea"),
              down(shiftDown, {"\x1b[101u\x1b[57441;2u", "\x1b[101;;234u\x1b[57441;2u"}),
              up(shiftE, {"\x1b[101;2:3u", "\x1b[101;2:3u"}),
              up(shiftUp, {"\x1b[57441;1:3u", "\x1b[57441;1:3u"})}},
            {"dead key, e down, x down, e up, x up",
             {up(deadCircumflex), commit("\u00ea"),
              down(keyX, {"\x1b[101u\x1b[120u", "\x1b[101;;234u\x1b[120;;120u"}),
              up(keyE, {"\x1b[101;1:3u", "\x1b[101;1:3u"}),
              up(keyX, {"\x1b[120;1:3u", "\x1b[120;1:3u"})}},
            {"a key held since before the program asked for the keys",
             {down(keyA, {"a", "a"}), pushFlags(), up(deadCircumflex), commit("\u00ea"),
              up(keyA), up(keyE, {"\x1b[101u\x1b[101;1:3u", ePressAndRelease})}},
            {"text committed with no key", {commit("\u00ea"), later({"\u00ea", "\u00ea"})}},
        });
}

// The release of the key that completed a composition sends the composed text first, as that
// key's press, also when the input method has begun another composition since (IBus shows the
// next dead key as one at once): that composition is not the one the key completed.
TEST(KittyKeys, TheReleaseOfTheKeyThatCompletedACompositionSendsItsTextFirst) {
    expectTyping({"\x1b[>15u", "\x1b[>31u"},
                 {
                     {"the next dead key shown before e is let go of",
                      {preedit("^"), commit("\u00ea"), preedit("^"),
                       up(keyE, {"\x1b[101u\x1b[101;1:3u", ePressAndRelease})}},
                 });
}

TEST(KittyKeys, AltToggleOnlyToggles) {
    ViewFixture f;
    f.feed("\x1b[>1u");
    EXPECT_EQ(press(f, {Qt::Key_O, super | alt, "o"}), "");
    EXPECT_FALSE(f.view().optionAsMetaKey());
    // Alt now composes: the layout's character is plain text.
    EXPECT_EQ(press(f, {Qt::Key_G, alt, "\u00a9"}), "\xc2\xa9");
}

// The platform's focus chain and window shortcuts see keys before the view does.
class FocusedViewTest : public ::testing::Test {
protected:
    FocusedViewTest() { EXPECT_TRUE(m_shown.activated); }

    FocusedView m_shown;
    QWidget& m_window = m_shown.window;
    ViewFixture& m_fixture = m_shown.fixture;
};

TEST_F(FocusedViewTest, TabAndWindowShortcutsOnCtrlGoToTheProgram) {
    ViewFixture& f = m_fixture;
    auto* newWindow = new QAction(&m_window);
    newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_window.addAction(newWindow);
    int triggered = 0;
    QObject::connect(newWindow, &QAction::triggered, [&] { ++triggered; });

    auto* applicationCommand = new QAction(&m_window);
    applicationCommand->setShortcut(QKeySequence(Qt::META | Qt::Key_N));
    m_window.addAction(applicationCommand);
    int commands = 0;
    QObject::connect(applicationCommand, &QAction::triggered, [&] { ++commands; });

    f.host.clearSent();
    QTest::keyClick(&f.view(), Qt::Key_Tab);
    QTest::keyClick(&f.view(), Qt::Key_Backtab, shift);
    QTest::keyClick(&f.view(), Qt::Key_N, ctrl);
    EXPECT_EQ(f.host.sent, "\t\x1b[Z\x0e");
    EXPECT_EQ(triggered, 0);
    EXPECT_EQ(QApplication::focusWidget(), &f.view()) << "Tab moved no focus";
    // Super keys stay the application's.
    QTest::keyClick(&f.view(), Qt::Key_N, super);
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(f.host.sent, "\t\x1b[Z\x0e");
}

TEST_F(FocusedViewTest, CtrlShiftVPastesTheClipboard) {
    ViewFixture& f = m_fixture;
    QApplication::clipboard()->setText(QStringLiteral("echo hi"));
    f.host.clearSent();
    QTest::keyClick(&f.view(), Qt::Key_V, ctrl | shift);
    EXPECT_EQ(f.host.sent, "echo hi");
}

} // namespace
