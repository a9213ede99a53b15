// Inline images in the view: pictures sent as sixel and kitty graphics are cut into row slices
// and drawn where the protocol puts them (probed pixel by pixel, at scale 1 and 2), cropped and
// offset, under or over the text by z-index, moving with their rows; kitty placeholder cells
// draw their slices of a stored image.

#include "HeldPictureDecoder.h"
#include "ImageInsertion.h"
#include "KittyPlaceholder.h"
#include "RowImage.h"
#include "SixelImage.h"
#include "TextDecoding.h"
#include "ViewFixture.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace veldatron;
using namespace veldatron::testing;
using veldatron::testing::HeldPictureDecoder;

namespace {

const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor blue(0, 0, 255);
const QColor white(255, 255, 255);

// A picture of four flat quadrants: red and green above, blue and white below.
RgbaImage quadrants(int width, int height) {
    RgbaImage image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor& c =
                y < height / 2 ? (x < width / 2 ? red : green) : (x < width / 2 ? blue : white);
            image.bytes.insert(image.bytes.end(),
                               {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 255});
        }
    }
    return image;
}

std::string base64(std::span<const uint8_t> bytes) {
    return TextDecoding::base64Encode(bytes);
}

// An APC G command.
std::string kitty(const std::string& control, const std::string& payload = {}) {
    return "\x1b_G" + control + (payload.empty() ? "" : ";" + payload) + "\x1b\\";
}

// A kitty transmission of a bitmap, shown at the cursor at once.
std::string kittyShow(const RgbaImage& image, const std::string& more = {}) {
    return kitty("a=T,f=32,q=2,s=" + std::to_string(image.width) +
                     ",v=" + std::to_string(image.height) + more,
                 base64(image.bytes));
}

// A sixel picture of an opaque bitmap whose height is a multiple of 6, with one colour register
// per distinct colour (0 or 100 per cent channels only, which decode exactly).
std::string sixel(const RgbaImage& image) {
    std::vector<QColor> colours;
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = &image.bytes[size_t((y * image.width + x) * 4)];
        return QColor(p[0], p[1], p[2]);
    };
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (std::find(colours.begin(), colours.end(), pixel(x, y)) == colours.end()) {
                colours.push_back(pixel(x, y));
            }
        }
    }
    std::string out =
        "\x1bPq\"1;1;" + std::to_string(image.width) + ";" + std::to_string(image.height);
    for (size_t i = 0; i < colours.size(); ++i) {
        out += "#" + std::to_string(i) + ";2;" + std::to_string(colours[i].red() * 100 / 255) +
               ";" + std::to_string(colours[i].green() * 100 / 255) + ";" +
               std::to_string(colours[i].blue() * 100 / 255);
    }
    for (int band = 0; band < image.height; band += 6) {
        for (size_t i = 0; i < colours.size(); ++i) {
            out += "#" + std::to_string(i);
            for (int x = 0; x < image.width; ++x) {
                int bits = 0;
                for (int k = 0; k < 6 && band + k < image.height; ++k) {
                    bits |= pixel(x, band + k) == colours[i] ? 1 << k : 0;
                }
                out += char(63 + bits);
            }
            out += "$";
        }
        out += "-";
    }
    return out + "\x1b\\";
}

class ImageFixture {
public:
    explicit ImageFixture(double scale = 1, int cols = 12, int rows = 6,
                          KittyPictures::Decode decode = {})
        : scale(scale), m_fixture(laidOutView(cols, rows, scale, std::move(decode))) {}

    RecordingView& view() { return m_fixture->view(); }
    Terminal& terminal() { return m_fixture->terminal(); }
    void feed(std::string_view bytes) { m_fixture->feed(bytes); }
    bool finishPictureDecodes() { return m_fixture->finishPictureDecodes(); }
    double w() { return view().cellDimension().width(); }
    double h() { return view().cellDimension().height(); }

    // The view painted afresh at the fixture's scale, and painted again once the pictures its
    // placeholder cells asked for are decoded.
    QImage paintDecoded() {
        paint();
        EXPECT_TRUE(finishPictureDecodes());
        return paint();
    }
    // The view painted afresh at the fixture's scale.
    QImage paint() {
        QImage image(view().size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        view().drawTerminalContents(QRectF(view().rect()), painter, terminal().buffer().yDisp());
        return image;
    }
    // The colour at a point given in points.
    QColor at(const QImage& image, double x, double y) {
        return image.pixelColor(int(x * scale), int(y * scale));
    }
    // The colour at (dx, dy) points into cell (col, row).
    QColor inCell(const QImage& image, int col, int row, double dx, double dy) {
        return at(image, col * w() + dx, row * h() + dy);
    }
    QColor background() { return view().nativeBackgroundColor().toQColor(); }
    // A picture `cols` cells wide in the fixture's device pixels and a little under two cells
    // high, its height a multiple of 12 (each half whole sixel bands of 6 pixels).
    RgbaImage picture(int cols) {
        const int width = int(std::lround(cols * w() * scale));
        const int height = int(std::floor(2 * h() * scale / 12)) * 12;
        return quadrants(width, height);
    }

    const double scale;

private:
    std::unique_ptr<ViewFixture> m_fixture;
};

// ---- Where pictures land ---------------------------------------------------------------------

struct PictureCase {
    const char* name;
    bool kitty;
    double scale;
};

// By name: the test framework would otherwise print the case's bytes, its padding among them.
void PrintTo(const PictureCase& c, std::ostream* out) {
    *out << c.name;
}

class PictureAtCells : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureAtCells, ShowsItsQuadrantsInTheCellsItCovers) {
    ImageFixture f(GetParam().scale);
    f.feed("\x1b[2;3H"); // row 1, column 2
    const RgbaImage picture = f.picture(4);
    f.feed(GetParam().kitty ? kittyShow(picture) : sixel(picture));
    const QImage image = f.paintDecoded();
    const double half = picture.height / f.scale / 2; // the quadrants' border, in points
    const double mid = f.h() / 2;
    ASSERT_LT(half, f.h()) << "the picture's lower half starts in its first row";
    // Its first row: red and green; the second: blue and white (the lower half begins inside
    // the first row, so the second row is all of it).
    EXPECT_EQ(f.inCell(image, 2, 1, 2, 2), red);
    EXPECT_EQ(f.inCell(image, 3, 1, f.w() - 2, 2), red);
    EXPECT_EQ(f.inCell(image, 4, 1, 2, 2), green);
    EXPECT_EQ(f.inCell(image, 5, 1, f.w() - 2, 2), green);
    EXPECT_EQ(f.inCell(image, 2, 2, 2, mid), blue);
    EXPECT_EQ(f.inCell(image, 5, 2, f.w() - 2, mid), white);
    EXPECT_EQ(f.at(image, 2 * f.w() + 2, f.h() + half + 1), blue);
    // Nothing around it.
    EXPECT_EQ(f.inCell(image, 1, 1, f.w() - 1, mid), f.background());
    EXPECT_EQ(f.inCell(image, 6, 1, 1, mid), f.background());
    EXPECT_EQ(f.inCell(image, 3, 0, mid, f.h() - 1), f.background());
    EXPECT_EQ(f.at(image, 3 * f.w(), f.h() + picture.height / f.scale + 1), f.background());

