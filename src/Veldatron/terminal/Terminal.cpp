/*
 * Runs the terminal's state around two screens: a normal one with the options' scrollback and an
 * alternate one without, with m_buffer pointing at whichever is active. The constructor builds and
 * attaches both screens, wires the parser's DCS and kitty handlers to members it owns, and
 * registers the payload holder before setup applies the options. Setup, screen switches and
 * resizes reset modes and carry the cursor across. Every change of rows or screen ends or adjusts
 * the weakly registered selections. Colour setters report to the delegate through tell, and the
 * 256-colour palette is only marked stale, to be regenerated on next use.
 */
#include "Terminal.h"

#include "SelectionService.h"

#include <algorithm>
#include <cassert>

namespace veldatron {

namespace {

// Only the Lab strategies use the default colours. The harmonious flag is true just for
// base16LabHarmonious, so plain base16Lab passes false.
std::vector<Color> generatePalette(std::span<const Color> installed,
                                   Ansi256PaletteStrategy strategy, const Color& background,
                                   const Color& foreground) {
    if (strategy == Ansi256PaletteStrategy::xterm) {
        return Color::generateXtermPalette(installed);
    }
    return Color::generateBase16LabPalette(installed, background, foreground,
                                           strategy == Ansi256PaletteStrategy::base16LabHarmonious);
}

} // namespace

Terminal::Terminal(TerminalDelegate* delegate, TerminalOptions options, Executor* executor)
    : m_options(std::move(options)), m_delegate(delegate), m_parser(*this),
      m_blankLine(BufferLine::create(0)), m_executor(executor) {
    // The 16 installed colours start as the app's own set; installPalette replaces them, and the
    // generated palette is derived from them.
    m_installedColors.assign(Color::terminalAppColors.begin(), Color::terminalAppColors.end());
    m_currentBidiState = m_options.initialBidiState;
    m_bidiArrowKeySwap = m_options.initialBidiArrowKeySwap;

    // Both screens start at 80 x 25; setup below applies the options' size.
    m_normalBuffer = makeNormalBuffer();
    // The alternate screen gets std::nullopt where the normal one gets the options' scrollback.
    m_altBuffer = Buffer::create(m_cols, m_rows, m_tabStopWidth, std::nullopt, m_currentBidiState);
    attachBuffer(*m_altBuffer);
    m_buffer = m_normalBuffer.get();
    m_cc.send8bit = false;
    configureParser();
    m_decrqss = std::make_unique<DECRQSS>(*this);
    m_parser.decrqssDcsHandler = m_decrqss.get();
    m_sixel = std::make_unique<SixelDcsHandler>(*this);
    m_parser.sixelDcsHandler = m_sixel.get();
    m_parser.kittyGraphicsHandler = [this](std::span<const uint8_t> data) {
        handleKittyGraphics(data);
    };
    // Removed again in the destructor; the payload codes gathered meanwhile are released there.
    TinyAtom::registry().addHolder(m_payloadHolder);
    m_normalBuffer->setupTabStops(-1, m_tabStopWidth);
    m_altBuffer->setupTabStops(-1, m_tabStopWidth);
    setup(false);
}

// The timeout item is cancelled before the rest of the terminal is torn down.
Terminal::~Terminal() {
    m_synchronizedOutputTimeoutItem.cancel();
    // Whoever still holds a screen must not reach the record of this terminal.
    m_normalBuffer->lines().droppedPayloads = nullptr;
    m_altBuffer->lines().droppedPayloads = nullptr;
    TinyAtom::registry().removeHolder(m_payloadHolder);
    if (!m_payloadCodes.empty()) {
        // The codes are copied into a contiguous vector for TinyAtom::release.
        const std::vector<uint16_t> codes(m_payloadCodes.begin(), m_payloadCodes.end());
        TinyAtom::release(codes);
    }
}

void Terminal::setOptions(TerminalOptions options) {
    m_options = std::move(options);
}

// Tab stops are not set here: the constructor and resetNormalBuffer call setupTabStops after it.
std::shared_ptr<Buffer> Terminal::makeNormalBuffer() {
    auto buffer =
        Buffer::create(m_cols, m_rows, m_tabStopWidth, m_options.scrollback, m_currentBidiState);
    attachBuffer(*buffer);
    buffer->fillViewportRows(m_curAttr);
    return buffer;
}

void Terminal::attachBuffer(Buffer& buffer) {
    // The terminal owns its screens, so neither the callback nor the record outlives it.
    buffer.scroll = [this](bool isWrapped) { scroll(isWrapped); };
    buffer.lines().droppedPayloads = &m_droppedPayloads;
}

// An assert, so it checks nothing in builds where assertions are disabled.
void Terminal::assertNotInDelegateCallback() const {
    assert(m_delegateDepth == 0 &&
           "a delegate callback fed, resized or reset the terminal that called it");
}

// ---- Setup and screens ----------------------------------------------------------------------

void Terminal::setup(bool isReset) {
    // Sizes below the minimums are raised to them, so a zero or negative option still yields a
    // usable screen.
    m_cols = std::max(m_options.cols, MINIMUM_COLS);
    m_rows = std::max(m_options.rows, MINIMUM_ROWS);
    // A reset replaces the normal screen and switches to it. Otherwise only a screen whose size
    // differs is resized, and selections end once for each such screen.
    if (isReset) {
        resetNormalBuffer();
        activateNormalBuffer(false);
        // The new normal screen holds no prompt marks; the alternate screen's state went with
        // its contents when it was last left or cleared.
        endSelections();
    } else {
        for (Buffer* screen : {m_normalBuffer.get(), m_altBuffer.get()}) {
            if (screen->cols() != m_cols || screen->rows() != m_rows) {
                screen->resize(m_cols, m_rows);
                endSelections();
            }
        }
    }
    m_cursorHidden = false;
    m_applicationKeypad = false;
    m_applicationCursor = false;
    // Only a terminal that was in reverse video redraws and tells the delegate; the others skip
    // both.
    if (m_reverseColors) {
        m_reverseColors = false;
        updateFullScreen();
        tell([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
    }
    m_originMode = false;
    setMarginMode(false);
    setInsertMode(false);
    setWraparound(true);
    m_bracketedPasteMode = false;
    m_alternateScrollMode = true;
    m_keyboardModeNormal = KeyboardModeState();
    m_keyboardModeAlt = KeyboardModeState();
    m_gCharsets.fill(nullptr);
    // G0 was just cleared, so the current charset becomes null with level 0.
    m_charset = m_gCharsets[0];
    m_gcharset = 0;
    m_gLevel = 0;
    m_curAttr = Attribute();
    setMouseMode(MouseMode::off);
    m_mouseShiftCapture = false;
    // The margins go to the active screen only; after a reset that is the new normal screen.
    m_buffer->setScrollTop(0);
    m_buffer->setScrollBottom(m_rows - 1);
    m_buffer->setMarginLeft(0);
    m_buffer->setMarginRight(m_cols - 1);
    m_cc.send8bit = false;
    m_conformance = TerminalConformance::vt500;
    m_allow80To132 = false;
    m_xtermTitleSetUtf = false;
    m_xtermTitleSetHex = false;
    m_xtermTitleQueryUtf = false;
    m_xtermTitleQueryHex = false;
    m_activeHyperlink.reset();
    m_cursorBlink = false;
    m_hostCurrentDirectory.reset();
    m_lineFeedMode = m_options.convertEol;
}

void Terminal::resetNormalBuffer() {
    // Taken before the replacement, while m_buffer can still be compared with the old screen.
    const bool wasActive = m_buffer == m_normalBuffer.get();
    m_normalBuffer = makeNormalBuffer();
    m_normalBuffer->setupTabStops(-1, m_tabStopWidth);
    // The old screen is gone with its rows; the active screen must never point at it.
    if (wasActive) {
        m_buffer = m_normalBuffer.get();
    }
}

// The cursor moves over from the alternate screen. With clearAlt its kitty images and contents are
// dropped too, so the next switch finds it empty.
void Terminal::activateNormalBuffer(bool clearAlt) {
    if (m_buffer == m_normalBuffer.get()) {
        return;
    }
    semanticNoteAlternateScreenSwitch();
    m_normalBuffer->setX(m_altBuffer->x());
    m_normalBuffer->setY(m_altBuffer->y());
    if (clearAlt) {
        clearKittyImages(*m_altBuffer, true);
        m_altBuffer->clear();
    }
    m_buffer = m_normalBuffer.get();
    // A selection names rows of the current screen: on the other one they hold other text.
    endSelections();
}

void Terminal::activateAltBuffer(std::optional<Attribute> fillAttr) {
    if (m_buffer == m_altBuffer.get()) {
        return;
    }
    semanticNoteAlternateScreenSwitch();
    m_altBuffer->setX(m_normalBuffer->x());
    m_altBuffer->setY(m_normalBuffer->y());
    // The rows are filled only while the screen has none, with fillAttr or a default attribute.
    if (m_altBuffer->lines().count() == 0) {
        m_altBuffer->fillViewportRows(fillAttr.value_or(Attribute()));
    }
    m_buffer = m_altBuffer.get();
    // The alternate screen starts without kitty placements; the normal screen's stay.
    clearKittyImages(*m_altBuffer, true);
    // Nor keyboard flags: a program that left without popping its own (it crashed, was
    // killed) would hand them to the next full-screen program, which then gets every key as
    // CSI u. The shell's flags and stack are the normal screen's and stay.
    m_keyboardModeAlt = KeyboardModeState();
    endSelections();
}

void Terminal::resizeBuffers(int newColumns, int newRows) {
    Buffer& normal = *m_normalBuffer;
    // The saved cursor keeps its distance from the cursor across the rewrap: with savedY 5 and y
    // 10 the offset is -5, so if y becomes 7, savedY becomes 2.
    const int savedOffset = normal.savedY - normal.y();
    normal.resize(newColumns, newRows);
    normal.savedY = normal.y() + savedOffset;
    m_altBuffer->resize(newColumns, newRows);
    // Rows were rewrapped, or left a ring whose capacity changed: positions no longer name the
    // text they named.
    endSelections();
}

// ---- Reads ----------------------------------------------------------------------------------

BufferLine* Terminal::getLine(int row) {
    // The row counts from the top of the viewport and is offset by yDisp. Rows outside 0 to m_rows
    // - 1 give null.
    if (row < 0 || row >= m_rows) {
        return nullptr;
    }
    return &m_buffer->lines()[row + m_buffer->yDisp()];
}

BufferLine* Terminal::getScrollInvariantLine(int64_t row) {
    // The row is absolute, counted from linesTop: with top 100 and 1000 lines, rows 100 to 1099
    // are valid, and row 150 is index 50.
    const int64_t top = m_buffer->linesTop;
    if (row < top || row >= top + m_buffer->lines().count()) {
        return nullptr;
    }
    return &m_buffer->lines()[int(row - top)];
}

std::optional<CharData> Terminal::getCharData(int col, int row) {
    // Columns are checked against the terminal's width, rows by getLine.
    if (col < 0 || col >= m_cols) {
        return std::nullopt;
    }
    BufferLine* line = getLine(row);
    if (line == nullptr) {
        return std::nullopt;
    }
    return (*line)[col];
}

std::optional<std::u32string> Terminal::getCharacter(int col, int row) {
    if (auto cell = getCharData(col, row)) {
        return character(cell->code());
    }
    return std::nullopt;
}

// ---- Cursor, modes and character sets -------------------------------------------------------

void Terminal::showCursor() {
    // The delegate hears only of real changes; a repeated show or hide is a no-op.
    if (m_cursorHidden) {
        m_cursorHidden = false;
        tell([&](TerminalDelegate& d) { d.showCursor(*this); });
    }
}

void Terminal::hideCursor() {
    if (!m_cursorHidden) {
        m_cursorHidden = true;
        tell([&](TerminalDelegate& d) { d.hideCursor(*this); });
    }
}

void Terminal::setMouseMode(MouseMode mode) {
    // Unlike the cursor calls, the delegate is told even when the mode is unchanged.
    m_mouseMode = mode;
    tell([&](TerminalDelegate& d) { d.mouseModeChanged(*this); });
}

void Terminal::setgLevel(uint8_t level) {
    // Levels 0 to 3 are stored G sets. A higher level is still recorded but leaves no charset
    // active.
    m_gLevel = level;
    m_charset = level < 4 ? m_gCharsets[level] : nullptr;
}

void Terminal::setgCharset(uint8_t level, const CharSetTable* charset) {
    if (level >= 4) {
        return;
    }
    m_gCharsets[level] = charset;
    // The active charset follows only when the set that changed is the one in use.
    if (level == m_gLevel) {
        m_charset = charset;
    }
}

void Terminal::selectCharset(std::span<const uint8_t> sequence) {
    // A designation is two bytes: the first picks the G set, the second the table. Any other shape
    // or intermediate clears G0 and selects it. For example "(0" gives G0 and "-A" gives G1.
    if (sequence.size() != 2) {
        setgLevel(0);
        setgCharset(0, nullptr);
        return;
    }
    uint8_t level = 0;
    switch (sequence[0]) {
    case '(':
        level = 0;
        break;
    case ')':
    case '-':
        level = 1;
        break;
    case '*':
    case '.':
        level = 2;
        break;
    case '+':
    case '/':
        level = 3;
        break;
    default:
        setgLevel(0);
        setgCharset(0, nullptr);
        return;
    }
    setgCharset(level, CharSets::all(sequence[1]));
}

// ---- Colours --------------------------------------------------------------------------------

void Terminal::setForegroundColor(const Color& color) {
    setDefaultColor(m_foregroundColor, m_settingFgColor, &TerminalDelegate::setForegroundColor,
                    color);
}

void Terminal::setBackgroundColor(const Color& color) {
    setDefaultColor(m_backgroundColor, m_settingBgColor, &TerminalDelegate::setBackgroundColor,
                    color);
}

// The guard turns a nested call for the same colour into a plain store. The outer call then
// rebuilds the palette once the delegate has returned.
void Terminal::setDefaultColor(Color& field, bool& guard,
                               void (TerminalDelegate::*notify)(Terminal&, const Color&),
                               const Color& color) {
    field = color;
    // A host that answers by assigning the colour again gets a plain store, not a loop.
    if (guard) {
        return;
    }
    guard = true;
    tell([&](TerminalDelegate& d) { (d.*notify)(*this, field); });
    guard = false;
    // The Lab palettes are generated from the default colours.
    if (m_options.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) {
        rebuildAnsiPalette(true);
    }
}

void Terminal::setCursorColor(std::optional<Color> color) {
    // The same reentry guard as setDefaultColor, without a palette rebuild.
    m_cursorColor = color;
    if (m_settingCursorColor) {
        return;
    }
    m_settingCursorColor = true;
    tell([&](TerminalDelegate& d) { d.setCursorColor(*this, m_cursorColor); });
    m_settingCursorColor = false;
}

void Terminal::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    // An unchanged strategy is ignored, so no needless colorChanged reaches the delegate.
    if (strategy == m_options.ansi256PaletteStrategy) {
        return;
    }
    m_options.ansi256PaletteStrategy = strategy;
    rebuildAnsiPalette(true);
}

void Terminal::installPalette(std::span<const Color> colors) {
    // Any count other than 16 is ignored. A valid one marks the palette stale without telling the
    // delegate.
    if (colors.size() != 16) {
        return;
    }
    m_installedColors.assign(colors.begin(), colors.end());
    rebuildAnsiPalette(false);
}

void Terminal::rebuildAnsiPalette(bool notifyDelegate) {
    // Regeneration waits for ensureAnsiPalette, so a burst of changes costs one rebuild.
    m_ansiPaletteStale = true;
    if (notifyDelegate) {
        tell([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
    }
}

void Terminal::ensureAnsiPalette() const {
    if (!m_ansiPaletteStale) {
        return;
    }
    // Both palettes are mutable fields; the rebuild resets m_ansiColors to the generated defaults,
    // dropping any per-index changes made since.
    m_ansiPaletteStale = false;
    m_defaultAnsiColors = generatePalette(m_installedColors, m_options.ansi256PaletteStrategy,
                                          m_backgroundColor, m_foregroundColor);
    m_ansiColors = m_defaultAnsiColors;
}

// ---- Focus and selections ----------------------------------------------------------------

void Terminal::setTerminalFocus(bool focused) {
    // The state is kept even while reports are off, so a report sent later tells the current one.
    m_reportedFocusState = focused;
    if (m_sendFocus) {
        sendFocusReport();
    }
}

void Terminal::sendFocusReport() {
    sendResponse(m_cc.csi(), m_reportedFocusState ? "I" : "O");
}

void Terminal::registerSelection(std::weak_ptr<SelectionService> selection) {
    // Expired entries are pruned first, so a dead entry with the same raw address cannot block a
    // new registration. The raw pointer is the key against registering one twice.
    std::erase_if(m_selections, [](const auto& entry) { return entry.ref.expired(); });
    const std::shared_ptr<SelectionService> object = selection.lock();
    const auto same = [&](const RegisteredSelection& entry) {
        return entry.object == object.get();
    };
    if (!object || std::any_of(m_selections.begin(), m_selections.end(), same)) {
        return;
    }
    m_selections.push_back({std::move(selection), object.get()});
}

void Terminal::selectionChanged() {
    tell([&](TerminalDelegate& d) { d.selectionChanged(*this); });
}

std::vector<std::shared_ptr<SelectionService>> Terminal::liveSelections() {
    // Registrations whose selection is gone are dropped on the way; the list is copied, so that
    // a host called from a selection may register another one.
    std::erase_if(m_selections, [](const auto& entry) { return entry.ref.expired(); });
    std::vector<std::shared_ptr<SelectionService>> live;
    live.reserve(m_selections.size());
    for (const auto& entry : m_selections) {
        if (auto selection = entry.ref.lock()) {
            live.push_back(std::move(selection));
        }
    }
    return live;
}

bool Terminal::noSelectionActive() const {
    // An entry counts only while its weak reference has not expired; only then is its raw pointer
    // asked.
    return std::none_of(m_selections.begin(), m_selections.end(), [](const auto& entry) {
        return !entry.ref.expired() && entry.object->active();
    });
}

void Terminal::adjustSelections(int top, int bottom, int lines) {
    // Each of these broadcasts runs over the copy from liveSelections, so a selection that
    // registers or drops another during the call does not disturb the loop.
    for (const auto& selection : liveSelections()) {
        selection->adjustForInPlaceScroll(top, bottom, lines);
    }
}

void Terminal::invalidateSelectionsForErase(Position from, Position to) {
    for (const auto& selection : liveSelections()) {
        selection->invalidateForErase(from, to);
    }
}

void Terminal::endSelections() {
    for (const auto& selection : liveSelections()) {
        selection->discard();
    }
}

void Terminal::forgetLastSelectedTexts() {
    for (const auto& selection : liveSelections()) {
        selection->forgetLastSelectedText();
    }
}

void Terminal::selectionsInvalidateForColumnRestrictedScroll(int top, int bottom, int left,
                                                             int right) {
    for (const auto& selection : liveSelections()) {
        selection->invalidateForColumnRestrictedScroll(top, bottom, left, right);
    }
}

} // namespace veldatron
