#include "CellShaper.h"
#include "ColorGlyphCache.h"
#include "OutlineGlyphs.h"
#include "UnicodeUtil.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QTextLayout>

#include <hb.h>

#include <algorithm>
#include <optional>

namespace veldatron {

namespace {

// The scalar at `i`, moving `i` past it.
char32_t nextScalar(QStringView text, qsizetype& i) {
    const QChar c = text[i++];
    if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, text[i++]);
    }
    return c.unicode();
}

// Marks that sit on their base without taking room of their own (Mn). Spacing marks (Mc, such
// as the vowel sign of Devanagari "कि", which the font puts before the consonant) are laid out
// by the font with their base as one run: taken for stray marks, the consonant of "कि" was
// stacked over its vowel sign, in the row above. Enclosing marks (Me) go around their base,
// never over it.
bool isNonspacingMark(char32_t scalar) {
    return QChar::category(scalar) == QChar::Mark_NonSpacing;
}

// The marks that follow the first character of `text`, when only marks follow it: nonspacing
// (Mn; variation selectors are such marks too) or enclosing (Me, such as U+20DD) ones. Nothing
// when anything else follows, or nothing at all.
struct Marks {
    bool enclosing = false;
};
std::optional<Marks> marksAfterBase(QStringView text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qsizetype i = 0;
    nextScalar(text, i);
    if (i == text.size()) {
        return std::nullopt;
    }
    Marks marks;
    while (i < text.size()) {
        const char32_t scalar = nextScalar(text, i);
        if (QChar::category(scalar) == QChar::Mark_Enclosing) {
            marks.enclosing = true;
        } else if (!isNonspacingMark(scalar)) {
            return std::nullopt;
        }
    }
    return marks;
}

// Nonspacing marks that belong to no script of their own (they take their base's), from the
// blocks of combining marks that any script may use: U+0300 to U+036F, U+1AB0 to U+1AFF,
// U+1DC0 to U+1DFF, U+20D0 to U+20FF, U+FE20 to U+FE2F.
bool isCombiningMarkOfAnyScript(char32_t scalar) {
    const bool inBlock =
        (scalar >= 0x0300 && scalar <= 0x036F) || (scalar >= 0x1AB0 && scalar <= 0x1AFF) ||
        (scalar >= 0x1DC0 && scalar <= 0x1DFF) || (scalar >= 0x20D0 && scalar <= 0x20FF) ||
        (scalar >= 0xFE20 && scalar <= 0xFE2F);
    return inBlock && isNonspacingMark(scalar);
}

bool isEmoji(char32_t scalar) {
    return UnicodeUtil::bisearch(scalar, ucd::emoji, int(ucd::emoji.size()) - 1);
}

bool isEmojiPresentation(char32_t scalar) {
    return UnicodeUtil::bisearch(scalar, ucd::emojiPresentation,
                                 int(ucd::emojiPresentation.size()) - 1);
}

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t emojiStyle = 0xFE0F;
constexpr char32_t textStyle = 0xFE0E;
constexpr char32_t keycap = 0x20E3;

bool isSkinToneModifier(char32_t scalar) {
    return scalar >= 0x1F3FB && scalar <= 0x1F3FF;
}
bool isTag(char32_t scalar) {
    return scalar >= 0xE0020 && scalar <= 0xE007F;
}
bool isRegionalIndicator(char32_t scalar) {
    return scalar >= 0x1F1E6 && scalar <= 0x1F1FF;
}

// The ink box of a glyph from its pen position, y down; that of a colour glyph as kept by
// `colorGlyphs` (the font engine decodes its picture to tell it).
QRectF boxOf(const QRawFont& font, quint32 glyph, ColorGlyphCache& colorGlyphs) {
    return ColorGlyphCache::isColorFont(font) ? colorGlyphs.metrics(font, glyph).box
                                              : glyphMetrics(font, glyph).box;
}

QRectF inkOf(const CellShaper::Glyph& glyph, ColorGlyphCache& colorGlyphs) {
    return boxOf(glyph.font, glyph.index, colorGlyphs).translated(glyph.offset);
}


