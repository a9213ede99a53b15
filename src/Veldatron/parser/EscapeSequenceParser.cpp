/*
 * Builds the VT500 parser's transition table at compile time and implements the parser's
 * sink-independent helpers, followed by the handler-field sink used by tests and tools.
 * TableBuilder writes the table in layers: a default error row, then rules common to every state,
 * then per-state rows, with each later write replacing an earlier one for the same byte. The base
 * methods hold what a sequence has gathered so far: intermediates packed into an id, parameters,
 * OSC and APC buffers with their overflow flag and UTF-8 tail, and the DCS handler with its
 * running length. EscapeSequenceParser forwards each sink call to its handler field, or to the
 * shared fallback when the field is empty.
 */
#include "EscapeSequenceParser.h"

#include "DcsHandler.h"
#include "EscapeSequenceParserImpl.h"
#include "UnicodeUtil.h"

namespace veldatron {
namespace {

using State = ParserState;
using Action = ParserAction;

using namespace parserdetail;

// A string buffer keeps this much capacity between strings; after a larger one (an inline image)
// the memory goes back.
constexpr std::size_t retainedStringCapacity = 64 * 1024;

// Packs entries as `action << 4 | next`; a later call overwrites an earlier one for the same slot,
// so the order of the layers in buildVt500Table decides the result.
class TableBuilder {
public:
    // Every byte from `from` through `to` inclusive goes through `index`, so bytes from 0xA0 up
    // all land in the one shared column; writing that slot more than once is harmless.
    constexpr void set(State s, int from, int to, Action a, State next) {
        for (int b = from; b <= to; ++b) {
            m_table.table[TransitionTable::index(s, static_cast<std::uint8_t>(b))] =
                static_cast<std::uint8_t>(static_cast<unsigned>(a) << 4 |
                                          static_cast<unsigned>(next));
        }
    }
    constexpr void set(State s, int b, Action a, State next) { set(s, b, b, a, next); }
    // 0x00-0x18 and 0x1C-0x1F: every C0 byte but EM, SUB and ESC (CAN included).
    constexpr void setExecutables(State s, Action a, State next) {
        set(s, 0x00, 0x18, a, next);
        set(s, 0x1C, 0x1F, a, next);
    }
    // 0x00-0x1F except EM, SUB and ESC: the same bytes, named as the DCS rows name them.
    constexpr void setC0ButEmSubEsc(State s, Action a, State next) { setExecutables(s, a, next); }

