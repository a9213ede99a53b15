// The frame pass and its row cache: which rows a change rebuilds, what the pass hands the
// encoder in each buffering mode, the kitty textures it prunes, and the pictures of a real
// view's scrollback that its frames make textures of.

#include "FakeGpuDevice.h"
#include "FramePass.h"
#include "GlyphFakes.h"
#include "GlyphProvider.h"
#include "HeldPictureDecoder.h"
#include "ILogSink.h"
#include "ImageTextures.h"
#include "KittyPictures.h"
#include "RowDrawBuilder.h"
#include "StubRendererHost.h"
#include "ViewFixture.h"
#include "ViewRendererHost.h"

#include "ManualExecutor.h"

#include "Buffer.h"
#include "Terminal.h"
#include "TextDecoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace veldatron;
using veldatron::testing::HeldPictureDecoder;
using veldatron::testing::StubRendererHost;

namespace {

// Row records that name their row (one background cell whose x is the row), and the rows built.
class CountingContent : public IFrameContent {
public:
    // Rows handed to buildRowDrawData in call order; rebuilt() clears it before each pass so it
    // holds one pass only.
    std::vector<int> built;
    // The first and last row of the most recent cursor build; stays empty until a pass asks for
    // cursor data.
    std::optional<std::pair<int, int>> cursorRows;
    // The placements the most recent row build was given, so a test can check what the pass
    // filtered in.
    VirtualPlacements lastPlacements;

    // Returns one background cell whose x is the row number, so the order of cells in a merged
    // frame shows the order of rows, e.g. row 3 gives a white 1 by 1 cell at (3, 0).
    RowDrawData buildRowDrawData(int row, Buffer&, int, double, double, double, double, double,
                                 const VirtualPlacements& placements) override
    {
        built.push_back(row);
        lastPlacements = placements;
        RowDrawData data;
        data.backgroundCells.push_back({{float(row), 0}, {1, 1}, {1, 1, 1, 1}});
        return data;
    }
    // Keeps only the row range; the cursor's position and size are ignored.
    void buildCursorDrawData(double, double, double, double, double, int, int firstRow,
                             int lastRow, DrawData&) override
    {
        cursorRows = std::pair(firstRow, lastRow);
    }
};

class FramePassTest : public ::testing::Test {
public:
    FramePassTest() : m_host(10, 6, 20) {}

    // The rows the next pass rebuilds.
    std::vector<int> rebuilt()
    {
        // Without the clear, rows built by earlier passes would be counted as rebuilt by this one.
        m_content.built.clear();
        // Keeps the pass result so tests can inspect the rows or the merged frame it handed over.
        m_last = m_pass.buildDrawDataPass(1.0);
        return m_content.built;
    }

    void feed(const char* text) { m_host.term().feed(std::string_view(text)); }

