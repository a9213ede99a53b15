// Pictures made at the size they are shown at: the fitted size, PNGs of every kind decoded
// smaller row by row, and bitmaps reduced alike.

#include "ScaledPicture.h"

#include <png.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace veldatron;

namespace {

// Sizes are compared as "width x height" text, so a failing case prints both sizes readably.
std::string describe(PixelSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A PNG written by libpng: `colorType` and `interlace` as libpng names them, 8 bits a sample,
// `pixel(x, y)` giving the samples of a pixel (1 gray, 3 RGB, 4 RGBA, 1 palette index).
std::vector<uint8_t> png(int width, int height, int colorType, int interlace,
                         const std::function<std::vector<uint8_t>(int, int)>& pixel,
                         const std::vector<png_color>& palette = {},
                         const std::vector<png_byte>& transparency = {}) {
    std::vector<uint8_t> out;
    // No error or warning callbacks are given, so libpng reports any error by jumping back to the
    // setjmp point below.
    png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(write);
    // setjmp returns nonzero only when libpng jumps back on an error; the test aborts then rather
    // than going on with a half-written PNG.
    if (setjmp(png_jmpbuf(write)) != 0) {
        std::abort();
    }
    // libpng hands each piece of output to this callback, which finds `out` through the io pointer
    // and appends the bytes; the null flush function is never needed for a vector.
    png_set_write_fn(
        write, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    // The colour type fixes how many samples `pixel` must return at 8 bits each: for RGBA 4, so a
    // 400-pixel row is 1600 bytes.
    png_set_IHDR(write, info, png_uint_32(width), png_uint_32(height), 8, colorType, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A palette image needs PLTE; other colour types get none because the default is empty.
    if (!palette.empty()) {
        png_set_PLTE(write, info, palette.data(), int(palette.size()));
    }
    if (!transparency.empty()) {
        // tRNS gives one alpha per palette index in order, e.g. {0, 255} makes index 0 fully
        // transparent and index 1 opaque.
        png_set_tRNS(write, info, transparency.data(), int(transparency.size()), nullptr);
    }
    png_write_info(write, info);
    // `rows` is sized before any row is filled, so the outer vector never reallocates and each
    // pointer taken below stays valid until png_write_image.
    std::vector<std::vector<uint8_t>> rows;
    rows.resize(size_t(height));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::vector<uint8_t> samples = pixel(x, y);
            rows[size_t(y)].insert(rows[size_t(y)].end(), samples.begin(), samples.end());
        }
        pointers.push_back(rows[size_t(y)].data());
    }
    // With Adam7 chosen in the header, png_write_image writes the interlace passes from these
    // whole rows itself.
    png_write_image(write, pointers.data());
    png_write_end(write, nullptr);
    png_destroy_write_struct(&write, &info);
    return out;
}

// Red and green above, blue and white below.
std::vector<uint8_t> quadrant(int x, int y, int width, int height) {
    // The split is at width / 2 and height / 2: in a 400 x 200 image, x = 199 is still red and x =
    // 200 is green.
    const bool right = x >= width / 2;
    if (y < height / 2) {
        return right ? std::vector<uint8_t>{0, 255, 0, 255} : std::vector<uint8_t>{255, 0, 0, 255};
    }
    return right ? std::vector<uint8_t>{255, 255, 255, 255} : std::vector<uint8_t>{0, 0, 255, 255};
}

std::string pixelAt(const RgbaImage& image, int x, int y) {
    // Four bytes a pixel, row after row: pixel (3, 1) of a 4-wide image starts at byte (1 * 4 + 3)
    // * 4 = 28.
    const uint8_t* p = &image.bytes[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
}

// The fitted size scales both sides by one factor, is never larger than the image, and keeps at
// least one pixel a side: 100 x 50 in 40 x 40 scales by 0.4 to 40 x 20, while 1 x 10000 in 9 x 17
// keeps a width of 1 and a box of 0 x -4 still gives 1 x 1.
TEST(ScaledPicture, FitsTheBoxWithItsAspectKeptButNeverGrows) {
    const struct {
        PixelSize image;
        PixelSize box;
        const char* expected;
    } cases[] = {
        {{5000, 5000}, {9, 17}, "9x9"},     {{100, 50}, {40, 40}, "40x20"},
        {{10, 10}, {100, 100}, "10x10"},    {{1, 10000}, {9, 17}, "1x17"},
        {{10000, 1}, {9, 17}, "9x1"},       {{300, 200}, {0, -4}, "1x1"},
        {{10000, 10000}, {1920, 170000}, "1920x1920"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.image) + " in " + describe(c.box));
        EXPECT_EQ(describe(fitPixelSize(c.image, c.box)), c.expected);
    }
}

TEST(ScaledPicture, PngsOfEveryKindDecodeSmaller) {
    // Each factory binds the image size so that `quadrant` splits relative to the picture being
    // written.
    const auto rgba = [](int w, int h) {
        return [w, h](int x, int y) { return quadrant(x, y, w, h); };
    };
    // RGB takes three samples, so the alpha byte is dropped from each quadrant colour.
    const auto opaque = [](int w, int h) {
        return [w, h](int x, int y) {
            std::vector<uint8_t> samples = quadrant(x, y, w, h);
            samples.pop_back();
            return samples;
        };
    };
    // Grey: black above, white below, so that every row of a pass is told apart.
    const auto grey = [](int, int h) {
        // One grey sample a pixel; with the change at half height, rows of different passes differ
        // in value.
        return [h](int, int y) { return std::vector<uint8_t>{uint8_t(y < h / 2 ? 0 : 255)}; };
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        PixelSize box;
        const char* size;
        // Pixels at a quarter and three quarters across and down.
        std::vector<std::string> corners;
    };
    const std::string red = "255,0,0,255", green = "0,255,0,255", blue = "0,0,255,255",
                      white = "255,255,255,255", black = "0,0,0,255";
    const Case cases[] = {
        {"RGBA", png(400, 200, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, rgba(400, 200)), {40, 40},
         "40x20", {red, green, blue, white}},
        {"RGB", png(400, 200, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, opaque(400, 200)), {40, 40},
         "40x20", {red, green, blue, white}},
        {"reduced by more than the samples taken",
         png(2000, 1000, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, rgba(2000, 1000)), {8, 8},
         "8x4", {red, green, blue, white}},
        {"shown larger: its own size",
         png(40, 20, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, rgba(40, 20)), {400, 400}, "40x20",
         {red, green, blue, white}},
        {"interlaced, read whole",
         png(400, 200, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, rgba(400, 200)), {40, 40},
         "40x20", {red, green, blue, white}},
        {"interlaced and large: the last pass",
         png(2100, 2100, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, grey(2100, 2100)), {21, 21},
         "21x21", {black, black, white, white}},
        {"palette",
         png(
             400, 200, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
             [](int x, int y) {
                 // Bit 1 of the index marks the bottom half and bit 0 the right half, so indices 0
                 // to 3 pick red, green, blue and white from the palette below.
                 return std::vector<uint8_t>{uint8_t((y >= 100 ? 2 : 0) + (x >= 200 ? 1 : 0))};
             },
             {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}),
         {40, 40}, "40x20", {red, green, blue, white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional means decoding failed; a value must still be checked with isValid.
        const std::optional<RgbaImage> decoded = decodePngFitting(c.data, c.box);
        ASSERT_TRUE(decoded);
        ASSERT_TRUE(decoded->isValid());
        EXPECT_EQ(describe({decoded->width, decoded->height}), c.size);
        const int w = decoded->width;
        const int h = decoded->height;
        // Sampling at quarter points, e.g. (10, 5), (30, 5), (10, 15), (30, 15) at 40 x 20, stays
        // well inside each quadrant, away from the borders where a reduction blends neighbouring
        // colours.
        EXPECT_EQ(pixelAt(*decoded, w / 4, h / 4), c.corners[0]);
        EXPECT_EQ(pixelAt(*decoded, 3 * w / 4, h / 4), c.corners[1]);
        EXPECT_EQ(pixelAt(*decoded, w / 4, 3 * h / 4), c.corners[2]);
        EXPECT_EQ(pixelAt(*decoded, 3 * w / 4, 3 * h / 4), c.corners[3]);
    }
}

// A transparent pixel lends the average no colour: half a pixel of opaque red beside one of
// transparent green is red at half opacity, not a dark olive.
TEST(ScaledPicture, TransparentPixelsLendNoColour) {
    // Pixel 0 uses index 0, green with alpha 0; pixel 1 uses index 1, red with alpha 255.
    const std::vector<uint8_t> data =
        png(2, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
            [](int x, int) { return std::vector<uint8_t>{uint8_t(x)}; }, {{0, 255, 0}, {255, 0, 0}},
            {0, 255});
    // Two pixels into one: alpha is the mean (0 + 255) / 2, given as 128, and colour is weighted
    // by alpha, so only the red pixel counts.
    const std::optional<RgbaImage> decoded = decodePngFitting(data, {1, 1});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(pixelAt(*decoded, 0, 0), "255,0,0,128");

    // The same pair as raw RGBA bytes, transparent green then opaque red, must reduce to the same
    // pixel.
    const RgbaImage bitmap{2, 1, {0, 255, 0, 0, 255, 0, 0, 255}};
    const RgbaImage reduced = scaleRgbaFitting(bitmap, {1, 1});
    ASSERT_TRUE(reduced.isValid());
    EXPECT_EQ(pixelAt(reduced, 0, 0), "255,0,0,128");
}

TEST(ScaledPicture, DataThatIsNoWholePngGivesNothing) {
    std::vector<uint8_t> whole =
        png(100, 100, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
            [](int x, int y) { return std::vector<uint8_t>{uint8_t(x), uint8_t(y), 7, 255}; });
    // The first half of a valid PNG, cut in the middle of its data.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    EXPECT_FALSE(decodePngFitting(cut, {10, 10})) << "cut short";
    // Three bytes carry no PNG signature, and an empty buffer has nothing at all; both must give
    // no image.
    EXPECT_FALSE(decodePngFitting(std::vector<uint8_t>{1, 2, 3}, {10, 10}));
    EXPECT_FALSE(decodePngFitting({}, {10, 10}));
    // The uncut file decodes, so the failures above come from the cutting alone.
    EXPECT_TRUE(decodePngFitting(whole, {10, 10}));
}

TEST(ScaledPicture, BitmapsReduceLikePngs) {
    // Width and height are set first and the bytes appended row by row, 40 * 20 * 4 = 3200 in all.
    RgbaImage picture{40, 20, {}};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const std::vector<uint8_t> samples = quadrant(x, y, 40, 20);
            picture.bytes.insert(picture.bytes.end(), samples.begin(), samples.end());
        }
    }
    // 40 x 20 into 4 x 4 scales by 0.1 to 4 x 2; the top-left pixel stays red and the bottom-right
    // white.
    const RgbaImage reduced = scaleRgbaFitting(picture, {4, 4});
    ASSERT_TRUE(reduced.isValid());
    EXPECT_EQ(describe({reduced.width, reduced.height}), "4x2");
    EXPECT_EQ(pixelAt(reduced, 0, 0), "255,0,0,255");
    EXPECT_EQ(pixelAt(reduced, 3, 1), "255,255,255,255");
    // A box larger than the bitmap must return a bitmap equal to the input, not an enlarged one.
    EXPECT_EQ(scaleRgbaFitting(picture, {400, 400}), picture) << "shown larger: unchanged";
    // Three bytes cannot fill a 2 x 2 bitmap, which needs 16, so the result is invalid rather than
    // read past the data.
    EXPECT_FALSE(scaleRgbaFitting(RgbaImage{2, 2, {1, 2, 3}}, {1, 1}).isValid());
}

// A crop decodes its part only, fitted into the box: each quadrant of a picture, plain and
// interlaced, and a bitmap cut alike.
TEST(ScaledPicture, CropsDecodeTheirPartOnly) {
    const auto pixel = [](int x, int y) { return quadrant(x, y, 40, 20); };
    struct Case {
        const char* name;
        ImageCrop crop;
        const char* colour;
    };
    // Each crop covers exactly one quadrant of the 40 x 20 picture, down to the single pixel (39,
    // 19), so every decoded pixel must be that quadrant's colour.
    const Case cases[] = {
        {"top left", {0, 0, 20, 10}, "255,0,0,255"},
        {"top right", {20, 0, 20, 10}, "0,255,0,255"},
        {"bottom left", {0, 10, 20, 10}, "0,0,255,255"},
        {"bottom right, one pixel", {39, 19, 1, 1}, "255,255,255,255"},
    };
    // Each crop runs against both a plain and an Adam7 file; PNG_INTERLACE_ADAM7 is nonzero, which
    // marks the trace.
    for (const int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
        const std::vector<uint8_t> data = png(40, 20, PNG_COLOR_TYPE_RGBA, interlace, pixel);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (interlace ? ", interlaced" : ""));
            // The expected size is the crop's own size fitted into the box, not the whole
            // picture's.
            const std::optional<RgbaImage> part = decodePngFitting(data, {5, 5}, c.crop);
            ASSERT_TRUE(part);
            EXPECT_EQ(describe({part->width, part->height}),
                      describe(fitPixelSize({c.crop.width, c.crop.height}, {5, 5})));
            for (int y = 0; y < part->height; ++y) {
                for (int x = 0; x < part->width; ++x) {
                    // Every pixel is checked, so any colour bleeding in from outside the crop
                    // fails.
                    ASSERT_EQ(pixelAt(*part, x, y), c.colour);
                }
            }
        }
        // A crop starting at x = 40 lies wholly past the last column, 39, so there is no image.
        EXPECT_FALSE(decodePngFitting(data, {5, 5}, ImageCrop{40, 0, 1, 1})) << "no pixel";
    }
    RgbaImage bitmap{40, 20, {}};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const std::vector<uint8_t> samples = pixel(x, y);
            bitmap.bytes.insert(bitmap.bytes.end(), samples.begin(), samples.end());
        }
    }
    // The bottom-right quadrant: pixel (0, 0) of the cut is source pixel (20, 10), which is white.
    const RgbaImage cut = cropRgba(bitmap, {20, 10, 20, 10});
    ASSERT_TRUE(cut.isValid());
    EXPECT_EQ(describe({cut.width, cut.height}), "20x10");
    EXPECT_EQ(pixelAt(cut, 0, 0), "255,255,255,255");
    // A crop beginning at the right edge holds no pixel, so the bitmap comes back invalid.
    EXPECT_FALSE(cropRgba(bitmap, {40, 0, 5, 5}).isValid());
}

} // namespace
