#pragma once

#include "BellStyle.h"
#include "BidiRowLayout.h"
#include "CellShaper.h"
#include "ColorGlyphCache.h"
#include "OutlineGlyphCache.h"
#include "ScaledFonts.h"
#include "Executor.h"
#include "FontSet.h"
#include "ImageInsertion.h"
#include "KeyInput.h"
#include "KittyKeyEvent.h"
#include "KittyPictures.h"
#include "LinkMatch.h"
#include "LinkTarget.h"
#include "LinkTargets.h"
#include "MetalRecovery.h"
#include "PlatformColor.h"
#include "RunAttributes.h"
#include "SearchEngine.h"
#include "SemanticPrompt.h"
#include "Terminal.h"
#include "TerminalDelegate.h"
#include "TextCommand.h"
#include "TextRange.h"
#include "ViewLineSegment.h"
#include "MetalBufferingMode.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRawFont>
#include <QRectF>
#include <QSizeF>
#include <QTextLayout>
#include <QUrl>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

class QAction;
class QContextMenuEvent;
class QLabel;
class QMenu;
class QPainter;
class QScrollBar;

namespace veldatron {

class CaretView;
class DictationOverlayTextView;
class EncodedPicture;
class KeyboardLayout;
class RowImage;
class SearchService;
class SelectionService;
class TerminalDebugView;
class TerminalFindBarView;
class TerminalProgressBarView;
class TerminalViewDelegate;
class TerminalViewMetalHosting;

/// Where a view's timers run, what it reads as the time and how it decodes pictures in the
/// background: the GUI thread's executor, the monotonic clock (nanoseconds) and
/// KittyPictures::decodePicture unless a test supplies its own.
struct TerminalViewScheduling {
    Executor* executor = nullptr;
    std::function<uint64_t()> uptimeNs;
    KittyPictures::Decode kittyPictureDecode;
    /// Where the host's lookups of what links open run (LinkTargets).
    LinkTargets::Looking linkLookups = LinkTargets::Looking::onItsOwnThread;
};

/// The widget that shows one Terminal. It owns the terminal and is its host (TerminalDelegate),
/// feeds it the bytes its own host hands over, schedules and paints the screen with QPainter,
/// keeps the viewport over the scrollback with a child scroll bar at its right edge, and passes
/// what concerns the program around it to a TerminalViewDelegate.
///
/// Coordinates are Qt's: origin top left, y downwards, in device-independent pixels. Screen row
/// r covers y from r * h to (r + 1) * h (h the cell height); below the last whole row lies the
/// band, the remainder of the height. Columns start at x 0; the scroll bar covers the right edge
/// and is not part of the text area.
///
///     0 +--------------------------------+--+
///       | row 0                          |  |
///     h | row 1                          |sb|
///       | ...                            |  |
///  rows*h +------------------------------+  |
///       | band (height mod h)            |  |
///     H +--------------------------------+--+
///
/// Display: output marks rows dirty in the terminal; a display pass turns them into one
/// rectangle to repaint, 17 ms after the request (coalescing every request until then), at once
/// when the user sent input in the last 150 ms, and never while the program holds synchronized
/// output (mode 2026).
///
/// Everything runs on the GUI thread but the decoding of encoded pictures: those kitty
/// placeholder cells show, kitty PNGs put or cropped, and inline files (KittyPictures). The view
/// is complete after its constructor: terminal, fonts and cell size exist for its whole life.
class TerminalView : public QWidget, public TerminalDelegate {
    Q_OBJECT

public:
    using Scheduling = TerminalViewScheduling;

    /// Output arriving no later than this after the last input is displayed at once.
    static constexpr uint64_t interactiveInputDisplayWindowNs = 150'000'000;
    /// The delay of a coalesced display pass: 16.67 ms, rounded up to a whole millisecond for
    /// the millisecond timers it runs on.
    static constexpr std::chrono::milliseconds displayCoalescingDelay{17};
    /// The bounds of the attribute and colour caches, emptied whole when full.
    static constexpr size_t attributeCacheLimit = 4096;
    /// How many rows above and below its own a row's ink may reach (stacked combining marks,
    /// glyphs taller than the cell); the rest is cut off. A change of a row repaints that many
    /// rows around it, and a repaint draws the rows that far around what it covers, so that
    /// any repaint leaves the same pixels as a repaint of the whole view.
    static constexpr int inkOverflowRows = 2;

    /// A view with the default font and options (80 x 25 until it is laid out).
    explicit TerminalView(QWidget* parent = nullptr);
    /// `font` none: the system's fixed-pitch font.
    TerminalView(QWidget* parent, const std::optional<QFont>& font, const TerminalOptions& options,
                 Scheduling scheduling = {});
    ~TerminalView() override;

    /// The options of a view made without any: 80 x 25, "xterm-256color", 500 lines of
    /// scrollback and the other defaults of the terminal.
    static TerminalOptions defaultStartupOptions();
    /// The system's fixed-pitch font.
    static QFont defaultFont();

    // ---- Host --------------------------------------------------------------------------------
    TerminalViewDelegate* terminalDelegate() const { return m_terminalDelegate; }
    void setTerminalDelegate(TerminalViewDelegate* delegate) {
        m_terminalDelegate = delegate;
        m_linkTargets.forgetHost();
    }
    Terminal& getTerminal() { return *m_terminal; }
    Terminal& terminal() { return *m_terminal; }
    const Terminal& terminal() const { return *m_terminal; }
    Executor& executor() const { return *m_executor; }
    /// The monotonic clock, in nanoseconds, that the view's timers go by.
    uint64_t uptimeNs() const { return m_uptimeNs(); }

    // ---- Fonts and metrics -------------------------------------------------------------------
    const QFont& terminalFont() const { return m_fontSet.normal; }
    /// Builds the four fonts from `font`, measures the cell again and refits the terminal.
    void setTerminalFont(const QFont& font);
    const FontSet& fontSet() const { return m_fontSet; }
    double lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(double spacing);
    /// Whether text is drawn with subpixel smoothing; the next drawing uses the new value.
    bool fontSmoothing() const { return m_fontSmoothing; }
    void setFontSmoothing(bool smoothing) { m_fontSmoothing = smoothing; }
    /// The size of one cell in device-independent pixels, on the device-pixel grid.
    QSizeF cellDimension() const { return m_cellDimension; }
    QSizeF computeFontDimensions() const;
    /// The cell size for font metrics: height ceil(ceil(lineHeight * spacing) * s) / s, at most
    /// 8192 and at least 1; width the advance rounded to device pixels, at least 1.
    static QSizeF cellSize(double lineHeight, double advance, double lineSpacing, double scale);
    /// Measures the cell again and, with a size, refits the terminal to the view and
    /// soft-resets it.
    void resetFont();
    /// Empties the attribute and colour caches.
    void resetCaches();
    /// Sets the terminal to the size, announces it and soft-resets the terminal.
    void resizeTerminal(int cols, int rows);
    /// Refits the terminal to a view size: true when its columns or rows changed.
    bool processSizeChange(const QSizeF& newSize);
    /// Device pixels per device-independent pixel of the view's screen.
    double backingScaleFactor() const;
    /// The width left for text: `size`'s width without the scroll bar, at least 0.
    double getEffectiveWidth(const QSizeF& size) const;