    constexpr TransitionTable result() const { return m_table; }

private:
    TransitionTable m_table{};
};

// The rows that layers 1 and 3 fill. A state left out of this list keeps zero entries, which
// decode as ignore with next state ground.
constexpr State allStates[] = {
    State::ground,    State::escape,          State::escapeIntermediate, State::csiEntry,
    State::csiParam,  State::csiIntermediate, State::csiIgnore,          State::sosPmApcString,
    State::oscString, State::apcString,       State::dcsEntry,           State::dcsParam,
    State::dcsIgnore, State::dcsIntermediate, State::dcsPassthrough,
};

constexpr void addStringRows(TableBuilder& t, State s) {
    // OSC and APC strings end the same way wherever a read happens to split them: the bytes that
    // the collecting loop treats as data are data here too, and 0x9C is decided by the parser
    // (ST on a UTF-8 character boundary, data inside a character such as U+041C, D0 9C).
    t.set(s, 0x00, 0x1F, Action::ignore, s);
    t.set(s, BEL, Action::oscEnd, State::ground);
    t.set(s, CAN, Action::oscEnd, State::ground);
    t.set(s, SUB, Action::oscEnd, State::ground);
    t.set(s, ESC, Action::oscEnd, State::ground);
    // Runs through the high column, so UTF-8 lead and continuation bytes are stored as string
    // data.
    t.set(s, 0x20, highColumn, Action::oscPut, s);
    // Set after the put range so that 0x9C ends the string in the table; the parser then checks
    // stringOnCharacterBoundary before treating it as ST.
    t.set(s, ST, Action::oscEnd, State::ground);
}

// Layer 3 runs before the per-state rows, so those rows can take the common bytes over: ESC ends
// the OSC, APC and DCS passthrough strings through addStringRows and the dcsPassthrough row,
// instead of only clearing.
constexpr TransitionTable buildVt500Table() {
    TableBuilder t;
    // 1. Anything not named below is an error and returns to ground.
    for (State s : allStates) {
        t.set(s, 0x00, highColumn, Action::error, State::ground);
    }
    // 2. Printable bytes print in ground.
    t.set(State::ground, 0x20, 0x7E, Action::print, State::ground);
    // 3. Bytes that act the same in every state.
    for (State s : allStates) {
        t.set(s, CAN, Action::execute, State::ground);
        t.set(s, SUB, Action::execute, State::ground);
        t.set(s, 0x80, 0x8F, Action::execute, State::ground);
        t.set(s, 0x91, 0x97, Action::execute, State::ground);
        t.set(s, 0x99, Action::execute, State::ground);
        t.set(s, 0x9A, Action::execute, State::ground);
        // Outside a string, a stray ST is swallowed but still abandons whatever sequence was under
        // way.
        t.set(s, ST, Action::ignore, State::ground);
        // ESC starts over from any state, so an unfinished sequence before it is dropped without
        // being dispatched.
        t.set(s, ESC, Action::clear, State::escape);
        t.set(s, OSC, Action::oscStart, State::oscString);
        t.set(s, SOS, Action::ignore, State::sosPmApcString);
        t.set(s, PM, Action::ignore, State::sosPmApcString);
        t.set(s, APC, Action::oscStart, State::apcString);
        t.set(s, CSI, Action::clear, State::csiEntry);
        t.set(s, DCS, Action::clear, State::dcsEntry);
    }
    // 4. Per state.
    t.setExecutables(State::ground, Action::execute, State::ground);

    // C0 controls inside an escape sequence run at once and leave the sequence in progress.
    t.setExecutables(State::escape, Action::execute, State::escape);
    t.set(State::escape, DEL, Action::ignore, State::escape);
    t.set(State::escape, 0x20, 0x2F, Action::collect, State::escapeIntermediate);
    // The dispatch ranges skip P, X, [, ], ^ and _, the 7-bit introducers of DCS, SOS, CSI, OSC,
    // PM and APC, which get their own rows below.
    t.set(State::escape, 0x30, 0x4F, Action::escDispatch, State::ground);
    t.set(State::escape, 0x51, 0x57, Action::escDispatch, State::ground);
    t.set(State::escape, 'Y', Action::escDispatch, State::ground);
    t.set(State::escape, 'Z', Action::escDispatch, State::ground);
    t.set(State::escape, '\\', Action::escDispatch, State::ground);
    t.set(State::escape, 0x60, 0x7E, Action::escDispatch, State::ground);
    t.set(State::escape, 'P', Action::clear, State::dcsEntry);
    t.set(State::escape, 'X', Action::ignore, State::sosPmApcString);
    t.set(State::escape, '^', Action::ignore, State::sosPmApcString);
    t.set(State::escape, '[', Action::clear, State::csiEntry);
    t.set(State::escape, ']', Action::oscStart, State::oscString);
    t.set(State::escape, '_', Action::oscStart, State::apcString);

    t.setExecutables(State::escapeIntermediate, Action::execute, State::escapeIntermediate);
    t.set(State::escapeIntermediate, DEL, Action::ignore, State::escapeIntermediate);
    t.set(State::escapeIntermediate, 0x20, 0x2F, Action::collect, State::escapeIntermediate);
    t.set(State::escapeIntermediate, 0x30, 0x7E, Action::escDispatch, State::ground);

    t.setExecutables(State::csiEntry, Action::execute, State::csiEntry);
    t.set(State::csiEntry, DEL, Action::ignore, State::csiEntry);
    t.set(State::csiEntry, 0x20, 0x2F, Action::collect, State::csiIntermediate);
    t.set(State::csiEntry, '0', '9', Action::param, State::csiParam);
    t.set(State::csiEntry, ';', Action::param, State::csiParam);
    // A private marker (< = > ?) is legal only straight after the introducer; it is collected like
    // an intermediate.
    t.set(State::csiEntry, '<', '?', Action::collect, State::csiParam);
    t.set(State::csiEntry, 0x40, 0x7E, Action::csiDispatch, State::ground);

    t.setExecutables(State::csiParam, Action::execute, State::csiParam);
    t.set(State::csiParam, DEL, Action::ignore, State::csiParam);
    // The range '0' to ';' includes ':', which paramByte takes as a sub-parameter separator.
    t.set(State::csiParam, '0', ';', Action::param, State::csiParam);
    // A private marker after parameters voids the sequence: csiIgnore swallows bytes up to the
    // final and dispatches nothing.
    t.set(State::csiParam, '<', '?', Action::ignore, State::csiIgnore);
    t.set(State::csiParam, 0x20, 0x2F, Action::collect, State::csiIntermediate);
    t.set(State::csiParam, 0x40, 0x7E, Action::csiDispatch, State::ground);

    t.setExecutables(State::csiIntermediate, Action::execute, State::csiIntermediate);
    t.set(State::csiIntermediate, DEL, Action::ignore, State::csiIntermediate);
    t.set(State::csiIntermediate, 0x20, 0x2F, Action::collect, State::csiIntermediate);
    // Parameter bytes after an intermediate also void the sequence.
    t.set(State::csiIntermediate, 0x30, 0x3F, Action::ignore, State::csiIgnore);
    t.set(State::csiIntermediate, 0x40, 0x7E, Action::csiDispatch, State::ground);

    t.setExecutables(State::csiIgnore, Action::execute, State::csiIgnore);
    t.set(State::csiIgnore, 0x20, 0x3F, Action::ignore, State::csiIgnore);
    t.set(State::csiIgnore, DEL, Action::ignore, State::csiIgnore);
    t.set(State::csiIgnore, 0x40, 0x7E, Action::ignore, State::ground);

    // SOS and PM contents are discarded; only the terminators from layer 3 leave this state.
    t.setExecutables(State::sosPmApcString, Action::ignore, State::sosPmApcString);
    t.set(State::sosPmApcString, 0x20, 0x7F, Action::ignore, State::sosPmApcString);

    addStringRows(t, State::oscString);
    addStringRows(t, State::apcString);

    // Inside a DCS introducer, C0 bytes are ignored rather than executed, unlike in CSI.
    t.setC0ButEmSubEsc(State::dcsEntry, Action::ignore, State::dcsEntry);
    t.set(State::dcsEntry, DEL, Action::ignore, State::dcsEntry);
    t.set(State::dcsEntry, 0x20, 0x2F, Action::collect, State::dcsIntermediate);
    t.set(State::dcsEntry, '0', '9', Action::param, State::dcsParam);
    t.set(State::dcsEntry, ';', Action::param, State::dcsParam);
    // A ':' anywhere in the DCS parameters voids the string; dcsIgnore discards it up to its
    // terminator.
    t.set(State::dcsEntry, ':', Action::ignore, State::dcsIgnore);
    t.set(State::dcsEntry, '<', '?', Action::collect, State::dcsParam);
    t.set(State::dcsEntry, 0x40, 0x7E, Action::dcsHook, State::dcsPassthrough);

    t.setC0ButEmSubEsc(State::dcsParam, Action::ignore, State::dcsParam);
    t.set(State::dcsParam, DEL, Action::ignore, State::dcsParam);
    t.set(State::dcsParam, '0', '9', Action::param, State::dcsParam);
    t.set(State::dcsParam, ';', Action::param, State::dcsParam);
    t.set(State::dcsParam, ':', Action::ignore, State::dcsIgnore);
    t.set(State::dcsParam, '<', '?', Action::ignore, State::dcsIgnore);
    t.set(State::dcsParam, 0x20, 0x2F, Action::collect, State::dcsIntermediate);
    t.set(State::dcsParam, 0x40, 0x7E, Action::dcsHook, State::dcsPassthrough);

    t.setC0ButEmSubEsc(State::dcsIgnore, Action::ignore, State::dcsIgnore);
    t.set(State::dcsIgnore, 0x20, 0x7F, Action::ignore, State::dcsIgnore);

    t.setC0ButEmSubEsc(State::dcsIntermediate, Action::ignore, State::dcsIntermediate);
    t.set(State::dcsIntermediate, DEL, Action::ignore, State::dcsIntermediate);
    t.set(State::dcsIntermediate, 0x20, 0x2F, Action::collect, State::dcsIntermediate);
    t.set(State::dcsIntermediate, 0x30, 0x3F, Action::ignore, State::dcsIgnore);
    t.set(State::dcsIntermediate, 0x40, 0x7E, Action::dcsHook, State::dcsPassthrough);

    // C0 and printable bytes in the string body are DCS data, handed on in runs through flushDcs.
    t.setExecutables(State::dcsPassthrough, Action::dcsPut, State::dcsPassthrough);
    t.set(State::dcsPassthrough, 0x20, 0x7E, Action::dcsPut, State::dcsPassthrough);
    t.set(State::dcsPassthrough, DEL, Action::ignore, State::dcsPassthrough);
    t.set(State::dcsPassthrough, ESC, Action::dcsUnhook, State::ground);
    t.set(State::dcsPassthrough, ST, Action::dcsUnhook, State::ground);
    return t.result();
}

// Evaluated once at compile time; sharedVt500Table hands every parser a reference to this one
// object.
constexpr TransitionTable vt500Table = buildVt500Table();

// Bytes of the UTF-8 sequence a lead byte announces; 1 for anything that starts none.
int utf8SequenceLength(std::uint8_t lead) {
    // Entries of 0xF0 and up give 1; otherwise the low four bits are the length.
    const std::uint8_t entry = UnicodeUtil::first[lead];
    return entry >= 0xF0 ? 1 : entry & 0x0F;
}

// Swapping with an empty vector frees the capacity, while clear keeps it; after a 5 MiB inline
// image the buffer is freed, after a 100-byte title it keeps its memory.
void releaseIfLarge(std::vector<std::uint8_t>& buffer) {
    if (buffer.capacity() > retainedStringCapacity) {
        std::vector<std::uint8_t>().swap(buffer);
    } else {
        buffer.clear();
    }
}

} // namespace

const TransitionTable& TransitionTable::sharedVt500Table() {
    return vt500Table;
}

EscapeSequenceParserBase::EscapeSequenceParserBase()
    : m_table(TransitionTable::sharedVt500Table()) {}

// Leading zeros are accepted. A byte below '0' wraps around in the uint8_t subtraction to a large
// value and fails the digit check.
std::optional<std::int64_t> EscapeSequenceParserBase::parseDecimal(Bytes text) {
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr std::int64_t max = INT64_MAX;
    std::int64_t value = 0;
    for (std::uint8_t c : text) {
        const auto digit = static_cast<std::uint8_t>(c - '0');
        // Rejects any digit that would take value * 10 + digit past INT64_MAX: with
        // 922337203685477580 so far, digit 7 passes ((max - 7) / 10 equals it) and digit 8 fails.
        if (digit > 9 || value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Drops the active DCS handler without calling unhook, as for an aborted string.
void EscapeSequenceParserBase::resetSequenceState() {
    m_currentState = initialState;
    clearControlSequenceState();
    clearStringState();
    m_activeDcsHandler = nullptr;
    m_dcsLength = 0;
    m_dcsOverflow = false;
}

void EscapeSequenceParserBase::clearStringState() {
    releaseIfLarge(m_osc);
    releaseIfLarge(m_apc);
    m_stringOverflow = false;
    m_stringTail = 0;
    m_stringTailLength = 0;
}

// The pending DCS run goes from `runs.dcs` to `end` in the caller's chunk; `runs.dcs` is reset
// even when the bytes are dropped, so the run is never flushed twice.
void EscapeSequenceParserBase::flushDcs(Runs& runs, std::ptrdiff_t end) {
    if (runs.dcs < 0) {
        return;
    }
    const Bytes run(runs.chunk + runs.dcs, static_cast<std::size_t>(end - runs.dcs));
    runs.dcs = -1;
    if (m_activeDcsHandler == nullptr || m_dcsOverflow || run.empty()) {
        return;
    }
    // Past the limit the handler gets the bytes up to it and never the unhook; cutting at the
    // limit itself keeps what it sees independent of how reads split the string.
    const std::size_t room = m_dcsLength < maxStringLength ? maxStringLength - m_dcsLength : 0;
    Bytes accepted = run;
    if (run.size() > room) {
        m_dcsOverflow = true;
        accepted = run.first(room);
    }
    m_dcsLength += accepted.size();
    if (!accepted.empty()) {
        m_activeDcsHandler->put(accepted);
    }
}

// More than maxCollect bytes sets the flag and keeps the first four; hookDcs then refuses the
// introducer. The id holds each byte's code in five bits, so four codes fill 20 bits and leave
// room for the final byte that `sequence` and hookDcs shift in.
void EscapeSequenceParserBase::collectByte(std::uint8_t b) {
    if (m_collectLength >= maxCollect) {
        m_collectLimitExceeded = true;
        return;
    }
    m_collect[m_collectLength++] = b;
    m_collectId = m_collectId << 5 | collectCode(b);
}

// Once addSeparator refuses, digits are dropped as well and the flag stays set until
// clearControlSequenceState.
void EscapeSequenceParserBase::paramByte(std::uint8_t b) {
    if (b == ';' || b == ':') {
        if (m_parameterLimitExceeded || !m_params.addSeparator(b)) {
            m_parameterLimitExceeded = true;
        }
    } else if (!m_parameterLimitExceeded) {
        m_params.addDigit(static_cast<std::uint8_t>(b - '0'));
    }
}

void EscapeSequenceParserBase::appendString(std::vector<std::uint8_t>& target, Bytes bytes) {
    if (!m_stringOverflow) {
        // Comparing the size first keeps the subtraction from wrapping. On overflow the buffer's
        // memory is released at once and nothing more is stored for this string.
        if (target.size() > maxStringLength || bytes.size() > maxStringLength - target.size()) {
            m_stringOverflow = true;
            std::vector<std::uint8_t>().swap(target);
        } else {
            target.insert(target.end(), bytes.begin(), bytes.end());
        }
    }
    // The tail is updated even past the limit; it keeps at most the last three bytes (mask
    // 0xFFFFFF), so a 5-byte append after a tail of 2 leaves a tail of 3.
    const std::size_t keep = bytes.size() < 3 ? bytes.size() : 3;
    for (std::size_t k = bytes.size() - keep; k < bytes.size(); ++k) {
        m_stringTail = (m_stringTail << 8 | bytes[k]) & 0xFFFFFFu;
    }
    m_stringTailLength =
        static_cast<std::uint8_t>(m_stringTailLength + keep < 3 ? m_stringTailLength + keep : 3);
}

void EscapeSequenceParserBase::startString(StringKind kind) {
    // Only the buffer of the kind that is starting is released; the other one keeps its capacity.
    releaseIfLarge(kind == StringKind::apc ? m_apc : m_osc);
    m_stringOverflow = false;
    m_stringTail = 0;
    m_stringTailLength = 0;
}

// Walks the tail from the most recent byte, counting continuation bytes until it reaches a lead.
// After a two-byte lead with no continuation yet, 0 + 1 < 2, so the string is mid-character and
// the next 0x9C is data. A tail that is empty or all continuation bytes counts as a boundary.
bool EscapeSequenceParserBase::stringOnCharacterBoundary() const {
    int continuations = 0;
    for (int k = 0; k < m_stringTailLength; ++k) {
        const auto c = static_cast<std::uint8_t>(m_stringTail >> (8 * k));
        if ((c & 0xC0) == 0x80) {
            ++continuations;
            continue;
        }
        return continuations + 1 >= utf8SequenceLength(c);
    }
    return true;
}

// The first byte is the command and the rest is the payload; an empty string reaches no handler,
// and a "G" string with no kitty handler goes to the fallback.
void EscapeSequenceParserBase::dispatchApc() {
    if (m_apc.empty()) {
        return;
    }
    const std::uint8_t command = m_apc[0];
    const Bytes payload = Bytes(m_apc).subspan(1);
    if (command == 'G' && kittyGraphicsHandler) {
        kittyGraphicsHandler(payload);
    } else if (apcHandlerFallback) {
        apcHandlerFallback(command, payload);
    }
}

// "52;c;aGk=" gives code 52 with data "c;aGk="; "2" with no semicolon gives code 2 with empty
// data; ";x" or "a;x" gives none, since the text before the first ';' must be decimal.
std::optional<std::pair<std::int64_t, EscapeSequenceParserBase::Bytes>>
EscapeSequenceParserBase::oscCommand() const {
    if (m_osc.empty()) {
        return std::nullopt;
    }
    const Bytes text(m_osc);
    std::size_t semicolon = 0;
    while (semicolon < text.size() && text[semicolon] != ';') {
        ++semicolon;
    }
    const Bytes data = semicolon < text.size() ? text.subspan(semicolon + 1) : Bytes();
    if (const auto code = parseDecimal(text.first(semicolon))) {
        return std::pair(*code, data);
    }
    return std::nullopt;
}

// Only two routes exist, selected by collect id and final byte; any other DCS string has no
// handler, and its data is discarded in flushDcs.
void EscapeSequenceParserBase::hookDcs(std::uint8_t final) {
    // A void introducer (too many parameters or intermediates) gets no handler either, so an
    // earlier, aborted string's handler never receives this string's data.
    m_activeDcsHandler = nullptr;
    m_dcsLength = 0;
    m_dcsOverflow = false;
    if (m_parameterLimitExceeded || m_collectLimitExceeded) {
        return;
    }
    const std::uint32_t id = m_collectId << 8 | final;
    DcsHandler* handler = nullptr;
    if (id == sequenceId("", 'q')) {
        handler = sixelDcsHandler;
    } else if (id == sequenceId("$", 'q')) {
        handler = decrqssDcsHandler;
    }
    if (handler == nullptr) {
        return;
    }
    m_activeDcsHandler = handler;
    handler->hook(collect(), m_params, final);
}

// The pointer is cleared before the call, so the handler is detached however unhook returns. A
// string that overflowed skips unhook, as the DcsHandler contract states.
void EscapeSequenceParserBase::unhookDcs() {
    if (DcsHandler* handler = m_activeDcsHandler) {
        m_activeDcsHandler = nullptr;
        if (!m_dcsOverflow) {
            handler->unhook();
        }
    }
}

// The handler may return a changed report; only its `abort` field is read back.
bool EscapeSequenceParserBase::reportError(std::ptrdiff_t position, std::uint8_t code,
                                           ParserState state, const Runs& runs) {
    ParsingState report;
    report.position = position;
    report.code = code;
    report.currentState = state;
    report.print = runs.print;
    report.dcs = runs.dcs;
    report.osc = m_osc;
    report.apc = m_apc;
    report.collect = collect();
    if (errorHandler) {
        report = errorHandler(report);
    }
    return report.abort;
}

// ---- The handler-field sink -----------------------------------------------------------------

template class BasicEscapeSequenceParser<EscapeSequenceParser>;

void EscapeSequenceParser::handlePrint(Bytes run, bool printableAscii) {
    if (printHandler) {
        printHandler(run, printableAscii);
    }
}

// Each plain line taken acts as its text printed, then CR and LF as executed controls; an empty
// line skips the print call.
void EscapeSequenceParser::feedPlainLines(PlainLines& lines) {
    for (; lines.available(); lines.pop()) {
        if (!lines.front().empty()) {
            handlePrint(lines.front(), lines.printableAscii());
        }
        execute('\r');
        execute('\n');
    }
}

void EscapeSequenceParser::resetPrintState() {
    if (printStateReset) {
        printStateReset();
    }
}

void EscapeSequenceParser::execute(std::uint8_t code) {
    if (executeHandler) {
        executeHandler(code);
    }
}

// The handler field is tried first; only when it is empty does the fallback get the collect bytes
// and the final byte.
void EscapeSequenceParser::dispatchEsc(const SequenceId& sequence) {
    if (escHandler) {
        escHandler(sequence);
    } else if (escHandlerFallback) {
        escHandlerFallback(sequence.collect, sequence.final);
    }
}

// The same order as for escape sequences; the fallback gets the params first.
void EscapeSequenceParser::dispatchCsi(const SequenceId& sequence, const ParserParams& params) {
    if (csiHandler) {
        csiHandler(sequence, params);
    } else if (csiHandlerFallback) {
        csiHandlerFallback(params, sequence.collect, sequence.final);
    }
}

// Called by routeOsc only for codes that `oscHandlers` does not take.
void EscapeSequenceParser::dispatchOsc(std::int64_t code, Bytes data) {
    if (oscHandler) {
        oscHandler(code, data);
    } else if (oscHandlerFallback) {
        oscHandlerFallback(code, data);
    }
}

} // namespace veldatron