    StubRendererHost m_host;
    FakeGpuDevice m_device;
    ManualExecutor m_clock;
    HeldPictureDecoder m_decoder;
    // Members are constructed in declaration order, and each of these takes references to the ones
    // above it, so moving one up would hand it an unconstructed member.
    KittyPictures m_pictures{m_clock, nullptr, m_decoder.decode()};
    ImageTextures m_images{m_device, &m_pictures};
    CountingContent m_content;
    FramePass m_pass{m_host, m_device, m_images, m_content};
    DrawData m_last;
};

// The six visible rows of the fixture's host, as rebuilt by a full pass.
const std::vector<int> kAllRows = {0, 1, 2, 3, 4, 5};

TEST_F(FramePassTest, ChangesRebuildTheRowsTheyTouch)
{
    struct Case {
        const char* name;
        std::function<void(FramePassTest&)> change;
        std::vector<int> rebuilt;
    };
    // The cases run in order on one fixture, each measured against the pass before it, so later
    // cases rely on earlier state; the placement and the replace and delete cases act on image 5
    // stored by the case before them.
    const Case cases[] = {
        {"nothing changed", [](FramePassTest&) {}, {}},
        {"a cell written on one row", [](FramePassTest& t) { t.feed("\x1b[3;1HX"); }, {2}},
        {"the view's dirty range, both bounds included",
         [](FramePassTest& t) { t.m_host.dirtyRange = {{1, 3}}; }, {1, 2, 3}},
        {"a dirty range clamped to the screen",
         [](FramePassTest& t) { t.m_host.dirtyRange = {{4, 40}}; }, {4, 5}},
        {"a dirty range off the screen", [](FramePassTest& t) { t.m_host.dirtyRange = {{9, 12}}; },
         {}},
        {"a selection change (all visible rows dirty)",
         [](FramePassTest& t) { t.m_host.dirtyRange = {{0, 5}}; }, kAllRows},
        {"a colour change (all visible rows dirty)",
         [](FramePassTest& t) { t.m_host.dirtyRange = {{0, 5}}; }, kAllRows},
        {"the view resized", [](FramePassTest& t) { t.m_host.size.rwidth() += 1; }, kAllRows},
        {"the font changed",
         [](FramePassTest& t) {
             // Changing only the pixel size of a copy of the current font is enough for the pass
             // to treat the font set as changed.
             QFont font = t.m_host.fonts.normal;
             font.setPixelSize(15);
             t.m_host.fonts = FontSet::from(font);
         },
         kAllRows},
        {"the bidi policy changed",
         [](FramePassTest& t) { t.m_host.bidiPolicy = BidiHostPolicy::legacyLeftToRight; },
         kAllRows},
        {"a line replaced by another object",
         [](FramePassTest& t) {
             Buffer& buffer = t.m_host.term().buffer();
             // A fresh line of the same width replaces the old line object at row 4, and only row
             // 4 is expected to be rebuilt.
             buffer.lines().set(4, BufferLine::create(buffer.cols()));
         },
         {4}},
        // The store changes no row by itself: the view marks the rows whose cells show an image
        // stored, replaced or deleted (a program storing thousands of images rebuilt every row
        // at each).
        {"a kitty image stored",
         [](FramePassTest& t) {
             auto& kitty = t.m_host.term().kittyGraphicsState();
             // A 1 by 1 RGBA picture stored under id 5.
             kitty.imagesById[5] = {KittyGraphicsPayload::rgba({1, 1, {1, 2, 3, 4}}), 4, 0};
             kitty.nextImageId = 6;
         },
         {}},
        {"a placement made",
         [](FramePassTest& t) {
             KittyPlacementRecord record;
             record.imageId = 5;
             record.placementId = 1;
             record.isVirtual = true;
             t.m_host.term().kittyGraphicsState().placementsByKey[record.key()] = record;
         },
         {}},
        {"that image replaced under its id",
         [](FramePassTest& t) {
             auto& kitty = t.m_host.term().kittyGraphicsState();
             kitty.imagesById[5] = {KittyGraphicsPayload::rgba({1, 1, {9, 9, 9, 9}}), 4, 0};
         },
         {}},
        {"that image deleted",
         [](FramePassTest& t) { t.m_host.term().kittyGraphicsState().imagesById.erase(5); },
         {}},
    };
    // The cache starts empty, so the first pass has no row to reuse.
    EXPECT_EQ(rebuilt(), kAllRows) << "the first frame builds every row";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*this);
        // For example "\x1b[3;1HX" moves the cursor to row 3, column 1 (one-based) and writes X,
        // so only zero-based row 2 is rebuilt; the range {4, 40} is cut to rows 4 and 5 of the
        // six.
        EXPECT_EQ(rebuilt(), c.rebuilt);
        // Rows that are not rebuilt still reach the encoder, taken from the cache.
        EXPECT_EQ(m_last.rows.size(), 6u);
        // Each non-empty pass clears the host's dirty range, so a range set for one pass never
        // spills into the next.
        EXPECT_FALSE(m_host.dirtyRange.has_value()) << "every pass takes the dirty range";
    }
}