    // ---- Output, input and display -----------------------------------------------------------
    /// Bytes from the host, in order: parsed at once, then displayed.
    void feed(std::span<const uint8_t> byteArray);
    void feed(const QString& text);
    /// Bytes for the host as user input (keys, paste, typed text).
    void send(std::span<const uint8_t> data);
    /// The UTF-8 bytes of the text, as user input.
    void send(const QString& txt);
    /// Asks for a coalesced display pass.
    void queuePendingDisplay();
    /// Runs a display pass now.
    void displayImmediately();
    /// One display pass: the dirty rows become a rectangle to repaint.
    void updateDisplay(bool notifyAccessibility);
    /// Where the cursor cell is, for the caret: empty while the cursor is hidden or below the
    /// viewport.
    QRectF caretFrame() const { return m_caretFrame; }
    void updateCursorPosition();
    bool pendingDisplay() const { return m_pendingDisplay; }
    /// Report every display pass's rows to the host (rangeChanged).
    bool notifyUpdateChanges() const { return m_notifyUpdateChanges; }
    void setNotifyUpdateChanges(bool on) { m_notifyUpdateChanges = on; }
    bool allowMouseReporting() const { return m_allowMouseReporting; }
    void setAllowMouseReporting(bool on) { m_allowMouseReporting = on; }
    /// Whether programs may read the clipboard (OSC 52 queries). Off: such a query is answered
    /// as for an empty clipboard; writing the clipboard is always allowed.
    bool allowClipboardRead() const { return m_allowClipboardRead; }
    void setAllowClipboardRead(bool on) { m_allowClipboardRead = on; }

    // ---- Viewport ----------------------------------------------------------------------------
    /// 0 (top of the scrollback) to 1 (bottom); 0 on the alternate screen.
    double scrollPosition() const;
    double scrollThumbsize() const;
    bool canScroll() const;
    bool userScrolling() const { return m_userScrolling; }
    /// Moves the viewport to a scroll position (the scroll bar's knob).
    void scrollToPosition(double position);
    /// Shows buffer line `row` at the top (clamped to the scrollable range).
    void scrollTo(int row, bool notifyAccessibility = true);
    void scrollUp(int lines);
    void scrollDown(int lines);
    void pageUp();
    void pageDown();
    void changeScrollback(std::optional<int> lines);
    void clearScrollback();
    QScrollBar* scroller() const { return m_scroller; }

    // ---- Colours -----------------------------------------------------------------------------
    PlatformColor nativeForegroundColor() const { return m_nativeFg; }
    void setNativeForegroundColor(const PlatformColor& color);
    PlatformColor nativeBackgroundColor() const { return m_nativeBg; }
    void setNativeBackgroundColor(const PlatformColor& color);
    double backgroundOpacity() const { return m_nativeBg.alpha; }
    void setBackgroundOpacity(double opacity);
    PlatformColor selectedTextBackgroundColor() const { return m_selectedTextBackgroundColor; }
    void setSelectedTextBackgroundColor(const PlatformColor& color);
    PlatformColor selectedTextForegroundColor() const { return m_selectedTextForegroundColor; }
    void setSelectedTextForegroundColor(const PlatformColor& color);
    /// Bold text in the eight base colours is drawn in their bright variants.
    bool useBrightColors() const { return m_useBrightColors; }
    void setUseBrightColors(bool on) { m_useBrightColors = on; }
    /// The default colours as drawn: swapped while reverse video (DECSCNM) is on.
    PlatformColor effectiveNativeForegroundColor() const;
    PlatformColor effectiveNativeBackgroundColor() const;
    /// Installs a 16-colour base palette (any other count changes no palette) and redraws.
    void installColors(std::span<const Color> colors);
    /// Drops the colour-dependent caches and redraws the whole screen.
    void colorsChanged();

    // ---- Row layout --------------------------------------------------------------------------
    /// The drawing attributes of a cell attribute; `withUrl` for a cell drawn as a highlighted
    /// link. Cached per attribute.
    std::shared_ptr<const RunAttributes> getAttributes(const Attribute& attribute, bool withUrl);
    /// The same for explicit colours, not cached (the caret's character).
    RunAttributes getAttributedValue(const Attribute& attribute, const PlatformColor& usingFg,
                                     const PlatformColor& andBg);
    PlatformColor mapColor(Attribute::Color color, bool isFg, bool isBold, bool useBrightColors);
    /// Lays out buffer line `row` (an index into the active screen's line ring) of `cols`
    /// columns as segments of attributed text, in visual order when a bidirectional layout
    /// applies, with the cells drawn as shapes (box drawing, block elements, powerline
    /// separators) listed apart.
    ViewLineInfo buildAttributedString(int row, const BufferLine& line, int cols);
    /// The cell drawn at `column` of a row of `cols` columns: the cell itself, unless it is half
    /// of a wide character whose other half is gone (a wide cell not followed by its right half,
    /// or a right half with no wide cell before it); that is drawn as a blank one column wide.
    static CharData drawnCell(const BufferLine& line, int column, int cols);
    /// Whether a cell of this attribute is drawn blank in its background (cursor and selection
    /// as usual): concealed text (SGR 8), which a program hides on purpose (a password as it is
    /// typed), and blinking text in its hidden phase. Copy and search still see its text.
    static bool drawsCellBlank(const Attribute& attribute, bool textBlinkVisible) {
        const CharacterStyle style = attribute.style();
        return style.contains(CharacterStyle::invisible) ||
               (!textBlinkVisible && style.contains(CharacterStyle::blink));
    }

    // ---- Bidirectional layout (TerminalViewBidi.cpp) -----------------------------------------
    /// Whether the view lays out rows as the terminal's bidirectional settings say
    /// (respectTerminal, the default) or draws every row left to right as stored.
    BidiHostPolicy bidiHostPolicy() const { return m_bidiHostPolicy; }
    void setBidiHostPolicy(BidiHostPolicy policy);
    /// The visual layout of buffer line `row` of the active screen laid out for `cols` columns;
    /// null when the row is drawn in logical order.
    std::shared_ptr<const BidiRowLayout> bidiRowLayout(int row, int cols);
    /// The column at which logical column `column` of buffer line `row` is drawn.
    int visualColumn(int row, int column);
    /// The cell the cursor is drawn over, as both renderers draw it.
    struct CaretCell {
        /// The cursor's buffer line.
        int row = 0;
        /// Where the caret starts: the column at which the row shows the cursor's letter (cells,
        /// before a double-width line's doubling).
        int column = 0;
        /// The cell under the cursor as the row draws it (a broken wide half is a blank).
        CharData cell;
        /// What the row draws in that cell instead of its own character (a shaped Arabic form,
        /// a mirrored bracket).
        std::optional<std::u32string> display;
        /// Columns the caret covers: the cell's width when it is wide, else 1.
        int columns = 1;
        /// 2 on a double-width or double-height line, else 1.
        int lineScale = 1;
    };
    /// The cursor's cell of `buffer`, laid out by `layout` (the row's bidirectional layout, null
    /// for logical order); none when the cursor's line is not in the buffer. A cursor waiting at
    /// the right margin to wrap is drawn on the last column, over the letter just written there.
    static std::optional<CaretCell> caretCellOf(const Buffer& buffer, const BidiRowLayout* layout);
    /// The same on the active screen with the row's own layout.
    std::optional<CaretCell> caretCell();
    /// The direction of the paragraph that holds buffer line `row`: left to right under
    /// legacyLeftToRight.
    BidiDirection paragraphDirection(int row);