// The ink of all `glyphs` as `measure` has it; none when no glyph has any.
template <typename Measure>
std::optional<QRectF> inkOfAll(const std::vector<CellShaper::Glyph>& glyphs,
                               const Measure& measure) {
    std::optional<QRectF> ink;
    for (const CellShaper::Glyph& glyph : glyphs) {
        const QRectF own = measure(glyph);
        if (!own.isEmpty()) {
            ink = ink ? ink->united(own) : own;
        }
    }
    return ink;
}

// The ink of all `glyphs` as the font engine's boxes (and the colour glyphs' kept metrics)
// have it.
std::optional<QRectF> engineInkOf(const std::vector<CellShaper::Glyph>& glyphs,
                                  ColorGlyphCache& colorGlyphs) {
    return inkOfAll(glyphs, [&colorGlyphs](const CellShaper::Glyph& glyph) {
        return inkOf(glyph, colorGlyphs);
    });
}

// The same from the glyphs' outlines, closer to the ink than the engine's boxes. A colour
// glyph's picture has no outline: its kept box stands for it (asking the engine decodes it).
std::optional<QRectF> outlineInkOf(const std::vector<CellShaper::Glyph>& glyphs,
                                   ColorGlyphCache& colorGlyphs) {
    return inkOfAll(glyphs, [&colorGlyphs](const CellShaper::Glyph& glyph) {
        return ColorGlyphCache::isColorFont(glyph.font)
                   ? inkOf(glyph, colorGlyphs)
                   : outlineBounds(glyph.font, glyph.index).translated(glyph.offset);
    });
}

// Marks that the font has no anchor for come out of the shaping after the base, as if they were
// the next cell's: with DejaVu Sans Mono, "A" and four U+0301 become the composed "Á" and three
// acute accents one advance to the right ("Á´"). Such marks go back over the base, centred on
// its ink and stacked: a mark above the baseline just above the base and the marks already put
// there, one below it just below them. An enclosing mark is centred on the base where it stands
// instead: a face that has U+20DD as a circle of its own width (VL Gothic) put it beside "中",
// in the next cell; but not a colour picture (the keycap of the emoji font), which would hide
// the base. Marks the shaping placed inside the slot stay where it put them. Returns the
// advance of the marks moved, which the cluster no longer takes.
double placeStrayMarks(std::vector<CellShaper::Glyph>& glyphs, double slotWidth, double gap,
                       bool enclosing, ColorGlyphCache& colorGlyphs) {
    std::optional<QRectF> stack; // the ink of the base and of the marks on it so far
    std::vector<size_t> stray;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        // A mark the font placed over its base has its ink there, whatever its pen position.
        const QRectF ink = inkOf(glyphs[i], colorGlyphs);
        if (ink.center().x() > slotWidth) {
            stray.push_back(i);
            continue;
        }
        if (!ink.isEmpty()) {
            stack = stack ? stack->united(ink) : ink;
        }
    }
    const double centre = stack ? stack->center().x() : slotWidth / 2;
    double moved = 0;
    for (size_t i : stray) {
        CellShaper::Glyph& mark = glyphs[i];
        const bool color = ColorGlyphCache::isColorFont(mark.font);
        const QRectF own = boxOf(mark.font, mark.index, colorGlyphs);
        if (own.isEmpty() || (enclosing && color)) {
            continue; // nothing to see (a variation selector's empty glyph), or a picture
        }
        moved += color ? colorGlyphs.metrics(mark.font, mark.index).advance
                       : glyphMetrics(mark.font, mark.index).advance;
        const bool above = own.center().y() < 0;
        double y = mark.offset.y();
        if (stack && !enclosing) {
            y = above ? std::min(0.0, stack->top() - gap - own.bottom())
                      : std::max(0.0, stack->bottom() + gap - own.top());
        }
        mark.offset = QPointF(centre - own.center().x(), y);
        const QRectF ink = inkOf(mark, colorGlyphs);
        stack = stack ? stack->united(ink) : ink;
    }
    return moved;
}

