#pragma once

#include "ColorGlyphCache.h"
#include "ScaledFonts.h"

#include <QFont>
#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace veldatron {

/// The glyphs of a cell whose text the cell font cannot draw by itself with one glyph: a
/// character outside the font (drawn with the fallback font the system picks), a cluster with
/// combining marks, a character from beyond the Basic Multilingual Plane, a variation sequence,
/// an emoji.
///
/// Shaping goes through QTextLayout, which picks fallback fonts, and an emoji or an emoji
/// sequence straight through the emoji font's own tables; the result is kept per font, text and
/// slot. The cache holds at most `limit` cells and is emptied whole when full; a font
/// change empties it too (the glyphs belong to the fonts they were shaped with). The view owns
/// one; its caret and the GPU renderer's rows shape through the same one, so that a cell looks
/// alike in both renderers.
class CellShaper {
public:
    struct Glyph {
        QRawFont font;
        quint32 index = 0;
        /// From the cell's first glyph (the pen position of the cell), y downwards.
        QPointF offset;
    };

    /// The cells a cluster is drawn in, from the pen position (on the baseline at the slot's
    /// left edge), y downwards: `top` is negative, `bottom` positive. `columns` of them.
    struct Slot {
        double width = 0;
        double top = 0;
        double bottom = 0;
        int columns = 1;
        friend bool operator==(const Slot&, const Slot&) = default;
    };

    /// More cells than a screen of 120 x 40 holds: redrawing a screen of distinct clusters
    /// never shapes them again.
    static constexpr size_t limit = 8192;

    /// Lays out one line of `text` in `font` and returns its glyphs from the pen position, y
    /// downwards, setting `advance` to the line's width with the ink that overhangs its last
    /// glyph, or with `pen` to where the next glyph's pen goes.
    using LineLayout = std::function<std::vector<Glyph>(const QString& text, const QFont& font,
                                                        double& advance, bool pen)>;
    /// The line as Qt's text layout makes it, fallback fonts included. Qt asks the font engine
    /// for the metrics of every glyph of the line, which decodes a colour glyph's picture anew
    /// each time.
    static std::vector<Glyph> layOutWithQt(const QString& text, const QFont& font,
                                           double& advance, bool pen);

    /// Reads the ink of colour glyphs through `colorGlyphs`, which keeps it: the font engine
    /// decodes a colour glyph's picture to tell it, at every asking. Lines are laid out by
    /// `layOut`.
    /// Shrinks clusters with fonts of `scaledFonts`.
    CellShaper(ColorGlyphCache& colorGlyphs, ScaledFonts& scaledFonts,
               LineLayout layOut = layOutWithQt)
        : m_colorGlyphs(colorGlyphs), m_scaledFonts(scaledFonts), m_layOut(std::move(layOut)) {}

    /// The glyphs of `text` laid out with `font` for `slot`, or none when nothing is drawn,
    /// where they are drawn in the slot (callers move none of them). Combining marks stay over
    /// their base inside the slot: marks the font cannot attach are stacked above (or below)
    /// the base and what is already stacked there, an enclosing mark is centred on it. Any other
    /// cluster (spacing marks, conjuncts, fallback glyphs) is drawn as the font shaped it, shrunk
    /// and centred when its ink leaves the slot. A cluster in a slot of several cells is centred
    /// in it. Text in emoji presentation is drawn from a colour emoji font when there is one: an
    /// emoji sequence as the one picture the font has for it, or as the pictures of its parts
    /// when the font joins them into none.
    const std::vector<Glyph>& shape(const QString& text, const QFont& font, int fontKey,
                                    const Slot& slot);
    void clear() {
        m_cache.clear();
        m_pieces.clear();
        m_emojiFonts.clear();
    }
    size_t size() const { return m_cache.size(); }
    /// Lays lines out with `layOut` from now on; what was shaped before is forgotten.
    void setLineLayout(LineLayout layOut) {
        clear();
        m_layOut = std::move(layOut);
    }

    /// Whether a cell's text is drawn as an emoji picture: it asks for it (U+FE0F), or its first
    /// character is an emoji by default and the text does not ask for text style (U+FE0E).
    static bool prefersEmojiPresentation(QStringView text);
    /// The family that draws emoji pictures (the system's choice for "emoji"); empty when none
    /// is installed.
    static const QString& emojiFamily();
    /// The fully qualified form of an emoji sequence of several scalars (a joiner sequence, a
    /// keycap, a skin-tone modifier, a flag): U+FE0F put after each text-default emoji that
    /// joins others or takes a modifier or keycap, as emoji pickers write them. Nothing when
    /// `text` is no such sequence (or asks for text style).
    static std::optional<QString> qualifiedEmojiSequence(QStringView text);
    /// The family of `font`; empty for the engine Qt draws boxes with when no font is usable,
    /// which has no family at all (Qt 6.4 crashes reading it).
    static QString familyOf(const QRawFont& font);

private:
    struct Key {
        QString text;
        int fontKey;
        Slot slot;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const { return qHash(key.text, size_t(key.fontKey)); }
    };
    /// The emoji font's glyphs of `text` as its own tables lay them out, from the pen
    /// position, and their advance; nothing when it lacks a glyph of it.
    std::vector<Glyph> emojiPicture(const QString& text, const QFont& font, int fontKey,
                                    double& advance);
    /// A line laid out: its glyphs from the pen position and its advance.
    struct Piece {
        std::vector<Glyph> glyphs;
        double advance = 0;
    };
    /// An emoji laid out on its own in `font` (the emoji font first), kept; its advance is where
    /// the pen ends up.
    const Piece& piece(const QString& text, const QFont& font, int fontKey);
    /// The line of an emoji (in `baseFont`, the emoji font first) and the marks after it (in
    /// `markFont`, the cell's), the emoji's line laid out once and kept, as Qt lays the cluster
    /// out: the runs of the two fonts are shaped apart. Nothing for any other text.
    std::optional<Piece> baseAndMarks(const QString& text, const QFont& baseFont,
                                      const QFont& markFont, int fontKey);

    ColorGlyphCache& m_colorGlyphs;
    ScaledFonts& m_scaledFonts;
    std::unordered_map<Key, std::vector<Glyph>, KeyHash> m_cache;
    /// The emoji of clusters with marks, by text and font key; emptied whole past `limit`.
    struct PieceKey {
        QString text;
        int fontKey;
        friend bool operator==(const PieceKey&, const PieceKey&) = default;
    };
    struct PieceKeyHash {
        size_t operator()(const PieceKey& key) const {
            return qHash(key.text, size_t(key.fontKey));
        }
    };
    std::unordered_map<PieceKey, Piece, PieceKeyHash> m_pieces;
    LineLayout m_layOut;
    /// The emoji face at the size of each cell font (by its key).
    std::unordered_map<int, QRawFont> m_emojiFonts;
};

} // namespace veldatron