    // A slice per row, cut at the device pixels of the window.
    for (int row : {1, 2}) {
        const auto& images = f.terminal().buffer().lines()[row].images();
        ASSERT_TRUE(images && images->size() == 1) << "row " << row;
        const auto* slice = dynamic_cast<const RowImage*>(images->front().get());
        ASSERT_NE(slice, nullptr);
        EXPECT_EQ(slice->col(), 2);
        EXPECT_EQ(slice->pixelWidth(), int(4 * f.w()));
        EXPECT_EQ(slice->drawnSize(),
                  QSizeF(std::lround(slice->pixelWidth() * f.scale), f.h() * f.scale) / f.scale);
        EXPECT_EQ(slice->kittyIsKitty, GetParam().kitty);
    }
    // The cursor: below the picture in its first column (sixel), or after it (kitty).
    EXPECT_EQ(f.terminal().buffer().y(), 3);
    EXPECT_EQ(f.terminal().buffer().x(), GetParam().kitty ? 6 : 2);
}

INSTANTIATE_TEST_SUITE_P(Images, PictureAtCells,
                         ::testing::Values(PictureCase{"SixelAtScale1", false, 1},
                                           PictureCase{"SixelAtScale2", false, 2},
                                           PictureCase{"KittyAtScale1", true, 1},
                                           PictureCase{"KittyAtScale2", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Images, KittyCropAndPixelOffsetsMoveWhatIsShown) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ImageFixture f(scale);
        const RgbaImage picture = f.picture(4);
        // The right half (green over white), moved 4 points right and 3 down.
        f.feed(kittyShow(picture, ",x=" + std::to_string(picture.width / 2) +
                                      ",w=" + std::to_string(picture.width / 2) +
                                      ",X=" + std::to_string(int(4 * scale)) +
                                      ",Y=" + std::to_string(int(3 * scale))));
        const QImage image = f.paintDecoded();
        EXPECT_EQ(f.at(image, 2, 5), f.background()) << "left of the offset";
        EXPECT_EQ(f.at(image, 6, 1), f.background()) << "above the offset";
        EXPECT_EQ(f.at(image, 6, 5), green) << "the crop starts with the right half";
        EXPECT_EQ(f.at(image, 2 * f.w() + 3, 5), green) << "two cells of it, moved right";
        EXPECT_EQ(f.at(image, 2 * f.w() + 5, 5), f.background());
        EXPECT_EQ(f.at(image, 6, f.h() + f.h() / 2), white);
    }
}

TEST(Images, ZIndexPutsKittyPicturesUnderOrOverTheText) {
    // A full block in yellow on a cell of blue background, and a picture over both.
    struct Case {
        const char* z;
        QColor expected;
    };
    const QColor yellow(255, 255, 0);
    for (const Case& c : {Case{"-1", yellow}, Case{"0", red}, Case{"5", red}}) {
        SCOPED_TRACE(c.z);
        ImageFixture f;
        f.feed("\x1b[44m\x1b[38;2;255;255;0m\xe2\x96\x88 \x1b[m\x1b[H");
        f.feed(kittyShow(quadrants(int(4 * f.w()), 12), std::string(",z=") + c.z));
        const QImage image = f.paintDecoded();
        EXPECT_EQ(f.inCell(image, 0, 0, f.w() / 2, 2), c.expected) << "over the block";
        // A picture under the text still covers the cell backgrounds.
        EXPECT_EQ(f.inCell(image, 1, 0, f.w() / 2, 2), red) << "over the background";
        EXPECT_EQ(f.inCell(image, 1, 0, f.w() / 2, f.h() - 2),
                  PlatformColor::make(f.terminal().ansiColors()[4]).toQColor())
            << "the background below the picture";
    }
}

TEST(Images, EqualZIndexesStackByImageId) {
    ImageFixture f;
    const RgbaImage a = quadrants(int(2 * f.w()), 12);
    RgbaImage b = a;
    for (size_t i = 0; i < b.bytes.size(); i += 4) {
        b.bytes[i] = 0, b.bytes[i + 1] = 0, b.bytes[i + 2] = 0;
    }
    // The black picture has the lower id but is placed last: the higher id is drawn on top.
    f.feed(kittyShow(a, ",i=9,z=2,C=1"));
    f.feed(kittyShow(b, ",i=3,z=2,C=1"));
    const QImage image = f.paintDecoded();
    EXPECT_EQ(f.inCell(image, 0, 0, 2, 2), red);
}

