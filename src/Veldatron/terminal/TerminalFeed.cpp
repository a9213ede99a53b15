/*
 * Connects the terminal to its escape-sequence parser and takes bytes in. configureParser installs
 * fallback handlers that turn unrecognised CSI, ESC, EXECUTE, OSC and APC input, and parse errors,
 * into diagnostic lines, all of which m_silentLog silences. feed counts the bytes, resumes a
 * parked cluster with the new input, records where the input ends and hands it to the parser. The
 * dirty-row bookkeeping keeps two ranges, one relative to the viewport and one absolute.
 * clearUpdateRange resets both to sentinels (INT_MAX/-1 and INT64_MAX/-1), which the two getters
 * report as nothing to redraw.
 */
#include "Terminal.h"

#include "Diagnostics.h"
#include "UnicodeUtil.h"

#include <algorithm>
#include <string>

namespace veldatron {

namespace {

// Indexes by the enum's numeric value, so the table's order must follow ParserState's declaration
// order; any value past the table's end reads as "unknown".
const char* stateName(ParserState state) {
    static constexpr const char* names[] = {
        "ground",          "escape",    "escapeIntermediate", "csiEntry",        "csiParam",
        "csiIntermediate", "csiIgnore", "sosPmApcString",     "oscString",       "apcString",
        "dcsEntry",        "dcsParam",  "dcsIgnore",          "dcsIntermediate", "dcsPassthrough",
    };
    const auto index = static_cast<size_t>(state);
    return index < std::size(names) ? names[index] : "unknown";
}

// "[1, 2, 3]": the list form of every diagnostic line.
template <typename Range> std::string list(const Range& values) {
    std::string text = "[";
    bool first = true;
    for (const auto& value : values) {
        if (!first) {
            text += ", ";
        }
        first = false;
        // The cast to long long makes bytes print as numbers rather than characters: a uint8_t 65
        // appears as "65", not "A".
        text += std::to_string(static_cast<long long>(value));
    }
    text += ']';
    return text;
}

// A byte shown as the character of the same value (bytes from 0x80 up read as Latin-1).
std::string byteAsCharacter(uint8_t byte) {
    std::string text;
    UnicodeUtil::appendUtf8(text, char32_t(byte));
    return text;
}

std::string describe(const ParsingState& state) {
    std::string text = "ParsingState(position: " + std::to_string(state.position) +
                       ", code: " + std::to_string(state.code) +
                       ", currentState: " + stateName(state.currentState) +
                       ", print: " + std::to_string(state.print) +
                       ", dcs: " + std::to_string(state.dcs) + ", osc: " + list(state.osc) +
                       ", apc: " + list(state.apc) + ", collect: " + list(state.collect) +
                       ", parameters: " + list(state.parameters) +
                       ", abort: " + (state.abort ? "true" : "false") + ")";
    return text;
}

} // namespace

// ---- Parser wiring --------------------------------------------------------------------------

void Terminal::configureParser() {
    // The parser calls this terminal directly for text, controls, sequences and strings; what is
    // installed here are the diagnostics, which a host may replace.
    m_parser.csiHandlerFallback = [this](const ParserParams& pars, std::span<const uint8_t> collect,
                                         uint8_t final) { logUnknownCsi(pars, collect, final); };
    m_parser.escHandlerFallback = [this](std::span<const uint8_t> collect, uint8_t final) {
        logUnknownEsc(collect, final);
    };
    m_parser.executeHandlerFallback = [this] { logInfo("Veldatron: Unknown EXECUTE code"); };
    m_parser.oscHandlerFallback = [this](int64_t code, std::span<const uint8_t>) {
        logUnknownOsc(code);
    };
    m_parser.apcHandlerFallback = [this](uint8_t command, std::span<const uint8_t>) {
        logUnknownApc(command);
    };
    m_parser.errorHandler = [this](ParsingState state) {
        // Checked here as well as in logInfo so that describe's long string is not built when
        // logging is off; the state is returned as given either way.
        if (!m_silentLog) {
            logInfo("Veldatron: Parsing error, state: " + describe(state));
        }
        return state;
    };
}

// Gives other Terminal code the same bracketed list form for integer parameters and raw bytes.
std::string Terminal::listText(std::span<const int32_t> values) {
    return list(values);
}

std::string Terminal::listText(std::span<const uint8_t> bytes) {
    return list(bytes);
}

void Terminal::logInfo(std::string_view text) const {
    if (m_silentLog) {
        return;
    }
    // Every diagnostic line carries this prefix, e.g. "Info: Veldatron: Unknown OSC code: 7".
    std::string line = "Info: ";
    line += text;
    writeDiagnosticLine(line);
}

void Terminal::logUnknownCsi(const ParserParams& pars, std::span<const uint8_t> collect,
                             uint8_t final) const {
    // The early return skips building the message, which logInfo would drop anyway; the other
    // logUnknown methods do the same.
    if (m_silentLog) {
        return;
    }
    // For example, collect {'?'}, final 'z' and one parameter 25 give "collect=[63] code=z
    // pars=[25]".
    logInfo("Veldatron: Unknown CSI Code (collect=" + list(collect) +
            " code=" + byteAsCharacter(final) + " pars=" + list(pars.values()) + ")");
}

void Terminal::logUnknownEsc(std::span<const uint8_t> collect, uint8_t final) const {
    if (m_silentLog) {
        return;
    }
    logInfo("Veldatron: Unknown ESC Code: ESC + " + byteAsCharacter(final) +
            " txt=" + list(collect));
}

void Terminal::logUnknownOsc(int64_t code) const {
    if (m_silentLog) {
        return;
    }
    logInfo("Veldatron: Unknown OSC code: " + std::to_string(code));
}

void Terminal::logUnknownApc(uint8_t command) const {
    if (m_silentLog) {
        return;
    }
    logInfo("Veldatron: Unknown APC code: " + byteAsCharacter(command));
}

// ---- Feeding --------------------------------------------------------------------------------

void Terminal::feed(std::span<const uint8_t> bytes) {
    // Checked before any counter or parser state changes.
    assertNotInDelegateCallback();
    m_bytesRead += bytes.size();
    // A cluster parked at the end of the previous feed is resumed with the new bytes before the
    // parser sees them; an empty feed leaves it parked.
    if (m_parkedCell && !bytes.empty()) {
        resumeParkedCluster(bytes);
    }
    // Points one past the caller's last byte, so it refers into the caller's buffer for the
    // duration of this parse.
    m_feedEnd = bytes.data() + bytes.size();
    m_parser.parse(bytes);
}

void Terminal::feed(std::string_view text) {
    // Reinterprets the characters as bytes in place, with no copy and no re-encoding.
    feed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void Terminal::registerOscHandler(int64_t code,
                                  std::function<void(std::span<const uint8_t>)> handler) {
    // Assigning by code replaces any handler already stored under that code.
    m_parser.oscHandlers[code] = std::move(handler);
}

// ---- Dirty rows -----------------------------------------------------------------------------

void Terminal::updateFullScreen() {
    // Viewport rows span 0 to m_rows; absolute rows start at yDisp, e.g. yDisp 100 with 24 rows
    // gives 100 to 124.
    m_refreshStart = 0;
    m_refreshEnd = m_rows;
    m_scrollInvariantRefreshStart = m_buffer->yDisp();
    m_scrollInvariantRefreshEnd = int64_t(m_buffer->yDisp()) + m_rows;
}

std::optional<Terminal::RowRange> Terminal::getUpdateRange() const {
    // Both ends at their sentinels means nothing has been marked since the last clear.
    if (m_refreshStart == INT_MAX && m_refreshEnd == -1) {
        return std::nullopt;
    }
    return RowRange{m_refreshStart, m_refreshEnd};
}

std::optional<Terminal::AbsoluteRowRange> Terminal::getScrollInvariantUpdateRange() const {
    if (m_scrollInvariantRefreshStart == INT64_MAX && m_scrollInvariantRefreshEnd == -1) {
        return std::nullopt;
    }
    return AbsoluteRowRange{m_scrollInvariantRefreshStart, m_scrollInvariantRefreshEnd};
}

void Terminal::clearUpdateRange() {
    m_refreshStart = INT_MAX;
    m_refreshEnd = -1;
    m_scrollInvariantRefreshStart = INT64_MAX;
    m_scrollInvariantRefreshEnd = -1;
}

void Terminal::refresh(int startRow, int endRow) {
    // Passes each end to updateRange separately so that the stored range can cover both.
    updateRange(startRow);
    updateRange(endRow);
}

} // namespace veldatron
