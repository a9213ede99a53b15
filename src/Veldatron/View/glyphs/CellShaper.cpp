#include "CellShaper.h"
#include "ColorGlyphCache.h"
#include "OutlineGlyphs.h"
#include "UnicodeUtil.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QTextLayout>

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

QRectF inkOf(const CellShaper::Glyph& glyph) {
    return glyph.font.boundingRect(glyph.index).translated(glyph.offset);
}

QRectF outlineInkOf(const CellShaper::Glyph& glyph) {
    return outlineBounds(glyph.font, glyph.index).translated(glyph.offset);
}

// The ink of all `glyphs` as `measure` has it; none when no glyph has any.
std::optional<QRectF> inkOfAll(const std::vector<CellShaper::Glyph>& glyphs,
                               QRectF (*measure)(const CellShaper::Glyph&)) {
    std::optional<QRectF> ink;
    for (const CellShaper::Glyph& glyph : glyphs) {
        const QRectF own = measure(glyph);
        if (!own.isEmpty()) {
            ink = ink ? ink->united(own) : own;
        }
    }
    return ink;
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
                       bool enclosing) {
    std::optional<QRectF> stack; // the ink of the base and of the marks on it so far
    std::vector<size_t> stray;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        // A mark the font placed over its base has its ink there, whatever its pen position.
        if (inkOf(glyphs[i]).center().x() > slotWidth) {
            stray.push_back(i);
            continue;
        }
        const QRectF ink = inkOf(glyphs[i]);
        if (!ink.isEmpty()) {
            stack = stack ? stack->united(ink) : ink;
        }
    }
    const double centre = stack ? stack->center().x() : slotWidth / 2;
    double moved = 0;
    for (size_t i : stray) {
        CellShaper::Glyph& mark = glyphs[i];
        const QRectF own = mark.font.boundingRect(mark.index);
        if (own.isEmpty() || (enclosing && ColorGlyphCache::isColorFont(mark.font))) {
            continue; // nothing to see (a variation selector's empty glyph), or a picture
        }
        moved += mark.font.advancesForGlyphIndexes(QList<quint32>{mark.index}).value(0).x();
        const bool above = own.center().y() < 0;
        double y = mark.offset.y();
        if (stack && !enclosing) {
            y = above ? std::min(0.0, stack->top() - gap - own.bottom())
                      : std::max(0.0, stack->bottom() + gap - own.top());
        }
        mark.offset = QPointF(centre - own.center().x(), y);
        const QRectF ink = inkOf(mark);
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
                 QHash<QString, QRawFont>& scaledFonts) {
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
    std::optional<QRectF> ink = inkOfAll(glyphs, inkOf);
    if (fits(ink) || fits(ink = inkOfAll(glyphs, outlineInkOf))) {
        return false;
    }
    const double height = slot.bottom - slot.top;
    const double scale = std::clamp(
        std::floor(64 * std::min({slot.width / ink->width(), height / ink->height(), 1.0})) / 64,
        0.1, 1.0);
    const double left = (slot.width - scale * ink->width()) / 2;
    double top = scale * ink->top();
    if (top < slot.top - overhang || top + scale * ink->height() > slot.bottom + overhang) {
        top = slot.top + (height - scale * ink->height()) / 2;
    }
    const QPointF shift(left - scale * ink->left(), top - scale * ink->top());
    for (CellShaper::Glyph& glyph : glyphs) {
        if (scale != 1) {
            const double size = glyph.font.pixelSize() * scale;
            const QString key = CellShaper::familyOf(glyph.font) + QLatin1Char('\n') +
                                glyph.font.styleName() + QLatin1Char('\n') +
                                QString::number(glyph.font.weight()) + QLatin1Char('\n') +
                                QString::number(int(glyph.font.style())) + QLatin1Char('\n') +
                                QString::number(size);
            auto found = scaledFonts.find(key);
            if (found == scaledFonts.end()) {
                if (scaledFonts.size() >= 256) {
                    scaledFonts.clear();
                }
                QRawFont scaled = glyph.font;
                scaled.setPixelSize(size);
                found = scaledFonts.insert(key, scaled);
            }
            glyph.font = *found;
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
                  double advance) {
    if (slot.columns < 2 || !(advance > 0)) {
        return;
    }
    double dx = (slot.width - advance) / 2;
    std::optional<QRectF> ink = inkOfAll(glyphs, inkOf);
    if (ink && ink->width() > slot.width) {
        ink = inkOfAll(glyphs, outlineInkOf); // closer to the ink than the engine's boxes
    }
    if (ink && ink->width() <= slot.width) {
        dx = std::clamp(dx, -ink->left(), slot.width - ink->right());
    }
    for (CellShaper::Glyph& glyph : glyphs) {
        glyph.offset.rx() += dx;
    }
}

// The glyphs of one line of `text` laid out in `font`, from the pen position, and the line's
// advance.
std::vector<CellShaper::Glyph> layOut(const QString& text, const QFont& font, double& advance) {
    std::vector<CellShaper::Glyph> glyphs;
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
    // it, and runs come per font, not left to right, so no glyph stands for it.
    const QPointF origin(line.x(), line.y() + line.ascent());
    advance = line.naturalTextWidth();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            glyphs.push_back({run.rawFont(), indexes[i], positions[i] - origin});
        }
    }
    return glyphs;
}

