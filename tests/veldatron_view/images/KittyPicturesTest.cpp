// Pictures of kitty placeholder cells decoded in the background: which requests are decoded and
// in what order, which are dropped undecoded, what a frame is told once one is decoded, and the
// owner going away in the middle of a decode.

#include "HeldPictureDecoder.h"
#include "KittyGraphicsState.h"
#include "KittyPictures.h"
#include "ManualExecutor.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

using namespace veldatron;
using namespace std::chrono_literals;
using veldatron::testing::HeldPictureDecoder;

namespace {

// A picture of one pixel whose red channel names it.
KittyGraphicsPayload marked(uint8_t mark) {
    return KittyGraphicsPayload::rgba(RgbaImage{1, 1, {mark, 0, 0, 255}});
}

// A bitmap named likewise that does not decode: a byte short.
KittyGraphicsPayload broken(uint8_t mark) {
    return KittyGraphicsPayload::rgba(RgbaImage{1, 1, {mark, 0, 0}});
}

class KittyPicturesTest : public ::testing::Test {
protected:
    // Images 1...9 stored, each marked with its id.
    KittyPicturesTest() {
        for (uint8_t id = 1; id <= 9; ++id) {
            store(id, marked(id));
        }
    }

    void store(uint32_t id, KittyGraphicsPayload payload) {
        m_store.imagesById[id] = KittyGraphicsImage{std::move(payload), 4, 0};
    }
    std::optional<QImage> ask(uint32_t id, int row) {
        return pictures->picture(m_store, id, QSize(8, 16), row);
    }
    // Every decode let go on and ended, and its result handed over.
    void finish() {
        decoder.open();
        ASSERT_TRUE(pictures->waitUntilIdle(10s));
        clock.runReady();
    }

    ManualExecutor clock;
    HeldPictureDecoder decoder;
    // The rows each decoded picture was asked from, as the owner is told them.
    std::vector<std::pair<int, int>> redrawn;
    std::unique_ptr<KittyPictures> pictures = std::make_unique<KittyPictures>(
        clock, [this](int first, int last) { redrawn.emplace_back(first, last); },
        decoder.decode());
    KittyGraphicsState m_store;
};

TEST_F(KittyPicturesTest, ADecodedPictureIsShownAtTheNextAskAndItsRowsAreDrawnAgain) {
    pictures->beginFrame(m_store, 0, 9);
    pictures->beginRow(2);
    EXPECT_FALSE(ask(1, 2)) << "a frame never waits for a decode";
    pictures->beginRow(4);
    EXPECT_FALSE(ask(1, 4)) << "the same picture in another row";
    pictures->endFrame();
    EXPECT_TRUE(redrawn.empty());
    finish();
    EXPECT_EQ(decoder.started(), std::vector<int>{1}) << "one request per picture and size";
    EXPECT_EQ(redrawn, (std::vector<std::pair<int, int>>{{2, 4}}));
    const std::optional<QImage> picture = ask(1, 2);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelColor(0, 0), QColor(1, 0, 0));
    EXPECT_EQ(pictures->pendingCount(), 0u);
}

TEST_F(KittyPicturesTest, TheNewestRequestsAreDecodedFirst) {
    ask(1, 0);
    ASSERT_TRUE(decoder.waitUntilStarted(1));
    for (const uint32_t id : {2, 3, 4}) {
        ask(id, int(id));
    }
    ask(2, 7); // asked again: still one request, not a newer one
    finish();
    EXPECT_EQ(decoder.started(), (std::vector<int>{1, 4, 3, 2}));
}

// A request is dropped, never decoded, once no row asks for it any more: its rows were drawn
// again without it, or went out of sight; or once the store let its payload go.
TEST_F(KittyPicturesTest, RequestsNoFrameWantsAnyMoreAreDropped) {
    ask(9, 5); // keeps the worker busy while the frames below come and go
    ASSERT_TRUE(decoder.waitUntilStarted(1));

    pictures->beginFrame(m_store, 0, 9);
    for (const auto& [row, id] :
         std::vector<std::pair<int, uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {6, 5}, {6, 6}}) {
        pictures->beginRow(row);
        ask(id, row);
    }
    pictures->endFrame();

    // Rows 0 and 1 drawn again: row 0 shows no picture now, row 1 another one; row 6 shows
    // picture 6 alone now.
    pictures->beginFrame(m_store, 0, 9);
    pictures->beginRow(0);
    pictures->beginRow(1);
    ask(7, 1);
    pictures->beginRow(6);
    ask(6, 6);
    pictures->endFrame();
    // Scrolled by two rows: row 1 is out of sight, nothing drawn yet.
    pictures->beginFrame(m_store, 2, 11);
    pictures->endFrame();
    // Image 4 deleted, without a frame since.
    m_store.imagesById.erase(4);

    finish();
    EXPECT_EQ(decoder.started(), (std::vector<int>{9, 6, 3}));
    EXPECT_EQ(pictures->pendingCount(), 0u);
}