// A cluster drawn as the font shaped it may be wider than its cells (Devanagari "कि" is
// 17 pixels wide at 16 pixels, in a cell of 9.6) or reach out of the row: it is shrunk, never
// below a tenth, until its ink fits the slot, and centred in it; its baseline stays unless the
// shrunken ink still leaves the row, which then centres it vertically. Half a pixel of overhang
// is left alone (antialiased edges). The scale is rounded down to a 64th, so that cells share
// the shrunken fonts of `scaledFonts`. Returns whether it moved the glyphs.
bool fitIntoSlot(std::vector<CellShaper::Glyph>& glyphs, const CellShaper::Slot& slot,
                 ScaledFonts& scaledFonts, ColorGlyphCache& colorGlyphs) {
    if (!(slot.width > 0) || !(slot.bottom > slot.top)) {
        return false;
    }
    constexpr double overhang = 0.5;
    const auto fits = [&slot](const std::optional<QRectF>& ink) {
        return !ink ||
               (ink->left() >= -overhang && ink->right() <= slot.width + overhang &&
                ink->top() >= slot.top - overhang && ink->bottom() <= slot.bottom + overhang);
    };
    // The engine's boxes first, which cost nothing; the outlines, closer to the ink, only when
    // those leave the slot.
    std::optional<QRectF> ink = engineInkOf(glyphs, colorGlyphs);
    if (fits(ink) || fits(ink = outlineInkOf(glyphs, colorGlyphs))) {
        return false;
    }
    const double height = slot.bottom - slot.top;
    const double scale =
        ScaledFonts::squeeze(std::min({slot.width / ink->width(), height / ink->height(), 1.0}));
    const double left = (slot.width - scale * ink->width()) / 2;
    double top = scale * ink->top();
    if (top < slot.top - overhang || top + scale * ink->height() > slot.bottom + overhang) {
        top = slot.top + (height - scale * ink->height()) / 2;
    }
    const QPointF shift(left - scale * ink->left(), top - scale * ink->top());
    for (CellShaper::Glyph& glyph : glyphs) {
        if (scale != 1) {
            glyph.font = scaledFonts.at(glyph.font, glyph.font.pixelSize() * scale);
        }
        glyph.offset = glyph.offset * scale + shift;
    }
    return true;
}

// A cluster that fits a slot of several cells as it was laid out is centred in it by its
// advance, as a wide character of the cell font is, but never so far that its ink leaves the
// slot. All its glyphs move alike: centring each by its own advance had a mark of no advance
// stay put while its base moved.
void centreInSlot(std::vector<CellShaper::Glyph>& glyphs, const CellShaper::Slot& slot,
                  double advance, ColorGlyphCache& colorGlyphs) {
    if (slot.columns < 2 || !(advance > 0)) {
        return;
    }
    double dx = (slot.width - advance) / 2;
    std::optional<QRectF> ink = engineInkOf(glyphs, colorGlyphs);
    if (ink && ink->width() > slot.width) {
        ink = outlineInkOf(glyphs, colorGlyphs); // closer to the ink than the engine's boxes
    }
    if (ink && ink->width() <= slot.width) {
        dx = std::clamp(dx, -ink->left(), slot.width - ink->right());
    }
    for (CellShaper::Glyph& glyph : glyphs) {
        glyph.offset.rx() += dx;
    }
}

// The emoji font's own shaping through HarfBuzz, read from the font's tables: its cmap, its
// ligatures and its advances tell which pictures a sequence becomes and where, without drawing.
// Qt's shaping asks the font engine for each glyph's advance, which decodes the glyph's picture
// every time: a screen of emoji sequences never seen before cost a second. The tables are read
// once, when the shaping first needs them (never the pictures).
class EmojiShaping {
public:
    struct Shaped {
        quint32 index;
        /// From the pen position, in font units, y up.
        QPointF position;
    };

    explicit EmojiShaping(const QRawFont& font)
        : m_face(hb_face_create_for_tables(&EmojiShaping::table, new QRawFont(font),
                                           [](void* font) { delete static_cast<QRawFont*>(font); })),
          m_font(hb_font_create(m_face)) {}
    ~EmojiShaping() {
        hb_font_destroy(m_font);
        hb_face_destroy(m_face);
    }
    EmojiShaping(const EmojiShaping&) = delete;
    EmojiShaping& operator=(const EmojiShaping&) = delete;