TEST(Images, PicturesMoveWithTheirRows) {
    ImageFixture f;
    f.feed("\x1b[3;1H");
    f.feed(sixel(f.picture(2)));
    // Two lines scroll in at the bottom: the picture's rows 2 and 3 become 0 and 1.
    f.feed("\x1b[6;1H\n\n");
    QImage image = f.paint();
    EXPECT_EQ(f.inCell(image, 0, 0, 2, 2), red);
    EXPECT_EQ(f.inCell(image, 0, 2, 2, 2), f.background());
    // Scrolled back, it is where its rows are.
    f.view().scrollUp(2);
    image = f.paint();
    EXPECT_EQ(f.inCell(image, 0, 2, 2, 2), red);
    EXPECT_EQ(f.inCell(image, 0, 0, 2, 2), f.background());
}

TEST(Images, TranslucentPixelsBlendAsStraightAlpha) {
    ImageFixture f;
    f.feed("\x1b]11;rgb:00/00/00\x1b\\");
    RgbaImage picture{int(f.w()), int(f.h()), {}};
    for (int i = 0; i < picture.width * picture.height; ++i) {
        picture.bytes.insert(picture.bytes.end(), {255, 0, 0, 128});
    }
    f.feed(kittyShow(picture));
    const QColor c = f.inCell(f.paintDecoded(), 0, 0, f.w() / 2, f.h() / 2);
    EXPECT_NEAR(c.red(), 128, 2);
    EXPECT_EQ(c.green(), 0);
    EXPECT_EQ(c.blue(), 0);
}

// ---- Sixel slices rendered when drawn ---------------------------------------------------------

// A picture of eight flat colours in diagonal stripes four pixels wide: every row differs from
// the next, so smooth scaling that mixed a row with a wrong neighbour would show.
RgbaImage stripes(int width, int height) {
    RgbaImage image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int c = (x / 4 + y) % 8;
            image.bytes.insert(image.bytes.end(), {uint8_t(c & 1 ? 255 : 0),
                                                   uint8_t(c & 2 ? 255 : 0),
                                                   uint8_t(c & 4 ? 255 : 0), 255});
        }
    }
    return image;
}

// The slices of row images in a view's rows, top row first.
std::vector<const RowImage*> slicesOf(ImageFixture& f) {
    std::vector<const RowImage*> slices;
    f.terminal().buffer().forEachImage([&](int, const std::shared_ptr<TerminalImage>& image) {
        slices.push_back(dynamic_cast<const RowImage*>(image.get()));
    });
    return slices;
}

// Where two pictures first differ; empty when they are alike.
std::string firstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) {
        return "sizes or formats differ";
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return {};
}

TEST(Images, SixelSlicesRenderedWhenDrawnMatchTheWholePictureCutAtOnce) {
    // Each sixel picture also goes, as the bitmap it decodes to, through the path that cuts every
    // slice from the whole picture when it arrives; slice by slice and frame by frame, the two
    // must not differ by a pixel.
    struct Case {
        const char* name;
        double scale;
        int cols; // the picture's width in cells (0: the screen's, which the view scales to fit)
        int height;
    };
    const Case cases[] = {
        {"at scale 1, a height that is no multiple of the cell's", 1, 5, 53},
        {"at scale 2", 2, 5, 101},
        {"at scale 1.5", 1.5, 5, 77},
        {"as wide as the screen at scale 2: scaled to the frame", 2, 0, 90},
        {"as wide as the screen at scale 3: scaled to the frame", 3, 0, 131},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFixture lazy(c.scale);
        ImageFixture eager(c.scale);
        const int cols = c.cols > 0 ? c.cols : lazy.terminal().cols();
        const int width = cols * int(std::lround(lazy.w() * c.scale));
        lazy.feed("\x1b[2;2H");
        lazy.feed(sixel(stripes(width, c.height)));
        const std::vector<const RowImage*> slices = slicesOf(lazy);
        ASSERT_FALSE(slices.empty());
        ASSERT_TRUE(slices.front() && slices.front()->rendersWhenDrawn());
        RgbaImage decoded = slices.front()->source()->rgba();
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, c.height);

        eager.feed("\x1b[2;2H");
        eager.view().createImageFromBitmap(eager.terminal(), decoded.bytes, decoded.width,
                                           decoded.height);
        const std::vector<const RowImage*> cut = slicesOf(eager);
        ASSERT_EQ(cut.size(), slices.size());
        for (size_t i = 0; i < cut.size(); ++i) {
            SCOPED_TRACE("slice " + std::to_string(i));
            EXPECT_EQ(slices[i]->pixelWidth(), cut[i]->pixelWidth());
            EXPECT_EQ(slices[i]->image().devicePixelRatio(), cut[i]->image().devicePixelRatio());
            EXPECT_EQ(firstDifference(slices[i]->image(), cut[i]->image()), "");
        }
        EXPECT_EQ(firstDifference(lazy.paint(), eager.paint()), "") << "the frames";
    }
}