    // ---- Drawing -----------------------------------------------------------------------------
    /// Where and how large a glyph goes in a slot of `columnWidth` cells.
    struct GlyphSlotFit {
        double dx = 0;    // from the slot's left edge
        double dy = 0;    // upwards, from the baseline
        double scale = 1; // 0.1...1
        friend bool operator==(const GlyphSlotFit&, const GlyphSlotFit&) = default;
    };
    /// Centres a glyph in its slot, shrinking it (to no less than a tenth, then centred
    /// vertically in the cell) when its ink is wider than the slot or taller than the cell. A
    /// slot of one column never moves or scales its glyph.
    GlyphSlotFit glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) const;
    /// The glyph of `font` a cell of `text` is drawn with, without shaping: one character the
    /// font has that asks for no emoji picture. 0 when the cell needs shaping (shapedCell).
    /// Both renderers and the caret decide each cell by it, so that a cell looks alike in all.
    static quint32 cellFontGlyph(QStringView text, const QRawFont& font);
    /// The glyphs of cells that need shaping (fallback fonts, marks, emoji), for the rows and
    /// the caret; emptied with the font.
    CellShaper& cellShaper() const { return *m_shaper; }
    /// The glyphs of a cell's text drawn in `style` in a slot of `columnWidth` cells, from the
    /// slot's pen position; what both renderers and the caret draw for a cell that needs
    /// shaping.
    const std::vector<CellShaper::Glyph>& shapedCell(const QString& text, FontStyle style,
                                                     int columnWidth) const;
    /// The pictures of the colour glyphs the rows draw; emptied with the font.
    ColorGlyphCache& colorGlyphCache() { return m_colorGlyphs; }
    /// The coverage of the glyphs the rows and the caret fill from outlines; emptied with the
    /// font.
    OutlineGlyphCache& outlineGlyphCache() { return m_outlineGlyphs; }
    /// The fonts of glyphs the rows, the caret and the cell shaping draw squeezed; emptied with
    /// the font.
    ScaledFonts& scaledFonts() { return m_scaledFonts; }
    /// Paints the rows `dirtyRect` touches, with `bufferOffset` the buffer line shown at the top.
    void drawTerminalContents(const QRectF& dirtyRect, QPainter& painter, int bufferOffset);
    /// Draws a run's underline and strike-through: one decoration `slotWidth` long from each
    /// position (a cell's left edge on the baseline).
    void drawRunAttributes(const RunAttributes& attributes, std::span<const QPointF> positions,
                           double slotWidth, QPainter& painter);

    // ---- Keyboard (TerminalViewKeyboard.cpp) -------------------------------------------------
    /// Alt acts as Meta: it is the kitty alt modifier, and in the legacy encoding a key held
    /// with it sends ESC and the key's character. Off, Alt is left to the keyboard layout.
    bool optionAsMetaKey() const { return m_optionAsMetaKey; }
    void setOptionAsMetaKey(bool on) { m_optionAsMetaKey = on; }
    /// Backspace sends 0x08 instead of 0x7F.
    bool backspaceSendsControlH() const { return m_backspaceSendsControlH; }
    void setBackspaceSendsControlH(bool on) { m_backspaceSendsControlH = on; }
    /// The link modifier (Ctrl) is held.
    bool commandActive() const { return m_commandActive; }
    /// A key press (not of a modifier key): bytes for the program, a scroll of the view, or
    /// the text system's command or text.
    void keyDown(const KeyInput& event);
    /// A key release: reported only while the program asked for key events.
    void keyUp(const KeyInput& event);
    /// A modifier key went down (`pressed`) or up.
    void flagsChanged(const KeyInput& event, bool pressed);
    /// An editing command of the text system: tried as a key of the encoder, else its bytes.
    void doCommand(TextCommand command);
    /// An input method's composition is in progress.
    bool kittyIsComposing() const { return m_kittyIsComposing; }

    // ---- Text input (TerminalViewTextInput.cpp) ----------------------------------------------
    /// Committed text (typed, from an input method, or pasted when `isPaste`, a paste's line
    /// ends then sent as CR): sent as UTF-8, inside the bracketed-paste markers when the program
    /// asked for them, or as kitty key events while the program asked for the kitty keyboard
    /// protocol. Ends any composition.
    void insertText(const QString& text, bool isPaste = false);
    /// Sends the clipboard's text as a paste.
    void paste();
    /// The input method's composition in progress (`text` empty: none), with its selection
    /// and its formats (underlines and the like).
    void setMarkedText(const QString& text, TextRange selectedRange,
                       const QList<QTextLayout::FormatRange>& formats = {});
    void unmarkText();
    bool hasMarkedText() const { return m_markedText.has_value(); }
    /// (0, composition length) during a composition, else (notFound, 0).
    TextRange markedRange() const;
    TextRange markedSelectedRange() const { return m_markedSelectedRange; }
    /// The caret's place in the screen's text, row * cols + column.
    TextRange selectedRange() const;
    /// Part of the composition; none outside it. `actualRange` receives the part returned.
    std::optional<QString> attributedSubstring(TextRange range, TextRange* actualRange) const;
    /// Where an input method puts its window: the caret in global coordinates (empty without
    /// a window), whatever range is asked for.
    QRect firstRect(TextRange range, TextRange* actualRange) const;
    /// The text index of a point in window coordinates: row * cols + column, not clamped.
    qsizetype characterIndex(const QPointF& windowPoint) const;
    /// The composition overlay; present exactly while there is a composition.
    DictationOverlayTextView* markedTextOverlay() const { return m_markedTextOverlay; }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // ---- Caret and focus (TerminalViewCaret.cpp) ---------------------------------------------
    CaretView& caretView() const { return *m_caretView; }
    /// The view has the keyboard focus and its window is the active one.
    bool terminalHasFocus() const;
    void setTerminalHasFocus(bool focused);
    /// Whether the caret shows the focus (outline and no blinking while unfocused).
    bool caretViewTracksFocus() const;
    void setCaretViewTracksFocus(bool on);
    /// The caret's colour while set by the host; setting it ends the default (the default
    /// foreground).
    PlatformColor caretColor() const;
    void setCaretColor(const PlatformColor& color);
    /// The colour of the character under a block caret; none: the default background.
    std::optional<PlatformColor> caretTextColor() const;
    void setCaretTextColor(const std::optional<PlatformColor>& color);
    PlatformColor effectiveCaretColor() const;
    PlatformColor effectiveCaretTextColor() const;
    /// Sets the caret colours from terminal colours; none returns one to its default.
    void setCursorColor(Terminal& source, std::optional<Color> color,
                        std::optional<Color> textColor);
    using TerminalDelegate::setCursorColor;

    // ---- Text blink (TerminalViewBlink.cpp) --------------------------------------------------
    /// The blink phase: blinking cells are drawn while true.
    bool textBlinkVisible() const { return m_textBlinkVisible; }
    /// Starts the 0.7 s blink timer while blinking cells are in view, the view is shown, the
    /// application is active and motion is not reduced; otherwise stops it, text visible.
    void updateTextBlinkLifecycle();
    bool textBlinkRunning() const { return m_textBlinkTimer.isPending(); }
    /// The buffer lines in view that hold a blinking cell, in order.
    std::vector<int> visibleBlinkRows() const;
    /// The user asked for less motion: blinking text is shown steadily.
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    /// The application is active, as last reported.
    bool textBlinkApplicationActive() const { return m_textBlinkApplicationActive; }

