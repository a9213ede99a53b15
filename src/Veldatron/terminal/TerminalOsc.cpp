/*
 * Handles OSC sequences by code: titles, host directory and document, hyperlinks, default and
 * palette colours, clipboard, notifications, inline images and progress reports. Most handlers
 * parse the payload and pass the result to the delegate through tell, or ask the delegate for what
 * a reply needs. Replies go out through sendResponse between the OSC introducer and the string
 * terminator. Hyperlink payloads become TinyAtom codes, and m_payloadCodes holds one use of each.
 * markPayloads walks the stored lines and releases every held code that no cell and no active link
 * refers to.
 */
#include "Terminal.h"

#include "TextDecoding.h"
#include "WorkCount.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace veldatron {

namespace {

using TextDecoding::bytesOf;
using TextDecoding::textOf;

// One flag for every possible 16-bit payload code, so markPayloads can index its flags by any
// uint16_t code.
constexpr size_t payloadCodeCount = 0x10000;

// The non-empty pieces of `text` between ";" separators.
std::vector<std::string_view> nonEmptyFields(std::string_view text) {
    std::vector<std::string_view> fields = TextDecoding::split(text, ';');
    // For example "a;;b;" yields just "a" and "b".
    std::erase_if(fields, [](std::string_view field) { return field.empty(); });
    return fields;
}

// The OSC 52 selection of a reply: the letters the protocol defines (clipboard c, primary p,
// secondary q, select s, cut buffers 0-7), at most eight, "c" when none is left. Whatever else the
// program wrote is dropped, so that a reply cannot carry text of its choosing back into the
// shell's input.
std::string clipboardSelection(std::string_view requested) {
    std::string selection;
    for (char c : requested) {
        const bool valid = c == 'c' || c == 'p' || c == 'q' || c == 's' || (c >= '0' && c <= '7');
        // A ninth valid letter and any invalid one are dropped; for example "xc9p" gives "cp",
        // since '9' is outside 0-7.
        if (valid && selection.size() < 8) {
            selection += c;
        }
    }
    return selection.empty() ? "c" : selection;
}

// The OSC 1337 arguments "key=value;key=value": the pairs up to the first piece without "=" or
// with text that is not UTF-8. A later key replaces an earlier one.
std::map<std::string, std::string, std::less<>> parseKeyValues(std::span<const uint8_t> bytes) {
    std::map<std::string, std::string, std::less<>> pairs;
    for (std::string_view piece : TextDecoding::split(textOf(bytes), ';')) {
        const size_t equals = piece.find('=');
        // A piece without "=" ends parsing and keeps the pairs read so far; for example
        // "inline=1;junk;width=5" yields only inline.
        if (equals == std::string_view::npos) {
            break;
        }
        const std::string_view key = piece.substr(0, equals);
        const std::string_view value = piece.substr(equals + 1);
        if (!TextDecoding::isValidUtf8(key) || !TextDecoding::isValidUtf8(value)) {
            break;
        }
        // insert_or_assign lets a repeated key's later value win.
        pairs.insert_or_assign(std::string(key), std::string(value));
    }
    return pairs;
}

// The width or height of an OSC 1337 image: "auto", "N%", "Npx" or a number of cells; anything
// out of range or unreadable is automatic.
ImageSizeRequest parseDimension(const std::map<std::string, std::string, std::less<>>& arguments,
                                std::string_view key) {
    const auto found = arguments.find(key);
    if (found == arguments.end() || found->second == "auto") {
        return ImageSizeRequest::automatic();
    }
    std::string_view value = found->second;
    // Reads an integer and accepts it only within [low, high]; anything else is none, which every
    // caller below turns into automatic.
    const auto number = [](std::string_view text, int64_t low, int64_t high) {
        const std::optional<int64_t> n = TextDecoding::parseInteger(text);
        return n && *n >= low && *n <= high ? std::optional<int>(int(*n)) : std::nullopt;
    };
    if (value.ends_with('%')) {
        // "50%" gives 50 percent; "0%" or "150%" falls outside 1-100 and is automatic.
        const auto n = number(value.substr(0, value.size() - 1), 1, 100);
        return n ? ImageSizeRequest::percent(*n) : ImageSizeRequest::automatic();
    }
    if (value.ends_with("px")) {
        const auto n = number(value.substr(0, value.size() - 2), 1, 4095);
        return n ? ImageSizeRequest::pixels(*n) : ImageSizeRequest::automatic();
    }
    // With no suffix the value counts cells: "12" gives 12 cells, while "200" or "abc" is
    // automatic.
    const auto n = number(value, 1, 199);
    return n ? ImageSizeRequest::cells(*n) : ImageSizeRequest::automatic();
}

} // namespace