    unsigned unitsPerEm() const { return hb_face_get_upem(m_face); }

    /// Also sets `advance` to the pen's advance over the whole text, in font units.
    std::vector<Shaped> shape(const QString& text, double& advance) const {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()),
                            int(text.size()), 0, int(text.size()));
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buffer);
        // The joiners and variation selectors leave no glyph of their own.
        hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
        hb_shape(m_font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        std::vector<Shaped> shaped;
        double pen = 0;
        for (unsigned i = 0; i < count; ++i) {
            shaped.push_back({infos[i].codepoint, QPointF(pen + positions[i].x_offset,
                                                          positions[i].y_offset)});
            pen += positions[i].x_advance;
        }
        hb_buffer_destroy(buffer);
        advance = pen;
        return shaped;
    }

private:
    static hb_blob_t* table(hb_face_t*, hb_tag_t tag, void* font) {
        const char name[] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
        auto* bytes = new QByteArray(static_cast<const QRawFont*>(font)->fontTable(name));
        if (bytes->isEmpty()) {
            delete bytes;
            return nullptr;
        }
        return hb_blob_create(bytes->constData(), unsigned(bytes->size()),
                              HB_MEMORY_MODE_READONLY, bytes,
                              [](void* bytes) { delete static_cast<QByteArray*>(bytes); });
    }

    hb_face_t* m_face;
    hb_font_t* m_font;
};

// The emoji font's shaping, made from the first face of it asked for (its tables are the same at
// every size) and kept for the life of the process, as the emoji font is.
const EmojiShaping& emojiShaping(const QRawFont& font) {
    static const EmojiShaping* shaping = new EmojiShaping(font);
    return *shaping;
}

} // namespace

bool CellShaper::prefersEmojiPresentation(QStringView text) {
    if (text.contains(QChar(0xFE0F))) {
        return true;
    }
    if (text.isEmpty() || text.contains(QChar(0xFE0E))) {
        return false;
    }
    qsizetype i = 0;
    const char32_t first = nextScalar(text, i);
    return UnicodeUtil::bisearch(first, ucd::emojiPresentation,
                                 int(ucd::emojiPresentation.size()) - 1);
}

QString CellShaper::familyOf(const QRawFont& font) {
    // The box engine tells no pixel size and has no tables; a real face always has a size.
    if (font.pixelSize() <= 0 && font.fontTable("head").isEmpty()) {
        return {};
    }
    return font.familyName();
}

const QString& CellShaper::emojiFamily() {
    static const QString family = [] {
        // The system maps the generic name "emoji" to its emoji font. Without one the name
        // resolves like any unknown family, to the default font.
        const QString emoji = QFontInfo(QFont(QStringLiteral("emoji"))).family();
        const QString unknown =
            QFontInfo(QFont(QStringLiteral("veldatron-no-such-family"))).family();
        return emoji == unknown ? QString() : emoji;
    }();
    return family;
}

std::optional<QString> CellShaper::qualifiedEmojiSequence(QStringView text) {
    std::u32string scalars;
    for (qsizetype i = 0; i < text.size();) {
        scalars.push_back(nextScalar(text, i));
    }
    if (scalars.size() < 2 || !isEmoji(scalars.front())) {
        return std::nullopt;
    }
    bool sequence = false;
    for (char32_t scalar : scalars) {
        if (scalar == textStyle) {
            return std::nullopt;
        }
        sequence = sequence || scalar == emojiStyle || scalar == zeroWidthJoiner ||
                   scalar == keycap || isSkinToneModifier(scalar) || isTag(scalar) ||
                   isRegionalIndicator(scalar);
    }
    if (!sequence) {
        return std::nullopt;
    }
    QString qualified;
    for (size_t i = 0; i < scalars.size(); ++i) {
        const char32_t scalar = scalars[i];
        qualified.append(QString::fromUcs4(&scalar, 1));
        if (!isEmoji(scalar) || isEmojiPresentation(scalar) || isRegionalIndicator(scalar)) {
            continue;
        }
        const char32_t next = i + 1 < scalars.size() ? scalars[i + 1] : 0;
        const bool joined = (i > 0 && scalars[i - 1] == zeroWidthJoiner) ||
                            next == zeroWidthJoiner || next == keycap || isSkinToneModifier(next);
        if (joined && next != emojiStyle) {
            qualified.append(QChar(char16_t(emojiStyle)));
        }
    }
    return qualified;
}