    // ---- Host operations (TerminalViewHost.cpp) ----------------------------------------------
    BellStyle bellStyle() const { return m_bellStyle; }
    void setBellStyle(BellStyle style) { m_bellStyle = style; }
    /// Flashes the view in its foreground colour (0.2 s); a flash that still shows starts over.
    void flashVisualBell();
    /// How long a flash lasts, and the least time between two bell sounds.
    static constexpr std::chrono::milliseconds bellPeriod{200};
    /// Box drawing, block elements and powerline separators are drawn as shapes, not glyphs.
    bool customBlockGlyphs() const { return m_customBlockGlyphs; }
    void setCustomBlockGlyphs(bool on);
    bool antiAliasCustomBlockGlyphs() const { return m_antiAliasCustomBlockGlyphs; }
    void setAntiAliasCustomBlockGlyphs(bool on);
    /// How the scroll bar is drawn; both styles take the same width here.
    enum class ScrollerStyle : uint8_t { legacy, overlay };
    ScrollerStyle scrollerStyle() const { return m_scrollerStyle; }
    void setScrollerStyle(ScrollerStyle style) { m_scrollerStyle = style; }
    /// The view's size for its terminal's columns and rows, the scroll bar included.
    QRectF getOptimalFrameSize() const;
    /// Back to the system's fixed-pitch font.
    void resetFontSize();
    /// The image drawn into `size`, its aspect kept, centred and filling the size (cut where it
    /// reaches beyond).
    static QImage scale(const QImage& image, QSize size);
    /// Where scale() draws an image of `image` size into `size`.
    static QRectF scaledImageRect(const QSizeF& image, const QSizeF& size);
    /// Opens a link with the system (defaultLinkURL); text that resolves to nothing is ignored.
    static void openDefaultLink(const QString& link);
    /// Opens with the system what `lookup` finds for a link's text (LinkResolution::open), found
    /// on the thread that answers the view's questions about links: a file system that hangs
    /// holds up the opening alone. Nothing opens once the view has gone.
    void openLink(const QString& link, LinkLookup lookup);
    /// What a link's text opens, the whole text naming it: an existing file named with a line
    /// number ("main.c:12"), a URL with a scheme, an existing file or directory ("~" expanded),
    /// a file followed by a line and column, or by a line and more text as grep -n prints it
    /// ("src/a.c:3:text": the longest such path that names a file). Failing those, a path the
    /// text starts with that ends before a blank or trailing punctuation and names a file or
    /// directory, as one of those ("dir/top.txt" of "dir/top.txt -il", "./a.c" of
    /// "./a.c; next"), the shortest first. None otherwise. At most linkPathChecks paths are looked
    /// for.
    /// `fileExists` answers for a path (default: the file system).
    static std::optional<LinkTarget>
    defaultLinkTarget(const QString& link, LinkResolution resolution = LinkResolution::open,
                      const std::function<bool(const QString&)>& fileExists = nullptr);
    /// The same, with a relative path found in `directory` rather than in the application's
    /// current directory; with no directory a relative path opens nothing.
    static std::optional<LinkTarget>
    linkTargetIn(const QString& link, const std::optional<QString>& directory,
                 LinkResolution resolution = LinkResolution::open,
                 const std::function<bool(const QString&)>& fileExists = nullptr);
    /// defaultLinkTarget as a host's lookup (TerminalViewDelegate::linkLookup).
    static LinkLookup defaultLinkLookup();
    /// The paths one question about a link's text may look for.
    static constexpr int linkPathChecks = LinkTargets::maxPathChecks;
    /// The URL of defaultLinkTarget.
    static std::optional<QUrl>
    defaultLinkURL(const QString& link,
                   const std::function<bool(const QString&)>& fileExists = nullptr);

    // ---- Images (TerminalViewImages.cpp) -----------------------------------------------------
    /// Shows a picture at the cursor: sized in cells by the requests, cut into one slice per
    /// cell row (RowImage), each attached to the row it covers, with a line feed after each.
    /// While the terminal shows a kitty placement the slices carry it and its record is written.
    void insertImage(const QImage& image, const ImageSizeRequests& requests);
    /// The same for a sixel picture, whose slices render their part of it when first drawn.
    void insertImage(std::shared_ptr<const SixelImage> picture, const ImageSizeRequests& requests);
    /// The same for an encoded picture, decoded in the background at the size it is shown at
    /// when its slices are first drawn (they show nothing until then).
    void insertImage(std::shared_ptr<const EncodedPicture> picture,
                     const ImageSizeRequests& requests);
    /// Encoded image data in any format Qt reads, at most 10000 pixels a side; null otherwise.
    static QImage decodeImage(std::span<const uint8_t> data);
    /// The pictures of stored kitty images that placeholder cells show and of encoded pictures
    /// in rows, decoded in the background for this view and its GPU renderer; when one is
    /// decoded, the rows that asked for it are drawn again.
    KittyPictures& kittyPictures() { return *m_kittyPictures; }
    /// The largest rectangle of the image's aspect ratio centred in `rect` (`rect` itself when
    /// either is empty).
    static QRectF kittyAspectFitRect(const QSizeF& imageSize, const QRectF& rect);
    /// What the pictures of slices rendered when drawn (sixel) take while kept for the next
    /// frames, in bytes: at most rowPictureCacheBytes, the most recently drawn.
    std::size_t rowPictureBytes() const { return m_rowPictures.bytes(); }
    /// The pictures of row images drawn so far, each slice counted at every paint that draws
    /// it: what drawing them costs, for tests and benchmarks.
    uint64_t rowPicturesDrawn() const { return m_rowPicturesDrawn; }
    static constexpr std::size_t rowPictureCacheBytes = std::size_t(64) << 20;
    /// Lets go of every picture the view (and its GPU renderer) made of the terminal's images:
    /// a hidden view holds none, and makes them again when it is drawn (the images stay in the
    /// terminal). A view is hidden while its tab is not shown.
    void releasePictures();

    // ---- Progress bar (TerminalViewProgress.cpp) ---------------------------------------------
    /// The 2-pixel bar along the top edge that shows OSC 9;4 reports.
    TerminalProgressBarView& progressBarView() const { return *m_progressBarView; }
    /// Shows a report: a percentage, a sliding segment, red for an error, orange for a pause;
    /// hidden by a remove report or when no report came for 15 s.
    void handleProgressReport(const ProgressReport& report);
    void clearProgressReport();
    /// The percentage last shown, reused by an error or pause report that carries none.
    std::optional<uint8_t> lastProgressValue() const { return m_lastProgressValue; }
    /// A report not renewed within this time is stale: the bar goes.
    static constexpr std::chrono::seconds progressReportTimeout{15};

    // ---- Debug view -------------------------------------------------------------------------
    /// The diagnostic overlay attached to this view, refreshed by every display pass; null
    /// unless one was made. Not owned.
    TerminalDebugView* debug() const;
    void setDebug(TerminalDebugView* debug);
    // ---- Mouse (TerminalViewMouse.cpp) -------------------------------------------------------
    /// The cell under a point of the view (a buffer position, clamped into the screen's columns
    /// and lines, in logical order on right-to-left rows) and the point itself in the pixels of
    /// pixel mouse reports, measured from the top left and clamped into the view.
    struct MouseHit {
        Position grid;
        Position pixels;
        friend bool operator==(const MouseHit&, const MouseHit&) = default;
    };
    MouseHit calculateMouseHit(const QPointF& point);
    /// The button code of a mouse report: 3 for a release, else 0, 1 or 2 for the left, middle
    /// and right button, with the modifier bits of the modes that send them.
    int encodeMouseEvent(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                         bool release) const;
    /// Factor applied to every wheel movement.
    double scrollSensitivity() const { return m_scrollSensitivity; }
    void setScrollSensitivity(double sensitivity) { m_scrollSensitivity = sensitivity; }
    /// Precise (touchpad) wheel movement, in pixels, not yet turned into whole lines.
    double scrollAccumulator() const { return m_scrollAccumulator; }
    /// Whether the view wants pointer motion without a button: the program asked for every
    /// motion, the link modifier is held, or links are highlighted under the pointer.
    bool wantsPointerMotion() const;
    /// Turns pointer motion on; deregisterTrackingInterest turns it off unless still wanted.
    void startTracking();
    void deregisterTrackingInterest();

    // ---- Selection and clipboard (TerminalViewSelection.cpp) ---------------------------------
    SelectionService& selection() const { return *m_selection; }
    bool selectionActive() const;
    /// The selected text while the selection is active.
    std::optional<QString> getSelection() const;
    void selectAll();
    /// Ends an active selection (character mode, no anchors).
    void selectNone();
    /// Puts the selected text on the clipboard; without an active selection, the text of the
    /// last one as it was when it ended, unless a full reset or an erase of the scrollback has
    /// forgotten it. Without any text the clipboard keeps what it holds.
    void copy();
    /// The columns of buffer line `row` that the active selection covers, as the copied text
    /// does: the later end is excluded, unless it lies on the last column as a cell chosen under
    /// the pointer rather than as an exact boundary (SelectionService::laterEndTakesLastColumn).
    std::optional<ColumnRange> selectedColumnsRange(int row, int cols) const;
    /// Lines per auto-scroll tick while a drag is beyond the top (negative) or bottom edge.
    int autoScrollDelta() const { return m_autoScrollDelta; }
    /// How long a single click into a shell prompt waits for a second click before it moves the
    /// shell's cursor: the platform's double-click interval unless set.
    std::chrono::milliseconds semanticClickCoalescingDelay() const {
        return m_semanticClickCoalescingDelay;
    }
    void setSemanticClickCoalescingDelay(std::chrono::milliseconds delay) {
        m_semanticClickCoalescingDelay = delay;
    }
    /// How long two presses may lie apart to count as one double (or triple) click.
    std::chrono::milliseconds multiClickInterval() const { return m_multiClickInterval; }
    void setMultiClickInterval(std::chrono::milliseconds interval) {
        m_multiClickInterval = interval;
    }