void Terminal::dispatchOsc(int64_t code, std::span<const uint8_t> data) {
    // Codes a host registered never get here: the parser hands them to the host's handler.
    switch (code) {
    case 0:
    case 2:
        // OSC 0 sets the window title only; the icon title stays.
        setTitle(TextDecoding::utf8(data).value_or(std::string()));
        return;
    case 1:
        setIconTitle(TextDecoding::utf8(data).value_or(std::string()));
        return;
    case 4:
        oscChangeOrQueryColorIndex(data);
        return;
    case 6:
        oscSetCurrentDocument(data);
        return;
    case 7:
        oscSetCurrentDirectory(data);
        return;
    case 8:
        oscHyperlink(data);
        return;
    case 9:
        // OSC 9 data that is not a "4;state" progress report leaves the switch and goes to the
        // fallback.
        if (const std::optional<ProgressReport> report = parseProgressReport(data)) {
            tell([&](TerminalDelegate& d) { d.progressReport(*this, *report); });
            return;
        }
        break;
    case 10:
    case 11:
    case 12:
        // Subtracting 10 picks the first colour slot: 0 foreground, 1 background, 2 cursor. OSC 11
        // with "?;#fff" queries the background and then sets the cursor colour.
        oscSetColors(data, int(code - 10));
        return;
    case 52:
        oscClipboard(data);
        return;
    case 104:
        oscResetColor(data);
        return;
    case 112:
        tell([&](TerminalDelegate& d) { d.setCursorColor(*this, std::nullopt); });
        return;
    case 133:
        oscSemanticPrompt(data);
        return;
    case 777:
        oscNotification(data);
        return;
    case 1337:
        osciTerm2(data);
        return;
    default:
        break;
    }
    // Codes handled above return early, so only unhandled ones reach this point, and only when a
    // fallback is installed.
    if (m_parser.oscHandlerFallback) {
        m_parser.oscHandlerFallback(code, data);
    }
}

// ---- Titles ---------------------------------------------------------------------------------

void Terminal::setTitle(std::string text) {
    // Stored first so that the delegate sees the new title in the member it is handed.
    m_terminalTitle = std::move(text);
    tell([&](TerminalDelegate& d) { d.setTerminalTitle(*this, m_terminalTitle); });
}

void Terminal::setIconTitle(std::string text) {
    m_iconTitle = std::move(text);
    tell([&](TerminalDelegate& d) { d.setTerminalIconTitle(*this, m_iconTitle); });
}

// ---- Working directory and document (OSC 7, OSC 6) ------------------------------------------

void Terminal::oscSetCurrentDirectory(std::span<const uint8_t> data) {
    // The delegate hears of the update only when storeHostLocation actually stored a new value.
    if (storeHostLocation(data, m_hostCurrentDirectory)) {
        tell([&](TerminalDelegate& d) { d.hostCurrentDirectoryUpdated(*this); });
    }
}

void Terminal::oscSetCurrentDocument(std::span<const uint8_t> data) {
    if (storeHostLocation(data, m_hostCurrentDocument)) {
        tell([&](TerminalDelegate& d) { d.hostCurrentDocumentUpdated(*this); });
    }
}

bool Terminal::storeHostLocation(std::span<const uint8_t> data,
                                 std::optional<std::string>& location) {
    // When ask yields no answer, the process counts as untrusted and the stored location keeps its
    // previous value.
    if (!ask([&](TerminalDelegate& d) { return d.isProcessTrusted(*this); }).value_or(false)) {
        return false;
    }
    // ASCII is a subset of UTF-8: one check covers both readings. The text is kept as sent (a
    // file URL is not taken apart).
    std::optional<std::string> text = TextDecoding::utf8(data);
    // Text that is not UTF-8 also leaves the previous location in place.
    if (!text) {
        return false;
    }
    location = std::move(*text);
    return true;
}

// ---- Hyperlinks (OSC 8) ---------------------------------------------------------------------

