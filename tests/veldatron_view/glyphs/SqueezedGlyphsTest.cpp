// Wide glyphs of the cell font whose ink leaves their two cells are drawn squeezed, with fonts
// kept from paint to paint: a repaint of an unchanged screen of them, or of the caret over one,
// rasterises nothing.

#include "CaretView.h"
#include "OutlineGlyphCache.h"
#include "OutlineGlyphs.h"
#include "ViewFixture.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// The glyphs of `text` that the view draws from the cell font squeezed into their two cells.
int squeezedGlyphs(TerminalView& view, const QString& text, FontStyle style) {
    const QRawFont& font = view.fontSet().rawFont(style);
    int squeezed = 0;
    for (const QChar c : text) {
        const quint32 glyph = TerminalView::cellFontGlyph(QStringView(&c, 1), font);
        squeezed += glyph != 0 && view.glyphSlotFit(font, glyph, 2).scale != 1;
    }
    return squeezed;
}

struct Case {
    const char* name;
    const char* sgr;
    FontStyle style;
    const char* text;
};

// Japanese in a CJK cell font, in the styles whose glyphs overflow their cells (the oblique
// widens an ideograph's ink past its two cells, synthetic bold thickens it), and the tall repeat
// marks U+3031 and U+3032 in the regular face.
const Case cases[] = {
    {"bold italic", "\x1b[1;3m", FontStyle::boldItalic,
     "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"},
    {"bold", "\x1b[1m", FontStyle::bold,
     "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"},
    {"regular repeat marks", "", FontStyle::normal, "〱〲〱〲〱〲"},
};

// The faces: Noto's (CFF), and VL Gothic (TrueType, emboldened by Qt) in the run with it.
const char* const faces[] = {"Noto Sans Mono CJK JP", "VL Gothic"};

// Runs `test` with each case in each face of this run's fonts, at each scale of the screens.
template <typename Test> void forEachCase(Test&& test) {
    for (const char* face : faces) {
        QFont font{QString::fromUtf8(face)};
        font.setPixelSize(16);
        if (QFontInfo(font).family() != font.family()) {
            continue; // not in this run's fonts
        }
        for (const Case& c : cases) {
            for (double scale : {1.0, 2.0}) {
                SCOPED_TRACE(std::string(face) + " " + c.name + " at scale " +
                             std::to_string(scale));
                test(font, c, scale);
            }
        }
    }
}

// From now on, each glyph the view rasterises from outlines counts one in `rasterised`.
void countRasterisations(TerminalView& view, int& rasterised) {
    view.outlineGlyphCache().setRasterizer([&rasterised](const QRawFont& font, quint32 glyph,
                                                         double scaleX, double scaleY,
                                                         QPointF fraction) {
        ++rasterised;
        return OutlineGlyphCache::rasterize(font, glyph, scaleX, scaleY, fraction);
    });
}

// The cases in each face, at each scale of the screens: the second paint of the screen finds
// every glyph rasterised. Each glyph squeezed was made a font engine of its own at every paint,
// which the masks are keyed on: every paint rasterised them all again.
TEST(SqueezedGlyphs, ARepaintOfAnUnchangedScreenRasterisesNothing) {
    int drawnFromOutlines = 0;
    forEachCase([&](const QFont& font, const Case& c, double scale) {
        const auto f = laidOutView(40, 4);
        f->view().setTerminalFont(font);
        const QString text = QString::fromUtf8(c.text);
        // Noto's bold face fits its cells. Glyphs Qt draws itself (its oblique of a TrueType
        // face) keep to its own glyph cache, which lives with the font engine the squeezed
        // glyphs now keep.
        if (squeezedGlyphs(f->view(), text, c.style) == 0 ||
            !drawsFromOutlines(f->view().fontSet().rawFont(c.style))) {
            return;
        }
        ++drawnFromOutlines;
        int rasterised = 0;
        countRasterisations(f->view(), rasterised);
        f->feed(std::string("\x1b[H\x1b[2J") + c.sgr + c.text + "\r\n" + c.text);
        const auto paint = [&] {
            QImage image(f->view().size() * scale, QImage::Format_RGB32);
            image.setDevicePixelRatio(scale);
            QPainter painter(&image);
            f->view().drawTerminalContents(QRectF(f->view().rect()), painter, 0);
        };
        paint();
        ASSERT_GT(rasterised, 0);
        rasterised = 0;
        paint();
        EXPECT_EQ(rasterised, 0);
    });
    EXPECT_GE(drawnFromOutlines, 4) << "too few squeezed glyphs drawn from outlines";
}

// The block caret over a squeezed ideograph, laid out again each time the cursor moves onto it
// and drawn at each scale of the screens: the second time finds the glyph rasterised. A caret
// that made its squeezed font anew at each layout keyed its glyph on a font engine of its own
// each time, and rasterised it again at every move (and a blink redraws it).
TEST(SqueezedGlyphs, TheCaretOverASqueezedGlyphRasterisesItOnce) {
    int drawnFromOutlines = 0;
    forEachCase([&](const QFont& font, const Case& c, double scale) {
        const auto f = laidOutView(10, 2);
        f->view().setTerminalFont(font);
        if (!drawsFromOutlines(f->view().fontSet().rawFont(c.style))) {
            return;
        }
        // The first character of the case drawn squeezed.
        std::optional<QString> squeezed;
        for (const QChar ch : QString::fromUtf8(c.text)) {
            if (squeezedGlyphs(f->view(), QString(ch), c.style) == 1) {
                squeezed = QString(ch);
                break;
            }
        }
        if (!squeezed) {
            return;
        }
        ++drawnFromOutlines;
        int rasterised = 0;
        countRasterisations(f->view(), rasterised);
        f->feed(std::string("\x1b[2 q") + c.sgr + squeezed->toStdString() + "\x1b[H");
        // The cursor moved off the character and back, and the caret drawn over it.
        const auto moveOntoAndDraw = [&] {
            f->feed("\x1b[1;5H");
            f->view().updateCursorPosition();
            f->feed("\x1b[H");
            f->view().updateCursorPosition();
            const QSizeF cell = f->view().cellDimension();
            const QRectF caret(0, 0, 2 * cell.width(), cell.height());
            QImage image((caret.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            f->view().caretView().drawCursor(painter, caret, true);
        };
        moveOntoAndDraw();
        ASSERT_GT(rasterised, 0) << "the caret drew no glyph";
        rasterised = 0;
        moveOntoAndDraw();
        EXPECT_EQ(rasterised, 0);
    });
    EXPECT_GE(drawnFromOutlines, 4) << "too few squeezed glyphs drawn from outlines";
}

} // namespace