TEST(Images, ASixelPictureAsTallAsTheScrollbackHoldsPixelsOnlyForTheRowsDrawn) {
    // 12 x 6 cells with 500 rows of scrollback; 1667 bands of one run make a picture as wide as
    // the screen and as tall as all its rows (about 4 MB of pixels) from 12 KB.
    ImageFixture f;
    std::string bands = "#0;2;100;0;0";
    for (int band = 0; band < 1667; ++band) {
        bands += band ? "-!2000~" : "!2000~";
    }
    f.feed("\x1bPq" + bands + "\x1b\\");
    const std::vector<const RowImage*> slices = slicesOf(f);
    // A slice in every row the screen keeps (the first leaves it with the last line feed).
    ASSERT_EQ(slices.size(), size_t(f.terminal().buffer().lines().maxLength() - 1));
    const auto held = [&] {
        std::size_t bytes = f.view().rowPictureBytes();
        std::vector<const SixelImage*> sources;
        for (const RowImage* slice : slices) {
            bytes += slice->heldBytes();
            const SixelImage* source = slice->source().get();
            if (source && std::find(sources.begin(), sources.end(), source) == sources.end()) {
                sources.push_back(source);
                bytes += source->heldBytes();
            }
        }
        return bytes;
    };
    const std::size_t sliceBytes = std::size_t(f.w() * f.terminal().cols()) * std::size_t(f.h()) * 4;
    EXPECT_LT(held(), std::size_t(64) << 10) << "before any frame";
    // The picture's rows a slice paints: those under it and two more on each side (painting
    // more, up to the whole picture for each slice, costs the same memory, and ten times the
    // time).
    const auto rowsPerSlice = uint64_t(std::ceil(f.h())) + 1 + 4;
    const uint64_t paintedBefore = RowImage::sixelRowsPainted();

    // A frame draws the screen's six rows: only their slices have pixels.
    QImage frame = f.paint();
    EXPECT_EQ(f.inCell(frame, 0, 0, 2, 2), red);
    EXPECT_LE(held(), (std::size_t(64) << 10) + 6 * (sliceBytes + 256));
    EXPECT_LE(RowImage::sixelRowsPainted() - paintedBefore, 6 * rowsPerSlice);
    // Scrolled to the top, the frames have drawn twelve rows in all.
    f.view().scrollUp(f.terminal().buffer().yDisp());
    frame = f.paint();
    EXPECT_EQ(f.inCell(frame, 0, 0, 2, 2), red);
    EXPECT_LE(held(), (std::size_t(64) << 10) + 12 * (sliceBytes + 256));
    EXPECT_LE(RowImage::sixelRowsPainted() - paintedBefore, 12 * rowsPerSlice);
}

// ---- Encoded pictures -------------------------------------------------------------------------

std::string pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string inlineFile(const std::string& data, const std::string& arguments) {
    const std::span bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return "\x1b]1337;File=inline=1" + arguments + ":" + base64(bytes) + "\x07";
}

TEST(Images, DataThatIsNoPictureShowsNothing) {
    ImageFixture f;
    f.feed(inlineFile("not a picture at all", ""));
    EXPECT_EQ(f.terminal().buffer().y(), 0);
    EXPECT_FALSE(f.terminal().buffer().hasAnyImages());
}

TEST(Images, BothSidesAskedForFillThemWithTheAspectKept) {
    // A square picture asked into 4 x 1 cells: as wide as asked, cut at the top and bottom.
    ImageFixture f;
    QImage square(40, 40, QImage::Format_RGB32);
    square.fill(Qt::blue);
    QPainter(&square).fillRect(0, 0, 40, 20, Qt::red);
    f.feed(inlineFile(pngOf(square), ";width=4;height=1"));
    const QImage image = f.paintDecoded();
    EXPECT_EQ(f.inCell(image, 0, 0, 1, 1), red) << "the left edge is covered";
    EXPECT_EQ(f.inCell(image, 3, 0, f.w() - 1, f.h() - 1), blue) << "so is the right edge";
    EXPECT_EQ(f.inCell(image, 4, 0, 1, 1), f.background());
}

