// Image textures: one texture per image (made again when it is stored again), orientation and
// premultiplication on upload, and payloads that must make no texture.

#include "FakeGpuDevice.h"
#include "ImageInsertion.h"
#include "ImageTextures.h"
#include "KittyGraphicsState.h"
#include "KittyPictures.h"
#include "ManualExecutor.h"
#include "RowImage.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <numeric>

using namespace veldatron;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> bytesOf(const char* text)
{
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Shown larger than every picture of these tests: each is made at its own size.
const QSize kLarge(100, 100);

class KittyTextureTest : public ::testing::Test {
protected:
    void store(uint32_t id, KittyGraphicsPayload payload)
    {
        m_state.imagesById[id] = KittyGraphicsImage{std::move(payload), 0, 0};
    }

    // A straight-alpha picture two pixels high: opaque red on top, half-transparent white below.
    static RgbaImage twoRows()
    {
        return {1, 2, {255, 0, 0, 255, 255, 255, 255, 128}};
    }

    // The texture of a stored image; when its picture is not decoded yet, asked again once the
    // decode has ended.
    std::shared_ptr<GpuTexture> texture(ImageTextures& textures, uint32_t id, QSize shown = kLarge)
    {
        if (auto made = textures.kittyTexture(id, m_state, shown, 0))
            return made;
        EXPECT_TRUE(m_pictures.waitUntilIdle(10s));
        m_clock.runReady();
        return textures.kittyTexture(id, m_state, shown, 0);
    }
    std::shared_ptr<GpuTexture> texture(uint32_t id) { return texture(m_textures, id); }

    ManualExecutor m_clock;
    KittyPictures m_pictures{m_clock, nullptr};
    FakeGpuDevice m_device;
    ImageTextures m_textures{m_device, &m_pictures};
    KittyGraphicsState m_state;
};

// A picture stored again under its id is drawn anew, however little of it changed: a chart
// redrawn in place keeps its first rows, and a hash of the payload's first 64 bytes took the new
// one for the old. Until the new picture is decoded the old texture stays.
TEST_F(KittyTextureTest, OneTexturePerImageUntilItIsStoredAgain)
{
    // 8 x 8 pixels: the first 64 bytes are its first two rows.
    const auto chart = [](uint8_t lastRow) {
        RgbaImage image{8, 8, std::vector<uint8_t>(256, 40)};
        std::fill(image.bytes.end() - 32, image.bytes.end(), lastRow);
        return image;
    };
    store(7, KittyGraphicsPayload::rgba(chart(40)));
    const auto first = texture(7);
    ASSERT_TRUE(first);
    EXPECT_EQ(m_textures.kittyTexture(7, m_state, kLarge, 0), first);
    EXPECT_EQ(m_device.allocationCount(), 1);

    store(7, KittyGraphicsPayload::rgba(chart(200)));
    EXPECT_EQ(m_textures.kittyTexture(7, m_state, kLarge, 0), first)
        << "the old picture while the new one is decoded";
    ASSERT_TRUE(m_pictures.waitUntilIdle(10s));
    m_clock.runReady();
    const auto second = m_textures.kittyTexture(7, m_state, kLarge, 0);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(FakeGpuDevice::bytes(*second)[3], 200) << "its alpha, bottom row first";
    EXPECT_EQ(m_textures.kittyTexture(7, m_state, kLarge, 0), second);

    EXPECT_FALSE(texture(8));
    m_state.imagesById.erase(7);
    EXPECT_FALSE(m_textures.kittyTexture(7, m_state, kLarge, 0)) << "deleted: drawn no more";
}

// No texture takes more than a quarter of the budget, whatever size it is shown at.
TEST_F(KittyTextureTest, ATextureTakesAtMostAQuarterOfTheBudget)
{
    constexpr std::size_t budget = 40000;
    ImageTextures textures(m_device, &m_pictures, rowImagePicture, budget);
    store(1, KittyGraphicsPayload::rgba({400, 400, std::vector<uint8_t>(400 * 400 * 4, 9)}));
    const auto shown = texture(textures, 1, QSize(400, 400));
    ASSERT_TRUE(shown);
    EXPECT_LE(std::size_t(shown->width()) * std::size_t(shown->height()) * 4, budget / 4);
    EXPECT_GE(shown->width(), 40) << "as large as a quarter allows";
}

TEST_F(KittyTextureTest, RgbaAndPngOfOnePictureUploadAlikeBottomRowFirstPremultiplied)
{
    const RgbaImage picture = twoRows();
    QImage image(picture.bytes.data(), 1, 2, 4, QImage::Format_RGBA8888);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&out, "PNG"));
    store(1, KittyGraphicsPayload::rgba(picture));
    store(2, KittyGraphicsPayload::png(std::vector<uint8_t>(png.begin(), png.end())));

    const auto fromRgba = texture(1);
    const auto fromPng = texture(2);
    ASSERT_TRUE(fromRgba && fromPng);
    const std::vector<uint8_t> expected = {128, 128, 128, 128, 255, 0, 0, 255};
    EXPECT_EQ(FakeGpuDevice::bytes(*fromRgba), expected);
    EXPECT_EQ(FakeGpuDevice::bytes(*fromPng), expected);
}

