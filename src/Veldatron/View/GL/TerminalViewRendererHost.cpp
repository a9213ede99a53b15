/*
 * Answers the GPU renderer's questions about the terminal view by passing each one to the view it
 * holds by reference, keeping no state of its own. It adds only two rules: an empty cell size
 * becomes no size at all, and the scale factor is 1 until the view's window has a native window.
 * Everything else (colours, fonts, caret, dirty rows, shaping, pictures) is the view's own answer.
 * Because the host holds a reference, the view must outlive it.
 */
#include "TerminalViewRendererHost.h"
#include "TerminalView.h"

namespace veldatron {

Terminal* TerminalViewRendererHost::terminal() { return &m_view.terminal(); }

// QSizeF::isEmpty is true when either side is zero or negative. So a cell of 0×17, before a font
// has been measured, reaches the renderer as no cell size rather than as a zero width it would
// divide by.
std::optional<QSizeF> TerminalViewRendererHost::cellDimension() const {
    const QSizeF cell = m_view.cellDimension();
    return cell.isEmpty() ? std::nullopt : std::optional(cell);
}

const FontSet& TerminalViewRendererHost::fontSet() const { return m_view.fontSet(); }
bool TerminalViewRendererHost::fontSmoothing() const { return m_view.fontSmoothing(); }
BidiHostPolicy TerminalViewRendererHost::bidiHostPolicy() const { return m_view.bidiHostPolicy(); }
bool TerminalViewRendererHost::customBlockGlyphs() const { return m_view.customBlockGlyphs(); }

bool TerminalViewRendererHost::antiAliasCustomBlockGlyphs() const {
    return m_view.antiAliasCustomBlockGlyphs();
}

PlatformColor TerminalViewRendererHost::effectiveNativeForegroundColor() const {
    return m_view.effectiveNativeForegroundColor();
}

PlatformColor TerminalViewRendererHost::effectiveNativeBackgroundColor() const {
    return m_view.effectiveNativeBackgroundColor();
}

PlatformColor TerminalViewRendererHost::effectiveCaretColor() const {
    return m_view.effectiveCaretColor();
}

PlatformColor TerminalViewRendererHost::effectiveCaretTextColor() const {
    return m_view.effectiveCaretTextColor();
}

bool TerminalViewRendererHost::textBlinkVisible() const { return m_view.textBlinkVisible(); }
bool TerminalViewRendererHost::caretTracksFocus() const { return m_view.caretViewTracksFocus(); }
bool TerminalViewRendererHost::hasFocus() const { return m_view.terminalHasFocus(); }
// These are the view's logical pixels, unscaled: a 640×400 view gives 640×400 on any screen. The
// renderer applies backingScaleFactor itself.
QSizeF TerminalViewRendererHost::bounds() const { return QSizeF(m_view.size()); }

// Before the top-level window has a native QWindow (for instance before it is first shown), the
// answer is 1.0. The view's device pixel ratio is used only once that window exists.
double TerminalViewRendererHost::backingScaleFactor() const {
    // What the GL widget's framebuffer is made at.
    return m_view.window()->windowHandle() != nullptr ? m_view.devicePixelRatioF() : 1.0;
}

std::optional<double> TerminalViewRendererHost::metalScaleFactorOverride() const {
    return m_view.metalScaleFactorOverride();
}

MetalBufferingMode TerminalViewRendererHost::metalBufferingMode() const {
    return m_view.metalBufferingMode();
}

// This goes straight to the view with no caching, so whatever the view does when the range is
// taken happens on every call.
std::optional<std::pair<int, int>> TerminalViewRendererHost::takeMetalDirtyRange() {
    return m_view.takeMetalDirtyRange();
}

bool TerminalViewRendererHost::isMetalRendererEligibleForRetry() const {
    return m_view.isMetalRendererEligibleForRetry();
}

// This points at the view's own picture store, never at a copy, so textures the renderer keys by
// it follow the view's pictures.
KittyPictures* TerminalViewRendererHost::kittyPictures() {
    return &m_view.kittyPictures();
}

ViewLineInfo TerminalViewRendererHost::buildAttributedString(int row, const BufferLine& line,
                                                             int cols) {
    return m_view.buildAttributedString(row, line, cols);
}

std::optional<TerminalView::CaretCell> TerminalViewRendererHost::caretCell() {
    return m_view.caretCell();
}

RunAttributes TerminalViewRendererHost::getAttributedValue(const Attribute& attribute,
                                                           const PlatformColor& usingFg,
                                                           const PlatformColor& andBg) {
    return m_view.getAttributedValue(attribute, usingFg, andBg);
}

TerminalView::GlyphSlotFit TerminalViewRendererHost::glyphSlotFit(const QRawFont& font,
                                                                  quint32 glyph,
                                                                  int columnWidth) const {
    return m_view.glyphSlotFit(font, glyph, columnWidth);
}

// The returned reference is to storage inside the view. It stays valid only as long as the view
// keeps that shaping.
const std::vector<CellShaper::Glyph>& TerminalViewRendererHost::shapedCell(const QString& text,
                                                                           FontStyle style,
                                                                           int columnWidth) const {
    return m_view.shapedCell(text, style, columnWidth);
}

} // namespace veldatron
