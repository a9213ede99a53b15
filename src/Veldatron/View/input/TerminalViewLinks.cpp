// Links under the pointer: which one is underlined (the row builder draws the cells of
// linkHighlightRange with the link attributes), which one a click opens through the host, the
// preview of an OSC 8 link's URL while Ctrl (the link modifier) is held, and the record of the
// link last pointed at. Finding links at a cell is the terminal's (TerminalLinks.cpp).

#include "TerminalView.h"
#include "TerminalViewDelegate.h"
#include "TinyAtom.h"

#include <QCursor>
#include <QFontDatabase>
#include <QLabel>

#include <set>

namespace veldatron {

namespace {

// True for the two modes whose underline follows the pointer through m_linkHighlightRange; the two
// always modes instead underline every cell that carries a payload.
bool isHoverMode(TerminalView::LinkHighlightMode mode) {
    return mode == TerminalView::LinkHighlightMode::hover ||
           mode == TerminalView::LinkHighlightMode::hoverWithModifier;
}

} // namespace

// ---- Payloads -------------------------------------------------------------------------------

std::optional<QString> TerminalView::payloadString(Position at) {
    Buffer& buffer = m_terminal->buffer();
    // The cell's payload code is turned into text through TinyAtom's target; the result is nullopt
    // when the cell has no code or the code has no target.
    const std::optional<uint16_t> code = m_terminal->payloadCode(at, buffer);
    if (!code) {
        return std::nullopt;
    }
    const std::optional<std::string> value = TinyAtom{*code}.target();
    if (!value) {
        return std::nullopt;
    }
    return QString::fromStdString(*value);
}

std::optional<std::pair<QString, std::map<QString, QString>>>
TerminalView::urlAndParamsFrom(const QString& payload) {
    const qsizetype separator = payload.indexOf(QLatin1Char(';'));
    if (separator < 0) {
        return std::nullopt;
    }
    // The URL is everything after the first ";": URLs may hold ";" themselves.
    QString url = payload.mid(separator + 1);
    std::map<QString, QString> params;
    for (const QString& piece :
         payload.left(separator).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QStringList pair = piece.split(QLatin1Char('='), Qt::SkipEmptyParts);
        // A piece that does not split into exactly two non-empty parts, such as "a=b=c" or "=v",
        // is dropped; for a repeated key, the last value wins.
        if (pair.size() == 2) {
            params.insert_or_assign(pair[0], pair[1]);
        }
    }
    return std::pair(std::move(url), std::move(params));
}

// ---- Highlight and click --------------------------------------------------------------------

void TerminalView::setLinkHighlightMode(LinkHighlightMode mode) {
    m_linkHighlightMode = mode;
    // The old range was found under the old mode, so it is dropped and not carried over.
    m_linkHighlightRange.reset();
    // The always modes underline links without any pointer: every row may look different.
    markWholeScreenDirty();
    queuePendingDisplay();
    // The view follows pointer motion only while the new mode needs it; otherwise it gives up its
    // interest in tracking.
    if (wantsPointerMotion()) {
        startTracking();
    } else {
        deregisterTrackingInterest();
    }
}

void TerminalView::updateHoverLink(Position at, std::optional<bool> commandOverride) {
    // Cleared on every call and set again below only if this lookup is still waiting for an
    // answer, so linkAnswered replays only the latest hover.
    m_pendingHover.reset();
    // With no override, the current state of the link modifier decides.
    const bool command = commandOverride.value_or(m_commandActive);
    if (!isHoverMode(m_linkHighlightMode) ||
        (m_linkHighlightMode == LinkHighlightMode::hoverWithModifier && !command)) {
        clearLinkHighlight();
        return;
    }
    Buffer& buffer = m_terminal->buffer();
    std::optional<LinkMatch> match;
    bool pending = false;
    if (const std::optional<Position> location =
            m_terminal->resolveLinkLocation(LinkLookupLocation::buffer(at), buffer)) {
        // An explicit (OSC 8) link at the cell takes precedence; text detection runs only where
        // there is none.
        match = m_terminal->explicitLinkMatch(*location, buffer);
        if (!match) {
            match = implicitLinkAt(*location, &pending);
        }
    }
    // The hover is recorded for replay even when a match was found, because the part of the text
    // that opens may still change once the answer arrives.
    if (pending) {
        m_pendingHover = PendingHover{at, commandOverride};
    }
    if (!match) {
        clearLinkHighlight();
        return;
    }
    // The same rows mean the same link, so there is nothing to redraw.
    if (m_linkHighlightRange == match->rowRanges) {
        return;
    }
    std::optional<std::vector<LinkMatch::RowRange>> old =
        std::exchange(m_linkHighlightRange, match->rowRanges);
    // Both the old and the new rows are redrawn, so the previous underline is erased as well as
    // the new one drawn.
    invalidateLinkHighlight(old, m_linkHighlightRange);
    queuePendingDisplay();
}

// The callback asks m_linkTargets how much of the found text opens. The lookup is passed as a
// closure, so the delegate is only asked when m_linkTargets needs it. pending may be null, as it
// is for reportLink.
std::optional<LinkMatch> TerminalView::implicitLinkAt(const Position& location, bool* pending) {
    return m_terminal->implicitLinkMatch(
        location, m_terminal->buffer(), [&](const LinkMatch& link) {
            const LinkTargets::Answer answer =
                m_linkTargets.lengthOpened(link.text, [this] { return linkLookup(); });
            if (answer.pending && pending != nullptr) {
                *pending = true;
            }
            return answer;
        });
}

LinkLookup TerminalView::linkLookup() {
    if (m_terminalDelegate != nullptr) {
        return m_terminalDelegate->linkLookup(*this);
    }
    return defaultLinkLookup();
}

// Runs when a link answer arrives. It replays the stored hover with the same arguments, then a
// click waiting for that answer.
void TerminalView::linkAnswered() {
    if (const std::optional<PendingHover> hover = m_pendingHover) {
        updateHoverLink(hover->at, hover->commandOverride);
    }
    if (const std::optional<PendingClick> click = std::exchange(m_pendingClick, std::nullopt)) {
        // The wait is measured from the original click, so a click whose answer arrives after
        // linkClickWait is dropped instead of opening a link late.
        const uint64_t waited = m_uptimeNs() - click->timeNs;
        if (waited <= uint64_t(std::chrono::nanoseconds(linkClickWait).count())) {
            // The hover is refreshed first because, in the hover modes, linkForClick accepts a
            // link only when it equals m_linkHighlightRange.
            updateHoverLink(click->at, click->command);
            openLinkForClick(click->at, click->command, click->timeNs);
        }
    }
}

// Returns true when a link was found, even with no delegate to open it, or when the click is
// deferred. It returns false only when there is no link and no answer is awaited.
bool TerminalView::openLinkForClick(Position at, bool command, uint64_t clickedNs) {
    m_pendingClick.reset();
    bool pending = false;
    if (const std::optional<LinkToOpen> link = linkForClick(at, command, &pending)) {
        if (m_terminalDelegate != nullptr) {
            m_terminalDelegate->requestOpenLink(*this, link->link, link->params);
        }
        return true;
    }
    if (!pending) {
        return false;
    }
    // The click keeps its original time, so any later retry is still timed from the press.
    m_pendingClick = PendingClick{at, command, clickedNs};
    return true;
}

void TerminalView::clearLinkHighlight() {
    if (!m_linkHighlightRange) {
        return;
    }
    const std::optional<std::vector<LinkMatch::RowRange>> old =
        std::exchange(m_linkHighlightRange, std::nullopt);
    invalidateLinkHighlight(old, std::nullopt);
    queuePendingDisplay();
}

void TerminalView::invalidateLinkHighlight(
    const std::optional<std::vector<LinkMatch::RowRange>>& oldRange,
    const std::optional<std::vector<LinkMatch::RowRange>>& newRange) {
    // A set, so that a row in both ranges is redrawn once.
    std::set<int> rows;
    for (const auto* range : {&oldRange, &newRange}) {
        if (*range) {
            for (const LinkMatch::RowRange& entry : **range) {
                rows.insert(entry.row);
            }
        }
    }
    const int yDisp = m_terminal->buffer().yDisp();
    for (const int row : rows) {
        // Ranges hold buffer rows; subtracting yDisp gives the screen row. With yDisp 100, row 103
        // becomes screen row 3, and row 95 becomes -5 and is skipped, as are rows below the
        // screen.
        const int64_t screenRow = int64_t(row) - yDisp;
        if (screenRow >= 0 && screenRow < m_terminal->rows()) {
            m_terminal->updateRange(int(screenRow));
        }
    }
}

// Decides whether a cell is drawn with the link attributes. The always modes go by the cell's
// payload, while the hover modes check whether the columns [column, column + width) overlap the
// highlighted range on that row.
bool TerminalView::cellLinkFlag(int row, const CharData& cell, int column, int width) const {
    switch (m_linkHighlightMode) {
    case LinkHighlightMode::always:
        return cell.hasPayload();
    case LinkHighlightMode::alwaysWithModifier:
        return cell.hasPayload() && m_commandActive;
    case LinkHighlightMode::hoverWithModifier:
        if (!m_commandActive) {
            return false;
        }
        [[fallthrough]];
    case LinkHighlightMode::hover:
        if (!m_linkHighlightRange) {
            return false;
        }
        for (const LinkMatch::RowRange& entry : *m_linkHighlightRange) {
            if (entry.row == row) {
                // With range 4..8, a cell at column 7 of width 2 overlaps (4 < 9 and 7 < 8), but
                // one at column 8 does not (8 < 8 fails). Only the first entry for a row is
                // checked.
                return !entry.range.isEmpty() && entry.range.start < column + width &&
                       column < entry.range.end;
            }
        }
        return false;
    }
    return false;
}

std::optional<TerminalView::LinkToOpen>
TerminalView::linkForClick(Position at, bool hasCommandModifier, bool* pending) {
    const LinkHighlightMode mode = m_linkHighlightMode;
    const bool command = hasCommandModifier;
    // A detected link opens only when it was underlined under the pointer.
    const bool considerImplicit = (mode == LinkHighlightMode::hover ||
                                   (mode == LinkHighlightMode::hoverWithModifier && command)) &&
                                  m_linkHighlightRange.has_value();
    Buffer& buffer = m_terminal->buffer();
    const std::optional<Position> location =
        m_terminal->resolveLinkLocation(LinkLookupLocation::buffer(at), buffer);
    if (!location) {
        return std::nullopt;
    }
    std::optional<LinkMatch> match = m_terminal->explicitLinkMatch(*location, buffer);
    bool answerPending = false;
    if (!match && considerImplicit) {
        match = implicitLinkAt(*location, &answerPending);
    }
    if (pending != nullptr) {
        *pending = answerPending;
    }
    // What the link opens is not known yet: the text as found may be more than opens.
    if (!match || answerPending) {
        return std::nullopt;
    }
    bool accepted = false;
    // In the hover modes, only the underlined link opens; in the always modes, only explicit links
    // open, because detected text is never underlined there.
    switch (mode) {
    case LinkHighlightMode::hover:
        accepted = m_linkHighlightRange == match->rowRanges;
        break;
    case LinkHighlightMode::hoverWithModifier:
        accepted = command && m_linkHighlightRange == match->rowRanges;
        break;
    case LinkHighlightMode::always:
        accepted = match->isExplicit;
        break;
    case LinkHighlightMode::alwaysWithModifier:
        accepted = match->isExplicit && command;
        break;
    }
    if (!accepted) {
        return std::nullopt;
    }
    if (match->isExplicit) {
        // An explicit link opens the URL from its payload; if the payload is gone or has no ";",
        // the matched text opens instead, with no params.
        if (const std::optional<QString> payload = payloadString(*location)) {
            if (auto parts = urlAndParamsFrom(*payload)) {
                return LinkToOpen{std::move(parts->first), std::move(parts->second)};
            }
        }
    }
    return LinkToOpen{QString::fromStdString(match->text), {}};
}

// Records the text of the link at the pointer in m_lastReportedLink. Detected links count only
// under LinkReporting::implicit, and the record is cleared whenever there is nothing to report.
void TerminalView::reportLink(Position at) {
    if (m_linkReporting == LinkReporting::none) {
        m_lastReportedLink.reset();
        return;
    }
    Buffer& buffer = m_terminal->buffer();
    std::optional<LinkMatch> match;
    if (const std::optional<Position> location =
            m_terminal->resolveLinkLocation(LinkLookupLocation::buffer(at), buffer)) {
        match = m_terminal->explicitLinkMatch(*location, buffer);
        if (!match && m_linkReporting == LinkReporting::implicit) {
            match = implicitLinkAt(*location);
        }
    }
    if (!match) {
        m_lastReportedLink.reset();
        return;
    }
    m_lastReportedLink = QString::fromStdString(match->text);
}

// ---- Ctrl preview ---------------------------------------------------------------------------

QFont TerminalView::tryUrlFont() {
    const QStringList families = QFontDatabase::families();
    // The first of these families that is installed is used, at 12 points; otherwise the system's
    // general font is used at the same size.
    for (const char* name : {"Optima", "Helvetica", "Helvetica Neue"}) {
        if (families.contains(QLatin1String(name))) {
            QFont font{QLatin1String(name)};
            font.setPointSizeF(12);
            return font;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    return font;
}

void TerminalView::previewUrl(const QString& payload) {
    const auto parts = urlAndParamsFrom(payload);
    if (!parts) {
        return;
    }
    // The label is created once and reused while it exists; turnOffUrlPreview deletes it, so the
    // next preview builds it again.
    if (m_urlPreview == nullptr) {
        m_urlPreview = new QLabel(this);
        m_urlPreview->setObjectName(QStringLiteral("urlPreview"));
        m_urlPreview->setFont(tryUrlFont());
        m_urlPreview->setAutoFillBackground(true);
        // The view's colours swapped, so that the preview stands out from the text.
        QPalette palette = m_urlPreview->palette();
        palette.setColor(QPalette::Window, m_nativeFg.toQColor());
        palette.setColor(QPalette::WindowText, m_nativeBg.toQColor());
        m_urlPreview->setPalette(palette);
    }
    m_urlPreview->setText(parts->first);
    m_urlPreview->adjustSize();
    // Pinned to the bottom-left corner, after adjustSize has given it the height of the new text.
    m_urlPreview->move(0, height() - m_urlPreview->height());
    m_urlPreview->show();
}

void TerminalView::previewLinkUnderPointer() {
    // The pointer's position is taken from the global cursor, since this runs on a key event
    // rather than a mouse event.
    const Position at = calculateMouseHit(QPointF(mapFromGlobal(QCursor::pos()))).grid;
    if (const std::optional<QString> payload = payloadString(at)) {
        previewUrl(*payload);
    }
    reportLink(at);
    // No override, so the hover follows m_commandActive, which the key handler is expected to have
    // set already.
    updateHoverLink(at, std::nullopt);
    // In this mode, every payload cell's underline depends on the modifier, so every row is
    // redrawn.
    if (m_linkHighlightMode == LinkHighlightMode::alwaysWithModifier) {
        markWholeScreenDirty();
        queuePendingDisplay();
    }
}

void TerminalView::turnOffUrlPreview() {
    // Does nothing unless the modifier was active, so repeated releases or leave events undo
    // nothing twice.
    if (!m_commandActive) {
        return;
    }
    m_commandActive = false;
    deregisterTrackingInterest();
    delete m_urlPreview;
    m_urlPreview = nullptr;
    m_lastReportedLink.reset();
    // Undoes only what the modifier had shown: the hover underline in hoverWithModifier, or the
    // whole-screen underline in alwaysWithModifier.
    if (m_linkHighlightMode == LinkHighlightMode::hoverWithModifier) {
        m_pendingHover.reset();
        clearLinkHighlight();
        queuePendingDisplay();
    } else if (m_linkHighlightMode == LinkHighlightMode::alwaysWithModifier) {
        markWholeScreenDirty();
        queuePendingDisplay();
    }
}

void TerminalView::leaveEvent(QEvent* event) {
    turnOffUrlPreview();
    // With the pointer gone, no link is under it, so the hover underline and any hover waiting for
    // an answer are both dropped.
    if (isHoverMode(m_linkHighlightMode)) {
        m_pendingHover.reset();
        clearLinkHighlight();
    }
    QWidget::leaveEvent(event);
}

} // namespace veldatron
