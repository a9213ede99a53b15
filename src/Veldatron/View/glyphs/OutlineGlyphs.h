#pragma once

#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QRectF>

#include <optional>

class QPainter;
class QPainterPath;

namespace veldatron {

/// Glyphs of CFF-outline fonts (Noto's CJK faces, the usual fallback for CJK and Hangul) are
/// drawn by filling their outlines, in both renderers. Qt has the font engine darken the stems of
/// such glyphs at small sizes and then blends them in linear light where the target is opaque:
/// regular CJK text, light on a dark background, came out of the raster view with the ink of the
/// bold face, and the GPU, whose atlas takes the darkened coverage alone, drew it lighter than
/// that but still heavier than the face. The outline is the regular face as designed, and both
/// renderers fill it alike.
///
/// So are the glyphs of a face Qt emboldens for bold text (a TrueType fallback face without a
/// bold face of its own). Qt's glyph cache emboldens a glyph by a strength that follows the
/// font's size, not the painter's scale: under a painter scaled by two (a screen of two device
/// pixels per pixel) bold came out little heavier than regular. The outline Qt gives of such a
/// glyph is emboldened in proportion to it, and fills alike at every scale.
///
/// Every other font keeps Qt's glyphs, hinting included; so do colour fonts, whose pictures are
/// no outlines.
bool drawsFromOutlines(const QRawFont& font);

/// The pictures a font's glyphs are instead of outlines: none, bitmaps in colours of their own
/// (CBDT, sbix), or layers, some of which may take the pen's colour (COLR, SVG).
enum class ColorGlyphs { none, bitmap, layered };

/// Asked for every glyph measured and every run drawn: read once per font engine and thread.
ColorGlyphs colorGlyphsOf(const QRawFont& font);

/// Whether Qt emboldens the face of `font` for it: bold asked of a face lighter than bold that
/// is not fixed-pitch. Qt does so only for fonts asked for below 64 pixels.
bool emboldenedFace(const QRawFont& font);

/// A glyph's box as the font engine tells it (rounded out to whole pixels), from its baseline
/// origin, y down, and its advance.
struct GlyphMetrics {
    QRectF box;
    double advance = 0;
};
/// Read once per font engine and thread: the engine loads the glyph to tell them at every asking
/// (a CFF face's hinter included, for every advance), and every mark of a new cluster is measured
/// to be stacked. Not for colour glyphs, whose engine decodes a picture to tell them
/// (ColorGlyphCache::metrics()).
const GlyphMetrics& glyphMetrics(const QRawFont& font, quint32 glyph);

/// The bounds of a glyph's outline from its baseline origin, y down; the font engine's box for
/// a glyph without one (a colour picture, a bitmap). The engine's box is rounded out to whole
/// pixels and, for the oblique Qt makes of an upright face, slants the whole em square: that of
/// an oblique kanji is four pixels wider than its two cells, where the glyph fits them.
QRectF outlineBounds(const QRawFont& font, quint32 glyph);

/// A glyph's outline from its baseline origin, y down, winding fill: what drawGlyphs() fills
/// for the fonts of drawsFromOutlines().
QPainterPath glyphOutline(const QRawFont& font, quint32 glyph);

/// A glyph's box of device pixels from its edges, rounded out to whole pixels and `margin` more
/// on each side, for a picture of it; none when a side is not within 1 to 4096 pixels or the box
/// lies beyond 2^24 pixels, as only a broken font's metrics or outline make it (NaN included).
std::optional<QRect> glyphPixels(double left, double top, double right, double bottom,
                                 int margin = 0);

/// Draws glyphs of one font at their positions (baseline origins) in the painter's pen colour:
/// filled outlines for the fonts of drawsFromOutlines(), a glyph run for the others.
void drawGlyphs(QPainter& painter, const QRawFont& font, const QList<quint32>& indexes,
                const QList<QPointF>& positions);

} // namespace veldatron
