/*
 * Checks that prompt kinds and semantic content name themselves, turn into one-byte cell codes and
 * back, and compare as values together with the click mode, click behavior, mark and pointer
 * snapshot types. Modifier sets are also checked as bit sets over a raw byte.
 */
#include "SemanticPrompt.h"

#include <gtest/gtest.h>

using namespace veldatron;

TEST(SemanticPrompt, KindsAndContentDescribeThemselves) {
    // Prompt kinds take cell codes 1 to 4 in this order, and input and output follow at 5 and 6.
    // Each prompt's code must read back as the same content.
    const std::tuple<SemanticPromptKind, const char*, const char*, uint8_t> kinds[] = {
        {SemanticPromptKind::initial, "i", "initial", 1},
        {SemanticPromptKind::right, "r", "right", 2},
        {SemanticPromptKind::continuation, "c", "continuation", 3},
        {SemanticPromptKind::secondary, "s", "secondary", 4},
    };
    for (const auto& [kind, tag, text, code] : kinds) {
        EXPECT_EQ(tagName(kind), tag);
        EXPECT_EQ(description(kind), text);
        const SemanticContent prompt = SemanticContent::prompt(kind);
        EXPECT_EQ(prompt.description(), std::string("prompt(") + text + ")");
        EXPECT_EQ(prompt.cellCode(), code);
        EXPECT_EQ(SemanticContent::fromCellCode(code), prompt);
    }
    EXPECT_EQ(SemanticContent::none.description(), "none");
    EXPECT_EQ(SemanticContent::input.description(), "input");
    EXPECT_EQ(SemanticContent::output.description(), "output");
    EXPECT_EQ(SemanticContent::input.cellCode(), 5);
    EXPECT_EQ(SemanticContent::output.cellCode(), 6);
    // A code with no case, such as 9, reads back as none rather than failing.
    EXPECT_EQ(SemanticContent::fromCellCode(9), SemanticContent::none);
}

// Values with a payload are equal only when both the case and the payload match.
TEST(SemanticPrompt, PayloadCasesCompareByCaseAndPayload) {
    const auto initial = SemanticContent::prompt(SemanticPromptKind::initial);
    EXPECT_EQ(initial, SemanticContent::prompt(SemanticPromptKind::initial));
    EXPECT_NE(initial, SemanticContent::prompt(SemanticPromptKind::right));
    EXPECT_NE(initial, SemanticContent::none);

    using Mode = SemanticPromptClickMode;
    EXPECT_EQ(Mode::cursorKeys(SemanticPromptCursorClickMode::smartVertical),
              Mode::cursorKeys(SemanticPromptCursorClickMode::smartVertical));
    EXPECT_NE(Mode::cursorKeys(SemanticPromptCursorClickMode::line), Mode::none);
    EXPECT_NE(Mode::cursorKeys(SemanticPromptCursorClickMode::line), Mode::clickEventsAbsolute);
    EXPECT_NE(Mode::clickEventsAbsolute, Mode::clickEventsRelative);
    // A default-built mode is none.
    EXPECT_EQ(Mode(), Mode::none);

    using Behavior = SemanticPromptClickBehavior;
    // Requiring an empty set of modifiers is still a different behavior from enabled.
    EXPECT_NE(Behavior::requireModifier(SemanticPromptClickModifiers()), Behavior::enabled);
    EXPECT_NE(Behavior::disabled, Behavior::enabled);
    // Shift is the bit of value 1, so a set built from that raw byte equals it.
    EXPECT_EQ(Behavior::requireModifier(SemanticPromptClickModifiers::shift),
              Behavior::requireModifier(SemanticPromptClickModifiers(uint8_t(1))));

    // Marks compare on all three fields, so a change in any one of them makes them differ.
    const SemanticMark mark(SemanticPromptKind::right, 5, 9);
    EXPECT_EQ(mark, SemanticMark(SemanticPromptKind::right, 5, 9));
    EXPECT_NE(mark, SemanticMark(SemanticPromptKind::right, 5, 10));
    EXPECT_NE(mark, SemanticMark(SemanticPromptKind::initial, 5, 9));

    const SemanticPromptPointerSnapshot one{false, false, 1, true};
    EXPECT_NE(one, (SemanticPromptPointerSnapshot{false, false, 2, true}));
}

TEST(SemanticPromptClickModifiers, BitSetSemantics) {
    using M = SemanticPromptClickModifiers;
    M set{M::shift, M::command};
    // Shift and command make 9, so shift is 1 and command is 8. Option adds 4 to make 13, and
    // control adds 2 to make 15 further down.
    EXPECT_EQ(set.rawValue, 9);
    EXPECT_EQ(M{}.rawValue, 0);
    EXPECT_EQ(M(uint8_t(0xF0)).rawValue, 0xF0) << "every byte is kept";

    // Remove hands back only the bits it actually took out, or nullopt when none were present.
    // Insert reports whether any bit was new.
    EXPECT_EQ(set.remove(M::control), std::nullopt);
    EXPECT_EQ(set.rawValue, 9);
    EXPECT_FALSE(set.insert(M::shift)) << "shift was present";
    EXPECT_TRUE(set.insert(M{M::shift, M::option})) << "option was not";
    EXPECT_EQ(set.rawValue, 13);

    EXPECT_EQ(set.remove(M{M::option, M::control}), M::option);
    EXPECT_EQ(set.rawValue, 9);
    // Update adds the bits and returns those that were already there. Control was not, so this
    // gives nullopt and the set becomes 11. Next time control is there, and option is added to
    // make 15.
    EXPECT_EQ(set.update(M::control), std::nullopt);
    EXPECT_EQ(set.update(M{M::control, M::option}), M::control);
    EXPECT_EQ(set.rawValue, 15);

    EXPECT_TRUE(set.isSuperset(M{M::shift, M::control}));
    EXPECT_TRUE(M::shift.isSubset(set));
    EXPECT_FALSE(set.isDisjoint(M::command));
    EXPECT_EQ((M::shift | M::control).intersection(M::control), M::control);
}
