/*
 * Draws the terminal cursor as a small child widget laid over the cursor's cell. setFrame places
 * it and marks its backdrop stale, and setText turns the cell under the cursor into laid-out
 * glyphs or a separator shape to draw. Each paint first copies the terminal's rows beneath from a
 * cached image, re-rendered only when stale or resized, then draws the caret at the current
 * opacity. Blinking styles run a task on the terminal view's executor that re-posts itself every
 * blinkFrameInterval and derives the opacity from the uptime elapsed since the blink started.
 */
#include "CaretView.h"
#include "CellShaper.h"
#include "TerminalView.h"
#include "UnicodeUtil.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace veldatron {

namespace {

bool isBlinkingStyle(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline ||
           style == CursorStyle::blinkBar;
}

// These four code points are exactly the ones drawPowerline can shape: E0B0 and E0B2 as triangles,
// E0B4 and E0B6 as half discs.
bool isPowerlineSeparator(uint32_t code) {
    return code == 0xE0B0 || code == 0xE0B2 || code == 0xE0B4 || code == 0xE0B6;
}

// The platform's colour for selected controls: what a caret is drawn in until its colours are
// set (while the view's default caret colours are in force it follows the text colours).
PlatformColor systemCaretColor() {
    const QColor color = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

// The ease-in curve of the fade: a cubic Bezier from (0, 0) through (0.42, 0) and (1, 1).
const QEasingCurve& easeIn() {
    // Built once, on first use, and shared by every caret.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

} // namespace

CaretView::CaretView(const QRectF& frame, CursorStyle cursorStyle, TerminalView* terminal)
    : QWidget(terminal), m_terminal(terminal), m_style(cursorStyle),
      m_defaultCaretColor(systemCaretColor()), m_caretColor(m_defaultCaretColor) {
    setObjectName(QStringLiteral("caret"));
    // Clicks go to the terminal view beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The caret paints the rows beneath it itself (from a copy kept while they do not change),
    // so that its blinking repaints the caret alone and never the terminal's rows: Qt repaints
    // what lies under a child that does not paint every pixel of its own.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setFrame(frame);
    update();
}

CaretView::~CaretView() {
    m_blinkFrame.cancel();
}

void CaretView::setFrame(const QRectF& frame) {
    // Both must match: a geometry changed elsewhere while the frame stayed the same is still put
    // back.
    if (frame == m_frame && geometry() == frame.toAlignedRect()) {
        return;
    }
    m_frame = frame;
    // toAlignedRect rounds outwards, e.g. x 10.5 and width 8 give x 10 and width 9, so the widget
    // covers every partly covered pixel.
    setGeometry(frame.toAlignedRect());
    m_backdropStale = true;
    update();
}

void CaretView::invalidateBackdrop() {
    m_backdropStale = true;
}

void CaretView::renderBackdrop() {
    const double scale = devicePixelRatioF();
    // The image is in device pixels, e.g. a 9 by 17 widget at ratio 2 needs 18 by 34; it is
    // reallocated only when that size changes.
    const QSize pixels = (QSizeF(size()) * scale).toSize();
    if (m_backdrop.size() != pixels) {
        m_backdrop = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    m_backdrop.setDevicePixelRatio(scale);
    // Cleared first, so that without a terminal view the backdrop stays transparent rather than
    // showing old rows.
    m_backdrop.fill(Qt::transparent);
    TerminalView* view = m_terminal;
    if (view != nullptr) {
        QPainter painter(&m_backdrop);
        const QRectF area(geometry());
        // drawTerminalContents draws in the view's coordinates; shifting by the widget's origin
        // puts its area at the image's top left.
        painter.translate(-area.topLeft());
        view->drawTerminalContents(area, painter, view->terminal().buffer().yDisp());
    }
    m_backdropStale = false;
}

// ---- The character under the caret ----------------------------------------------------------

void CaretView::setText(const CharData& ch, const std::optional<std::u32string>& display) {
    // A width of 0 or 1 both count as one column.
    m_glyphColumnWidth = ch.width() > 1 ? ch.width() : 1;
    TerminalView* view = m_terminal;
    const bool shown =
        view == nullptr || !TerminalView::drawsCellBlank(ch.attribute(), view->textBlinkVisible());
    // While the blink hides the cell, the caret gets a space, which layOutGlyphs turns into no
    // glyphs at all.
    std::u32string character = U" ";
    if (shown) {
        if (display) {
            character = *display;
        } else if (view != nullptr && ch.code() != 0) {
            character = view->terminal().character(ch.code());
        }
        // With a multi-code-point text the separator check falls back to the cell's own code.
        const uint32_t code = character.size() == 1 ? uint32_t(character[0]) : uint32_t(ch.code());
        m_powerlineCodePoint =
            isPowerlineSeparator(code) ? std::optional<uint32_t>(code) : std::nullopt;
    } else {
        m_powerlineCodePoint = std::nullopt;
    }
    character = UnicodeUtil::textPresentationAdjusted(character);
    const QString text = QString::fromStdU32String(character);

    FontStyle fontStyle = FontStyle::normal;
    if (view != nullptr) {
        // Only the font of these attributes matters: the drawing picks its own colours.
        fontStyle = view->getAttributedValue(ch.attribute(), view->effectiveCaretColor(),
                                             view->effectiveCaretTextColor())
                        .font;
    }
    layOutGlyphs(text, fontStyle);
    m_text = text;
    update();
}

void CaretView::layOutGlyphs(const QString& text, FontStyle fontStyle) {
    m_glyphs.clear();
    TerminalView* view = m_terminal;
    // A space has nothing to draw, so hidden and blank cells end up with an empty glyph list.
    if (view == nullptr || text == QLatin1String(" ")) {
        return;
    }
    const FontSet& fonts = view->fontSet();
    const QRawFont& rawFont = fonts.rawFont(fontStyle);
    const int columns = m_glyphColumnWidth;
    const auto place = [&](const QRawFont& font, quint32 index, QPointF offset,
                           bool fitted = false) {
        QRawFont used = font;
        // Only wide characters get fitted into their slot; shaped glyphs come already placed and
        // skip it. dy is subtracted because glyph positions grow downwards.
        if (columns >= 2 && !fitted) {
            const TerminalView::GlyphSlotFit fit = view->glyphSlotFit(font, index, columns);
            offset += QPointF(fit.dx, -fit.dy);
            if (fit.scale != 1) {
                used = view->scaledFonts().at(font, font.pixelSize() * fit.scale);
            }
        }
        m_glyphs.push_back({used, index, offset});
    };
    // A non-zero index means the font has one glyph for the whole text; zero falls back to
    // shaping.
    if (const quint32 glyph = TerminalView::cellFontGlyph(text, rawFont)) {
        place(rawFont, glyph, QPointF());
        return;
    }
    // Each glyph where the shaping put it in the cell's slot.
    for (const CellShaper::Glyph& glyph : view->shapedCell(text, fontStyle, columns)) {
        place(glyph.font, glyph.index, glyph.offset, /*fitted=*/true);
    }
}

// ---- Style and blinking ---------------------------------------------------------------------

void CaretView::updateCursorStyle() {
    // Counts as focused whenever the caret does not track focus or has no terminal view.
    const bool focused = m_tracksFocus && m_terminal ? m_terminal->terminalHasFocus() : true;
    if (isBlinkingStyle(m_style)) {
        updateAnimation(focused);
    } else {
        stopBlinking();
    }
    update();
}

void CaretView::stopBlinking() {
    m_blinkFrame.cancel();
    m_blinking = false;
    m_opacity = 1;
}

void CaretView::updateAnimation(bool focused) {
    // Cancelling first keeps a single frame chain running and restarts the fade at opacity 1.
    stopBlinking();
    TerminalView* view = m_terminal;
    if (focused && view != nullptr) {
        m_blinking = true;
        m_blinkStartNs = view->uptimeNs();
        scheduleBlinkFrame();
    }
    update();
}

void CaretView::scheduleBlinkFrame() {
    QPointer<CaretView> self(this);
    // The handle is kept so that stopBlinking and the destructor can cancel the pending frame.
    m_blinkFrame = m_terminal->executor().postAfter(blinkFrameInterval, [self] {
        if (self != nullptr && self->m_terminal != nullptr) {
            self->blinkFrame();
        }
    });
}

void CaretView::blinkFrame() {
    // Computed from elapsed time, not frame count, so a late frame jumps straight to the right
    // phase.
    const double seconds = double(m_terminal->uptimeNs() - m_blinkStartNs) / 1e9;
    const double opacity = blinkOpacity(seconds);
    if (opacity != m_opacity) {
        m_opacity = opacity;
        update();
    }
    scheduleBlinkFrame();
}

bool CaretView::isBlinking() const {
    return m_blinking;
}

double CaretView::blinkOpacity(double seconds) {
    const double half = blinkHalfPeriodMs / 1000.0;
    // With half = 0.7 s: at 1.05 s the phase is 1.05, past half, so progress is (1.4 - 1.05) / 0.7
    // = 0.5, the same as at 0.35 s; at 0.7 s progress is 1 and the opacity 0.
    double phase = std::fmod(seconds, 2 * half);
    // fmod keeps the sign of its first argument, so a negative time is folded back into 0 to 1.4.
    if (phase < 0) {
        phase += 2 * half;
    }
    const double progress = phase <= half ? phase / half : (2 * half - phase) / half;
    return 1 - easeIn().valueForProgress(progress);
}

// ---- Drawing --------------------------------------------------------------------------------

void CaretView::paintEvent(QPaintEvent*) {
    // Also re-rendered when the widget's size or pixel ratio no longer matches the cached image.
    if (m_backdropStale || m_backdrop.size() != (QSizeF(size()) * devicePixelRatioF()).toSize()) {
        renderBackdrop();
    }
    QPainter painter(this);
    // The backdrop is drawn before the opacity is set, so only the caret fades; with
    // WA_OpaquePaintEvent every pixel must be painted here.
    painter.drawImage(QPointF(0, 0), m_backdrop);
    painter.setOpacity(m_opacity);
    // The widget covers the caret in whole pixels; the caret itself may start between them.
    const QRectF bounds(m_frame.topLeft() - QPointF(geometry().topLeft()), m_frame.size());
    const bool hasFocus = m_tracksFocus && m_terminal ? m_terminal->terminalHasFocus() : true;
    drawCursor(painter, bounds, hasFocus);
}

void CaretView::drawCursor(QPainter& painter, const QRectF& bounds, bool hasFocus) {
    TerminalView* view = m_terminal;
    if (!m_text || view == nullptr) {
        return;
    }
    const QColor caretColor = view->effectiveCaretColor().toQColor();
    painter.save();
    // The clip keeps the caret's strokes within its own cell.
    painter.setClipRect(bounds, Qt::IntersectClip);
    if (!hasFocus) {
        // A 3-point line along the edge, half of it clipped away: a frame 1.5 points thick.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(caretColor, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(bounds);
        painter.restore();
        return;
    }
    // Block styles go on to draw the character; underline and bar styles return after their
    // 2-point strip.
    switch (m_style) {
    case CursorStyle::blinkBlock:
    case CursorStyle::steadyBlock:
        painter.fillRect(bounds, caretColor);
        break;
    case CursorStyle::blinkUnderline:
    case CursorStyle::steadyUnderline:
        painter.fillRect(QRectF(bounds.left(), bounds.bottom() - 2, bounds.width(), 2),
                         caretColor);
        painter.restore();
        return;
    case CursorStyle::blinkBar:
    case CursorStyle::steadyBar:
        painter.fillRect(QRectF(bounds.left(), bounds.top(), 2, bounds.height()), caretColor);
        painter.restore();
        return;
    }

    // The character over the block, in the caret text colour.
    const QColor textColor = view->effectiveCaretTextColor().toQColor();
    // The separator is drawn as a shape only when the view draws its own block glyphs; otherwise
    // the font's glyph is used.
    if (m_powerlineCodePoint && view->customBlockGlyphs()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(textColor);
        drawPowerline(painter, bounds, *m_powerlineCodePoint);
        painter.restore();
        return;
    }
    const QFontMetricsF metrics(view->fontSet().normal);
    // The descent and leading are rounded up, so the baseline sits on a whole point above the
    // cell's bottom.
    const double baseline = bounds.bottom() - std::ceil(metrics.descent() + metrics.leading());
    painter.setPen(textColor);
    for (const Glyph& glyph : m_glyphs) {
        view->outlineGlyphCache().draw(painter, glyph.font, {glyph.index},
                                       {QPointF(bounds.left(), baseline) + glyph.position});
    }
    painter.restore();
}

void CaretView::drawPowerline(QPainter& painter, const QRectF& bounds, uint32_t code) {
    const double e = devicePixelRatioF();
    // Also catches a NaN ratio, which the divisions below could not handle.
    if (!(e > 0)) {
        return;
    }
    // The cell's edges on the device-pixel grid, outwards.
    const double left = std::floor(e * bounds.left()) / e;
    const double right = std::ceil(e * bounds.right()) / e;
    const double top = std::floor(e * bounds.top()) / e;
    const double bottom = std::ceil(e * bounds.bottom()) / e;
    const bool pointsRight = code == 0xE0B0 || code == 0xE0B4;
    const double flat = pointsRight ? left : right;
    const double tip = pointsRight ? right : left;

    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(flat, bottom);
    if (code == 0xE0B0 || code == 0xE0B2) {
        // The tip's height is snapped to the device-pixel grid as well, so both slopes meet on a
        // pixel row.
        path.lineTo(tip, std::round(e * (top + bottom) / 2) / e);
        path.lineTo(flat, top);
    } else {
        // A half disc: one cubic whose control points lie 4/3 of the width out from the flat
        // side, at the bottom and at the top.
        const double reach = (pointsRight ? 1.0 : -1.0) * 4.0 / 3.0 * (right - left);
        path.cubicTo(flat + reach, bottom, flat + reach, top, flat, top);
    }
    path.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawPath(path);
}

} // namespace veldatron
