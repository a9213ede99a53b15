/*
 * Checks the keyboard protocol's value types against the numbers the protocol fixes. Flag and
 * modifier sets are bit masks over a raw integer, and event types are built from raw wire numbers.
 * Keys and key events compare by case, by payload and by optional text. Functional keys map to a
 * code and one of three output forms: csiU, tilde or letter. Each test builds its values from
 * scratch, so the tests need no order.
 */
#include "KittyFunctionalKey.h"
#include "KittyKeyEvent.h"
#include "KittyKeyboardFlags.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace veldatron;

namespace {

using Flags = KittyKeyboardFlags;
using Form = KittyFunctionalKeyForm;
using Key = KittyFunctionalKey;
using Mods = KittyKeyboardModifiers;

} // namespace

TEST(KittyKeyboardFlags, MembersAndMask) {
    // The brace list unions its members, so the expected 9 fixes the bit of each of the two
    // members.
    EXPECT_EQ((Flags{Flags::disambiguate, Flags::reportAllKeys}).rawValue, 9);
    EXPECT_TRUE(Flags().isEmpty());
    Flags all;
    for (Flags member : {Flags::disambiguate, Flags::reportEvents, Flags::reportAlternates,
                         Flags::reportAllKeys, Flags::reportText}) {
        // Every member must lie inside the mask of known bits.
        EXPECT_TRUE(Flags::knownMask.contains(member)) << member.rawValue;
        // insert reports whether the member added anything, so a false result means two members
        // share a bit.
        EXPECT_TRUE(all.insert(member)) << "members do not overlap";
    }
    // The five members together must fill the mask exactly, which leaves no known bit without a
    // member.
    EXPECT_EQ(all, Flags::knownMask);
    EXPECT_EQ(Flags::knownMask.rawValue, 31);

    // A raw value wider than a byte survives: the terminal masks, the type does not.
    const Flags wide(int64_t(0x1'0000'0001));
    EXPECT_EQ(wide.rawValue, 0x1'0000'0001);
    // Intersecting with the known mask keeps only bit 0, so the result is disambiguate.
    // Subtracting disambiguate clears bit 0 and leaves bit 32 alone.
    EXPECT_EQ(wide.intersection(Flags::knownMask), Flags::disambiguate);
    EXPECT_EQ(wide.subtracting(Flags::disambiguate).rawValue, 0x1'0000'0000);
}

TEST(KittyKeyboardModifiers, WireParameterIsRawValuePlusOne) {
    struct Case {
        Mods modifiers;
        int64_t parameter;
    };
    // Worked values: shift plus ctrl is 1 + 4 = 5, sent as 6. Ctrl, alt, shift and capsLock are 4
    // + 2 + 1 + 64 = 71, sent as 72. Super, hyper and meta are 8 + 16 + 32 = 56, sent as 57.
    const Case cases[] = {
        {Mods(), 1},
        {Mods::shift, 2},
        {Mods{Mods::shift, Mods::ctrl}, 6},
        {Mods{Mods::ctrl, Mods::alt, Mods::shift, Mods::capsLock}, 72},
        {Mods{Mods::super, Mods::hyper, Mods::meta}, 57},
        {Mods{Mods::capsLock, Mods::numLock}, 193},
    };
    for (const Case& c : cases) {
        // An empty set has raw value 0, so its wire parameter is 1.
        EXPECT_EQ(c.modifiers.rawValue + 1, c.parameter);
    }
    const Mods members[] = {Mods::shift, Mods::alt,  Mods::ctrl,     Mods::super,
                            Mods::hyper, Mods::meta, Mods::capsLock, Mods::numLock};
    // Member i must be bit i, so the order of this array fixes the bit layout.
    for (size_t i = 0; i < std::size(members); ++i) {
        EXPECT_EQ(members[i].rawValue, int64_t(1) << i);
    }
}

