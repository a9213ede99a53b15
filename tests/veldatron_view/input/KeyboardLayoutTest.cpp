// What the keys type without Shift, read from keymaps of the system's keyboard data.

#include "KeyboardLayout.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veldatron;

namespace {

// Bit 0 of the X11 modifier state, which is ShiftMask.
constexpr quint32 shiftMask = 0x1;
constexpr quint32 secondGroup = 1 << 13; // the X11 state's group bits: the second layout

TEST(KeyboardLayout, TheKeyWithoutShiftOnTheLayoutTheEventSelects) {
    // The layouts follow the order of the name: "us" is the first group and "de" the second, which
    // `secondGroup` selects.
    const std::shared_ptr<KeyboardLayout> keyboard = KeyboardLayout::fromName("us,de");
    ASSERT_TRUE(keyboard);
    const struct {
        const char* name;
        quint32 keyCode;
        quint32 modifiers;
        // The symbol the event carried. A value of 0 means it carried none, and the keymap's own
        // answer is used.
        quint32 keysym;
        std::optional<char32_t> expected;
    } cases[] = {
        {"US Shift+1", 10, shiftMask, '!', U'1'},
        {"US Shift+2", 11, shiftMask, '@', U'2'},
        {"US Shift+/", 61, shiftMask, '?', U'/'},
        {"US Shift+a", 38, shiftMask, 'A', U'a'},
        {"German Shift+2", 11, shiftMask | secondGroup, '"', U'2'},
        {"German Shift+\u00df", 20, shiftMask | secondGroup, '?', U'\u00df'},
        {"German Shift+z, where US has y", 29, shiftMask | secondGroup, 'Z', U'z'},
        {"the German ^ key types a dead key without Shift", 49, shiftMask | secondGroup, 0xb0,
         std::nullopt},
        {"a symbol the key cannot type: another keymap", 10, shiftMask, '"', std::nullopt},
        {"a key code no keymap has", 300, shiftMask, 0, std::nullopt},
        {"without the event's symbol the keymap is trusted", 10, shiftMask, 0, U'1'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is nullopt when the key types a dead key without Shift, when the symbol is
        // not one this key types in the selected group, or when no keymap has the key code.
        EXPECT_EQ(keyboard->unshiftedCharacter(c.keyCode, c.modifiers, c.keysym), c.expected);
    }
}

TEST(KeyboardLayout, AnUnknownLayoutIsNone) {
    // `fromName` returns an empty pointer for a layout the keyboard data does not know.
    EXPECT_FALSE(KeyboardLayout::fromName("no-such-layout"));
}

} // namespace
