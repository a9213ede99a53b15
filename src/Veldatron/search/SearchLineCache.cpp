/*
 * Builds the text that search matches for each logical line of the terminal's buffer, and keeps
 * those texts between search steps. translateBufferLineToStringWithWrap walks a row and each
 * wrapped row after it. Every cell becomes one character: a blank for an empty cell, and the NFC
 * form for scalars and clusters that change in NFC. Row starts are counted in characters, and
 * UTF-16 starts are recorded once any character needs more units. initLinesCache must run at each
 * step before setLineInCache and lineInCache, which index its vector by first row; invalidate
 * drops the vector.
 */
#include "SearchLineCache.h"

#include "Buffer.h"
#include "TerminalServices.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>

namespace veldatron {

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a character alone reads differently in NFC: a singleton or excluded composition
// (U+0341, U+037E, U+F900...). Nothing below U+0300 does.
bool changesInNfc(char32_t c) {
    return c >= 0x300 && u_getIntPropertyValue(UChar32(c), UCHAR_NFC_QUICK_CHECK) == UNORM_NO;
}

} // namespace

int64_t SearchLineCache::Entry::characterIndex(int32_t utf16) const {
    if (characterStarts.empty()) {
        return utf16;
    }
    // upper_bound finds the first start past the offset, and the one before it is the holding
    // character. With starts {0,1,3,4}, offset 2 gives index 2 − 1 = 1; offset 4 gives 4 − 1 = 3,
    // the character count.
    const auto after = std::upper_bound(characterStarts.begin(), characterStarts.end(), utf16);
    return std::max<int64_t>(after - characterStarts.begin() - 1, 0);
}

SearchLineCache::SearchLineCache(TerminalServices& terminal, Clock clock)
    : m_terminal(terminal), m_clock(clock ? std::move(clock) : Clock(steadySeconds)) {}

void SearchLineCache::initLinesCache() {
    const double now = m_clock();
    const size_t lineCount = size_t(m_terminal.buffer().lines().count());
    // Entries are indexed by row, so a changed line count makes every stored row index unreliable
    // and forces a fresh vector.
    const bool keep = m_linesCache && now - m_lastAccessTimestamp < maximumIdleSeconds &&
                      m_linesCache->size() == lineCount;
    if (!keep) {
        // The new vector holds lineCount null pointers, so lineInCache returns null for every row
        // until setLineInCache fills it.
        m_linesCache.emplace(lineCount);
    }
    m_lastAccessTimestamp = now;
}

void SearchLineCache::setLineInCache(int64_t row, Entry entry) {
    if (m_linesCache && row >= 0 && size_t(row) < m_linesCache->size()) {
        (*m_linesCache)[size_t(row)] = std::make_unique<Entry>(std::move(entry));
    }
}

const SearchLineCache::Entry* SearchLineCache::lineInCache(int64_t row) const {
    if (!m_linesCache || row < 0 || size_t(row) >= m_linesCache->size()) {
        return nullptr;
    }
    return (*m_linesCache)[size_t(row)].get();
}

void SearchLineCache::invalidate() {
    m_linesCache.reset();
    m_lastAccessTimestamp = 0;
}

bool SearchLineCache::dropsLastCell(int64_t row) const {
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    // Only a row whose next row exists and continues it as a wrapped row can give up a cell.
    if (row < 0 || row + 1 >= lines.count() || !lines[int(row) + 1].isWrapped()) {
        return false;
    }
    const BufferLine& line = lines[int(row)];
    // The last cell the terminal width lets the row show.
    const int last = std::min(line.count(), m_terminal.cols()) - 1;
    // Only a real blank: the empty right half of a wide character that ends the row is part of
    // that character, whatever starts the next row.
    return last >= 0 && line[last].code() == 0 && line[last].width() <= 1 &&
           !(last >= 1 && line[last - 1].width() == 2) && lines[int(row) + 1][0].width() == 2;
}