TEST(KittyKeyboardEventType, FromRawAcceptsOnlyOneToThree) {
    // Zero, values above three and negative values all give no event type.
    EXPECT_EQ(kittyKeyboardEventTypeFromRaw(0), std::nullopt);
    EXPECT_EQ(kittyKeyboardEventTypeFromRaw(4), std::nullopt);
    EXPECT_EQ(kittyKeyboardEventTypeFromRaw(-1), std::nullopt);
    EXPECT_EQ(kittyKeyboardEventTypeFromRaw(1), KittyKeyboardEventType::press);
    EXPECT_EQ(kittyKeyboardEventTypeFromRaw(2), KittyKeyboardEventType::repeatPress);
    EXPECT_EQ(kittyKeyboardEventTypeFromRaw(3), KittyKeyboardEventType::release);
    // The enumerator's numeric value is the wire number itself.
    EXPECT_EQ(int(KittyKeyboardEventType::release), 3);
}

TEST(KittyKey, ComparesByCaseAndPayload) {
    EXPECT_EQ(KittyKey::unicode('a'), KittyKey::unicode('a'));
    EXPECT_NE(KittyKey::unicode('a'), KittyKey::unicode('b'));
    // unicode(0) has a zero payload but is still a different case from none, so comparison looks
    // at the case first.
    EXPECT_NE(KittyKey::unicode(0), KittyKey::none);
    EXPECT_EQ(KittyKey(), KittyKey::none);
    EXPECT_NE(KittyKey::functional(Key::escape), KittyKey::none);
    EXPECT_TRUE(KittyKey::functional(Key::tab).isFunctional(Key::tab));
    // A unicode key whose code point equals the tab code is not the functional tab key.
    EXPECT_FALSE(KittyKey::unicode(9).isFunctional(Key::tab));

    KittyKeyEvent a{.key = KittyKey::unicode('a'), .text = U"a"};
    KittyKeyEvent b = a;
    EXPECT_EQ(a, b);
    // text is optional, so a value, an empty string and no value at all are three unequal states.
    b.text = U"";
    EXPECT_NE(a, b) << "empty text differs from other text";
    b.text.reset();
    EXPECT_NE(a, b);
}

// Every code and form the protocol fixes, by key; runs are checked at both ends and for
// consecutive codes below.
TEST(KittyFunctionalKey, EncodingTable) {
    struct Row {
        Key key;
        uint64_t code;
        Form form;
    };
    const Row rows[] = {
        {Key::escape, 27, Form::csiU},
        {Key::enter, 13, Form::csiU},
        {Key::tab, 9, Form::csiU},
        {Key::backspace, 127, Form::csiU},
        {Key::insert, 2, Form::tilde},
        {Key::delete_, 3, Form::tilde},
        {Key::up, 'A', Form::letter},
        {Key::down, 'B', Form::letter},
        {Key::left, 'D', Form::letter},
        {Key::right, 'C', Form::letter},
        {Key::home, 'H', Form::letter},
        {Key::end, 'F', Form::letter},
        {Key::pageUp, 5, Form::tilde},
        {Key::pageDown, 6, Form::tilde},
        {Key::f1, 'P', Form::letter},
        {Key::f2, 'Q', Form::letter},
        {Key::f3, 13, Form::tilde},
        {Key::f4, 'S', Form::letter},
        {Key::f5, 15, Form::tilde},
        {Key::f6, 17, Form::tilde},
        {Key::f7, 18, Form::tilde},
        {Key::f8, 19, Form::tilde},
        {Key::f9, 20, Form::tilde},
        {Key::f10, 21, Form::tilde},
        {Key::f11, 23, Form::tilde},
        {Key::f12, 24, Form::tilde},
        {Key::f13, 57376, Form::csiU},
        {Key::f35, 57398, Form::csiU},
        {Key::menu, 57363, Form::csiU},
        {Key::capsLock, 57358, Form::csiU},
        {Key::scrollLock, 57359, Form::csiU},
        {Key::numLock, 57360, Form::csiU},
        {Key::printScreen, 57361, Form::csiU},
        {Key::pause, 57362, Form::csiU},
        {Key::keypad0, 57399, Form::csiU},
        {Key::keypad9, 57408, Form::csiU},
        {Key::keypadDecimal, 57409, Form::csiU},
        {Key::keypadSeparator, 57416, Form::csiU},
        {Key::keypadLeft, 57417, Form::csiU},
        {Key::keypadBegin, 57427, Form::csiU},
        {Key::mediaPlay, 57428, Form::csiU},
        {Key::mediaRecord, 57437, Form::csiU},
        {Key::volumeDown, 57438, Form::csiU},
        {Key::volumeMute, 57440, Form::csiU},
        {Key::leftShift, 57441, Form::csiU},
        {Key::rightMeta, 57452, Form::csiU},
        {Key::isoLevel3Shift, 57453, Form::csiU},
        {Key::isoLevel5Shift, 57454, Form::csiU},
    };
    for (const Row& row : rows) {
        // Failures are tagged with the key's numeric enumerator.
        SCOPED_TRACE(int(row.key));
        EXPECT_EQ(kittyFunctionalKeyEncoding(row.key),
                  (KittyFunctionalKeyEncoding{row.code, row.form}));
    }
}