TEST_F(KittyTextureTest, PayloadThatCannotBeAPictureMakesNoTextureAndIsAskedAgain)
{
    m_device.setMaxTextureSize(4);
    struct Case {
        const char* name;
        KittyGraphicsPayload payload;
    };
    const Case cases[] = {
        {"fewer bytes than its size", KittyGraphicsPayload::rgba({2, 2, std::vector<uint8_t>(15)})},
        {"more bytes than its size", KittyGraphicsPayload::rgba({1, 1, std::vector<uint8_t>(8)})},
        {"no rows", KittyGraphicsPayload::rgba({4, 0, {}})},
        {"wider than the device allows",
         KittyGraphicsPayload::rgba({5, 1, std::vector<uint8_t>(20)})},
        {"not a PNG", KittyGraphicsPayload::png(bytesOf("not a png at all"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(3, c.payload);
        EXPECT_FALSE(texture(3));
        EXPECT_EQ(m_textures.kittyTextureCount(), 0u);
    }
    EXPECT_EQ(m_device.allocationCount(), 0);

    // A refused allocation is not remembered either: the next frame tries again.
    store(3, KittyGraphicsPayload::rgba(twoRows()));
    m_device.refuseAllocation(1);
    EXPECT_FALSE(texture(3));
    EXPECT_TRUE(m_textures.kittyTexture(3, m_state, kLarge, 0));
}

// Textures are made at most at the size they are shown at, one per size, and kept within a
// budget: the least recently drawn go first.
TEST_F(KittyTextureTest, TexturesAreMadeAtTheirShownSizeWithinABudget)
{
    // Room for four textures of 40 x 40 pixels, and one picture takes a quarter at most.
    constexpr std::size_t budget = 26000;
    ImageTextures textures(m_device, &m_pictures, rowImagePicture, budget);
    for (uint32_t id = 1; id <= 5; ++id)
        store(id, KittyGraphicsPayload::rgba({400, 400, std::vector<uint8_t>(400 * 400 * 4, 9)}));
    const auto first = texture(textures, 1, QSize(40, 40));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 40);
    EXPECT_EQ(first->height(), 40);
    const auto wide = texture(textures, 1, QSize(80, 20));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width(), 20) << "its aspect kept";

    for (uint32_t id = 2; id <= 5; ++id)
        ASSERT_TRUE(texture(textures, id, QSize(40, 40)));
    EXPECT_LE(textures.kittyTextureBytes(), budget);
    EXPECT_EQ(textures.kittyTextureCount(), 4u);
    EXPECT_NE(textures.kittyTexture(1, m_state, QSize(40, 40), 0), first)
        << "the least recently drawn went, and is made again";
}

TEST(ImageTexturesTest, RowImageTextureLivesAsLongAsItsImage)
{
    FakeGpuDevice device;
    int pictures = 0;
    ImageTextures textures(device, nullptr, [&](const TerminalImage& image) {
        ++pictures;
        return rowImagePicture(image);
    });
    auto picture = std::make_shared<const RgbaImage>(RgbaImage{1, 4, std::vector<uint8_t>(16, 9)});
    ImageInsertionPlan plan{};
    // The slice shows rows 1 and 2 of the picture.
    std::shared_ptr<TerminalImage> slice =
        std::make_shared<RgbaImageSlice>(picture, 1.0, 2.0, 1, 2, 0, plan);

    const auto texture = textures.texture(slice, KittyGraphicsState{}, 0);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->height(), 2);
    EXPECT_EQ(textures.texture(slice, KittyGraphicsState{}, 0), texture);
    EXPECT_EQ(pictures, 1);

    slice.reset();
    textures.prune();
    EXPECT_EQ(textures.imageTextureCount(), 0u);

    // An image without a picture makes nothing and is asked again.
    std::shared_ptr<TerminalImage> empty = std::make_shared<RgbaImageSlice>(
        std::make_shared<const RgbaImage>(), 0.0, 1.0, 1, 1, 0, plan);
    EXPECT_FALSE(textures.texture(empty, KittyGraphicsState{}, 0));
    EXPECT_FALSE(textures.texture(empty, KittyGraphicsState{}, 0));
    EXPECT_EQ(pictures, 3);
}