    // ---- Links (TerminalViewLinks.cpp) -------------------------------------------------------
    /// Which links the pointer records (lastReportedLink): none, OSC 8 links, or detected ones
    /// too.
    enum class LinkReporting : uint8_t { none, explicit_, implicit };
    /// When links are underlined and clickable: under the pointer, under the pointer while the
    /// link modifier (Ctrl) is held, every OSC 8 link, every OSC 8 link while Ctrl is held.
    enum class LinkHighlightMode : uint8_t { hover, hoverWithModifier, always, alwaysWithModifier };
    LinkReporting linkReporting() const { return m_linkReporting; }
    void setLinkReporting(LinkReporting reporting) { m_linkReporting = reporting; }
    LinkHighlightMode linkHighlightMode() const { return m_linkHighlightMode; }
    void setLinkHighlightMode(LinkHighlightMode mode);
    /// The rows and columns of the link underlined under the pointer.
    const std::optional<std::vector<LinkMatch::RowRange>>& linkHighlightRange() const {
        return m_linkHighlightRange;
    }
    /// The text of the link last found under the pointer while Ctrl was held.
    const std::optional<QString>& lastReportedLink() const { return m_lastReportedLink; }
    /// The OSC 8 payload of a cell (the wide character's for its right half).
    std::optional<QString> payloadString(Position at);
    /// An OSC 8 payload split into its URL (everything after the first ";") and its parameters
    /// ("key=value" pairs separated by ":"); none without a ";".
    static std::optional<std::pair<QString, std::map<QString, QString>>>
    urlAndParamsFrom(const QString& payload);
    struct LinkToOpen {
        QString link;
        std::map<QString, QString> params;
        friend bool operator==(const LinkToOpen&, const LinkToOpen&) = default;
    };
    /// The link that a click at a cell opens, by the highlight mode.
    std::optional<LinkToOpen> linkForClick(Position at, bool hasCommandModifier) {
        return linkForClick(at, hasCommandModifier, nullptr);
    }
    /// How long a click on a link waits for the host's answer about what it opens.
    static constexpr std::chrono::seconds linkClickWait{2};
    /// Underlines the link at a cell (or none) as the highlight mode says; `commandOverride`
    /// stands for whether Ctrl is held.
    void updateHoverLink(Position at, std::optional<bool> commandOverride);
    void reportLink(Position at);
    /// The URL of the OSC 8 link under the pointer while Ctrl is held, at the bottom left.
    QLabel* urlPreview() const { return m_urlPreview; }

    // ---- Find (TerminalViewFind.cpp) ---------------------------------------------------------
    /// Selects the next (previous) match after (before) the selection, wrapping round, and
    /// scrolls it into view when asked: false when there is none, which ends the selection.
    bool findNext(const QString& term, const SearchOptions& options, bool scrollToResult);
    bool findPrevious(const QString& term, const SearchOptions& options, bool scrollToResult);
    /// Forgets the search and ends the selection.
    void clearSearch();
    /// The 1-based number of the last match found among all matches (at most `limit`), and
    /// their count; 0 for the number when the last match is not among them.
    std::pair<int, int> searchMatchSummary(const QString& term, const SearchOptions& options,
                                           int limit);
    /// The find commands: 1 show the find bar, 2 next, 3 previous, 7 use the selection for
    /// find, 11 hide the find bar.
    void performFindPanelAction(int tag);
    void showFindBar(bool prefillSelection);
    /// Finds the next (previous) match of the find bar's text, or of the find string while the
    /// bar is hidden.
    void performFind(bool next);
    TerminalFindBarView* findBar() const { return m_findBar; }
    /// The find string shared by every view of the process: the last term searched for.
    static QString& findPasteboard();

    // ---- Commands and the context menu (TerminalViewMenu.cpp) --------------------------------
    /// Whether a command of the view's menu can run now, by its action: copy, and use selection
    /// for find (find command 7), only while the selection is active; paste, select all and the
    /// find commands 1, 2 and 3 always; anything else never (and a diagnostic line names it).
    bool validateUserInterfaceItem(const QAction& item) const;
    /// The context menu while it is open: the edit and find commands with their keys, opened by
    /// a right click that is not the program's.
    QMenu* contextMenu() const;

    // ---- GPU renderer (TerminalViewMetal.cpp) ------------------------------------------------
    /// Turns drawing by the GPU renderer on or off. Throws the renderer's MetalError when it
    /// cannot be set up (no GL context: deviceUnavailable); the view then draws as before.
    /// Defined by the GPU renderer library: a host that calls it links veldatron_gl.
    ///
    /// The host application must set Qt::AA_ShareOpenGLContexts before it makes its
    /// QApplication: the renderer keeps its GL objects in a context of its own that shares them
    /// with the GPU view through the application's shared context. Without it, turning on
    /// throws deviceUnavailable, whose description says so. It also needs a platform that shows
    /// GL widgets (xcb, wayland, eglfs; not offscreen).
    ///
    /// A GL view added to a window made without one makes the platform recreate the native
    /// window: a new identity, the keyboard focus and the maximised state lost. So, in a program
    /// that links veldatron_gl, a view prepares its window for OpenGL whenever it finds the
    /// native window not made yet: when it is made inside a widget, put into another, polished,
    /// and shown as a window of its own. The window is then made for OpenGL however it is shown
    /// (show() makes the native window before it polishes what it holds), and turning GPU
    /// drawing on later changes nothing but how the view draws. A view put into a window already
    /// shown finds it made without OpenGL: there, turning GPU drawing on still makes it anew
    /// (and a widget made with a view inside, put into a window already shown, makes it anew
    /// then).
    void setUseMetal(bool enabled);
    /// Shown as a window of its own, a view prepares it for GPU drawing first (setUseMetal).
    void setVisible(bool visible) override;
    /// What prepares a view's window for GPU drawing; empty unless veldatron_gl is linked in.
    static std::function<void(TerminalView&)>& windowPreparationForGpu();
    bool isUsingMetalRenderer() const;
    const MetalRendererStatus& metalRendererStatus() const { return m_metalRendererStatus; }
    /// Stores and announces a status (metalRendererStatusChanged), changed or not; from another
    /// thread it is delivered on the view's thread, unless the view is gone by then.
    void setMetalRendererStatus(const MetalRendererStatus& status);
    MetalBufferingMode metalBufferingMode() const { return m_metalBufferingMode; }
    void setMetalBufferingMode(MetalBufferingMode mode) { m_metalBufferingMode = mode; }
    /// The scale the GPU renderer draws at instead of the screen's (never below 1).
    std::optional<double> metalScaleFactorOverride() const { return m_metalScaleFactorOverride; }
    void setMetalScaleFactorOverride(std::optional<double> scale);
    /// While the GPU renderer draws: draws a frame at once.
    void drawMetalFrameNow();
    /// Whether retrying and recovering failed GPU frames makes sense now: GPU drawing is on and
    /// shown, the window is visible, exposed and not minimised, and the view has an area.
    bool isMetalRendererEligibleForRetry() const;
    /// A GPU redraw of the whole view, coalesced like a display pass (17 ms).
    void queueMetalDisplay();
    /// Buffer lines the GPU renderer must rebuild, merged over display passes until it takes
    /// them; none after the call.
    std::optional<std::pair<int, int>> takeMetalDirtyRange();
    /// The GPU renderer's side of the view: none before GPU drawing was first turned on.
    TerminalViewMetalHosting* metalHosting() const { return m_metalHosting.get(); }