TEST_F(KittyPicturesTest, APayloadThatDoesNotDecodeIsRememberedUntilItIsReplaced) {
    store(1, broken(8));
    ask(1, 0);
    finish();
    EXPECT_FALSE(ask(1, 0));
    EXPECT_EQ(pictures->pendingCount(), 0u) << "not asked again";
    EXPECT_TRUE(redrawn.empty()) << "nothing new to draw";

    store(1, marked(1));
    EXPECT_FALSE(ask(1, 0));
    finish();
    EXPECT_TRUE(ask(1, 0));
    EXPECT_EQ(decoder.started(), (std::vector<int>{8, 1}));
}

TEST(KittyPictures, ADecodeRefusedMemoryCountsAsAPictureThatDoesNotDecode) {
    ManualExecutor clock;
    int redraws = 0;
    KittyPictures pictures(
        clock, [&](int, int) { ++redraws; },
        [](const KittyGraphicsPayload&, const std::optional<ImageCrop>&, PixelSize) -> QImage {
            throw std::bad_alloc();
        });
    KittyGraphicsState store;
    store.imagesById[1] = KittyGraphicsImage{marked(1), 4, 0};
    EXPECT_FALSE(pictures.picture(store, 1, QSize(8, 16), 0));
    ASSERT_TRUE(pictures.waitUntilIdle(10s));
    clock.runReady();
    EXPECT_FALSE(pictures.picture(store, 1, QSize(8, 16), 0));
    EXPECT_EQ(pictures.pendingCount(), 0u) << "remembered, not asked again";
    EXPECT_EQ(redraws, 0);
}

// No picture takes more than a quarter of the cache, however large it is shown: a placement as
// tall as the scrollback would otherwise push every other picture out, and itself with the next.
TEST(KittyPictures, APictureTakesAtMostAQuarterOfTheCache) {
    ManualExecutor clock;
    constexpr std::size_t cacheBytes = 40000;
    KittyPictures pictures(clock, nullptr, {}, cacheBytes);
    KittyGraphicsState store;
    store.imagesById[1] = KittyGraphicsImage{
        KittyGraphicsPayload::rgba(RgbaImage{400, 400, std::vector<uint8_t>(400 * 400 * 4, 9)}),
        4, 0};
    EXPECT_FALSE(pictures.picture(store, 1, QSize(400, 400), 0));
    ASSERT_TRUE(pictures.waitUntilIdle(10s));
    clock.runReady();
    const std::optional<QImage> picture = pictures.picture(store, 1, QSize(400, 400), 0);
    ASSERT_TRUE(picture);
    EXPECT_LE(std::size_t(picture->sizeInBytes()), cacheBytes / 4);
    EXPECT_GE(picture->width(), 40) << "as large as a quarter allows";
}

TEST_F(KittyPicturesTest, APictureReplacedWhileItIsDecodedIsDecodedAgain) {
    ask(1, 3);
    ASSERT_TRUE(decoder.waitUntilStarted(1));
    store(1, marked(2));
    ask(1, 3);
    finish();
    const std::optional<QImage> picture = ask(1, 3);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelColor(0, 0), QColor(2, 0, 0)) << "the payload stored now";
    EXPECT_EQ(redrawn, (std::vector<std::pair<int, int>>{{3, 3}}));
}

TEST_F(KittyPicturesTest, LettingGoInTheMiddleOfADecodeNeitherWaitsForItNorTakesItsResult) {
    ask(1, 0);
    ask(2, 1);
    ASSERT_TRUE(decoder.waitUntilStarted(1));
    pictures.reset();
    EXPECT_TRUE(decoder.finished().empty()) << "gone without waiting for the decode";
    decoder.open();
    ASSERT_TRUE(decoder.waitUntilFinished(1));
    clock.runReady();
    EXPECT_EQ(decoder.started().size(), 1u) << "the queue went with its owner";
    EXPECT_TRUE(redrawn.empty());
}

TEST_F(KittyPicturesTest, AResultHandedOverAfterItsOwnerWentIsDropped) {
    ask(1, 0);
    decoder.open();
    ASSERT_TRUE(pictures->waitUntilIdle(10s));
    EXPECT_EQ(clock.pendingCount(), 1u) << "the result waits for the executor";
    pictures.reset();
    clock.runReady();
    EXPECT_TRUE(redrawn.empty());
}

} // namespace