TEST_F(FramePassTest, ScrollingRebuildsTheWindowAndForgetsRowsOutsideIt)
{
    // CUP moves the cursor to the sixth (last) row, so each of the three newlines scrolls one line
    // into the scrollback, leaving the view at yDisp 3.
    feed("\x1b[6;1H\n\n\n"); // three lines into the scrollback
    rebuilt();
    Buffer& buffer = m_host.term().buffer();
    ASSERT_EQ(buffer.yDisp(), 3);
    buffer.setYDisp(1);
    EXPECT_EQ(rebuilt(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    std::set<int> cached;
    for (const auto& [row, entry] : m_pass.rowCache())
        cached.insert(row);
    EXPECT_EQ(cached, (std::set<int>{1, 2, 3, 4, 5, 6}));
    // The cursor builder also gets the window as buffer lines, first and last included.
    EXPECT_EQ(m_content.cursorRows, std::pair(1, 6));
}

TEST_F(FramePassTest, BufferingModeSwitchKeepsRowDataAndRemakesOnlyBuffers)
{
    rebuilt();
    ASSERT_EQ(m_last.rows.size(), 6u);
    ASSERT_FALSE(m_last.frame);

    // In the aggregated mode all rows go into one frame, the per-row list is empty, and the cached
    // rows drop their own buffers, while no row is rebuilt.
    m_host.bufferingMode = MetalBufferingMode::perFrameAggregated;
    EXPECT_EQ(rebuilt(), std::vector<int>{});
    ASSERT_TRUE(m_last.frame);
    EXPECT_TRUE(m_last.rows.empty());
    ASSERT_EQ(m_last.frame->backgroundCells.size(), 6u);
    // The fake puts each row's number in x, so the sixth cell having x 5 shows rows merged top
    // first.
    EXPECT_EQ(m_last.frame->backgroundCells[5].position.x, 5.0f) << "rows in order, top first";
    for (const auto& [row, entry] : m_pass.rowCache())
        EXPECT_FALSE(entry.buffers.has_value());

    // Back in the per-row mode each of the six cached rows gets a new buffer, one allocation per
    // row, again without rebuilding any row.
    const int allocations = m_device.allocationCount();
    m_host.bufferingMode = MetalBufferingMode::perRowPersistent;
    EXPECT_EQ(rebuilt(), std::vector<int>{});
    EXPECT_EQ(m_last.rows.size(), 6u);
    EXPECT_EQ(m_device.allocationCount(), allocations + 6);
}

TEST_F(FramePassTest, RowBufferTheDeviceRefusesLeavesThatListUndrawn)
{
    // The device refuses one allocation here, which the checks below show landing on row 0's
    // background buffer.
    m_device.refuseAllocation(1);
    rebuilt();
    ASSERT_EQ(m_last.rows.size(), 6u);
    EXPECT_FALSE(m_last.rows[0].backgroundBuffer);
    EXPECT_EQ(m_last.rows[0].backgroundCount, 0);
    // Row 1 is unaffected: one cell in a buffer sized for one ColorCell.
    EXPECT_EQ(m_last.rows[1].backgroundCount, 1);
    EXPECT_EQ(m_last.rows[1].backgroundBuffer->length(), sizeof(ColorCell));
}

TEST_F(FramePassTest, ShortScreenAndMissingViewStateGiveWhatIsThere)
{
    StubRendererHost host(10, 6);
    CountingContent content;
    FramePass pass(host, m_device, m_images, content);
    Buffer& buffer = host.term().buffer();
    // With only four lines in the buffer the pass builds rows 0 to 3 and cuts the cursor range to
    // match.
    buffer.lines().setCount(4);
    pass.buildDrawDataPass(1.0);
    EXPECT_EQ(content.built, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(content.cursorRows, std::pair(0, 3));

    content.built.clear();
    // Without a cell size the pass has nothing to lay out: it returns empty draw data, builds no
    // row and leaves the dirty range for a later pass.
    host.cell.reset();
    host.dirtyRange = {{0, 0}};
    const DrawData empty = pass.buildDrawDataPass(1.0);
    EXPECT_TRUE(empty.rows.empty() && !empty.frame && empty.cursorColorVertices.empty());
    EXPECT_TRUE(host.dirtyRange.has_value()) << "an empty pass leaves the dirty range";
    EXPECT_TRUE(content.built.empty());
}

TEST_F(FramePassTest, OnlyVirtualPlacementsOfTheShownScreenReachTheRows)
{
    auto& kitty = m_host.term().kittyGraphicsState();
    // Three placements of image 3: a virtual one on the shown screen, a virtual one on the
    // alternate screen, and a direct one on the shown screen.
    KittyPlacementRecord shown;
    shown.imageId = 3;
    shown.placementId = 1;
    shown.isVirtual = true;
    KittyPlacementRecord otherScreen = shown;
    otherScreen.placementId = 2;
    otherScreen.isAlternateBuffer = true;
    KittyPlacementRecord direct = shown;
    direct.placementId = 3;
    direct.isVirtual = false;
    for (const auto& record : {shown, otherScreen, direct})
        kitty.placementsByKey[record.key()] = record;
    rebuilt();
    std::vector<uint32_t> found;
    const KittyPlacementRecord* record =
        m_content.lastPlacements.find(3, [&](const KittyPlacementRecord& candidate) {
            found.push_back(candidate.placementId);
            return false;
        });
    EXPECT_FALSE(record);
    EXPECT_EQ(found, std::vector<uint32_t>{1});
}

TEST_F(FramePassTest, DeletedKittyImageHasNoTextureAtTheNextPass)
{
    auto& kitty = m_host.term().kittyGraphicsState();
    kitty.imagesById[4] = {KittyGraphicsPayload::rgba({1, 1, {1, 2, 3, 4}}), 4, 0};
    // The held decoder has not run yet, so the first request starts a background decode and
    // returns no texture.
    EXPECT_FALSE(m_images.kittyTexture(4, kitty, QSize(10, 10), 0)) << "decoded in the background";
    m_decoder.open();
    // Opening the decoder lets the decode finish; runReady then runs the completions queued on the
    // manual executor, after which the texture exists.
    ASSERT_TRUE(m_pictures.waitUntilIdle(std::chrono::seconds(10)));
    m_clock.runReady();
    ASSERT_TRUE(m_images.kittyTexture(4, kitty, QSize(10, 10), 0));
    rebuilt();
    EXPECT_EQ(m_images.kittyTextureCount(), 1u);
    kitty.imagesById.erase(4);
    // Image 4 is no longer stored, so this pass drops its texture.
    rebuilt();
    EXPECT_FALSE(m_images.kittyTexture(4, kitty, QSize(10, 10), 0));
}

// A pass that builds a row again without asking for the picture the row asked for before drops
// the picture's request; rows it keeps from before keep theirs.
TEST_F(FramePassTest, PicturesOfRowsBuiltAgainWithoutThemAreNotDecoded)
{
    auto& kitty = m_host.term().kittyGraphicsState();
    // Three 1 by 1 pictures told apart by their red channel.
    for (uint8_t id = 1; id <= 3; ++id)
        kitty.imagesById[id] = {KittyGraphicsPayload::rgba({1, 1, {id, 0, 0, 255}}), 4, 0};
    rebuilt();
    // Picture 3 keeps the decoder busy while pictures 1 and 2 wait, asked by rows 1 and 3.
    EXPECT_FALSE(m_images.kittyTexture(3, kitty, QSize(10, 10), 5));
    ASSERT_TRUE(m_decoder.waitUntilStarted(1));
    EXPECT_FALSE(m_images.kittyTexture(1, kitty, QSize(10, 10), 1));
    EXPECT_FALSE(m_images.kittyTexture(2, kitty, QSize(10, 10), 3));
    feed("\x1b[2;1HX");
    // CountingContent asks for no picture, so rebuilding row 1 drops the request for picture 1,
    // while row 3, kept from before, keeps the request for picture 2; after picture 3 only picture
    // 2 is decoded.
    ASSERT_EQ(rebuilt(), std::vector<int>{1});
    m_decoder.open();
    ASSERT_TRUE(m_pictures.waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(m_decoder.started(), (std::vector<int>{3, 2}));
}

// The rows of a real view, built by the renderer's row builder.
class ViewRows : public IFrameContent {
public:
    explicit ViewRows(RowDrawBuilder& rows) : m_rows(rows) {}

    RowDrawData buildRowDrawData(int row, Buffer& buffer, int yDisp, double cellWidth,
                                 double cellHeight, double yOffset, double viewWidthPx,
                                 double scale, const VirtualPlacements& placements) override
    {
        // Forwards every argument unchanged, so the frame pass drives the real builder.
        return m_rows.buildRowDrawData(row, buffer, yDisp, cellWidth, cellHeight, yOffset,
                                       viewWidthPx, scale, placements);
    }
    // Builds no cursor; this test looks only at picture textures.
    void buildCursorDrawData(double, double, double, double, double, int, int, int,
                             DrawData&) override
    {
    }

private:
    RowDrawBuilder& m_rows;
};

// A frame makes textures of the pictures its rows show, not of every picture the scrollback
// keeps; scrolled through them all, each is made once as its row comes into sight, and the
// textures of those that went out of sight leave within the budget.
TEST(FramePassPictures, AFrameMakesTexturesOnlyOfThePicturesItShowsWithinTheBudget)
{
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = 10;
    options.rows = 3;
    veldatron::testing::ViewFixture f(options);
    ViewRendererHost host(f.view());
    const QSizeF cell = f.view().cellDimension();
    // The host is sized to exactly ten cells by three rows of the view's cells.
    host.size = QSizeF(10 * cell.width(), 3 * cell.height());
    // Thirty sixel pictures a cell wide, one a row, each of its own colour (a picture leaves the
    // cursor on the row below); the cursor ends on the row after the last.
    constexpr int pictures = 30;
    // The cell width in pixels rounded up, so each sixel run covers at least one cell.
    const std::string width = std::to_string(int(std::ceil(cell.width())));
    for (int i = 0; i < pictures; ++i)
        f.feed("\x1bPq#1;2;" + std::to_string(i * 3) + ";0;0#1!" + width + "~\x1b\\");

    FakeGpuDevice device;
    FakeRasterizer rasterizer;
    RecordingLogSink log;
    const auto glyphs = GlyphProvider::create(device, rasterizer, log, 1024);
    std::vector<const TerminalImage*> made;
    // Room for the textures of four of the pictures (and what the cache keeps with each).
    const std::size_t textureBytes = std::size_t(std::ceil(cell.width()))
                                     * std::size_t(std::ceil(cell.height())) * 4
                                     + 64;
    const std::size_t budget = 4 * textureBytes;
    // No kitty pictures here; the factory records each image it turns into a picture so the test
    // can count textures made.
    ImageTextures textures(
        device, nullptr,
        [&](const TerminalImage& image) {
            made.push_back(&image);
            return rowImagePicture(image);
        },
        ImageTextures::defaultKittyTextureBudget, budget);
    RowDrawBuilder rows(host, *glyphs, &textures);
    ViewRows content(rows);
    FramePass pass(host, device, textures, content);

    // Thirty pictures plus the cursor's empty row make 31 lines; the bottom window shows pictures
    // 29 and 30 and the cursor's row.
    pass.buildDrawDataPass(1.0);
    EXPECT_EQ(made.size(), 2u) << "the two pictures above the cursor's row";

    f.view().scrollUp(f.terminal().buffer().yDisp());
    ASSERT_EQ(f.terminal().buffer().yDisp(), 0);
    made.clear();
    pass.buildDrawDataPass(1.0);
    EXPECT_EQ(made.size(), 3u) << "scrolled to the top: its three rows";
    // Scrolling one line at a time from yDisp 0 to yBase (28 steps) brings one new line into sight
    // each step, the last being the cursor's empty row.
    for (int step = 1; f.terminal().buffer().yDisp() < f.terminal().buffer().yBase(); ++step) {
        SCOPED_TRACE("scrolled down by " + std::to_string(step));
        const std::size_t before = made.size();
        f.view().scrollDown(1);
        pass.buildDrawDataPass(1.0);
        EXPECT_LE(made.size(), before + 1) << "only the row that came into sight";
        EXPECT_LE(textures.imageTextureBytes(), budget);
    }
    // Three at the top plus 27 scrolled in give thirty, counted since the clear after the first
    // pass.
    EXPECT_EQ(made.size(), std::size_t(pictures)) << "each picture made once";
    // Distinct addresses show that no picture was made twice, even after its texture left the
    // budget.
    EXPECT_EQ(std::set<const TerminalImage*>(made.begin(), made.end()).size(), made.size());
}

} // namespace