TEST(Images, ScaledImageRectFillsTheSizeWhateverItsShape) {
    struct Case {
        QSizeF image;
        QSizeF size;
        QRectF expected;
    };
    const Case cases[] = {
        {{100, 100}, {200, 100}, {0, -50, 200, 200}}, {{100, 100}, {100, 200}, {-50, 0, 200, 200}},
        {{200, 100}, {100, 100}, {-50, 0, 200, 100}}, {{100, 200}, {100, 100}, {0, -50, 100, 200}},
        {{100, 50}, {200, 100}, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        EXPECT_EQ(TerminalView::scaledImageRect(c.image, c.size), c.expected);
    }
}

TEST(Images, AnyAskedSizeMakesSlicesNoWiderThanTheScreen) {
    ImageFixture f;
    QImage dot(2, 2, QImage::Format_RGB32);
    dot.fill(Qt::red);
    f.feed(inlineFile(pngOf(dot), ";width=100000px;height=100000px"));
    const Buffer& buffer = f.terminal().buffer();
    int slices = 0;
    buffer.forEachImage([&](int, const std::shared_ptr<TerminalImage>& image) {
        ++slices;
        EXPECT_LE(image->pixelWidth(), int(f.terminal().cols() * f.w()));
    });
    EXPECT_GT(slices, 0);
    EXPECT_LE(slices, buffer.lines().maxLength());
}

// ---- Placeholders -----------------------------------------------------------------------------

// A placeholder cell showing image part (row, col), in the image id's colour.
std::string placeholderCell(int row, int col) {
    std::u32string text{KittyPlaceholder::placeholder, KittyPlaceholder::diacritics[size_t(row)],
                        KittyPlaceholder::diacritics[size_t(col)]};
    return QString::fromUcs4(text.data(), qsizetype(text.size())).toStdString();
}

class PlaceholderTest : public ::testing::Test {
protected:
    PlaceholderTest() {
        // A picture of 40 x 36 pixels stored as image 7, with a virtual placement of 2 x 2
        // cells.
        f.feed(kitty("a=t,f=32,q=2,i=7,s=40,v=36", base64(quadrants(40, 36).bytes)));
        f.feed(kitty("a=p,U=1,q=2,i=7,c=2,r=2"));
    }
    // The placement's rectangle is 2 x 2 cells; the picture, wider than high, is fitted into it
    // and centred vertically: its top and height within the rectangle.
    double fittedTop() { return (2 * f.h() - 36 * (2 * f.w() / 40)) / 2; }
    double fittedHeight() { return 36 * (2 * f.w() / 40); }

    ImageFixture f;
};

TEST_F(PlaceholderTest, AGridOfPlaceholdersDrawsThePictureWhole) {
    f.feed("\x1b[38;5;7m" + placeholderCell(0, 0) + placeholderCell(0, 1) + "\r\n" +
           placeholderCell(1, 0) + placeholderCell(1, 1) + "\x1b[m");
    const QImage image = f.paintDecoded();
    const double quarter = fittedTop() + fittedHeight() / 4;
    const double threeQuarters = fittedTop() + 3 * fittedHeight() / 4;
    ASSERT_LT(quarter, f.h());
    ASSERT_GT(threeQuarters, f.h());
    EXPECT_EQ(f.at(image, f.w() / 2, quarter), red);
    EXPECT_EQ(f.at(image, 1.5 * f.w(), quarter), green);
    EXPECT_EQ(f.at(image, f.w() / 2, threeQuarters), blue);
    EXPECT_EQ(f.at(image, 1.5 * f.w(), threeQuarters), white);
    // Letterboxed above and below.
    EXPECT_EQ(f.at(image, f.w() / 2, fittedTop() / 2), f.background());
    EXPECT_EQ(f.at(image, f.w() / 2, 2 * f.h() - fittedTop() / 2), f.background());
    EXPECT_EQ(f.at(image, 2.5 * f.w(), quarter), f.background());
}

TEST_F(PlaceholderTest, ACellAloneShowsOnlyItsOwnSlice) {
    // Part (1, 1) of the picture at column 5 of row 3: the bottom-right quarter, in that cell.
    f.feed("\x1b[4;6H\x1b[38;5;7m" + placeholderCell(1, 1) + "\x1b[m");
    const QImage image = f.paintDecoded();
    const double y = 3 * f.h() + (fittedTop() + 3 * fittedHeight() / 4 - f.h());
    EXPECT_EQ(f.at(image, 5.5 * f.w(), y), white);
    EXPECT_EQ(f.at(image, 4.5 * f.w(), y), f.background()) << "the cell to the left";
    EXPECT_EQ(f.at(image, 5.5 * f.w(), y - f.h()), f.background()) << "the row above";
}

TEST_F(PlaceholderTest, PicturesAreDecodedOnceAndLetGoWithTheStore) {
    const QSize shown(80, 72);
    KittyPictures& pictures = f.view().kittyPictures();
    const KittyGraphicsState& store = f.terminal().kittyGraphicsState();
    EXPECT_FALSE(pictures.picture(store, 7, shown, 0)) << "decoded in the background";
    ASSERT_TRUE(f.finishPictureDecodes());
    const std::optional<QImage> first = pictures.picture(store, 7, shown, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(40, 36)) << "shown larger: decoded at its own size";
    EXPECT_EQ(pictures.picture(store, 7, shown, 0)->cacheKey(), first->cacheKey());
    f.feed(kitty("a=d,d=I,i=7,q=2"));
    EXPECT_FALSE(pictures.picture(store, 7, shown, 0));
    EXPECT_FALSE(pictures.picture(store, 8, shown, 0));
    f.paint();
    EXPECT_EQ(pictures.bytes(), 0u) << "let go at the next frame";
}

TEST_F(PlaceholderTest, AnotherPlacementIdOrAPartOutsideThePlacementDrawsNothing) {
    // Placement 9 does not exist; part (2, 0) lies below a placement of 2 rows.
    f.feed("\x1b[38;5;7;58;5;9m" + placeholderCell(0, 0) + "\x1b[59m" + placeholderCell(2, 0) +
           "\x1b[m");
    const QImage image = f.paintDecoded();
    for (int col : {0, 1}) {
        for (double y = 1; y < f.h(); y += 2) {
            EXPECT_EQ(f.at(image, (col + 0.5) * f.w(), y), f.background()) << col << " " << y;
        }
    }
}

// A large picture shown through two placeholder cells is decoded at the size of the two cells
// on the screen, not at its own, and still fills them.
TEST(Images, APlaceholderPictureIsDecodedAtTheSizeItIsShown) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ImageFixture f(scale);
        QImage big(1000, 400, QImage::Format_RGB32);
        big.fill(Qt::red);
        const std::string png = pngOf(big);
        f.feed(kitty("a=t,f=100,q=2,i=9",
                     base64({reinterpret_cast<const uint8_t*>(png.data()), png.size()})));
        f.feed(kitty("a=p,U=1,q=2,i=9,c=2,r=1"));
        f.feed("\x1b[38;5;9m" + placeholderCell(0, 0) + placeholderCell(0, 1) + "\x1b[m");
        const QImage image = f.paintDecoded();
        EXPECT_EQ(f.at(image, 0.5, f.h() / 2), red);
        EXPECT_EQ(f.at(image, 2 * f.w() - 0.5, f.h() / 2), red);
        const double shownWidth = std::ceil(2 * f.w() * scale);
        const double shownHeight = std::ceil(f.h() * scale);
        EXPECT_LE(f.view().kittyPictures().bytes(), shownWidth * shownHeight * 4 + 1024)
            << "what the frame kept";
        const std::optional<QImage> picture = f.view().kittyPictures().picture(
            f.terminal().kittyGraphicsState(), 9, QSize(int(shownWidth), int(shownHeight)), 0);
        ASSERT_TRUE(picture);
        EXPECT_LE(picture->width(), shownWidth);
        EXPECT_LE(picture->height(), shownHeight);
    }
}