// The picture the emoji font has for a whole sequence, or the pictures of its parts where it
// joins them into none. Qt's fallback hands U+FE0F and the joiner, which the emoji font maps to
// no glyph, to a text font, cutting the sequence the font's ligature needs in pieces: the
// rainbow flag came out as a white flag and a rainbow, three cells wide. The emoji font alone
// shapes the sequence as one.
std::vector<CellShaper::Glyph> CellShaper::emojiPicture(const QString& text, const QFont& font,
                                                        int fontKey, double& advance) {
    auto found = m_emojiFonts.find(fontKey);
    if (found == m_emojiFonts.end()) {
        QFont emoji = font;
        emoji.setFamilies({emojiFamily()});
        emoji.setStyleStrategy(QFont::StyleStrategy(emoji.styleStrategy() | QFont::NoFontMerging));
        found = m_emojiFonts.emplace(fontKey, QRawFont::fromFont(emoji)).first;
    }
    const QRawFont& face = found->second;
    std::vector<Glyph> glyphs;
    if (!face.isValid() || familyOf(face) != emojiFamily()) {
        return glyphs;
    }
    const EmojiShaping& shaping = emojiShaping(face);
    const double pixelsPerUnit = face.pixelSize() / std::max(1u, shaping.unitsPerEm());
    double pen = 0;
    for (const EmojiShaping::Shaped& shaped : shaping.shape(text, pen)) {
        if (shaped.index == 0) {
            return {};
        }
        glyphs.push_back({face, shaped.index,
                          QPointF(shaped.position.x(), -shaped.position.y()) * pixelsPerUnit});
    }
    advance = pen * pixelsPerUnit;
    return glyphs;
}

std::vector<CellShaper::Glyph> CellShaper::layOutWithQt(const QString& text, const QFont& font,
                                                        double& advance, bool pen) {
    std::vector<Glyph> glyphs;
    QTextLayout layout(text, font);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) {
        return glyphs;
    }
    // The cell's pen position is where the line starts, on its baseline: the base's pen. A mark
    // may lie left of it ("y" with U+0327 puts the cedilla's pen 2.8 px to the left) or below
    // it, so no glyph stands for it.
    const QPointF origin(line.x(), line.y() + line.ascent());
    advance = pen ? line.horizontalAdvance() : line.naturalTextWidth();
    // The line's runs, one for each run of a font, in visual order. The layout's own are these
    // merged by font in a hash, in an order that changed with the process's hash seed (marks of
    // the cell font and of a fallback font stacked one way or the other from run to run), and
    // merging them cost as much again as making them.
    const QList<QGlyphRun> runs = line.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QRawFont font = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            glyphs.push_back({font, indexes[i], positions[i] - origin});
        }
    }
    return glyphs;
}

const CellShaper::Piece& CellShaper::piece(const QString& text, const QFont& font, int fontKey) {
    PieceKey key{text, fontKey};
    if (auto found = m_pieces.find(key); found != m_pieces.end()) {
        return found->second;
    }
    if (m_pieces.size() >= limit) {
        m_pieces.clear();
    }
    Piece piece;
    piece.glyphs = m_layOut(text, font, piece.advance, /*pen=*/true);
    return m_pieces.emplace(std::move(key), std::move(piece)).first->second;
}

