/*
 * Checks BidiPresentationState's byte layout, its default value, and how presentationMode derives
 * one of six modes from support mode, autodetection and fallback direction while ignoring box
 * mirroring.
 */
#include "BidiPresentationState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <unordered_set>

using namespace veldatron;

// Trivially copyable with one byte per field, in order, so the memcpy of four bytes shows each
// field's raw value: explicit_, rightToLeft and true are all 1.
TEST(BidiPresentationState, FourOneByteFieldsInOrder) {
    static_assert(std::is_trivially_copyable_v<BidiPresentationState>);
    const BidiPresentationState state{BidiSupportMode::explicit_, false, BidiDirection::rightToLeft,
                                      true};
    uint8_t bytes[4];
    std::memcpy(bytes, &state, 4);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 1);
    // BidiHostPolicy is a separate one-byte enum and is not a field of the state.
    EXPECT_EQ(uint8_t(BidiHostPolicy::legacyLeftToRight), 1);
}

// The value-initialized state must equal Default, so zeroed storage is the default state.
TEST(BidiPresentationState, DefaultIsImplicitAutoLeftToRight) {
    const BidiPresentationState& d = BidiPresentationState::Default;
    EXPECT_EQ(d.supportMode, BidiSupportMode::implicit);
    EXPECT_TRUE(d.autodetectDirection);
    EXPECT_EQ(d.fallbackDirection, BidiDirection::leftToRight);
    EXPECT_FALSE(d.boxMirroring);
    EXPECT_EQ(d.presentationMode(), BidiPresentationMode::implicitAutoLeftToRight);
    EXPECT_EQ(BidiPresentationState(), d);
}

// Walks all 2 × 2 × 2 × 2 = 16 states: explicit support ignores autodetection, implicit support
// splits on it, and the direction picks left or right within each pair.
TEST(BidiPresentationState, PresentationModeOfEveryState) {
    using M = BidiPresentationMode;
    std::unordered_set<BidiPresentationState> all;
    for (auto support : {BidiSupportMode::implicit, BidiSupportMode::explicit_}) {
        for (bool autodetect : {false, true}) {
            for (auto direction : {BidiDirection::leftToRight, BidiDirection::rightToLeft}) {
                const bool rtl = direction == BidiDirection::rightToLeft;
                M expected;
                if (support == BidiSupportMode::explicit_) {
                    expected = rtl ? M::explicitRightToLeft : M::explicitLeftToRight;
                } else if (autodetect) {
                    expected = rtl ? M::implicitAutoRightToLeft : M::implicitAutoLeftToRight;
                } else {
                    expected = rtl ? M::implicitRightToLeft : M::implicitLeftToRight;
                }
                // Mirroring never changes the expected mode, yet both mirrored and unmirrored
                // states must be distinct set members, so equality and hashing cover every field.
                for (bool mirroring : {false, true}) {
                    const BidiPresentationState state{support, autodetect, direction, mirroring};
                    EXPECT_EQ(state.presentationMode(), expected);
                    EXPECT_TRUE(all.insert(state).second) << "states that differ are unequal";
                }
            }
        }
    }
    EXPECT_EQ(all.size(), 16u);
    // Differing from Default only in box mirroring gives an unequal state with the same
    // presentation mode.
    const BidiPresentationState mirrored{BidiSupportMode::implicit, true,
                                         BidiDirection::leftToRight, true};
    EXPECT_NE(mirrored, BidiPresentationState::Default);
    EXPECT_EQ(mirrored.presentationMode(), BidiPresentationState::Default.presentationMode());
}