// A paint never waits for a picture's decode: its cell shows nothing until the picture is
// decoded, then the row that shows it is drawn again, by whichever renderer shows it.
TEST(Images, APaintNeverWaitsForAPlaceholderPictureWhoseRowIsDrawnAgainOnceDecoded) {
    for (const bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU" : "raster");
        HeldPictureDecoder decoder;
        ImageFixture f(1, 12, 6, decoder.decode());
        f.view().metalView = gpu;
        RgbaImage square{4, 4, {}};
        for (int i = 0; i < 16; ++i) {
            square.bytes.insert(square.bytes.end(), {255, 0, 0, 255});
        }
        f.feed(kitty("a=t,f=32,q=2,i=7,s=4,v=4", base64(square.bytes)));
        f.feed(kitty("a=p,U=1,q=2,i=7,c=1,r=1"));
        f.feed("\x1b[3;2H\x1b[38;5;7m" + placeholderCell(0, 0) + "\x1b[m");
        EXPECT_EQ(f.inCell(f.paint(), 1, 2, f.w() / 2, f.h() / 2), f.background());
        EXPECT_TRUE(decoder.finished().empty()) << "painted while the decode is held";

        f.view().invalidated.clear();
        (void)f.view().takeMetalDirtyRange();
        decoder.open();
        ASSERT_TRUE(f.finishPictureDecodes());
        if (gpu) {
            EXPECT_EQ(f.view().metalDirtyRange(), std::pair(2, 2));
            EXPECT_TRUE(f.view().invalidated.empty());
        } else {
            EXPECT_EQ(f.view().invalidated,
                      std::vector<QRectF>{QRectF(0, 2 * f.h(), f.view().width(), f.h())});
        }
        EXPECT_EQ(f.inCell(f.paint(), 1, 2, f.w() / 2, f.h() / 2), red);
    }
}

// ---- Pictures decoded in the background --------------------------------------------------------

// A kitty transmission of PNG data, stored as `id`.
std::string kittyPng(const std::string& png, int id) {
    return kitty("a=t,f=100,q=2,i=" + std::to_string(id),
                 base64({reinterpret_cast<const uint8_t*>(png.data()), png.size()}));
}

// A put of a stored PNG, a crop of it and an inline file are decoded off the GUI thread, at most
// at the size they are shown at (a crop: only its part): a paint never waits for them, and their
// rows are drawn again once they are decoded. (Each decoded a whole 5000 x 5000 picture, 100 MB,
// on the GUI thread at every put.)
TEST(Images, PutCroppedAndInlinePicturesAreDecodedInTheBackgroundAtTheirShownSize) {
    QImage halves(400, 400, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    QPainter(&halves).fillRect(0, 0, 400, 200, Qt::red);
    const std::string png = pngOf(halves);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ImageCrop> crop;
        QColor top; // at the top of the cell
    };
    const Case cases[] = {
        {"a put of a stored PNG in one cell", kittyPng(png, 5) + kitty("a=p,q=2,i=5,c=1,r=1"),
         std::nullopt, red},
        {"a crop of it: its lower half", kittyPng(png, 5) + kitty("a=p,q=2,i=5,c=1,r=1,y=200"),
         ImageCrop{0, 200, 400, 200}, blue},
        {"an inline file", inlineFile(png, ";width=1;height=1"), std::nullopt, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPictureDecoder decoder;
        ImageFixture f(1, 12, 6, decoder.decode());
        f.feed(c.bytes);
        EXPECT_EQ(f.terminal().buffer().y(), 1) << "sized from its header, one row";
        EXPECT_EQ(f.inCell(f.paint(), 0, 0, f.w() / 2, 2), f.background())
            << "a paint never waits for the decode";
        ASSERT_TRUE(decoder.waitUntilStarted(1)) << "decoded by the decoding thread";
        f.view().invalidated.clear();
        decoder.open();
        ASSERT_TRUE(f.finishPictureDecodes());
        EXPECT_EQ(f.view().invalidated,
                  std::vector<QRectF>{QRectF(0, 0, f.view().width(), f.h())});
        EXPECT_EQ(f.inCell(f.paint(), 0, 0, f.w() / 2, 2), c.top);
        const std::vector<HeldPictureDecoder::Decoded> decodes = decoder.decodes();
        ASSERT_EQ(decodes.size(), 1u);
        EXPECT_TRUE(decodes[0].crop == c.crop);
        const int cell = int(std::ceil(f.h()));
        EXPECT_LE(decodes[0].made.width(), cell) << "not 400 pixels";
        EXPECT_LE(decodes[0].made.height(), cell);
    }
}

// Puts of one stored image that show the same part of it at the same size share one decode:
// ten puts of a 5000 x 5000 PNG in one cell each decoded all of it (100 MB), ten times. Another
// crop or another size of it is a picture of its own.
TEST(Images, PutsOfOneImageShownAlikeShareOneDecode) {
    QImage halves(400, 400, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    QPainter(&halves).fillRect(0, 0, 400, 200, Qt::red);
    const std::string png = pngOf(halves);
    const auto times = [](int n, const std::string& bytes) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += bytes;
        }
        return out;
    };
    const std::string put = kitty("a=p,i=1,c=1,r=1,q=2");
    const std::string upperHalf = kitty("a=p,i=1,c=1,r=1,q=2,h=200");
    const std::string lowerHalf = kitty("a=p,i=1,c=1,r=1,q=2,y=200");
    // Each put leaves the cursor below and after it: on a screen of 12 x 12 cells they go down
    // a diagonal, every one of them in sight.
    struct Case {
        const char* name;
        std::string puts;
        std::size_t decodes;
        int lastRow; // of the last put, in column 9
        QColor last; // at the top of its cell
    };
    const Case cases[] = {
        {"ten puts in one cell each", times(10, put), 1, 9, red},
        {"ten puts of one crop", times(10, lowerHalf), 1, 9, blue},
        {"two crops, five puts each", times(5, upperHalf + lowerHalf), 2, 9, blue},
        {"two sizes, puts of one and two cells", times(3, put + kitty("a=p,i=1,c=2,r=1,q=2")) + put,
         2, 6, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPictureDecoder decoder;
        decoder.open();
        ImageFixture f(1, 12, 12, decoder.decode());
        f.feed(kittyPng(png, 1) + c.puts);
        ASSERT_EQ(f.terminal().buffer().yDisp(), 0) << "nothing scrolled out of sight";
        const QImage frame = f.paintDecoded();
        EXPECT_EQ(decoder.decodes().size(), c.decodes);
        EXPECT_EQ(f.inCell(frame, 9, c.lastRow, f.w() / 2, 2), c.last) << "the last put shown";
    }
}

// A picture stored again under its id, or placed again, is drawn anew: the rows whose cells show
// it are drawn again (a chart redrawn in place kept its first picture on the screen), and until
// the new picture is decoded they show the old one rather than nothing.
TEST(Images, APictureStoredOrPlacedAgainIsDrawnAnewByEitherRenderer) {
    const auto square = [](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 16; ++i) {
            bytes.insert(bytes.end(), {r, g, b, 255});
        }
        return kitty("a=t,f=32,q=2,i=7,s=4,v=4", base64(bytes));
    };
    for (const bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU" : "raster");
        HeldPictureDecoder decoder;
        ImageFixture f(1, 12, 6, decoder.decode());
        f.view().metalView = gpu;
        f.feed(square(255, 0, 0) + kitty("a=p,U=1,q=2,i=7,c=1,r=1"));
        f.feed("[3;2H[38;5;7m" + placeholderCell(0, 0) + "[m");
        decoder.open();
        EXPECT_EQ(f.inCell(f.paintDecoded(), 1, 2, f.w() / 2, f.h() / 2), red);
        decoder.close();

        const auto redrawsRow2 = [&] {
            if (gpu) {
                const auto range = f.view().takeMetalDirtyRange();
                return range && range->first <= 2 && range->second >= 2;
            }
            const QRectF row(0, 2 * f.h(), f.view().width(), f.h());
            const std::vector<QRectF>& asked = f.view().invalidated;
            return std::find(asked.begin(), asked.end(), row) != asked.end();
        };
        f.view().invalidated.clear();
        (void)f.view().takeMetalDirtyRange();
        f.feed(square(0, 0, 255));
        EXPECT_TRUE(redrawsRow2()) << "stored again";
        EXPECT_EQ(f.inCell(f.paint(), 1, 2, f.w() / 2, f.h() / 2), red)
            << "the old picture until the new one is decoded";
        decoder.open();
        ASSERT_TRUE(f.finishPictureDecodes());
        EXPECT_EQ(f.inCell(f.paint(), 1, 2, f.w() / 2, f.h() / 2), blue);

        f.view().invalidated.clear();
        (void)f.view().takeMetalDirtyRange();
        f.feed(kitty("a=p,U=1,q=2,i=7,c=2,r=1"));
        EXPECT_TRUE(redrawsRow2()) << "placed again";
        f.feed(kitty("a=d,d=I,q=2,i=7"));
        EXPECT_TRUE(redrawsRow2()) << "deleted";
        EXPECT_EQ(f.inCell(f.paint(), 1, 2, f.w() / 2, f.h() / 2), f.background());
    }
}

