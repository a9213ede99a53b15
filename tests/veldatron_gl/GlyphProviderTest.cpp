/*
 * Runs GlyphProvider against a FakeGpuDevice and the FakeRasterizer, whose `calls` counter shows
 * when a glyph is rasterised again and when a cached result is reused. The tests cover where
 * glyphs are cached: the grayscale or colour atlas, the remembered empty glyphs, a per-frame
 * preparation budget and the bounded cache of scaled fonts. They also check what atlas growth and
 * atlas wipes do to cached entries and to the row cache, which the fixture observes through the
 * `onRowCacheInvalidated` hook. The last tests cover how custom glyphs are keyed by scale and what
 * paintCustomGlyph draws for each painter.
 */
#include "FakeGpuDevice.h"
#include "GlyphFakes.h"
#include "GlyphProvider.h"

#include <gtest/gtest.h>

namespace veldatron {
namespace {

class GlyphProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Atlases start 256 wide: the growth test expects 512 after one growth, and the first test
        // reads row 1, column 1 of the one-byte-per-pixel grayscale atlas at index 256 + 1.
        provider = GlyphProvider::create(device, rasterizer, log, 256);
        // A fatal failure here stops SetUp, so gtest skips the test body instead of letting it
        // dereference a null provider.
        ASSERT_TRUE(provider);
        // The hook belongs to this provider object, so a test that creates its own provider must
        // install it again.
        provider->onRowCacheInvalidated = [this] { ++rowCacheInvalidations; };
    }

    QRawFont font = QRawFont::fromFont(QFont(QStringLiteral("DejaVu Sans Mono")));
    FakeGpuDevice device;
    FakeRasterizer rasterizer;
    RecordingLogSink log;
    std::unique_ptr<GlyphProvider> provider;
    int rowCacheInvalidations = 0;
};

TEST_F(GlyphProviderTest, GlyphsGoToTheAtlasOfTheirKindOnceAndStayCached)
{
    rasterizer.colorGlyphs = {0x1F600};
    auto letter = provider->glyphEntry(font, 'A');
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->atlasKind, GlyphAtlasKind::grayscale);
    // The fake draws a 6 × 12 block and the first place in an empty atlas is at (1, 1), one pixel
    // in from the corner.
    EXPECT_EQ(letter->region, (AtlasRegion{1, 1, 6, 12}));
    EXPECT_EQ(letter->bearing, QPointF(1, -2));
    // 'A' is 65, so each fake pixel is {65, 65, 65, 255}; reading 255 at (1, 1) shows that the
    // grayscale atlas keeps the fourth byte, the alpha.
    EXPECT_EQ(provider->grayscaleAtlas().data()[std::size_t(256 + 1)], 255);

    auto emoji = provider->glyphEntry(font, 0x1F600);
    ASSERT_TRUE(emoji);
    EXPECT_TRUE(emoji->isColor);
    EXPECT_EQ(emoji->atlasKind, GlyphAtlasKind::color);
    // The colour atlas is separate and was empty, so the emoji lands at the same place as the
    // letter.
    EXPECT_EQ(emoji->region, (AtlasRegion{1, 1, 6, 12}));

    EXPECT_EQ(provider->glyphEntry(font, 'A')->region, letter->region);
    // One call for 'A' and one for the emoji: the second lookup of 'A' was answered from the
    // cache.
    EXPECT_EQ(rasterizer.calls, 2);
    EXPECT_EQ(rowCacheInvalidations, 0);
    EXPECT_FALSE(provider->atlasInvalidatedDuringBuild());
}