// The picture the emoji font has for a whole sequence. Qt's fallback hands U+FE0F and the
// joiner, which the emoji font maps to no glyph, to a text font, cutting the sequence the
// font's ligature needs in pieces: the rainbow flag came out as a white flag and a rainbow,
// three cells wide. The emoji font alone shapes the sequence as one. Nothing when it lacks a
// glyph of it.
std::vector<CellShaper::Glyph> emojiPicture(const QString& sequence, const QFont& font,
                                            double& advance) {
    QFont emoji = font;
    emoji.setFamilies({CellShaper::emojiFamily()});
    emoji.setStyleStrategy(QFont::StyleStrategy(emoji.styleStrategy() | QFont::NoFontMerging));
    std::vector<CellShaper::Glyph> glyphs = layOut(sequence, emoji, advance);
    const bool complete =
        !glyphs.empty() && std::all_of(glyphs.begin(), glyphs.end(), [](const auto& g) {
            return g.index != 0 && CellShaper::familyOf(g.font) == CellShaper::emojiFamily();
        });
    return complete ? glyphs : std::vector<CellShaper::Glyph>();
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
    if (!emojiFamily().isEmpty()) {
        if (const std::optional<QString> sequence = qualifiedEmojiSequence(text)) {
            glyphs = emojiPicture(*sequence, font, advance);
        }
    }
    const bool picture = !glyphs.empty();
    if (!picture) {
        QFont shapingFont = font;
        if (!emojiFamily().isEmpty() && prefersEmojiPresentation(text)) {
            // The fallback the system picks for an emoji after a text font is often a text font
            // with a plain outline of it: ask for the emoji font first.
            shapingFont.setFamilies({emojiFamily(), font.family()});
        }
        glyphs = layOut(text, shapingFont, advance);
    }
    if (!glyphs.empty()) {
        bool fitted = false;
        const std::optional<Marks> marks = picture ? std::nullopt : marksAfterBase(text);
        if (marks && !marks->enclosing) {
            if (slot.width > 0) {
                // A little air between stacked marks, growing with the font.
                advance -= placeStrayMarks(glyphs, slot.width,
                                           std::max(1.0, glyphs[0].font.pixelSize() / 14.0),
                                           /*enclosing=*/false);
            }
        } else {
            if (marks && slot.width > 0) {
                advance -= placeStrayMarks(glyphs, slot.width, 0, /*enclosing=*/true);
            }
            fitted = fitIntoSlot(glyphs, slot, m_scaledFonts);
        }
        if (!fitted) {
            centreInSlot(glyphs, slot, advance);
        }
    }
    return m_cache.emplace(std::move(key), std::move(glyphs)).first->second;
}

} // namespace veldatron