// A picture stored again under the id of an image that a placement shows in the rows is drawn
// anew there, whatever its format and size (the placement kept its first picture, even through
// a full redraw): the rows it covers are drawn again, and until the new picture is decoded they
// show the old one.
TEST(Images, APictureStoredAgainIsDrawnAnewWhereItsPlacementShowsIt) {
    const auto bitmap = [](const QColor& c) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 16; ++i) {
            bytes.insert(bytes.end(),
                         {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 255});
        }
        return kitty("a=t,f=32,q=2,i=7,s=4,v=4", base64(bytes));
    };
    const auto png = [](int side) {
        return [side](const QColor& c) {
            QImage picture(side, side, QImage::Format_RGB32);
            picture.fill(c);
            return kittyPng(pngOf(picture), 7);
        };
    };
    struct Case {
        const char* name;
        std::function<std::string(const QColor&)> store;
    };
    const Case cases[] = {
        {"a bitmap", bitmap},
        {"a small PNG", png(4)},
        {"a PNG of 1500 x 1500", png(1500)},
    };
    for (const Case& c : cases) {
        for (const bool gpu : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (gpu ? ", GPU" : ", raster"));
            HeldPictureDecoder decoder;
            ImageFixture f(1, 12, 6, decoder.decode());
            f.view().metalView = gpu;
            f.feed(c.store(red) + "\x1b[1;1H" + kitty("a=p,q=2,i=7,c=10,r=5"));
            decoder.open();
            QImage frame = f.paintDecoded();
            EXPECT_EQ(f.inCell(frame, 0, 0, f.w() / 2, f.h() / 2), red);
            EXPECT_EQ(f.inCell(frame, 9, 4, f.w() / 2, f.h() / 2), red);
            decoder.close();

            f.view().invalidated.clear();
            (void)f.view().takeMetalDirtyRange();
            f.feed(c.store(green));
            if (gpu) {
                EXPECT_EQ(f.view().metalDirtyRange(), std::pair(0, 4)) << "its rows built again";
            } else {
                EXPECT_EQ(f.view().invalidated,
                          std::vector<QRectF>{QRectF(0, 0, f.view().width(), 5 * f.h())})
                    << "its rows drawn again";
            }
            frame = f.paint();
            EXPECT_EQ(f.inCell(frame, 0, 0, f.w() / 2, f.h() / 2), red)
                << "the old picture until the new one is decoded";
            decoder.open();
            ASSERT_TRUE(f.finishPictureDecodes());
            frame = f.paint();
            EXPECT_EQ(f.inCell(frame, 0, 0, f.w() / 2, f.h() / 2), green);
            EXPECT_EQ(f.inCell(frame, 9, 4, f.w() / 2, f.h() / 2), green);
        }
    }
}

