/*
 * Parses a kitty graphics command: the text before the first ';' is split at commas into key=value
 * pairs, and the bytes after it become the payload. Only pairs with single-letter ASCII keys are
 * kept, a later pair replacing an earlier one. Each field then reads its key with its own default.
 * A missing or unreadable number takes the default, an unreadable id stays empty, and a character
 * field keeps only the first character of its value.
 */
#include "KittyGraphicsControl.h"

#include "TextDecoding.h"

#include <array>
#include <limits>
#include <string_view>

namespace veldatron {

namespace {

// The values of the single-letter keys, indexed by the letter; a later pair replaces an earlier
// one. Longer keys are parsed but never read, so they are not kept.
class Pairs {
public:
    void set(std::string_view key, std::string_view value) {
        if (key.size() == 1) {
            // Segments with any non-ASCII byte are skipped before this is called, so the key
            // always indexes within the 128 slots.
            m_values[uint8_t(key[0])] = value;
        }
    }
    const std::optional<std::string_view>& operator[](char key) const {
        return m_values[uint8_t(key)];
    }

private:
    std::array<std::optional<std::string_view>, 128> m_values;
};

int64_t signedField(const Pairs& pairs, char key, int64_t fallback) {
    // An unreadable value gives the fallback, just as a missing one does.
    if (const auto& value = pairs[key]) {
        return TextDecoding::parseInteger(*value).value_or(fallback);
    }
    return fallback;
}

// Unsigned 32-bit: an optional "+", or "-" before zeros only (which reads as 0), then digits.
std::optional<uint32_t> unsignedField(const Pairs& pairs, char key) {
    const auto& value = pairs[key];
    if (!value || value->empty()) {
        return std::nullopt;
    }
    // "+7" reads 7, "-0" reads 0, "-5" and "" read as none.
    std::string_view digits = *value;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + uint64_t(c - '0');
        // Checked after each digit, so n never exceeds 2^32 - 1 by more than one digit's step;
        // "4294967296" gives none.
        if (n > std::numeric_limits<uint32_t>::max()) {
            return std::nullopt;
        }
    }
    if (negative && n != 0) {
        return std::nullopt;
    }
    return uint32_t(n);
}

std::optional<char> characterField(const Pairs& pairs, char key) {
    const auto& value = pairs[key];
    if (!value || value->empty()) {
        return std::nullopt;
    }
    // Only the first character counts: "abc" reads 'a'.
    return (*value)[0];
}

} // namespace

KittyGraphicsCommand parseKittyGraphicsControl(std::span<const uint8_t> bytes) {
    const std::string_view text = TextDecoding::textOf(bytes);
    // Without a ';' the whole text is the control part.
    const size_t semicolon = text.find(';');
    const std::string_view controlPart = text.substr(0, semicolon);

    Pairs pairs;
    for (const std::string_view segment : TextDecoding::split(controlPart, ',')) {
        const size_t equals = segment.find('=');
        // Empty segments, segments without '=' and segments with non-ASCII bytes are ignored.
        if (segment.empty() || equals == std::string_view::npos ||
            !TextDecoding::isAscii(TextDecoding::bytesOf(segment))) {
            continue;
        }
        pairs.set(segment.substr(0, equals), segment.substr(equals + 1));
    }

    KittyGraphicsCommand command;
    KittyGraphicsControl& c = command.control;
    // Defaults: action 't', format 32, transmission 'd'.
    c.action = characterField(pairs, 'a').value_or('t');
    c.suppressResponses = signedField(pairs, 'q', 0);
    c.format = signedField(pairs, 'f', 32);
    c.transmission = characterField(pairs, 't').value_or('d');
    c.width = signedField(pairs, 's', 0);
    c.height = signedField(pairs, 'v', 0);
    c.cropX = signedField(pairs, 'x', 0);
    c.cropY = signedField(pairs, 'y', 0);
    c.cropWidth = signedField(pairs, 'w', 0);
    c.cropHeight = signedField(pairs, 'h', 0);
    c.dataSize = signedField(pairs, 'S', 0);
    c.dataOffset = signedField(pairs, 'O', 0);
    c.imageId = unsignedField(pairs, 'i');
    c.imageNumber = unsignedField(pairs, 'I');
    c.placementId = unsignedField(pairs, 'p');
    c.parentImageId = unsignedField(pairs, 'P');
    c.parentPlacementId = unsignedField(pairs, 'Q');
    c.offsetH = signedField(pairs, 'H', 0);
    c.offsetV = signedField(pairs, 'V', 0);
    c.pixelOffsetX = signedField(pairs, 'X', 0);
    c.pixelOffsetY = signedField(pairs, 'Y', 0);
    c.unicodePlaceholder = signedField(pairs, 'U', 0);
    c.zIndex = signedField(pairs, 'z', 0);
    // Files and shared memory arrive whole; only direct data comes in chunks.
    c.more = c.transmission == 'd' ? signedField(pairs, 'm', 0) : 0;
    c.compression = characterField(pairs, 'o');
    c.columns = signedField(pairs, 'c', 0);
    c.rows = signedField(pairs, 'r', 0);
    c.cursorPolicy = signedField(pairs, 'C', 0);
    c.deleteMode = characterField(pairs, 'd');

    if (semicolon != std::string_view::npos) {
        // Without a ';' the payload stays empty.
        command.payload = bytes.subspan(semicolon + 1);
    }
    return command;
}

} // namespace veldatron