// A frame of box drawing or of spaces asked the rasteriser for every empty glyph again, each
// time reading the font's tables.
TEST_F(GlyphProviderTest, EmptyGlyphsAreRememberedPerFontWithinTheirBound)
{
    // The fake gives nothing for glyph 32, so there is no entry; the second ask must not reach the
    // rasteriser again.
    EXPECT_FALSE(provider->glyphEntry(font, 32));
    EXPECT_FALSE(provider->glyphEntry(font, 32));
    EXPECT_EQ(rasterizer.calls, 1);
    EXPECT_EQ(provider->glyphCacheSize(), 0u) << "no atlas place";

    // Doubling the pixel size makes a font the provider keys separately, so its glyph 32 is asked
    // for once more.
    QRawFont larger = font;
    larger.setPixelSize(font.pixelSize() * 2);
    EXPECT_FALSE(provider->glyphEntry(larger, 32));
    EXPECT_EQ(rasterizer.calls, 2) << "another font";

    // Twice the bound of distinct empty glyphs are asked for, so older ones must be dropped to
    // keep the count within the bound after every step.
    for (quint32 glyph = 0x10000; glyph < 0x10000 + 2 * GlyphProvider::maxEmptyGlyphs; ++glyph) {
        rasterizer.emptyGlyphs.insert(glyph);
        provider->glyphEntry(font, glyph);
        ASSERT_LE(provider->emptyGlyphCount(), GlyphProvider::maxEmptyGlyphs);
    }
}

// A frame prepares a bounded number of glyphs; the rest are given as nothing, counted, and
// prepared when asked for again under a new budget. Cached glyphs and empty ones cost nothing.
TEST_F(GlyphProviderTest, APreparationBudgetLeavesTheRestForLater)
{
    // Trace with a budget of 2: the empty glyph 32 is free, 'A' takes 1, the second 'A' is cached,
    // box glyph 0x2500 takes 2, then 'B' and 0x2502 are refused and counted as 2 deferred. Only 32
    // and 'A' reached the rasteriser, and only 'A' sits in the glyph cache.
    provider->limitPreparation(2);
    EXPECT_FALSE(provider->glyphEntry(font, 32));
    EXPECT_TRUE(provider->glyphEntry(font, 'A'));
    EXPECT_TRUE(provider->glyphEntry(font, 'A'));
    EXPECT_TRUE(provider->customGlyphEntry(0x2500, 8, 16, 1, 1, false));
    EXPECT_FALSE(provider->glyphEntry(font, 'B'));
    EXPECT_FALSE(provider->customGlyphEntry(0x2502, 8, 16, 1, 1, false));
    EXPECT_TRUE(provider->glyphEntry(font, 'A')) << "cached glyphs are still given";
    EXPECT_EQ(provider->deferredGlyphCount(), 2u);
    EXPECT_EQ(rasterizer.calls, 2) << "no work for the deferred glyph";
    EXPECT_EQ(provider->glyphCacheSize(), 1u);

    // Lifting the budget also clears the deferred count, and the refused glyphs are prepared on
    // their next ask.
    provider->limitPreparation(std::nullopt);
    EXPECT_EQ(provider->deferredGlyphCount(), 0u);
    EXPECT_TRUE(provider->glyphEntry(font, 'B'));
    EXPECT_TRUE(provider->customGlyphEntry(0x2502, 8, 16, 1, 1, false));
    EXPECT_EQ(provider->deferredGlyphCount(), 0u);
}

// Every size a font is drawn at is a scaled font with an engine of its own: however many sizes
// were asked for, the provider keeps a bounded number.
TEST_F(GlyphProviderTest, ScaledFontsStayWithinTheirBound)
{
    // Each step is a new scale, 1.25 + step / 64 (step 16 gives 1.5), so the test asks for three
    // times as many sizes as may be kept.
    for (int step = 0; step < 3 * int(GlyphProvider::maxScaledFonts); ++step) {
        const double scale = 1.25 + step / 64.0;
        const QRawFont& scaled = provider->scaledFontFor(font, scale);
        EXPECT_DOUBLE_EQ(scaled.pixelSize(), scale * font.pixelSize());
        ASSERT_LE(provider->scaledFontCacheSize(), GlyphProvider::maxScaledFonts) << step;
    }
    const QRawFont& again = provider->scaledFontFor(font, 2);
    // Asking again for the same font and scale must return the very same object, not an equal
    // copy.
    EXPECT_EQ(&provider->scaledFontFor(font, 2), &again) << "one object per font and size";
}

