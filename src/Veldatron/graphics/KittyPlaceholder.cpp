/*
 * Decodes one kitty graphics placeholder cell: a cell starting with the placeholder scalar has its
 * following diacritics looked up in a sorted table, giving up to three numbers (image row, column
 * and the image id's high byte). Numbers a cell lacks are carried over from the cell to its left
 * when that cell continues it. The foreground colour gives the image id's low 24 bits and the
 * underline colour the placement id. Callers pass each cell's left neighbour's result and
 * attribute, so a row decodes left to right.
 */
#include "KittyPlaceholder.h"

#include <algorithm>
#include <array>

namespace veldatron {

std::optional<int64_t> KittyPlaceholder::diacriticIndex(char32_t scalar) {
    // lower_bound needs the table sorted ascending; the position found is the diacritic's number.
    const auto found = std::lower_bound(diacritics.begin(), diacritics.end(), scalar);
    if (found == diacritics.end() || *found != scalar) {
        return std::nullopt;
    }
    return int64_t(found - diacritics.begin());
}

namespace {

// The low 24 bits of an id from a colour: a palette index, a true colour's channels, or 0.
uint32_t idFromColor(Attribute::Color color) {
    switch (color.kind()) {
    case Attribute::Color::Kind::ansi256:
        return color.code();
    case Attribute::Color::Kind::trueColor:
        return uint32_t(color.red()) << 16 | uint32_t(color.green()) << 8 | color.blue();
    default:
        return 0;
    }
}

} // namespace

std::optional<KittyPlaceholderCell>
KittyPlaceholderDecoder::decode(std::u32string_view character, const Attribute& attribute,
                                int64_t row, int64_t col,
                                const std::optional<KittyPlaceholderCell>& previous,
                                const std::optional<Attribute>& previousAttribute) {
    if (character.empty() || character[0] != KittyPlaceholder::placeholder) {
        return std::nullopt;
    }
    std::array<int64_t, 3> numbers{};
    size_t n = 0;
    // Scalars outside the table are skipped; diacritics past the third are counted but not stored,
    // so n of three or more takes the last branch.
    for (const char32_t scalar : character.substr(1)) {
        if (const auto number = KittyPlaceholder::diacriticIndex(scalar)) {
            if (n < numbers.size()) {
                numbers[n] = *number;
            }
            ++n;
        }
    }
    // Only the direct left neighbour in the same row, with equal foreground and underline colours,
    // is continued.
    const bool continues = previous && previousAttribute && previous->row == row &&
                           previous->col == col - 1 && previousAttribute->fg() == attribute.fg() &&
                           previousAttribute->underlineColor() == attribute.underlineColor();

    KittyPlaceholderCell cell;
    cell.row = row;
    cell.col = col;
    // With no diacritics and no continuation, row, column and msb all stay 0.
    if (n == 0) {
        if (continues) {
            cell.placeholderRow = previous->placeholderRow;
            cell.placeholderCol = previous->placeholderCol + 1;
            cell.msb = previous->msb;
        }
    } else if (n == 1) {
        cell.placeholderRow = numbers[0];
        if (continues && previous->placeholderRow == numbers[0]) {
            cell.placeholderCol = previous->placeholderCol + 1;
            cell.msb = previous->msb;
        }
    } else if (n == 2) {
        cell.placeholderRow = numbers[0];
        cell.placeholderCol = numbers[1];
        if (continues && previous->placeholderRow == numbers[0] &&
            previous->placeholderCol + 1 == numbers[1]) {
            cell.msb = previous->msb;
        }
    } else {
        cell.placeholderRow = numbers[0];
        cell.placeholderCol = numbers[1];
        cell.msb = numbers[2];
    }
    // msb is capped at 255 to fit the top byte: msb 3 with true colour (1, 2, 3) gives 0x03010203.
    cell.imageId = uint32_t(std::min<int64_t>(cell.msb, 255)) << 24 | idFromColor(attribute.fg());
    const std::optional<Attribute::Color> underline = attribute.underlineColor();
    cell.placementId = underline ? idFromColor(*underline) : 0;
    return cell;
}

} // namespace veldatron