// A hidden view (an inactive tab's) keeps no pictures of its terminal's images; shown again it
// draws them as before.
TEST(Images, AHiddenViewHoldsNoPicturesAndDrawsThemAgainWhenShown) {
    ImageFixture f;
    RgbaImage square{4, 4, {}};
    for (int i = 0; i < 16; ++i) {
        square.bytes.insert(square.bytes.end(), {0, 255, 0, 255});
    }
    QImage redPicture(40, 40, QImage::Format_RGB32);
    redPicture.fill(Qt::red);
    // A placeholder picture in row 0, a sixel picture in rows 1 and 2, a PNG put in row 3.
    f.feed(kitty("a=t,f=32,q=2,i=7,s=4,v=4", base64(square.bytes)) +
           kitty("a=p,U=1,q=2,i=7,c=1,r=1") + "[38;5;7m" + placeholderCell(0, 0) + "[m");
    f.feed("[2;1H" + sixel(f.picture(2)));
    f.feed("[4;1H" + kittyPng(pngOf(redPicture), 8) + kitty("a=p,q=2,i=8,c=1,r=1"));
    const auto drawsAll = [&](const QImage& frame) {
        EXPECT_EQ(f.inCell(frame, 0, 0, f.w() / 2, f.h() / 2), green);
        EXPECT_EQ(f.inCell(frame, 0, 1, 2, 2), red);
        EXPECT_EQ(f.inCell(frame, 0, 3, f.w() / 2, f.h() / 2), red);
    };
    drawsAll(f.paintDecoded());
    EXPECT_GT(f.view().kittyPictures().bytes(), 0u);
    EXPECT_GT(f.view().rowPictureBytes(), 0u);

    f.view().show();
    f.view().hide();
    EXPECT_EQ(f.view().kittyPictures().bytes(), 0u);
    EXPECT_EQ(f.view().rowPictureBytes(), 0u);
    EXPECT_EQ(f.view().kittyPictures().pendingCount(), 0u);

    f.view().invalidated.clear();
    f.view().show();
    EXPECT_FALSE(f.view().invalidated.empty()) << "drawn again when shown";
    drawsAll(f.paintDecoded());
}

// ---- Stacked pictures -------------------------------------------------------------------------

// A 1 x 1 picture of a colour, stored under `id`.
std::string storedPixel(int id, const QColor& c, int alpha = 255) {
    const std::vector<uint8_t> pixel = {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()),
                                        uint8_t(alpha)};
    return kitty("a=t,f=32,q=2,i=" + std::to_string(id) + ",s=1,v=1", base64(pixel));
}

// Ten placements of one cell each on every cell of a block of `cols` x `rows` cells (its own
// placement id each, the cursor left in place), with z-indexes spread over -1000...1000 (or all
// 0); the sixth of each cell shows image 2, over the others (the highest z-index, or the higher
// image id), the rest image 1.
std::string stackedPlacements(int cols, int rows, bool variedZ, const std::string& topMore = {}) {
    std::string out;
    int placement = 1;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            for (int k = 0; k < 10; ++k, ++placement) {
                const bool top = k == 5;
                const int z = !variedZ ? 0 : top ? 1001 : placement * 7919 % 2001 - 1000;
                out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H" +
                       kitty("a=p,q=2,C=1,c=1,r=1,i=" + std::string(top ? "2" : "1") +
                             ",p=" + std::to_string(placement) + ",z=" + std::to_string(z) +
                             (top ? topMore : ""));
            }
        }
    }
    return out;
}

// Placements stacked on every cell cost a picture a cell at every paint where the one on top is
// opaque, however many lie under it (a cell keeps the top four of the ten put there, and those
// stacked over a screen took half a second a paint); under translucent pictures every one is
// drawn, and under one that leaves a strip of the cell uncovered, the one under it too. What
// shows is the picture on top either way.
TEST(Images, PicturesUnderOpaquePicturesAreNeitherMadeNorDrawn) {
    constexpr int cols = 8;
    constexpr int rows = 4;
    constexpr int cells = cols * rows;
    struct Case {
        const char* name;
        int alpha;
        bool variedZ;
        std::string topMore;
        int drawn; // a paint
    };
    const Case cases[] = {
        {"opaque, z-indexes spread", 255, true, "", cells},
        {"opaque, one z-index", 255, false, "", cells},
        {"translucent", 128, true, "", maxImagesPerCell * cells},
        // It leaves a strip of its cell to the one under it, which hides the rest.
        {"opaque on top, moved a pixel right", 255, true, ",X=1", 2 * cells},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFixture f;
        f.feed("\x1b]11;rgb:00/00/00\x1b\\");
        f.feed(storedPixel(1, red, c.alpha) + storedPixel(2, green, c.alpha));
        f.feed(stackedPlacements(cols, rows, c.variedZ, c.topMore));
        f.paintDecoded();
        const uint64_t before = f.view().rowPicturesDrawn();
        const QImage frame = f.paint();
        EXPECT_EQ(f.view().rowPicturesDrawn() - before, uint64_t(c.drawn));
        // Green on top; half of it over three halves of red over black lets red through.
        const double redUnder = 255 * (1 - std::pow(0.5, maxImagesPerCell - 1));
        for (const auto& [col, row] : {std::pair(0, 0), std::pair(cols - 1, rows - 1)}) {
            const QColor shown = f.inCell(frame, col, row, f.w() / 2, f.h() / 2);
            EXPECT_NEAR(shown.red(), c.alpha == 255 ? 0 : redUnder / 2, 3) << col << ", " << row;
            EXPECT_NEAR(shown.green(), c.alpha == 255 ? 255 : 128, 3) << col << ", " << row;
        }
    }
}

TEST(Images, AspectFitCentresThePicture) {
    EXPECT_EQ(TerminalView::kittyAspectFitRect({40, 20}, {0, 0, 20, 20}), QRectF(0, 5, 20, 10));
    EXPECT_EQ(TerminalView::kittyAspectFitRect({10, 20}, {10, 0, 20, 20}), QRectF(15, 0, 10, 20));
    EXPECT_EQ(TerminalView::kittyAspectFitRect({0, 20}, {1, 2, 3, 4}), QRectF(1, 2, 3, 4));
}

} // namespace