SearchLineCache::Entry SearchLineCache::translateBufferLineToStringWithWrap(int64_t lineIndex,
                                                                            bool trimRight) const {
    Entry entry;
    entry.lineOffsets.push_back(0);
    CircularBufferLineList& lines = m_terminal.buffer().lines();
    const int count = lines.count();
    if (lineIndex < 0 || lineIndex >= count) {
        return entry;
    }
    std::u16string& text = entry.lineAsString;
    std::vector<int32_t>& starts = entry.characterStarts;
    int64_t characters = 0;
    const int cols = m_terminal.cols();
    // Characters of one UTF-16 unit need no table of starts; the table is made at the first
    // character that takes two units or more.
    const auto addCharacter = [&](const char16_t* units, size_t length) {
        // At the first multi-unit character, the starts of the one-unit characters before it are
        // filled in as their own indexes. For "ab" followed by a surrogate pair, this gives
        // {0,1,2} and then the text size 4.
        if (length != 1 && starts.empty()) {
            starts.reserve(text.size() + 16);
            for (size_t i = 0; i < text.size(); ++i) {
                starts.push_back(int32_t(i));
            }
        }
        // Once the table exists, every character adds its start.
        if (!starts.empty() || length != 1) {
            starts.push_back(int32_t(text.size()));
        }
        text.append(units, length);
        ++characters;
    };
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // The loop leaves only at a row whose successor is not wrapped; row + 1 < count keeps the
    // lookahead inside the buffer.
    for (int row = int(lineIndex);; ++row) {
        const BufferLine& line = lines[row];
        const bool nextIsWrapped = row + 1 < count && lines[row + 1].isWrapped();
        const int shown = line.shownCount(cols);
        // Only the row that ends the logical line is trimmed, because blanks inside a wrapped line
        // are text between its rows.
        const int taken = (trimRight && !nextIsWrapped ? line.getTrimmedLength(shown) : shown) -
                          (dropsLastCell(row) ? 1 : 0);
        text.reserve(text.size() + size_t(std::max(taken, 0)));
        for (int col = 0; col < taken; ++col) {
            const CharData& cell = line[col];
            const int32_t code = cell.code();
            // Fast path: a code below the surrogate range that NFC leaves as it is is stored as
            // its single unit.
            if (code > 0 && code < 0xD800 && !changesInNfc(char32_t(code))) {
                const char16_t unit = char16_t(code);
                addCharacter(&unit, 1);
            } else if (code == 0) {
                // The empty right half of a wide character adds nothing, so a wide character
                // counts as one character.
                if (col > 0 && line[col - 1].width() == 2) {
                    continue;
                }
                const char16_t blank = u' ';
                addCharacter(&blank, 1);
            } else {
                // Other scalars, clusters, and codes that name no character (" "). Text is
                // matched in NFC, whichever way it was written; a cell stays one character.
                const std::u32string text = m_terminal.character(code);
                icu::UnicodeString units;
                for (char32_t c : text) {
                    units.append(UChar32(c == 0 ? U' ' : c));
                }
                UErrorCode failed = U_ZERO_ERROR;
                // Normalisation runs only when the text can change and is not already NFC; if it
                // fails, the units stay as looked up.
                if (nfc != nullptr &&
                    (text.size() > 1 || (!text.empty() && changesInNfc(text[0]))) &&
                    nfc->spanQuickCheckYes(units, failed) < units.length()) {
                    icu::UnicodeString normalized = nfc->normalize(units, failed);
                    if (U_SUCCESS(failed)) {
                        units = std::move(normalized);
                    }
                }
                // However many units normalisation yields, the cell adds exactly one character, so
                // character indexes stay aligned with cells.
                addCharacter(units.getBuffer(), size_t(units.length()));
            }
        }
        if (!nextIsWrapped) {
            break;
        }
        // The character count so far is where the next wrapped row begins.
        entry.lineOffsets.push_back(characters);
    }
    if (!starts.empty()) {
        // The closing entry equals the text length, so utf16Offset(characterCount()) gives the end
        // of the text.
        starts.push_back(int32_t(text.size()));
    }
    return entry;
}

} // namespace veldatron
