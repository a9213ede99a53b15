/*
 * Carries out XTWINOPS window operations and DECSCUSR cursor-style changes. cmdWindowOptions picks
 * an action by the number of parameters and then their values: plain window actions go to the
 * delegate through tell, and size reports go through windowReport, which sends the host's own
 * reply when it has one and otherwise builds a CSI reply from the rows, columns and the delegate's
 * cell size. Title pushes and pops use two stacks of bounded depth and entry length. A cursor
 * style is kept in m_options and the delegate hears of it only when it changes.
 */
#include "Terminal.h"

#include <string>

namespace veldatron {

namespace {

using Kind = WindowManipulationCommand::Kind;

// The cell size assumed when the host gives none.
constexpr CellSize defaultCellSize{10, 16};

// The first `limit` bytes of a UTF-8 title, cut before a character that would not fit whole.
std::string truncatedTitle(const std::string& title, size_t limit) {
    // With limit 4 and "abc" followed by a two-byte character at bytes 3 and 4, title[4] is a
    // continuation byte, so end steps back to 3 and "abc" is returned; title[limit] exists because
    // the size exceeds the limit.
    if (title.size() <= limit) {
        return title;
    }
    size_t end = limit;
    while (end > 0 && (uint8_t(title[end]) & 0xC0) == 0x80) {
        --end;
    }
    return title.substr(0, end);
}

} // namespace

// ---- Window operations (XTWINOPS) -----------------------------------------------------------

void Terminal::cmdWindowOptions(const ParserParams& pars) {
    // Everything here, the title stacks included, is the host's business.
    if (m_delegate == nullptr) {
        return;
    }
    // Commands with no coordinates send 0 and 0.
    const auto command = [&](Kind kind, int first = 0, int second = 0) {
        tell([&](TerminalDelegate& d) { d.windowCommand(*this, {kind, first, second}); });
    };
    const auto pixelSize = [&](int prefix) {
        // The outer optional is the asking and the inner one the delegate's answer; if either is
        // empty, the 10 by 16 default is used, so 24 rows by 80 columns report "4;384;800t".
        const CellSize cell = ask([&](TerminalDelegate& d) { return d.cellSizeInPixels(*this); })
                                  .value_or(std::nullopt)
                                  .value_or(defaultCellSize);
        return std::to_string(prefix) + ';' + std::to_string(int64_t(m_rows) * cell.height) + ';' +
               std::to_string(int64_t(m_cols) * cell.width) + 't';
    };
    const auto popTitle = [&] { popStack(m_terminalTitleStack, &Terminal::setTitle); };
    const auto popIconTitle = [&] { popStack(m_terminalIconStack, &Terminal::setIconTitle); };

    const int n = pars.size();
    // All three values are read up front; each branch below uses only those its parameter count
    // covers.
    const int32_t p0 = pars[0];
    const int32_t p1 = pars[1];
    const int32_t p2 = pars[2];
    if (n == 1) {
        switch (p0) {
        case 1:
            command(Kind::deiconifyWindow);
            return;
        case 2:
            command(Kind::iconifyWindow);
            return;
        case 5:
            command(Kind::bringToFront);
            return;
        case 6:
            command(Kind::sendToBack);
            return;
        case 7:
            command(Kind::refreshWindow);
            return;
        case 14:
            windowReport(Kind::reportTextAreaPixelDimension, [&] { return pixelSize(4); });
            return;
        case 15:
            windowReport(Kind::reportSizeOfScreenInPixels, [&] { return pixelSize(5); });
            return;
        case 16:
            windowReport(Kind::reportCellSizeInPixels, [&] {
                const CellSize cell =
                    ask([&](TerminalDelegate& d) { return d.cellSizeInPixels(*this); })
                        .value_or(std::nullopt)
                        .value_or(defaultCellSize);
                return "6;" + std::to_string(cell.height) + ';' + std::to_string(cell.width) + 't';
            });
            return;
        case 18:
            windowReport(Kind::reportTextAreaCharacters, [&] {
                return "8;" + std::to_string(m_rows) + ';' + std::to_string(m_cols) + 't';
            });
            return;
        case 19:
            windowReport(Kind::reportScreenSizeCharacters, [&] {
                return "9;" + std::to_string(m_rows) + ';' + std::to_string(m_cols) + 't';
            });
            return;
        case 20:
            // The label and the title are never read back: a program could otherwise make the
            // terminal type text of its choosing into the shell.
            sendResponse(m_cc.osc(), "L", m_cc.st());
            return;
        case 21:
            sendResponse(m_cc.osc(), "l", m_cc.st());
            return;
        default:
            break;
        }
    } else if (n == 2) {
        switch (p0) {
        case 9:
            // The range check guards the table index: 9;0 restores, 9;1 maximizes, 9;2 and 9;3
            // maximize vertically and horizontally.
            if (p1 >= 0 && p1 <= 3) {
                static constexpr Kind kinds[] = {Kind::restoreMaximizedWindow, Kind::maximizeWindow,
                                                 Kind::maximizeWindowVertically,
                                                 Kind::maximizeWindowHorizontally};
                command(kinds[p1]);
                return;
            }
            break;
        case 10:
            if (p1 >= 0 && p1 <= 2) {
                static constexpr Kind kinds[] = {Kind::undoFullScreen, Kind::switchToFullScreen,
                                                 Kind::toggleFullScreen};
                command(kinds[p1]);
                return;
            }
            break;
        case 14:
            if (p1 == 2) {
                windowReport(Kind::reportTerminalWindowPixelDimension,
                             [&] { return pixelSize(4); });
                return;
            }
            break;
        case 22:
            // 22;0 pushes both titles, 22;1 only the icon title and 22;2 only the window title;
            // any other second value falls through to the log below.
            if (p1 == 0 || p1 == 2) {
                pushTitle(m_terminalTitleStack, m_terminalTitle);
            }
            if (p1 == 0 || p1 == 1) {
                pushTitle(m_terminalIconStack, m_iconTitle);
            }
            if (p1 >= 0 && p1 <= 2) {
                return;
            }
            break;
        case 23:
            if (p1 == 0 || p1 == 2) {
                popTitle();
            }
            if (p1 == 0 || p1 == 1) {
                popIconTitle();
            }
            if (p1 >= 0 && p1 <= 2) {
                return;
            }
            break;
        default:
            break;
        }
    } else if (n == 3) {
        switch (p0) {
        case 3:
            command(Kind::moveWindowTo, p1, p2);
            return;
        case 4:
            // The parameters give height before width; the command is given width first.
            command(Kind::resizeWindowTo, p2, p1);
            return;
        case 8:
            command(Kind::resizeTerminal, p2, p1);
            return;
        case 22:
            if (p1 == 0 && p2 == 0) {
                pushTitle(m_terminalTitleStack, m_terminalTitle);
                pushTitle(m_terminalIconStack, m_iconTitle);
                return;
            }
            break;
        case 23:
            if (p1 == 0 && p2 == 0) {
                popTitle();
                popIconTitle();
                return;
            }
            break;
        default:
            break;
        }
    }
    // Every parameter shape that no case above took ends here and is logged with all its values.
    logInfo("Unhandled Window command: " + listText(pars.values()));
}

void Terminal::windowReport(WindowManipulationCommand::Kind kind,
                            FunctionRef<std::string()> fallback) {
    // The delegate is asked first; the fallback text is built only when no host reply comes back.
    const std::optional<std::optional<std::vector<uint8_t>>> hostReply =
        ask([&](TerminalDelegate& d) {
            return d.windowCommand(*this, {kind, 0, 0});
        });
    // Only when both levels of the optional are set did the host supply bytes; an empty inner
    // value means the host left the reply to the terminal.
    if (hostReply && *hostReply) {
        // The host's bytes go out exactly as given.
        sendResponse(std::span<const uint8_t>(**hostReply));
        return;
    }
    sendResponse(m_cc.csi(), fallback());
}

void Terminal::popStack(std::vector<std::string>& stack, void (Terminal::*set)(std::string)) {
    // Popping an empty stack changes nothing; the title is moved out before pop_back and then
    // passed to the setter.
    if (!stack.empty()) {
        std::string title = std::move(stack.back());
        stack.pop_back();
        (this->*set)(std::move(title));
    }
}

void Terminal::pushTitle(std::vector<std::string>& stack, const std::string& title) {
    // A program that pushes in a loop must not grow the stack without end.
    if (stack.size() >= maxTitleStackDepth) {
        // The oldest entry is dropped from the front, so the stack never holds more than
        // maxTitleStackDepth titles.
        stack.erase(stack.begin());
    }
    stack.push_back(truncatedTitle(title, maxTitleLength));
}

// ---- Cursor style (DECSCUSR) ----------------------------------------------------------------

void Terminal::cmdSetCursorStyle(const ParserParams& pars, std::span<const uint8_t> collect) {
    // Only a single space intermediate (CSI Ps SP q) selects a cursor style; any other
    // intermediate is ignored.
    if (collect.size() != 1 || collect[0] != ' ') {
        return;
    }
    // Indexed by the parameter: 0 and 1 both give a blinking block.
    static constexpr CursorStyle styles[] = {
        CursorStyle::blinkBlock,     CursorStyle::blinkBlock,      CursorStyle::steadyBlock,
        CursorStyle::blinkUnderline, CursorStyle::steadyUnderline, CursorStyle::blinkBar,
        CursorStyle::steadyBar,
    };
    const int32_t p = pars[0];
    // Values outside 0 to 6 leave the style as it is.
    if (p < 0 || p > 6) {
        return;
    }
    setCursorStyle(styles[p]);
}

void Terminal::setCursorStyle(CursorStyle style) {
    // An unchanged style does not notify the delegate.
    if (style == m_options.cursorStyle) {
        return;
    }
    m_options.cursorStyle = style;
    tell([&](TerminalDelegate& d) { d.cursorStyleChanged(*this, style); });
}

} // namespace veldatron