    // ---- TerminalDelegate --------------------------------------------------------------------
    void showCursor(Terminal& source) override;
    void hideCursor(Terminal& source) override;
    void setTerminalTitle(Terminal& source, const std::string& title) override;
    std::optional<std::vector<uint8_t>>
    windowCommand(Terminal& source, const WindowManipulationCommand& command) override;
    void sizeChanged(Terminal& source) override;
    void send(Terminal& source, std::span<const uint8_t> data) override;
    void scrolled(Terminal& source, int yDisp) override;
    void bufferActivated(Terminal& source) override;
    void synchronizedOutputChanged(Terminal& source, bool active) override;
    void bell(Terminal& source) override;
    std::optional<CellSize> cellSizeInPixels(Terminal& source) override;
    void cursorStyleChanged(Terminal& source, CursorStyle newStyle) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void colorChanged(Terminal& source, std::optional<int> idx) override;
    void setForegroundColor(Terminal& source, const Color& color) override;
    void setBackgroundColor(Terminal& source, const Color& color) override;
    void iTermContent(Terminal& source, std::span<const uint8_t> content) override;
    void clipboardCopy(Terminal& source, std::span<const uint8_t> content) override;
    std::optional<std::vector<uint8_t>> clipboardRead(Terminal& source) override;
    void progressReport(Terminal& source, const ProgressReport& report) override;
    void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int width,
                               int height) override;
    void createImageFromSixel(Terminal& source, std::shared_ptr<const SixelImage> picture) override;
    void createImage(Terminal& source, std::span<const uint8_t> data, ImageSizeRequest width,
                     ImageSizeRequest height, bool preserveAspectRatio) override;
    void createKittyImage(Terminal& source, const KittyGraphicsPayload& payload,
                          std::optional<ImageCrop> crop, ImageSizeRequest width,
                          ImageSizeRequest height, bool preserveAspectRatio) override;
    void kittyImageChanged(Terminal& source, uint32_t imageId) override;
    void linefeed(Terminal& source) override;
    void selectionChanged(Terminal& source) override;
    void mouseModeChanged(Terminal& source) override;

Q_SIGNALS:
    /// Every time the view sets its GPU renderer status (its name:
    /// terminalViewMetalRendererStatusDidChange).
    void metalRendererStatusChanged(const veldatron::MetalRendererStatus& status);