TEST(KittyFunctionalKey, CsiUCodesRunConsecutivelyAndNeverRepeat) {
    // Runs in case order; menu (57363) sits after pause in code but before capsLock in order.
    const std::pair<Key, Key> runs[] = {
        {Key::f13, Key::f35},
        {Key::capsLock, Key::pause},
        {Key::keypad0, Key::keypadBegin},
        {Key::mediaPlay, Key::isoLevel5Shift},
    };
    for (const auto& [first, last] : runs) {
        // Each key after first, up to and including last, must have its predecessor's code plus
        // one. For example, f13 at 57376 through f35 gives 57398.
        for (size_t i = size_t(first) + 1; i <= size_t(last); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(kittyFunctionalKeyEncoding(Key(i)).code,
                      kittyFunctionalKeyEncoding(Key(i - 1)).code + 1);
        }
    }
    // menu comes before capsLock in the enumeration but has a higher code than pause, so no run
    // can contain it.
    EXPECT_LT(size_t(Key::menu), size_t(Key::capsLock));
    EXPECT_GT(kittyFunctionalKeyEncoding(Key::menu).code,
              kittyFunctionalKeyEncoding(Key::pause).code);

    std::set<uint64_t> csiUCodes;
    int modifierKeys = 0;
    // Every enumerator from 0 to the count is walked. Only csiU codes must be unique, because
    // enter (csiU 13) and f3 (tilde 13) legitimately share a number in different forms.
    for (size_t i = 0; i < kittyFunctionalKeyCount; ++i) {
        const auto encoding = kittyFunctionalKeyEncoding(Key(i));
        if (encoding.form == Form::csiU) {
            EXPECT_TRUE(csiUCodes.insert(encoding.code).second)
                << "duplicate code " << encoding.code;
        }
        modifierKeys += isModifierKey(Key(i)) ? 1 : 0;
    }
    // The count of keys that isModifierKey accepts is fixed at 14.
    EXPECT_EQ(modifierKeys, 14);
    EXPECT_EQ(functionKeyNumber(Key::f1), 1);
    EXPECT_EQ(functionKeyNumber(Key::f35), 35);
    // Keys that are not F keys report function number 0.
    EXPECT_EQ(functionKeyNumber(Key::menu), 0);
}

TEST(KittyFunctionalKey, ValueOutsideTheEnumerationReadsAsCodeZero) {
    // 200 lies past every enumerator, so the encoding falls back to code 0 in csiU form.
    const auto stray = Key(200);
    EXPECT_FALSE(isKnownFunctionalKey(stray));
    EXPECT_EQ(kittyFunctionalKeyEncoding(stray), (KittyFunctionalKeyEncoding{0, Form::csiU}));
}
