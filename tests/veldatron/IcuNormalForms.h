/*
 * Returns ICU's NFC or NFD form of UTF-32 text, which tests use as the reference for checking the
 * core's grapheme clusters.
 */
#pragma once

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>

namespace veldatron::testing {

// ICU's own normal forms of a text, the reference the core's clusters are checked against.
inline std::u32string icuNormalForm(const std::u32string& text, bool composed) {
    // One status is shared by all the ICU calls below; an ICU call that receives a failed status
    // does nothing, so the single check at the end covers every step.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = composed ? icu::Normalizer2::getNFCInstance(status)
                                            : icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString normalized = form->normalize(
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                      int32_t(text.size())),
        status);
    // Sized in code points rather than UTF-16 units, so a character stored as a surrogate pair
    // takes one slot.
    std::u32string out(size_t(normalized.countChar32()), U'\0');
    normalized.toUTF32(reinterpret_cast<UChar32*>(out.data()), int32_t(out.size()), status);
    // A failure marks the test as failed but still returns the buffer.
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}
inline std::u32string icuNfc(const std::u32string& text) { return icuNormalForm(text, true); }
inline std::u32string icuNfd(const std::u32string& text) { return icuNormalForm(text, false); }

} // namespace veldatron::testing
