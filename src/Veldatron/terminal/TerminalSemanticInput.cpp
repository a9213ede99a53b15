/*
 * Parses the key=value options that follow a semantic prompt letter, and clears the semantic
 * prompt state of both screens. Parsing reads only its input. The resets touch the normal and the
 * alternate buffer, and every reset ends by returning the user-input scanner to its ground state.
 */
#include "Terminal.h"

#include <algorithm>
#include <string_view>

namespace veldatron {

// ---- OSC 133 options ------------------------------------------------------------------------

std::optional<Terminal::SemanticPromptOptions>
Terminal::parseSemanticPromptOptions(std::span<const std::string_view> options) {
    // Starts from the defaults; when a key repeats, the later value wins.
    SemanticPromptOptions result;
    for (std::string_view option : options) {
        const size_t equals = option.find('=');
        // Fields without '=' and unknown keys are skipped, but a known key with an unknown value
        // rejects the whole list, e.g. "k=x" returns nullopt.
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = option.substr(0, equals);
        const std::string_view value = option.substr(equals + 1);
        if (key == "k") {
            if (value == "i") {
                result.kind = SemanticPromptKind::initial;
            } else if (value == "r") {
                result.kind = SemanticPromptKind::right;
            } else if (value == "c") {
                result.kind = SemanticPromptKind::continuation;
            } else if (value == "s") {
                result.kind = SemanticPromptKind::secondary;
            } else {
                return std::nullopt;
            }
        } else if (key == "cl") {
            if (value == "line") {
                result.cursorClickMode = SemanticPromptCursorClickMode::line;
            } else if (value == "m") {
                result.cursorClickMode = SemanticPromptCursorClickMode::multiple;
            } else if (value == "v") {
                result.cursorClickMode = SemanticPromptCursorClickMode::conservativeVertical;
            } else if (value == "w") {
                result.cursorClickMode = SemanticPromptCursorClickMode::smartVertical;
            } else {
                return std::nullopt;
            }
        } else if (key == "click_events") {
            if (value == "0") {
                // An empty value here lets the caller fall back to the cl= mode, if one was given.
                result.clickEvents.reset();
            } else if (value == "1") {
                result.clickEvents = SemanticPromptClickMode::clickEventsAbsolute;
            } else if (value == "2") {
                result.clickEvents = SemanticPromptClickMode::clickEventsRelative;
            } else {
                return std::nullopt;
            }
        } else if (key == "special_key") {
            if (value == "0" || value == "1") {
                result.specialKeys = value == "1";
            } else {
                return std::nullopt;
            }
        }
    }
    return result;
}

// ---- Resets ---------------------------------------------------------------------------------

void Terminal::resetUserInputScanner() {
    // Drops any partly scanned sequence, paste flag and collected parameters, so input after the
    // reset is scanned from the start.
    m_semanticScanState = SemanticScanState::ground;
    m_semanticScanInPaste = false;
    m_semanticScanParams.clear();
}

void Terminal::resetSemanticPromptState(bool clearingScreenMarks) {
    // Both screens are reset, not only the active one.
    for (Buffer* screen : {m_normalBuffer.get(), m_altBuffer.get()}) {
        screen->resetSemanticState();
        if (!clearingScreenMarks) {
            continue;
        }
        CircularBufferLineList& lines = screen->lines();
        // Only on-screen rows lose their marks, from yBase up to yBase plus rows minus 1, clipped
        // to the ring's count and to row 0; scrollback keeps its marks. E.g. yBase 100 with 24
        // rows clears rows 100 to 123.
        const int end = std::min(screen->yBase() + m_rows, lines.count());
        for (int row = std::max(screen->yBase(), 0); row < end; ++row) {
            lines[row].destroySemanticState();
        }
    }
    // The scanner is reset whether or not marks were cleared.
    resetUserInputScanner();
}

} // namespace veldatron