// Qt lays out a line in runs of one font each, every run shaped on its own: the marks after a
// base from another font come after the base's advance, laid out as if they stood alone, and
// take no part in the base's shaping. So the line of an emoji drawn as a picture and its marks
// is the emoji's, laid out once and kept, followed by that of the marks: laying out every new
// cluster whole asked the emoji font for the metrics of its picture, which decodes it, each time
// (20,000 emoji with 30 random marks each took seconds to draw). The marks are laid out in the
// cell's font, which the emoji font comes before only for the emoji itself: it has none of
// these marks, and a mark no font has is drawn as the cell font's missing glyph, as after any
// other base. A base of an outline font costs no decoding: such clusters are laid out whole.
std::optional<CellShaper::Piece> CellShaper::baseAndMarks(const QString& text,
                                                          const QFont& baseFont,
                                                          const QFont& markFont, int fontKey) {
    if (text.isEmpty() || baseFont.families() == markFont.families()) {
        return std::nullopt;
    }
    qsizetype end = 0;
    nextScalar(text, end);
    if (end == text.size()) {
        return std::nullopt;
    }
    for (qsizetype i = end; i < text.size();) {
        if (!isCombiningMarkOfAnyScript(nextScalar(text, i))) {
            return std::nullopt;
        }
    }
    Piece line = piece(text.left(end), baseFont, fontKey);
    if (line.glyphs.empty()) {
        return std::nullopt;
    }
    double marksAdvance = 0;
    const std::vector<Glyph> marks = m_layOut(text.mid(end), markFont, marksAdvance, false);
    for (const Glyph& mark : marks) {
        // A mark of the base's font is in the base's run, where the font may place it on the
        // base or compose them: only the whole cluster tells.
        for (const Glyph& base : line.glyphs) {
            if (base.font == mark.font) {
                return std::nullopt;
            }
        }
    }
    for (const Glyph& mark : marks) {
        line.glyphs.push_back({mark.font, mark.index, mark.offset + QPointF(line.advance, 0)});
    }
    line.advance += marksAdvance;
    return line;
}

const std::vector<CellShaper::Glyph>& CellShaper::shape(const QString& text, const QFont& font,
                                                        int fontKey, const Slot& slot) {
    Key key{text, fontKey, slot};
    if (auto found = m_cache.find(key); found != m_cache.end()) {
        return found->second;
    }
    if (m_cache.size() >= limit) {
        m_cache.clear();
    }
    std::vector<Glyph> glyphs;
    double advance = 0;
    QFont shapingFont = font;
    if (!emojiFamily().isEmpty() && prefersEmojiPresentation(text)) {
        // The fallback the system picks for an emoji after a text font is often a text font
        // with a plain outline of it: ask for the emoji font first.
        shapingFont.setFamilies({emojiFamily(), font.family()});
    }
    // A base with marks of another font is no sequence the emoji font has a picture of.
    std::optional<Piece> composed = baseAndMarks(text, shapingFont, font, fontKey);
    if (composed) {
        glyphs = std::move(composed->glyphs);
        advance = composed->advance;
    } else if (!emojiFamily().isEmpty()) {
        if (const std::optional<QString> sequence = qualifiedEmojiSequence(text)) {
            glyphs = emojiPicture(*sequence, font, fontKey, advance);
        } else if (prefersEmojiPresentation(text)) {
            glyphs = emojiPicture(text, font, fontKey, advance);
        }
    }
    const bool picture = !composed && !glyphs.empty();
    if (!picture && !composed) {
        glyphs = m_layOut(text, shapingFont, advance, false);
    }
    if (!glyphs.empty()) {
        bool fitted = false;
        const std::optional<Marks> marks = picture ? std::nullopt : marksAfterBase(text);
        if (marks && !marks->enclosing) {
            if (slot.width > 0) {
                // A little air between stacked marks, growing with the font.
                advance -= placeStrayMarks(glyphs, slot.width,
                                           std::max(1.0, glyphs[0].font.pixelSize() / 14.0),
                                           /*enclosing=*/false, m_colorGlyphs);
            }
        } else {
            if (marks && slot.width > 0) {
                advance -= placeStrayMarks(glyphs, slot.width, 0, /*enclosing=*/true,
                                           m_colorGlyphs);
            }
            fitted = fitIntoSlot(glyphs, slot, m_scaledFonts, m_colorGlyphs);
        }
        if (!fitted) {
            centreInSlot(glyphs, slot, advance, m_colorGlyphs);
        }
    }
    return m_cache.emplace(std::move(key), std::move(glyphs)).first->second;
}

} // namespace veldatron