void Terminal::oscHyperlink(std::span<const uint8_t> data) {
    // A payload of just ";" (no parameters and no URI) ends the active link.
    if (data.size() == 1 && data[0] == ';') {
        m_activeHyperlink.reset();
        return;
    }
    ActiveHyperlink link;
    if (data.size() > maxHyperlinkPayloadLength) {
        // Text inside an oversized link prints without one.
        link.kind = ActiveHyperlink::Kind::unavailable;
    } else {
        // A payload that is not ASCII becomes an empty pending link.
        link.pending = TextDecoding::ascii(data).value_or(std::string());
    }
    // Nothing is registered until a character is printed inside the link.
    m_activeHyperlink = std::move(link);
}

std::optional<TinyAtom> Terminal::makePayload(std::string value) {
    // The lookup may fail and return none, which is passed on unchanged.
    std::optional<TinyAtom> atom = TinyAtom::lookup(std::move(value));
    if (atom && !m_payloadCodes.insert(atom->code).second) {
        // The terminal holds one use of each code it has.
        atom->release();
    }
    return atom;
}

std::optional<std::string> Terminal::parseHyperlinkPayload(std::string_view payload) {
    const size_t semicolon = payload.find(';');
    if (semicolon == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(payload.substr(semicolon + 1));
}

size_t Terminal::markPayloads(std::vector<bool>& inUse) {
    // live flags each code once, and liveCodes lists the flagged codes so that only those are
    // copied into inUse at the end.
    std::vector<bool> live(payloadCodeCount);
    std::vector<uint16_t> liveCodes;
    const auto note = [&](uint16_t code) {
        if (code != 0 && !live[code]) {
            live[code] = true;
            liveCodes.push_back(code);
        }
    };
    // A resolved active link keeps its code alive even before any cell carries it.
    if (m_activeHyperlink && m_activeHyperlink->kind == ActiveHyperlink::Kind::resolved) {
        note(m_activeHyperlink->resolved.code);
    }
    size_t cells = 0;
    // Counts the cells visited for the work accounting while collecting the codes they reference.
    forEachStoredLine([&](const BufferLine& line) {
        cells += size_t(line.count());
        line.forEachPayloadCode(note);
    });
    VELDATRON_WORK(cells);
    // What rows dropped since gave up is known now.
    m_droppedPayloads.clear();
    std::vector<uint16_t> dead;
    // Dead codes are collected first and erased afterwards, because erasing from m_payloadCodes
    // during this loop would invalidate the iteration.
    for (uint16_t code : m_payloadCodes) {
        if (!live[code]) {
            dead.push_back(code);
        }
    }
    if (!dead.empty()) {
        TinyAtom::release(dead);
        for (uint16_t code : dead) {
            m_payloadCodes.erase(code);
        }
    }
    // inUse needs an entry for every code reached, as the payloadCodeCount-sized vector passed by
    // garbageCollectPayload has.
    for (uint16_t code : liveCodes) {
        inUse[code] = true;
    }
    return cells;
}

void Terminal::garbageCollectPayload() {
    // With no codes held there is nothing to release, so the walk over the lines is skipped.
    if (m_payloadCodes.empty()) {
        return;
    }
    std::vector<bool> ignored(payloadCodeCount);
    // Called only for its side effect of releasing dead codes; the in-use flags are discarded.
    markPayloads(ignored);
}

// ---- Default colours (OSC 10, 11, 12) -------------------------------------------------------

void Terminal::oscSetColors(std::span<const uint8_t> data, int startAt) {
    // Empty fields are removed first, so "?;;?" queries two successive slots rather than skipping
    // one.
    const std::vector<std::string_view> fields = nonEmptyFields(textOf(data));
    // Queries answer with the delegate's colours, or with the terminal's own foreground and
    // background when the delegate gives none.
    const TerminalColors reference =
        ask([&](TerminalDelegate& d) {
            return d.getColors(*this);
        }).value_or(TerminalColors{m_foregroundColor, m_backgroundColor});
    for (size_t i = 0; i < fields.size(); ++i) {
        const int which = startAt + int(i);
        // Fields beyond the cursor slot are ignored.
        if (which > 2) {
            break;
        }
        const std::string_view field = fields[i];
        // Indexing [0] is valid because nonEmptyFields removed the empty fields.
        if (field[0] == '?') {
            const Color& color = which == 0   ? reference.foreground
                                 : which == 1 ? reference.background
                                              : m_cursorColor.value_or(reference.foreground);
            sendResponse(m_cc.osc(), std::to_string(10 + which), ";", color.formatAsXcolor(),
                         m_cc.st());
            continue;
        }
        // An unparseable spec is skipped, and later fields are still processed.
        const std::optional<Color> color = Color::parseColor(field);
        if (!color) {
            continue;
        }
        switch (which) {
        case 0:
            // The terminal's own colour is updated before the delegate is told.
            setForegroundColor(*color);
            tell([&](TerminalDelegate& d) { d.setForegroundColor(*this, *color); });
            break;
        case 1:
            setBackgroundColor(*color);
            tell([&](TerminalDelegate& d) { d.setBackgroundColor(*this, *color); });
            break;
        default:
            setCursorColor(*color);
            tell([&](TerminalDelegate& d) { d.setCursorColor(*this, *color); });
            break;
        }
    }
}

// ---- Palette (OSC 4, OSC 104) ---------------------------------------------------------------

void Terminal::oscChangeOrQueryColorIndex(std::span<const uint8_t> data) {
    // Pairs "index;spec", themselves joined by ";"; the first malformed index ends the list.
    ensureAnsiPalette();
    const std::string_view text = textOf(data);
    size_t at = 0;
    while (at < text.size()) {
        const size_t semicolon = text.find(';', at);
        if (semicolon == std::string_view::npos) {
            return;
        }
        const std::optional<int64_t> index =
            EscapeSequenceParser::parseDecimal(bytesOf(text.substr(at, semicolon - at)));
        // A missing, malformed or larger-than-255 index ends the whole list.
        if (!index || *index > 255) {
            return;
        }
        at = semicolon + 1;
        // A "?" right after the index queries that entry. In "1;?;2;#000", entry 1 is answered,
        // the ";" after the "?" is skipped, and entry 2 is set.
        if (at < text.size() && text[at] == '?') {
            sendResponse(m_cc.osc(), "4;", std::to_string(*index), ";",
                         m_ansiColors[size_t(*index)].formatAsXcolor(), m_cc.st());
            ++at;
            if (at < text.size() && text[at] == ';') {
                ++at;
            }
            continue;
        }
        size_t end = text.find(';', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // A spec that does not parse leaves the entry unchanged, and the loop goes on to the next
        // pair.
        if (const std::optional<Color> color = Color::parseColor(text.substr(at, end - at))) {
            m_ansiColors[size_t(*index)] = *color;
            tell([&](TerminalDelegate& d) { d.colorChanged(*this, int(*index)); });
        }
        // After the last pair, end is text.size(), so at passes it and the loop ends.
        at = end + 1;
    }
}

void Terminal::oscResetColor(std::span<const uint8_t> data) {
    // An empty payload resets the whole palette.
    if (data.empty()) {
        resetAllColors();
        return;
    }
    // A payload with any byte beyond ASCII is ignored entirely.
    if (!TextDecoding::isAscii(data)) {
        return;
    }
    ensureAnsiPalette();
    for (std::string_view field : nonEmptyFields(textOf(data))) {
        // A field that is no number at all stands for entry 0; numbers outside the palette are
        // skipped.
        const int64_t index = TextDecoding::parseInteger(field).value_or(0);
        if (index < 0 || index > 255) {
            continue;
        }
        // Each listed entry is restored from the defaults, with one notification per entry.
        m_ansiColors[size_t(index)] = m_defaultAnsiColors[size_t(index)];
        tell([&](TerminalDelegate& d) { d.colorChanged(*this, int(index)); });
    }
}

void Terminal::resetAllColors() {
    ensureAnsiPalette();
    // One notification with no index stands for the whole palette.
    m_ansiColors = m_defaultAnsiColors;
    tell([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
}

// ---- Clipboard (OSC 52) ---------------------------------------------------------------------

void Terminal::oscClipboard(std::span<const uint8_t> data) {
    const std::string_view text = textOf(data);
    const size_t semicolon = text.find(';');
    // A payload without a selection part is ignored.
    if (semicolon == std::string_view::npos) {
        return;
    }
    const std::span<const uint8_t> payload = data.subspan(semicolon + 1);
    // A payload of exactly "?" asks to read the clipboard; any other payload is base64 text to
    // copy.
    if (payload.size() == 1 && payload[0] == '?') {
        // Whether a program may read the clipboard is the host's decision: it answers none
        // when it does not allow it.
        const auto content = ask([&](TerminalDelegate& d) { return d.clipboardRead(*this); });
        // No answer at all, or an answer of none, sends no reply.
        if (!content || !*content) {
            return;
        }
        sendResponse(m_cc.osc(), "52;", clipboardSelection(text.substr(0, semicolon)), ";",
                     TextDecoding::base64Encode(**content), m_cc.st());
        return;
    }
    // Invalid base64 copies nothing.
    const std::optional<std::vector<uint8_t>> content = TextDecoding::base64Decode(payload);
    if (!content) {
        return;
    }
    tell([&](TerminalDelegate& d) { d.clipboardCopy(*this, *content); });
}

// ---- Notifications (OSC 777) ----------------------------------------------------------------

void Terminal::oscNotification(std::span<const uint8_t> data) {
    // The whole payload must be UTF-8, not just the title and body.
    if (!TextDecoding::isValidUtf8(data)) {
        return;
    }
    const std::vector<std::string_view> parts = TextDecoding::split(textOf(data), ';');
    // At least "notify;title;body" is required.
    if (parts.size() < 3 || parts[0] != "notify") {
        return;
    }
    const std::string title(parts[1]);
    // The body is everything after the title, semicolons included.
    const std::string body(textOf(data).substr(parts[0].size() + parts[1].size() + 2));
    tell([&](TerminalDelegate& d) { d.notify(*this, title, body); });
}

// ---- Inline images and other content (OSC 1337) ---------------------------------------------

void Terminal::osciTerm2(std::span<const uint8_t> data) {
    const std::string_view text = textOf(data);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    const std::string_view key = text.substr(0, equals);
    // A key that is not UTF-8 drops the sequence silently.
    if (!TextDecoding::isValidUtf8(key)) {
        return;
    }
    if (key != "File") {
        // Keys other than File go to the delegate as the raw payload.
        tell([&](TerminalDelegate& d) { d.iTermContent(*this, data); });
        return;
    }
    // The arguments lie between "=" and the first ":" after it, and the base64 image follows the
    // ":".
    const size_t colon = text.find(':', equals + 1);
    if (colon == std::string_view::npos) {
        return;
    }
    const auto arguments = parseKeyValues(data.subspan(equals + 1, colon - equals - 1));
    const auto inlineArgument = arguments.find("inline");
    // Without inline=1 the payload goes unchanged to the delegate.
    if (arguments.empty() || inlineArgument == arguments.end() || inlineArgument->second != "1") {
        // A file to download rather than show: the host decides.
        tell([&](TerminalDelegate& d) { d.iTermContent(*this, data); });
        return;
    }
    const std::optional<std::vector<uint8_t>> image =
        TextDecoding::base64Decode(data.subspan(colon + 1));
    // An image that is not valid base64 is dropped without telling the delegate.
    if (!image) {
        return;
    }
    const ImageSizeRequest width = parseDimension(arguments, "width");
    const ImageSizeRequest height = parseDimension(arguments, "height");
    const auto preserve = arguments.find("preserveAspectRatio");
    // Aspect preservation is on when the key is absent; any value other than "1" turns it off.
    const bool preserveAspectRatio = preserve == arguments.end() || preserve->second == "1";
    tell([&](TerminalDelegate& d) {
        d.createImage(*this, *image, width, height, preserveAspectRatio);
    });
}

// ---- Progress (OSC 9;4) ---------------------------------------------------------------------

std::optional<ProgressReport> Terminal::parseProgressReport(std::span<const uint8_t> data) {
    // Non-ASCII data is not a progress report, so the sequence falls through to the fallback.
    if (!TextDecoding::isAscii(data)) {
        return std::nullopt;
    }
    const std::vector<std::string_view> parts = TextDecoding::split(textOf(data), ';');
    if (parts.size() < 2 || parts[0] != "4") {
        return std::nullopt;
    }
    // The state must be a single digit 0-4, which maps to ProgressReportState by its value.
    if (parts[1].size() != 1 || parts[1][0] < '0' || parts[1][0] > '4') {
        return std::nullopt;
    }
    ProgressReport report;
    report.state = ProgressReportState(parts[1][0] - '0');
    // A value outside 0-100 is clamped, so "4;1;150" gives 100. A non-numeric value rejects the
    // whole report, even for the remove state, which ignores the number.
    if (parts.size() >= 3 && !parts[2].empty()) {
        const std::optional<int64_t> value = TextDecoding::parseInteger(parts[2]);
        if (!value) {
            return std::nullopt;
        }
        if (report.state != ProgressReportState::remove) {
            report.progress = uint8_t(std::clamp<int64_t>(*value, 0, 100));
        }
    } else if (report.state == ProgressReportState::set) {
        report.progress = 0;
    }
    return report;
}

} // namespace veldatron
