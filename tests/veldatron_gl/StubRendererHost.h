/*
 * Answers each host query from a public field or a fixed value, so a test sets a field and the
 * renderer reads it on its next call. The only owned state is the Terminal, built in the
 * constructor with a null first argument. terminal() hands that Terminal out unless hasTerminal is
 * cleared. The dirty range is consumed when read, so each assignment reaches one call only.
 */
#pragma once

// A renderer host with settable answers over a real terminal, for tests of the renderer's logic
// without a view:
//
//   StubRendererHost host(20, 10);        // a 20 x 10 terminal, cells of 8 x 16
//   host.terminal()->feed("text");
//   host.dirtyRange = {{2, 4}};

#include "IRendererHost.h"

#include "Terminal.h"

#include <memory>

namespace veldatron::testing {

class StubRendererHost : public IRendererHost {
public:
    // The view size comes from a fixed 8 x 16 cell, not from the font; for 20 x 10 it is 160 x 160
    // pixels.
    StubRendererHost(int cols, int rows, int scrollback = 0)
    {
        TerminalOptions options;
        options.cols = cols;
        options.rows = rows;
        options.scrollback = scrollback;
        m_terminal = std::make_unique<Terminal>(nullptr, options);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(14);
        fonts = FontSet::from(font);
        size = QSizeF(cols * 8.0, rows * 16.0);
    }

    // Clearing hasTerminal makes this return null, while term() ignores the flag and always
    // dereferences the owned terminal.
    Terminal* terminal() override { return hasTerminal ? m_terminal.get() : nullptr; }
    Terminal& term() { return *m_terminal; }
    std::optional<QSizeF> cellDimension() const override { return cell; }
    const FontSet& fontSet() const override { return fonts; }
    bool fontSmoothing() const override { return smoothing; }
    BidiHostPolicy bidiHostPolicy() const override { return bidiPolicy; }
    bool customBlockGlyphs() const override { return true; }
    bool antiAliasCustomBlockGlyphs() const override { return false; }
    PlatformColor effectiveNativeForegroundColor() const override { return foreground; }
    PlatformColor effectiveNativeBackgroundColor() const override { return background; }
    PlatformColor effectiveCaretColor() const override { return foreground; }
    PlatformColor effectiveCaretTextColor() const override { return background; }
    bool textBlinkVisible() const override { return true; }
    bool caretTracksFocus() const override { return tracksFocus; }
    bool hasFocus() const override { return focused; }
    QSizeF bounds() const override { return size; }
    double backingScaleFactor() const override { return backingScale; }
    std::optional<double> metalScaleFactorOverride() const override { return scaleOverride; }
    MetalBufferingMode metalBufferingMode() const override { return bufferingMode; }
    std::optional<std::pair<int, int>> takeMetalDirtyRange() override
    {
        // std::exchange returns the stored range and leaves nullopt behind, so a second call
        // without a new assignment yields nothing.
        return std::exchange(dirtyRange, std::nullopt);
    }
    bool isMetalRendererEligibleForRetry() const override { return eligible; }
    KittyPictures* kittyPictures() override { return pictures; }
    // Attributed strings, run attributes and glyph fits are empty values, so tests here exercise
    // no text shaping.
    ViewLineInfo buildAttributedString(int, const BufferLine&, int) override { return {}; }
    std::optional<TerminalView::CaretCell> caretCell() override
    {
        // The caret is read from the live buffer, so it follows whatever was fed to the terminal.
        return TerminalView::caretCellOf(m_terminal->buffer(), nullptr);
    }
    RunAttributes getAttributedValue(const Attribute&, const PlatformColor&,
                                     const PlatformColor&) override
    {
        return {};
    }
    TerminalView::GlyphSlotFit glyphSlotFit(const QRawFont&, quint32, int) const override
    {
        return {};
    }
    const std::vector<CellShaper::Glyph>& shapedCell(const QString&, FontStyle,
                                                     int) const override
    {
        // Returns a reference to the member, which stays empty unless a test fills it; every call
        // shares that same vector.
        return noGlyphs;
    }

    std::vector<CellShaper::Glyph> noGlyphs;
    bool hasTerminal = true;
    // Matches the cell used for size in the constructor, but changing it later leaves size
    // untouched.
    std::optional<QSizeF> cell = QSizeF(8, 16);
    FontSet fonts;
    bool smoothing = true;
    BidiHostPolicy bidiPolicy = BidiHostPolicy::respectTerminal;
    PlatformColor foreground = PlatformColor::fromRgb8(255, 255, 255);
    PlatformColor background = PlatformColor::black();
    bool tracksFocus = true;
    bool focused = true;
    QSizeF size;
    double backingScale = 1;
    std::optional<double> scaleOverride;
    MetalBufferingMode bufferingMode = MetalBufferingMode::perRowPersistent;
    std::optional<std::pair<int, int>> dirtyRange;
    bool eligible = true;
    KittyPictures* pictures = nullptr;

private:
    std::unique_ptr<Terminal> m_terminal;
};

} // namespace veldatron::testing