TEST_F(GlyphProviderTest, AWipeOfEitherAtlasDropsEveryEntryAndTheRows)
{
    ::setenv("VELDATRON_ATLAS_MAX", "256", 1);
    // The environment variable is read when the provider is created, so it is set just around this
    // call; it caps the colour atlas at 256, leaving it no room to grow.
    provider = GlyphProvider::create(device, rasterizer, log, 256);
    ::unsetenv("VELDATRON_ATLAS_MAX");
    ASSERT_EQ(provider->colorAtlas().maxSize(), 256);
    provider->onRowCacheInvalidated = [this] { ++rowCacheInvalidations; };
    rasterizer.colorGlyphs = {0x1F600, 0x1F601};
    provider->glyphEntry(font, 'A');
    provider->customGlyphEntry(0x2588, 8, 16, 1, 1, false);
    // A 200 × 200 emoji fills most of the 256-pixel colour atlas, so a second one of that size
    // cannot fit.
    rasterizer.width = rasterizer.height = 200;
    provider->glyphEntry(font, 0x1F600);
    ASSERT_EQ(provider->glyphCacheSize(), 2u);
    EXPECT_FALSE(provider->atlasInvalidatedDuringBuild());

    // No room and no growth left in the colour atlas: it is wiped.
    auto placed = provider->glyphEntry(font, 0x1F601);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->region, (AtlasRegion{1, 1, 200, 200}));
    EXPECT_TRUE(provider->colorAtlas().didReset());
    EXPECT_TRUE(provider->atlasInvalidatedDuringBuild());
    EXPECT_EQ(rowCacheInvalidations, 1);
    // Only the glyph placed by the wiping request is left.
    EXPECT_EQ(provider->glyphCacheSize(), 1u);
    EXPECT_EQ(provider->customGlyphCacheSize(), 0u);

    // The grey glyph is placed again, in the grayscale atlas.
    rasterizer.width = rasterizer.height = 6;
    const int calls = rasterizer.calls;
    auto again = provider->glyphEntry(font, 'A');
    ASSERT_TRUE(again);
    EXPECT_EQ(again->atlasKind, GlyphAtlasKind::grayscale);
    // Dropped entries are rebuilt on demand: 'A' is rasterised once more.
    EXPECT_EQ(rasterizer.calls, calls + 1);
}

// A 300 × 300 glyph does not fit in a 256 atlas, so the atlas doubles to 512. Growth keeps the
// cached entries, so 'A' is not rasterised again, but it still invalidates the rows once.
TEST_F(GlyphProviderTest, GrowthKeepsTheEntriesButInvalidatesTheRows)
{
    provider->glyphEntry(font, 'A');
    rasterizer.width = rasterizer.height = 300;
    auto big = provider->glyphEntry(font, 'B');
    ASSERT_TRUE(big);
    EXPECT_EQ(provider->grayscaleAtlas().size(), 512);
    EXPECT_EQ(rowCacheInvalidations, 1);
    EXPECT_TRUE(provider->atlasInvalidatedDuringBuild());
    const int calls = rasterizer.calls;
    EXPECT_TRUE(provider->glyphEntry(font, 'A'));
    EXPECT_EQ(rasterizer.calls, calls);
}

// A frozen atlas can neither grow nor take the 300-pixel glyph; that failure is not cached, so the
// glyph is rasterised again once the atlas is unfrozen, for 2 calls in all.
TEST_F(GlyphProviderTest, NoRoomWhileFrozenIsNotCachedAndTriedAgain)
{
    provider->grayscaleAtlas().setFrozen(true);
    rasterizer.width = rasterizer.height = 300;
    EXPECT_FALSE(provider->glyphEntry(font, 'A'));
    provider->grayscaleAtlas().setFrozen(false);
    EXPECT_TRUE(provider->glyphEntry(font, 'A'));
    EXPECT_EQ(rasterizer.calls, 2);
}