protected:
    /// Device pixels per point of the window the view is in, 1 outside a window: the scale of
    /// pixel reports, of kitty pixel offsets and of the slices of inserted images.
    virtual double windowBackingScale() const;
    /// Marks a rectangle of the view for repainting (QWidget::update). Tests watch it.
    virtual void setNeedsDisplay(const QRectF& rect);
    /// Whether a GPU renderer draws this view instead of the frame: display passes then record
    /// the buffer lines it must rebuild.
    virtual bool hasMetalView() const;
    std::optional<std::pair<int, int>> metalDirtyRange() const { return m_metalDirtyRange; }
    /// The text of the X11 primary selection; none where the platform has none (the offscreen
    /// one of the tests, which give their own).
    virtual std::optional<QString> primarySelectionText() const;
    /// The keymap the keys are read on: the X server's; none where there is no X server (the
    /// offscreen platform of the tests, which give their own).
    virtual KeyboardLayout* keyboardLayout() const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab are keys for the program, not focus moves.
    bool focusNextPrevChild(bool next) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The platform's request for a context menu, which follows a right press: the press opened
    // the menu already, or went to the program.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class TerminalViewMetalHost;

    // Where the cursor was when the GPU renderer was last asked to draw.
    struct RenderedCursor {
        int x = 0;
        int y = 0; // buffer line
        bool hidden = false;
        friend bool operator==(const RenderedCursor&, const RenderedCursor&) = default;
    };

    // A kitty-mode key press handed to the text system, waiting for the text it makes.
    struct PendingKittyKeyEvent {
        KeyInput event;
        KittyKeyboardEventType eventType = KittyKeyboardEventType::press;
    };

    // The report of a key press, kept until the key's release: the release names the same key
    // with the same alternates, whatever changed in between (Num Lock, Shift, the layout).
    struct ReportedKeyPress {
        uint64_t physicalKey = 0;
        KittyKeyEvent event;
    };

    // Mouse.
    enum class MouseEventKind : uint8_t { press, release, drag, wheel };
    // Whether an event of the kind goes to the program rather than to the view's gestures.
    bool reportsMouse(Qt::KeyboardModifiers modifiers, MouseEventKind kind) const;
    void sendMouseReport(int buttonFlags, const QPointF& point, bool motion);
    void primaryPress(QMouseEvent* event);
    void primaryRelease(QMouseEvent* event);
    void primaryDrag(QMouseEvent* event);
    void pointerMoved(QMouseEvent* event);
    int nextClickCount(const QPointF& point);
    // Selection gestures.
    void selectionPress(const Position& at, int clickCount, bool shift);
    void startSelectionAutoScrollTimer();
    void stopSelectionAutoScrollTimer();
    void scrollingTimerElapsed();
    void schedulePromptClick(const Position& at, Qt::KeyboardModifiers modifiers);
    void publishPrimarySelection();
    void pastePrimarySelection();
    // Tells the terminal whether it has the keys (the view's focus in the active window) when
    // that changed.
    void reportFocusChange();
    // The view's window became the active one or stopped being it.
    void windowActivationChanged();
    void redrawWholeView();
    // Prepares the view's window for GPU drawing while its native window is not made yet (see
    // setUseMetal).
    void prepareWindowForGpu();
    // Commands and the context menu.
    void setupEditActions();
    void showContextMenu(const QPoint& globalPosition);
    // Links.
    void invalidateLinkHighlight(const std::optional<std::vector<LinkMatch::RowRange>>& oldRange,
                                 const std::optional<std::vector<LinkMatch::RowRange>>& newRange);
    void clearLinkHighlight();
    // The link detected at a buffer cell, as much of it as opens something as far as the host's
    // answers are known (m_linkTargets); `pending` tells whether one was still awaited.
    std::optional<LinkMatch> implicitLinkAt(const Position& location, bool* pending = nullptr);
    std::optional<LinkToOpen> linkForClick(Position at, bool hasCommandModifier, bool* pending);
    // How the host finds what a link's text opens.
    LinkLookup linkLookup();
    // Opens what a click at the cell (at uptime `clickedNs`) opens; true where the click was on
    // a link, also one whose answer is pending (it opens when the answer comes within
    // linkClickWait of the click).
    bool openLinkForClick(Position at, bool command, uint64_t clickedNs);
    // The host answered about a link's text: the hover and a click that waited for it go on.
    void linkAnswered();
    void previewUrl(const QString& payload);
    void previewLinkUnderPointer();
    bool cellLinkFlag(int row, const CharData& cell, int column, int width) const;
    static QFont tryUrlFont();
    // Find.
    TerminalFindBarView& ensureFindBar();
    void handleFindBarSearchChanged(const QString& text);
    // Makes the live selection, whose text the bar opened with, the current match when the
    // search finds it where it stands; leaves it alone otherwise.
    void findSelectionInPlace(const QString& selected);
    void hideFindBar();
    bool find(const QString& term, const SearchOptions& options, bool scrollToResult, bool next);
    void setFindPasteboardFromSelection();
    void scrollToReveal(int row);

    // Keyboard.
    bool sendKittyEvent(const KittyKeyEvent& event);
    std::optional<KittyKeyEvent> kittyTextEvent(const KeyInput& event,
                                                KittyKeyboardEventType eventType,
                                                std::optional<std::u32string> text) const;
    KittyKeyEvent functionalKeyEvent(KittyFunctionalKey key, const KeyInput& event,
                                     KittyKeyboardEventType eventType,
                                     std::optional<std::u32string> text) const;
    KittyKeyboardModifiers kittyModifiers(KeyModifierFlags flags) const;
    // The character a key typed with Shift types without it (`shifted` what it typed).
    char32_t unshiftedKey(const KeyInput& event, char32_t shifted) const;
    // The bytes of a key event under the terminal's flags and modes; none when it sends nothing.
    std::optional<std::vector<uint8_t>> encodeKittyEvent(const KittyKeyEvent& event) const;
    // Keeps the report of a press for the key's release (keptKeyPress: a key the input method
    // kept the press of).
    void rememberKeyPress(uint64_t physicalKey, const KittyKeyEvent& event);
    // The report of the press of the physical key now let go, taken out of the record.
    std::optional<KittyKeyEvent> takeReportedPress(uint64_t physicalKey);
    // The physical key of the presses sent for keys an input method kept, whose own presses the
    // view never saw: a release of such a key names the oldest.
    static constexpr uint64_t keptKeyPress = uint64_t(2) << 32;
    // The keys' releases go elsewhere while the view has no focus.
    void forgetReportedKeyPresses();
    // Hands the key to the text system; true when that made a command of it.
    bool interpretKeyEvents(const KeyInput& event);
    // Page Up or Page Down when the key pages through the scrollback rather than reaching the
    // program (Shift alone on the screen that has a scrollback).
    std::optional<KittyFunctionalKey> scrollbackPageKey(const KeyInput& event) const;
    void sendHorizontalKey(bool left);
    void turnOffUrlPreview();
    bool isViewShortcut(const QKeyEvent& event) const;
    // Text input.
    void updateMarkedTextOverlay();
    // The press of the key a release names, sent with the text of the composition it completed
    // (m_composedText); none when no text waits or the key types nothing (a dead key).
    std::optional<KittyKeyEvent> sendComposedTextWithKey(const KeyInput& release);
    // Sends the text of m_composedText without a key (no key will name it).
    void sendComposedText();
    // Sends the text of m_composedText before something else the user sends: as a press of the
    // key it names by itself (kittyKeyOfText), which the next release no press names ends.
    void sendComposedTextAsItsKey();
    // Sends text an input method committed for a key it kept as a press of the key the text
    // names by itself, at once.
    void sendTextAsItsKey(std::u32string text);
    // Takes the text of m_composedText (none when none waits), and stops its timer.
    std::optional<std::u32string> takeComposedText();
    // Caret and blink.
    void markBlinkLinesDirty(const std::vector<int>& rows);
    void textBlinkTick();
    // The next flip of the blink phase, 0.7 s from now.
    void scheduleTextBlinkTick();
    void stopTextBlinking();
    bool isInShownWindow() const;

    void setupOptions(double width, double height);
    void updateFontMetrics();
    void setupScroller();
    void updateScroller();
    void scrollerActivated(int action);
    void layoutScroller();
    double scrollerWidth() const;
    void markWholeScreenDirty();
    void runDisplayPass();
    // Records where the cursor is for the GPU renderer; true when that differs from the last.
    bool noteRenderedCursor();
    bool shouldDisplayImmediatelyAfterUserInput() const;
    uint64_t now() const;
    void ensureCaretIsVisible();
    // The user's bytes to the host, after nothing else (send first sends m_composedText).
    void deliverUserInput(std::span<const uint8_t> data);
    void updateUserScrollingState(int row, const Buffer& buffer);
    void notifyHostScrolled();
    void afterScrollbackChange();
    void drawRow(int row, const BufferLine& line, int bufferOffset, const QRectF& dirtyRect,
                 QPainter& painter);
    void drawSegmentText(const ViewLineSegment& segment, double baseline, QPainter& painter);
    void drawCustomGlyphs(const ViewLineInfo& info, double top, BufferLine::RenderLineMode mode,
                          QPainter& painter);
    // Images. Kitty pictures with a negative z-index go under the text, the others over it,
    // and the other pictures (sixel, inline files) over those.
    enum class RowImageLayer : uint8_t { underText, overText, others };
    // A picture of a row image, and where it is drawn.
    struct PlacedPicture {
        QImage image;
        QPointF at;
        RowImageLayer layer;
    };
    // The pictures the row's images show, in the order they are drawn. One that opaque
    // pictures drawn after it wholly cover is left out, and its picture never made.
    std::vector<PlacedPicture> rowPicturesShown(const ViewLineInfo& info, int row, double top);
    // Draws those of a layer (overText: the others too).
    void drawRowImages(const std::vector<PlacedPicture>& pictures, RowImageLayer layer,
                       QPainter& painter);
    void drawKittyPlaceholders(const ViewLineInfo& info, int row, double top, QPainter& painter);
    // Draws buffer rows first...last again, with whichever renderer shows them.
    void redrawBufferRows(int first, int last);
    // Adds buffer lines to those the GPU renderer must rebuild (it may not have taken the last
    // ones yet: merged, never overwritten).
    void addMetalDirtyLines(int first, int last);
    // The picture of a row image, whether it hides what lies under it, and for a slice of an
    // encoded picture the payload it was made from.
    struct RowPicture {
        QImage image;
        KittyGraphicsPayload::Weak payload;
        bool opaque = false;
    };
    // The picture of a row image in buffer row `row`: the one it keeps, or the one rendered when
    // it was last drawn (null while its encoded picture is being decoded; the picture it
    // replaces while one stored again under its image id is).
    RowPicture rowPicture(const std::shared_ptr<TerminalImage>& image, const RowImage& slice,
                          int row);
    // The GPU renderer's textures go (TerminalViewMetal.cpp).
    void releaseMetalPictures();
    void forgetFreedRowPictures();
    // Where the slices of a picture of `width` x `height` pixels go: the cells they cover, the
    // whole picture's rectangle from the first slice's top-left corner (the next slice's is a
    // cell higher), and each slice's size in points and in the window's device pixels.
    struct ImageSlicing {
        ImageInsertionPlan plan;
        QRectF pictureRect;
        int pixelWidth = 0;
        int pixelHeight = 0;
        QSize deviceSize;
        double scale = 1;
    };
    ImageSlicing sliceImage(double imageWidth, double imageHeight,
                            const ImageSizeRequests& requests);
    // The frame's width in points, that of its columns before the view is laid out.
    double frameWidthForImages() const;
    // Progress bar.
    void setupProgressBar();
    void layoutProgressBar();
    void resetProgressReportTimer();
    // Waits `delay`, then clears the report unless its deadline moved on meanwhile.
    void startProgressReportTimer(std::chrono::nanoseconds delay);

    // Host and scheduling.
    TerminalViewDelegate* m_terminalDelegate = nullptr;
    Executor* m_executor = nullptr;
    std::function<uint64_t()> m_uptimeNs;
    bool m_pendingDisplay = false;
    TaskHandle m_pendingDisplayTask;
    uint64_t m_lastUserInputUptimeNs = 0;
    mutable std::mutex m_userInputLock;
    std::optional<std::pair<int, int>> m_metalDirtyRange;
    bool m_notifyUpdateChanges = false;
    bool m_userScrolling = false;
    bool m_allowMouseReporting = true;
    bool m_allowClipboardRead = false;

    // Keyboard and text input.
    bool m_optionAsMetaKey = true;
    bool m_backspaceSendsControlH = false;
    bool m_commandActive = false;
    std::optional<PendingKittyKeyEvent> m_pendingKittyKeyEvent;
    // The physical key whose press is being handled, and the reports of the keys held down.
    std::optional<uint64_t> m_physicalKeyPressed;
    std::vector<ReportedKeyPress> m_reportedKeyPresses;
    // The physical keys whose presses the view saw and whose releases have not come yet: a key
    // that completes a composition is not among them (the input method keeps its press).
    std::vector<uint64_t> m_heldKeys;
    // Text an input method committed while every key is reported and no key press waited for
    // it: X11's compose and IBus keep the presses of a composition's keys and let only their
    // releases through, so the key that completed it is named by a later release. Until then it
    // waits; anything else the user sends goes after it.
    std::optional<std::u32string> m_composedText;
    // Text committed with no key at all (a candidate picked with the pointer) names no key by a
    // release: after composedTextWait without one it goes as text without a key, rather than
    // waiting for whatever the user does next. A release comes well within it.
    TaskHandle m_composedTextTimer;
    static constexpr std::chrono::milliseconds composedTextWait{500};
    bool m_kittyIsComposing = false;
    std::optional<QString> m_markedText;
    QList<QTextLayout::FormatRange> m_markedFormats;
    TextRange m_markedSelectedRange;
    DictationOverlayTextView* m_markedTextOverlay = nullptr;

    // Caret, focus and blink.
    CaretView* m_caretView = nullptr;
    bool m_hasFocus = false;
    bool m_cursorColorIsDefault = true;
    bool m_cursorTextColorIsDefault = true;
    bool m_textBlinkVisible = true;
    TaskHandle m_textBlinkTimer;
    bool m_textBlinkApplicationActive = true;
    bool m_reduceMotion = false;

    // Host options.
    BellStyle m_bellStyle = BellStyle::sound;
    // The bell: the one flash that shows, and when the host last sounded it (uptime), so that a
    // stream of BEL bytes makes one flash and one sound a period, not a widget or beep each.
    QPointer<QWidget> m_visualBellFlash;
    std::optional<uint64_t> m_lastBellSoundNs;
    void soundBell();
    bool m_customBlockGlyphs = true;
    bool m_antiAliasCustomBlockGlyphs = false;
    BidiHostPolicy m_bidiHostPolicy = BidiHostPolicy::respectTerminal;
    ScrollerStyle m_scrollerStyle = ScrollerStyle::overlay;

    // Fonts and metrics.
    FontSet m_fontSet;
    QSizeF m_cellDimension;
    // From a row's bottom edge up to its baseline: ceil(descent + leading) of the normal font.
    double m_baselineOffset = 0;
    double m_lineSpacing = 1.0;
    bool m_fontSmoothing = true;
    QRectF m_caretFrame;
    // Mutable: the slot fit of a colour glyph reads its metrics through it. Made before the
    // cell shaping, which reads them too.
    mutable ColorGlyphCache m_colorGlyphs;
    OutlineGlyphCache m_outlineGlyphs;
    // Made before the cell shaping, which shrinks clusters with them.
    ScaledFonts m_scaledFonts;
    std::unique_ptr<CellShaper> m_shaper;

    // The terminal.
    TerminalOptions m_startupOptions;
    std::unique_ptr<Terminal> m_terminal;
    QScrollBar* m_scroller = nullptr;
    bool m_scrollerNeedsUpdate = false;

    // Colours.
    PlatformColor m_nativeFg;
    PlatformColor m_nativeBg;
    bool m_settingFg = false;
    bool m_settingBg = false;
    PlatformColor m_selectedTextBackgroundColor{0, 166 / 255.0, 178 / 255.0, 1};
    PlatformColor m_selectedTextForegroundColor = PlatformColor::black();
    bool m_useBrightColors = true;

    // Caches of the row builder.
    std::unordered_map<Attribute, std::shared_ptr<const RunAttributes>> m_attributes;
    std::unordered_map<Attribute, std::shared_ptr<const RunAttributes>> m_urlAttributes;
    std::array<std::optional<PlatformColor>, 256> m_colors;
    std::unordered_map<uint32_t, PlatformColor> m_trueColors;

    // The pictures of kitty placeholder cells, for both renderers.
    std::unique_ptr<KittyPictures> m_kittyPictures;
    // The pictures of slices rendered when drawn, by the slice itself (never its address, which
    // a later slice may reuse); those of freed slices go at the next frame.
    ByteBoundedCache<std::weak_ptr<TerminalImage>, RowPicture,
                     std::owner_less<std::weak_ptr<TerminalImage>>>
        m_rowPictures{rowPictureCacheBytes};
    uint64_t m_rowPicturesDrawn = 0;

    // Progress bar.
    TerminalProgressBarView* m_progressBarView = nullptr;
    // One timer for the staleness of the report, however many reports renew it: each moves the
    // deadline (on the uptime clock), which the timer finds when it fires.
    TaskHandle m_progressReportTimer;
    uint64_t m_progressReportDeadlineNs = 0;
    std::optional<uint8_t> m_lastProgressValue;

    // The debug overlay, owned by whoever made it.
    QPointer<TerminalDebugView> m_debug;

    // Selection and search of the terminal: they hold it, so they go before it.
    std::shared_ptr<SelectionService> m_selection;
    std::unique_ptr<SearchService> m_search;

    // Mouse.
    double m_scrollAccumulator = 0;
    // Wheel units (120 a notch) not yet reported to a program that takes the mouse.
    double m_wheelNotchAccumulator = 0;
    double m_scrollSensitivity = 1.0;
    // The button of the press in progress.
    Qt::MouseButton m_pressedButton = Qt::NoButton;
    // Click counting: when and where the last primary press was, and its count.
    uint64_t m_lastPressNs = 0;
    QPointF m_lastPressPoint;
    int m_clickCount = 0;
    std::chrono::milliseconds m_multiClickInterval{400};

    // Selection gestures.
    int m_autoScrollDelta = 0;
    TaskHandle m_selectionAutoScrollTimer;
    std::optional<QPointF> m_lastSelectionDragPoint;
    SemanticPromptPointerSnapshot m_pointerPressSnapshot;
    TaskHandle m_pendingSemanticClick;
    std::chrono::milliseconds m_semanticClickCoalescingDelay{400};
    int m_semanticDeferralScheduleCount = 0;
    bool m_didSelectionDrag = false;
    // Where the press that may start a drag selection was.
    std::optional<Position> m_pressCell;

    // Links.
    LinkReporting m_linkReporting = LinkReporting::implicit;
    LinkHighlightMode m_linkHighlightMode = LinkHighlightMode::hoverWithModifier;
    std::optional<std::vector<LinkMatch::RowRange>> m_linkHighlightRange;
    QLabel* m_urlPreview = nullptr;
    std::optional<QString> m_lastReportedLink;
    // The host's answers about link texts (how much of each opens), looked up off this thread:
    // an answer may look for files, on a disk that can hang. Output empties them; so does a new
    // host.
    LinkTargets m_linkTargets;
    // Where the pointer was when the answer about its link was pending: the hover is redone when
    // an answer comes.
    struct PendingHover {
        Position at;
        std::optional<bool> commandOverride;
    };
    std::optional<PendingHover> m_pendingHover;
    // A click on a link whose answer was pending, and when (uptimeNs).
    struct PendingClick {
        Position at;
        bool command = false;
        uint64_t timeNs = 0;
    };
    std::optional<PendingClick> m_pendingClick;

    // The edit and find commands, in the order of the context menu, and the menu while it is
    // open.
    std::vector<QAction*> m_commands;
    QPointer<QMenu> m_contextMenu;

    // Find.
    TerminalFindBarView* m_findBar = nullptr;
    QString m_findBarTerm;
    SearchOptions m_findBarOptions;

    // GPU drawing. The hosting goes first when the view ends: its renderer reads the terminal.
    MetalRendererStatus m_metalRendererStatus;
    MetalBufferingMode m_metalBufferingMode = MetalBufferingMode::perRowPersistent;
    std::optional<double> m_metalScaleFactorOverride;
    bool m_pendingMetalDisplay = false;
    std::optional<RenderedCursor> m_lastRenderedCursor;
    std::unique_ptr<TerminalViewMetalHosting> m_metalHosting;
};

} // namespace veldatron