TEST(ImageTexturesTest, ViewRowImageUploadsItsPremultipliedPictureOnce)
{
    FakeGpuDevice device;
    ImageTextures textures(device, nullptr);
    // Top row opaque red, bottom row half-transparent white, as the view keeps it: premultiplied.
    QImage picture(1, 2, QImage::Format_ARGB32_Premultiplied);
    picture.setPixel(0, 0, qRgba(255, 0, 0, 255));
    picture.setPixel(0, 1, qRgba(128, 128, 128, 128));
    std::shared_ptr<TerminalImage> slice = std::make_shared<RowImage>(picture, 1, 2, 0);

    const auto texture = textures.texture(slice, KittyGraphicsState{}, 0);
    ASSERT_TRUE(texture);
    // Bottom row first, and not premultiplied a second time.
    const std::vector<uint8_t> expected = {128, 128, 128, 128, 255, 0, 0, 255};
    EXPECT_EQ(FakeGpuDevice::bytes(*texture), expected);
    EXPECT_EQ(textures.texture(slice, KittyGraphicsState{}, 0), texture);
    EXPECT_EQ(device.allocationCount(), 1);
}

TEST(ImageTexturesTest, RowImageTexturesStayWithinTheirBudgetTheLeastRecentlyDrawnGoingFirst)
{
    FakeGpuDevice device;
    // Room for the textures of four slices of 40 x 40 pixels, of the ten a screen keeps.
    constexpr std::size_t budget = 26000;
    ImageTextures textures(device, nullptr, rowImagePicture, ImageTextures::defaultKittyTextureBudget,
                           budget);
    QImage picture(40, 40, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    std::vector<std::shared_ptr<TerminalImage>> slices;
    for (int i = 0; i < 10; ++i)
        slices.push_back(std::make_shared<RowImage>(picture, 40, 40, 0));
    for (const auto& slice : slices)
        ASSERT_TRUE(textures.texture(slice, KittyGraphicsState{}, 0));
    EXPECT_LE(textures.imageTextureBytes(), budget);
    EXPECT_EQ(textures.imageTextureCount(), 4u);
    EXPECT_EQ(device.allocationCount(), 10);

    const auto last = textures.texture(slices.back(), KittyGraphicsState{}, 0);
    EXPECT_EQ(device.allocationCount(), 10) << "a recently drawn texture is kept";
    ASSERT_TRUE(textures.texture(slices.front(), KittyGraphicsState{}, 0));
    EXPECT_EQ(device.allocationCount(), 11) << "the least recently drawn went, and is made again";
    EXPECT_EQ(textures.texture(slices.back(), KittyGraphicsState{}, 0), last);
}

} // namespace