TEST_F(GlyphProviderTest, CustomGlyphsAreKeyedByRoundedScaleAndPaintedOnce)
{
    // The arguments 1.4 and 1.2 both give key 1 and share one entry, 1.5 gives key 2, and the
    // final flag is part of the key as well, so three entries are made in all.
    auto first = provider->customGlyphEntry(0x2500, 8, 17, 1.4, 1, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, QSizeF(8, 17));
    EXPECT_EQ(provider->customGlyphEntry(0x2500, 8, 17, 1.2, 1, true)->region, first->region);
    EXPECT_NE(provider->customGlyphEntry(0x2500, 8, 17, 1.5, 1, true)->region, first->region);
    EXPECT_NE(provider->customGlyphEntry(0x2500, 8, 17, 1.4, 1, false)->region, first->region);
    EXPECT_EQ(provider->customGlyphCacheSize(), 3u);
    // 0x2600 has no painter and a zero width cannot be painted: neither makes an entry.
    EXPECT_FALSE(provider->customGlyphEntry(0x2600, 8, 17, 1, 1, false));
    EXPECT_FALSE(provider->customGlyphEntry(0x2500, 0, 17, 1, 1, false));

    const struct {
        double scale;
        int key;
    } scales[] = {{1.4, 1}, {1.5, 2}, {2.5, 3}, {0.4, 1}, {0, 1}, {-3, 1}, {3, 3}};
    for (const auto& c : scales)
        EXPECT_EQ(GlyphProvider::customGlyphKeyScale(c.scale), c.key) << c.scale;
}

TEST(CustomGlyphPainting, CoverageOfEachPainter)
{
    auto alphaAt = [](const GlyphBitmap& bitmap, int x, int y) {
        // Pixels are RGBA, row after row, and the bitmap's own width is used, so for scaled glyphs
        // x and y are device pixels.
        return int(bitmap.pixels[std::size_t((y * bitmap.width + x) * 4 + 3)]);
    };
    // Full block: every pixel covered.
    auto full = paintCustomGlyph(0x2588, 8, 16, 1, 1, false);
    ASSERT_TRUE(full);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(alphaAt(*full, x, y), 255);
    // Light shade: a quarter of full coverage.
    auto light = paintCustomGlyph(0x2591, 8, 16, 1, 1, false);
    ASSERT_TRUE(light);
    // 64 is about a quarter of 255.
    EXPECT_NEAR(alphaAt(*light, 3, 8), 64, 1);
    // Lower half block at scale 2: the bottom half of the device pixels.
    auto lower = paintCustomGlyph(0x2584, 16, 34, 2, 2, false);
    ASSERT_TRUE(lower);
    EXPECT_EQ(alphaAt(*lower, 5, 16), 0);
    EXPECT_EQ(alphaAt(*lower, 5, 17), 255);
    // Straight box drawing is never antialiased, even when asked.
    auto arc = paintCustomGlyph(0x253C, 16, 34, 2, 2, true);
    ASSERT_TRUE(arc);
    // Every fourth byte is an alpha; straight box lines must be fully off or fully on.
    for (std::size_t i = 3; i < arc->pixels.size(); i += 4)
        ASSERT_TRUE(arc->pixels[i] == 0 || arc->pixels[i] == 255) << i;
    // A powerline triangle is antialiased along its slanted edges and fills its flat side.
    auto triangle = paintCustomGlyph(0xE0B0, 16, 34, 2, 2, false);
    ASSERT_TRUE(triangle);
    // (0, 17) lies on the left edge at mid-height, which is the triangle's flat, filled side.
    EXPECT_EQ(alphaAt(*triangle, 0, 17), 255);
    bool partial = false;
    for (std::size_t i = 3; i < triangle->pixels.size(); i += 4)
        partial = partial || (triangle->pixels[i] > 0 && triangle->pixels[i] < 255);
    EXPECT_TRUE(partial);

    // 0xE0B1 has no painter here, 0x2600 has none either, and a zero height is refused.
    EXPECT_FALSE(paintCustomGlyph(0xE0B1, 8, 16, 1, 1, false));
    EXPECT_FALSE(paintCustomGlyph(0x2600, 8, 16, 1, 1, false));
    EXPECT_FALSE(paintCustomGlyph(0x2588, 8, 0, 1, 1, false));
}

} // namespace
} // namespace veldatron
