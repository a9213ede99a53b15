// Kitty placements in a real Terminal whose host inserts images as a host without a view does
// (row slices of 10 x 20 pixel cells): virtual and real placements, crop, offsets and the cursor,
// deletion in every mode, and placements relative to a parent.

#include "KittyGraphicsTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// The RGBA payload of a picture of w x h pixels, every pixel its own value.
std::string picture(int w, int h) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < w * h; ++i) {
        bytes.insert(bytes.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(7), uint8_t(255)});
    }
    return base64(bytes);
}

std::string transmit(uint32_t id, int w, int h) {
    return kitty("a=t,q=1,i=" + std::to_string(id) + ",s=" + std::to_string(w) +
                     ",v=" + std::to_string(h),
                 picture(w, h));
}

std::string cup(int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// "row:col i/p": every kitty slice of the screen's ring rows, top first.
std::vector<std::string> slices(Buffer& buffer) {
    std::vector<std::string> out;
    buffer.forEachImage([&](int index, const std::shared_ptr<TerminalImage>& image) {
        const auto& kitty = static_cast<const KittyPlacementImage&>(*image);
        out.push_back(std::to_string(index) + ":" + std::to_string(kitty.col()) + " " +
                      (kitty.kittyIsKitty ? std::to_string(kitty.kittyImageId.value_or(0)) + "/" +
                                                std::to_string(kitty.kittyPlacementId.value_or(0))
                                          : std::string("picture")));
    });
    return out;
}

// "i/p": the placements that still have a slice in either screen or a record.
std::set<std::string> placements(Terminal& terminal) {
    std::set<std::string> out;
    for (Buffer* buffer : {&terminal.normalBuffer(), &terminal.altBuffer()}) {
        for (const std::string& slice : slices(*buffer)) {
            out.insert(slice.substr(slice.find(' ') + 1));
        }
    }
    for (const auto& [key, record] : terminal.kittyGraphicsState().placementsByKey) {
        out.insert(std::to_string(key.imageId) + "/" + std::to_string(key.placementId));
    }
    return out;
}

std::set<uint32_t> stored(Terminal& terminal) {
    std::set<uint32_t> ids;
    for (const auto& [id, image] : terminal.kittyGraphicsState().imagesById) {
        ids.insert(id);
    }
    return ids;
}

struct Fixture : TerminalFixture {
    explicit Fixture(const TerminalSpec& spec = {.cols = 20, .rows = 6, .scrollback = 10})
        : TerminalFixture(spec) {
        host.cellSize = CellSize{10, 20};
        host.insertImages = true;
        takeCalls();
    }
};

// ---- Placements -----------------------------------------------------------------------------

TEST(KittyPlacement, VirtualPlacementsAreRecordsOnly) {
    Fixture t({.cols = 20, .rows = 6, .scrollback = 200});
    t.feed(std::string(105, '\n') + cup(4, 3));
    ASSERT_EQ(t.terminal.buffer().yBase(), 100);
    t.feed(transmit(1, 2, 2) + kitty("a=p,i=1,U=1,c=10,r=2") + kitty("a=p,i=1,U=1,X=50"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=1;OK\\x1b\\\\\\x1b_Gi=1;OK\\x1b\\\\")
        << "no p= though placement ids were given out";
    const auto& records = t.terminal.kittyGraphicsState().placementsByKey;
    ASSERT_EQ(records.size(), 2u);
    const KittyPlacementRecord& first = records.at({1, 1});
    EXPECT_EQ(first.col, 3);
    EXPECT_EQ(first.row, 104);
    EXPECT_EQ(first.cols, 10);
    EXPECT_EQ(first.rows, 2);
    EXPECT_TRUE(first.isVirtual);
    EXPECT_EQ(records.at({1, 2}).pixelOffsetX, 9) << "X within the cell width";
    EXPECT_EQ(t.cursor(), "3,4");
    EXPECT_TRUE(t.takeCalls().empty()) << "the host is not called";
    EXPECT_TRUE(slices(t.terminal.buffer()).empty());
}

TEST(KittyPlacement, CropsOfTheImage) {
    struct Case {
        const char* crop;
        int width;
        int height;
        int firstPixel; // the index of the source pixel that comes first
    };
    const Case cases[] = {
        {"x=10,y=10", 10, 10, 10 * 20 + 10},
        {"x=-5,w=100", 20, 20, 0},
        {"w=4,h=3", 4, 3, 0},
        {"x=19,y=19,w=5", 1, 1, 19 * 20 + 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop);
        Fixture t;
        t.feed(transmit(1, 20, 20) + kitty(std::string("a=p,i=1,") + c.crop));
        ASSERT_EQ(t.host.bitmaps.size(), 1u);
        const RgbaImage& shown = t.host.bitmaps[0];
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
        EXPECT_EQ(shown.bytes[0], uint8_t(c.firstPixel));
        EXPECT_EQ(shown.bytes[1], uint8_t(c.firstPixel >> 8));
    }
    Fixture t;
    t.feed(transmit(1, 20, 20) + kitty("a=p,i=1,x=20"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=1;EINVAL: bad crop\\x1b\\\\");
    t.feed(kitty("a=t,i=2,f=100,q=1", base64(encodePng(samplePicture(4, 4)).value())) +
           kitty("a=p,i=2,x=1,y=1"));
    ASSERT_EQ(t.host.bitmaps.size(), 1u) << "a cropped PNG is decoded and shown as a bitmap";
    EXPECT_EQ(t.host.bitmaps[0].width, 3);
    // A PNG whose header is sound but whose pixel data is not: stored, yet it cannot be cropped.
    std::vector<uint8_t> broken = encodePng(samplePicture(4, 4)).value();
    const std::string_view idat = "IDAT";
    const auto data = std::search(broken.begin(), broken.end(), idat.begin(), idat.end()) + 4;
    ASSERT_LT(data + 2, broken.end());
    data[0] ^= 0x5A;
    data[1] ^= 0x5A;
    // The crop is told from the header alone; the host finds the pixels broken and shows nothing.
    t.takeReplies();
    t.feed(kitty("a=t,i=3,f=100,q=1", base64(broken)) + kitty("a=p,i=3,x=1"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=3;OK\\x1b\\\\");
    EXPECT_EQ(t.host.bitmaps.size(), 1u);
}

TEST(KittyPlacement, TheCursorAfterTheDisplay) {
    struct Case {
        const char* name;
        std::string control;
        std::string cursor;
        int rowsWithSlices;
    };
    // A 100 x 50 picture, cells 10 x 20, shown at column 2 of row 1.
    const Case cases[] = {
        {"its own size", "", "12,4", 3},
        {"c alone keeps the aspect ratio", "c=4", "6,2", 1},
        {"r alone", "r=2", "10,3", 2},
        {"c and r", "c=3,r=1", "5,2", 1},
        {"C=1 leaves the cursor", "C=1,c=3", "2,1", 1},
        {"a pixel offset adds to the span", "Y=19,X=9", "13,5", 3},
        {"wider than the screen", "c=50", "19,5", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.feed(transmit(1, 100, 50) + cup(1, 2) + kitty("a=p,q=1,i=1,p=3," + c.control));
        EXPECT_EQ(t.cursor(), c.cursor);
        EXPECT_EQ(int(slices(t.terminal.buffer()).size()), c.rowsWithSlices);
        ASSERT_FALSE(t.terminal.kittyPlacementContext()) << "the context is gone after the call";
    }
}

TEST(KittyPlacement, RowSlicesCarryThePlacementAndARecordIsWritten) {
    Fixture t;
    t.feed(transmit(7, 30, 50) + cup(1, 2) + kitty("a=p,q=1,i=7,p=4,z=-3"));
    EXPECT_THAT(slices(t.terminal.buffer()),
                ::testing::ElementsAre("1:2 7/4", "2:2 7/4", "3:2 7/4"));
    const KittyPlacementRecord& record = t.terminal.kittyGraphicsState().placementsByKey.at({7, 4});
    EXPECT_EQ(record.col, 2);
    EXPECT_EQ(record.row, 1);
    EXPECT_EQ(record.cols, 3);
    EXPECT_EQ(record.rows, 3);
    EXPECT_EQ(record.zIndex, -3);
    EXPECT_FALSE(record.isVirtual);
    // The same placement again replaces it.
    t.feed(cup(0, 0) + kitty("a=p,q=1,i=7,p=4"));
    EXPECT_THAT(slices(t.terminal.buffer()),
                ::testing::ElementsAre("0:0 7/4", "1:0 7/4", "2:0 7/4"));
    // Scrolling carries the slices into the scrollback.
    t.feed(cup(5, 0) + std::string(4, '\n'));
    EXPECT_THAT(slices(t.terminal.buffer()),
                ::testing::ElementsAre("0:0 7/4", "1:0 7/4", "2:0 7/4"));
    EXPECT_EQ(t.terminal.buffer().yBase(), 4);
}

TEST(KittyPlacement, ACellHoldsOnlyItsNewestPictures) {
    // A hundred placements of one image in one cell, a picture two cells wide over the first of
    // them, and pictures side by side in the rest of the row.
    Fixture t;
    t.feed(transmit(1, 10, 20) + transmit(2, 20, 20));
    for (int id = 1; id <= 100; ++id) {
        t.feed(kitty("a=p,q=1,i=1,C=1,p=" + std::to_string(id)));
    }
    t.feed(kitty("a=p,q=1,i=2,p=1,C=1"));
    for (int col = 2; col < 20; ++col) {
        t.feed(cup(0, col) + kitty("a=p,q=1,i=1,C=1,p=" + std::to_string(1000 + col)));
    }
    std::vector<std::string> first;
    std::vector<std::string> rest;
    for (const std::string& slice : slices(t.terminal.buffer())) {
        (slice.starts_with("0:0 ") ? first : rest).push_back(slice);
    }
    EXPECT_THAT(first, ::testing::ElementsAre("0:0 1/98", "0:0 1/99", "0:0 1/100", "0:0 2/1"))
        << "the oldest went first";
    EXPECT_EQ(rest.size(), 18u) << "side by side, each cell holds one";
}

// The pictures a full cell keeps are those on top of it and the one just put: a picture over the
// others (by z-index, or by image id among equals) stays whatever is put under it later, and the
// lowest goes first (the one on top went once four more were put, and what showed was a picture
// under it).
TEST(KittyPlacement, ACellKeepsThePicturesOnTopOfIt) {
    struct Case {
        const char* name;
        std::string top;   // put first
        std::string under; // put ten times after it, each with a placement id of its own
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"a higher z-index", "i=1,z=5", "i=1,z=0", {"0:0 1/1", "0:0 1/9", "0:0 1/10", "0:0 1/11"}},
        {"a higher image id", "i=2", "i=1", {"0:0 2/1", "0:0 1/9", "0:0 1/10", "0:0 1/11"}},
        // The newest goes in under the three on top.
        {"lower z-indexes going down", "i=1,z=100", "i=1,z=-",
         {"0:0 1/1", "0:0 1/2", "0:0 1/3", "0:0 1/11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.feed(transmit(1, 10, 20) + transmit(2, 10, 20));
        t.feed(kitty("a=p,q=1,C=1,p=1," + c.top));
        for (int id = 2; id <= 11; ++id) {
            // Each one lower than the one before where the z-index is left open.
            const std::string under =
                c.under.ends_with("z=-") ? c.under + std::to_string(id) : c.under;
            t.feed(kitty("a=p,q=1,C=1,p=" + std::to_string(id) + "," + under));
        }
        EXPECT_THAT(slices(t.terminal.buffer()), ::testing::ElementsAreArray(c.kept));
    }
}

TEST(KittyPlacement, TheTestHostKeepsPutPicturesAtTheSizeTheyAreShown) {
    // The host behind screen-dump --images: each put of a large PNG is decoded for its cells, at
    // most the screen's width.
    const struct {
        const char* name;
        std::string put;
        std::string size;
    } cases[] = {
        {"two cells", "c=2,r=1", "20x13"},
        {"its own size, beyond the screen", "", "200x133"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.feed(kitty("a=t,i=1,f=100,q=1", base64(encodePng(samplePicture(600, 400)).value())));
        for (int put = 1; put <= 2; ++put) {
            t.feed(kitty("a=p,q=1,i=1,p=" + std::to_string(put) + "," + c.put));
        }
        std::set<std::string> sizes;
        t.terminal.buffer().forEachImage([&](int, const std::shared_ptr<TerminalImage>& image) {
            const auto* slice = dynamic_cast<const RgbaImageSlice*>(image.get());
            ASSERT_NE(slice, nullptr);
            sizes.insert(std::to_string(slice->pictureWidth()) + "x" +
                         std::to_string(slice->pictureHeight()));
        });
        EXPECT_EQ(sizes, std::set<std::string>{c.size});
    }
}

TEST(KittyPlacement, APlacementIsReplacedWhereverItsRowsWent) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> between;
    };
    const auto feed = [](std::string bytes) { return [=](Fixture& t) { t.feed(bytes); }; };
    const Case cases[] = {
        {"nothing moved", feed("")},
        {"into the scrollback", feed(cup(5, 0) + std::string(8, '\n'))},
        {"out of the scrollback", feed(cup(5, 0) + std::string(30, '\n'))},
        {"down by inserted lines", feed(cup(0, 0) + "\x1b[2L")},
        {"up in a scroll region", feed("\x1b[1;5r" + cup(4, 0) + "\n\n\x1b[r")},
        {"reflowed by a resize", [](Fixture& t) { t.terminal.resize(9, 6); }},
        {"on the alternate screen", feed("\x1b[?1049h" + cup(5, 0) + "\n\n\x1b[?1049l")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.feed(transmit(1, 10, 40) + cup(1, 2) + kitty("a=p,q=1,i=1,p=1,C=1") +
               kitty("a=p,q=1,i=1,p=2,C=1"));
        c.between(t);
        t.feed(cup(3, 4) + kitty("a=p,q=1,i=1,p=1,C=1"));
        int ofFirst = 0;
        for (Buffer* buffer : {&t.terminal.normalBuffer(), &t.terminal.altBuffer()}) {
            for (const std::string& slice : slices(*buffer)) {
                ofFirst += slice.ends_with(" 1/1");
            }
        }
        EXPECT_EQ(ofFirst, 2) << "only the new placement's two slices";
    }
}

TEST(KittyPlacement, WithoutAHostTheCursorStillMoves) {
    Terminal terminal(nullptr, optionsFor({.cols = 20, .rows = 4, .scrollback = 10}));
    terminal.feed(transmit(1, 4, 4) + cup(2, 3) + kitty("a=p,i=1,c=4,r=2"));
    EXPECT_EQ(cursorText(terminal), "7,3") << "two index steps scroll once at the bottom";
    EXPECT_EQ(terminal.buffer().yBase(), 1);
}

TEST(KittyPlacement, HugeSizesAreBoundedByWhatTheScreenKeeps) {
    Fixture t;
    t.feed(transmit(1, 2, 2) + kitty("a=p,i=1,p=1,q=1,c=9223372036854775807,r=1000000000"));
    EXPECT_EQ(t.cursor(), "19,5");
    EXPECT_LE(int(slices(t.terminal.buffer()).size()), 16) << "rows + scrollback";
    Terminal bare(nullptr, optionsFor({.cols = 20, .rows = 4, .scrollback = 10}));
    bare.feed(transmit(1, 2, 2) + kitty("a=p,i=1,c=9223372036854775807,r=9223372036854775807"));
    EXPECT_EQ(cursorText(bare), "19,3");
}

TEST(KittyPlacement, ThePlacementsOfTheAlternateScreenEndWithIt) {
    Fixture t;
    // Image 2 is sent on the alternate screen: the switch frees images that nothing uses.
    t.feed(transmit(1, 10, 20) + kitty("a=p,q=1,i=1,p=1") + "\x1b[?1049h" + transmit(2, 10, 20) +
           kitty("a=p,q=1,i=2,p=1"));
    EXPECT_EQ(placements(t.terminal), (std::set<std::string>{"1/1", "2/1"}));
    EXPECT_TRUE(t.terminal.kittyGraphicsState().placementsByKey.at({2, 1}).isAlternateBuffer);
    t.feed("\x1b[?1049l");
    EXPECT_EQ(placements(t.terminal), (std::set<std::string>{"1/1"}));
    EXPECT_EQ(stored(t.terminal), (std::set<uint32_t>{1})) << "image 2 is used by nothing";
    t.feed("\x1b[?1049h");
    EXPECT_EQ(placements(t.terminal), (std::set<std::string>{"1/1"})) << "the normal one stays";
}

// ---- Deletion -------------------------------------------------------------------------------

// Image 1 (number 7) at 0,0 (2 x 1 cells), image 2 at 5,1 (2 x 2, z=5), image 3 at 10,4
// (1 x 1, z=-1) and as a virtual placement at 15,0; image 4 not placed.
Fixture& scene(Fixture& t) {
    t.feed(kitty("a=t,q=1,I=7,s=20,v=20", picture(20, 20)) + transmit(2, 20, 40) +
           transmit(3, 10, 20) + transmit(4, 1, 1));
    t.feed(cup(0, 0) + kitty("a=p,q=1,i=1,p=1,C=1") + cup(1, 5) + kitty("a=p,q=1,i=2,p=1,z=5,C=1") +
           cup(4, 10) + kitty("a=p,q=1,i=3,p=2,z=-1,C=1") + cup(0, 15) +
           kitty("a=p,q=1,i=3,p=9,U=1") + cup(2, 6));
    return t;
}

TEST(KittyDeletion, EachModeDeletesItsSelection) {
    struct Case {
        const char* control;
        std::set<std::string> kept;
        std::set<uint32_t> stored;
    };
    const std::set<uint32_t> all = {1, 2, 3, 4};
    const Case cases[] = {
        {"a=d", {}, all},
        {"a=d,d=A", {}, {}},
        {"a=d,d=i,i=3", {"1/1", "2/1"}, all},
        {"a=d,d=I,i=3", {"1/1", "2/1"}, {1, 2}},
        {"a=d,d=i,i=3,p=9", {"1/1", "2/1", "3/2"}, all},
        {"a=d,d=n,I=7", {"2/1", "3/2", "3/9"}, all},
        {"a=d,d=N,I=8", {"1/1", "2/1", "3/2", "3/9"}, {1, 2, 3}},
        {"a=d,d=c", {"1/1", "3/2", "3/9"}, all},
        {"a=d,d=p,x=6,y=2", {"1/1", "3/2", "3/9"}, all},
        {"a=d,d=q,x=6,y=2,z=5", {"1/1", "3/2", "3/9"}, all},
        {"a=d,d=q,x=6,y=2,z=4", {"1/1", "2/1", "3/2", "3/9"}, all},
        {"a=d,d=x,x=11", {"1/1", "2/1", "3/9"}, all},
        {"a=d,d=y,y=1", {"2/1", "3/2"}, all},
        {"a=d,d=Z,z=5", {"1/1", "3/2", "3/9"}, {1, 3}},
        {"a=d,d=r,x=3,y=2", {"1/1"}, all},
        {"a=d,d=r,x=3,y=99999999999", {"1/1", "2/1"}, all},
        {"a=d,d=1", {"1/1", "2/1", "3/2", "3/9"}, {1, 2, 3}},
        {"a=d,d=I,i=99", {"1/1", "2/1", "3/2", "3/9"}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Fixture t;
        scene(t);
        ASSERT_EQ(placements(t.terminal), (std::set<std::string>{"1/1", "2/1", "3/2", "3/9"}));
        t.feed(kitty(c.control));
        EXPECT_EQ(placements(t.terminal), c.kept);
        EXPECT_EQ(stored(t.terminal), c.stored);
    }
}

TEST(KittyDeletion, DeletedPlacementsCanBeShownAgain) {
    Fixture t;
    scene(t);
    t.feed(kitty("a=d") + kitty("a=p,q=1,i=2,p=1"));
    EXPECT_EQ(placements(t.terminal), (std::set<std::string>{"2/1"}));
}

TEST(KittyDeletion, ScrollbackSlicesOfAPlacementOnTheScreenStay) {
    Fixture t;
    // Six rows tall from row 2: the screen scrolls three times under it.
    t.feed(transmit(1, 10, 120) + cup(2, 0) + kitty("a=p,q=1,i=1,p=1,C=1"));
    ASSERT_EQ(t.terminal.buffer().yBase(), 3);
    t.feed(kitty("a=d"));
    EXPECT_THAT(slices(t.terminal.buffer()), ::testing::ElementsAre("2:0 1/1"))
        << "the slice above the screen stays";
}

// A deletion by row, cell or cursor looks where the picture is when it comes. A picture two rows
// tall is put on screen row 5 (1-based) of a 20 x 8 screen, then two line feeds at the bottom
// move it to rows 3-4. On the alternate screen and on a normal screen whose scrollback is full,
// such a line feed moves every row's ring index by one: a picture judged by the index its top
// row had when it was put went at d=y,y=6 (an empty row) and stayed at d=y,y=3, and with a
// placement id its record and its picture went apart.
TEST(KittyDeletion, ByPlaceActsWhereThePictureIsNow) {
    struct Screen {
        const char* name;
        TerminalSpec spec;
        std::string before;
    };
    const Screen screens[] = {
        {"the alternate screen", {.cols = 20, .rows = 8, .scrollback = 10}, "\x1b[?1049h"},
        {"a full scrollback", {.cols = 20, .rows = 8, .scrollback = 10}, std::string(30, '\n')},
        {"no scrollback", {.cols = 20, .rows = 8, .scrollback = 0}, ""},
        {"a scrollback with room", {.cols = 20, .rows = 8, .scrollback = 100}, ""},
    };
    struct Case {
        std::string command; // may move the cursor first
        bool deleted;
    };
    const Case cases[] = {
        {kitty("a=d,d=y,y=6,q=2"), false},
        {kitty("a=d,d=y,y=5,q=2"), false},
        {kitty("a=d,d=y,y=3,q=2"), true},
        {kitty("a=d,d=y,y=4,q=2"), true},
        {kitty("a=d,d=Y,y=3,q=2"), true},
        {kitty("a=d,d=p,x=1,y=3,q=2"), true},
        {kitty("a=d,d=p,x=2,y=4,q=2"), true},
        {kitty("a=d,d=p,x=1,y=5,q=2"), false},
        {kitty("a=d,d=p,x=3,y=3,q=2"), false},
        {kitty("a=d,d=P,x=1,y=6,q=2"), false},
        {kitty("a=d,d=q,x=1,y=4,z=0,q=2"), true},
        {kitty("a=d,d=q,x=1,y=4,z=1,q=2"), false},
        {cup(2, 0) + kitty("a=d,d=c,q=2"), true},
        {cup(3, 1) + kitty("a=d,d=C,q=2"), true},
        {cup(4, 0) + kitty("a=d,d=c,q=2"), false},
        {cup(2, 2) + kitty("a=d,d=c,q=2"), false},
        {kitty("a=d,d=x,x=2,q=2"), true},
        {kitty("a=d,d=x,x=3,q=2"), false},
        {kitty("a=d,q=2"), true},
    };
    for (const Screen& screen : screens) {
        for (const std::string& placementId : {std::string(), std::string(",p=7")}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(screen.name) + (placementId.empty() ? "" : " with p") +
                             " " + escaped(c.command));
                Fixture t(screen.spec);
                t.feed(screen.before + kitty("a=t,f=24,s=1,v=1,i=1,q=2", "AAAA") + cup(4, 0) +
                       kitty("a=p,i=1,c=2,r=2,q=2" + placementId) + cup(7, 0) + "\n\n");
                Buffer& buffer = t.terminal.buffer();
                std::vector<int> rows;
                buffer.forEachImage(
                    [&](int index, const auto&) { rows.push_back(index - buffer.yBase()); });
                ASSERT_EQ(rows, (std::vector<int>{2, 3})) << "shown on rows 3-4";
                t.feed(c.command);
                EXPECT_EQ(slices(buffer).size(), c.deleted ? 0u : 2u);
                if (!placementId.empty()) {
                    EXPECT_EQ(t.terminal.kittyGraphicsState().placementsByKey.count({1, 7}),
                              c.deleted ? 0u : 1u)
                        << "the record goes with its picture, and only with it";
                }
            }
        }
    }
}

// A picture of the normal screen is not on the alternate screen's cells: deleting there by place
// leaves it, record and slices, wherever its numbers would have been.
TEST(KittyDeletion, ByPlaceLeavesThePicturesOfTheOtherScreen) {
    for (const std::string& command :
         {kitty("a=d,d=y,y=1,q=2"), kitty("a=d,d=p,x=1,y=1,q=2"), kitty("a=d,d=x,x=1,q=2"),
          cup(0, 0) + kitty("a=d,d=c,q=2"), kitty("a=d,q=2")}) {
        SCOPED_TRACE(escaped(command));
        Fixture t;
        t.feed(kitty("a=T,f=24,s=1,v=1,i=1,p=1,C=1,q=2", "AAAA") + "\x1b[?1049h" + command +
               "\x1b[?1049l");
        EXPECT_EQ(slices(t.terminal.buffer()).size(), 1u);
        EXPECT_EQ(t.terminal.kittyGraphicsState().placementsByKey.count({1, 1}), 1u);
    }
}

// Cells and rows at the edge of the 64-bit range, after output has moved the screen's base row
// (and with it every buffer row a command names) away from 0: nothing a program sends overflows,
// and what the numbers cannot reach stays.
TEST(KittyDeletion, NumbersAtTheEdgeOfTheRangeMeetTheScreenSafely) {
    const std::string max = "9223372036854775807";
    const std::string min = "-9223372036854775808";
    std::string output;
    for (int i = 0; i < 40; ++i) {
        output += "line\r\n";
    }
    const std::string images = transmit(1, 10, 20) + transmit(2, 10, 20);
    // Placement 1/1 on screen row 2.
    const std::string onScreen = output + images + cup(2, 0) + kitty("a=p,q=1,i=1,p=1");
    // A virtual placement at row 3, column 5, as wide and tall as the range allows.
    const std::string endless =
        output + images + cup(3, 5) + kitty("a=p,q=1,i=1,p=9,U=1,c=" + max + ",r=" + max);
    // A child one row above its parent, pushed above the ring's first row by eleven more lines:
    // its record keeps row -1.
    const std::string aboveTheRing = output + images + cup(1, 0) + kitty("a=p,q=1,i=1,p=1") +
                                     kitty("a=p,q=1,i=2,p=1,P=1,Q=1,V=-1") + cup(5, 0) +
                                     std::string(11, '\n');
    const std::string outOfRange = "\\x1b_Gi=2;EINVAL: placement out of range\\x1b\\\\";
    struct Case {
        const std::string& setup;
        std::string command;
        std::set<std::string> kept;
        std::string replies;
    };
    const Case cases[] = {
        {onScreen, "a=d,d=y,y=" + max, {"1/1"}, ""},
        {onScreen, "a=d,d=p,x=" + max + ",y=" + max, {"1/1"}, ""},
        {onScreen, "a=d,d=p,x=1,y=" + max, {"1/1"}, ""},
        {onScreen, "a=d,d=q,x=1,y=" + max + ",z=" + min, {"1/1"}, ""},
        {onScreen, "a=d,d=x,x=" + max, {"1/1"}, ""},
        {onScreen, "a=p,i=2,p=2,P=1,Q=1,V=" + min, {"1/1"}, outOfRange},
        {onScreen, "a=p,i=2,p=2,P=1,Q=1,V=" + max + ",H=" + min, {"1/1"}, outOfRange},
        {endless, "a=d", {}, ""},
        {endless, "a=d,d=x,x=" + max, {}, ""},
        {endless, "a=d,d=p,x=" + max + ",y=4", {}, ""},
        {endless, "a=d,d=p,x=5,y=4", {"1/9"}, ""},
        // Screen row y is buffer row 10 + y - 1: exactly the last row the range has.
        {aboveTheRing, "a=d,d=y,y=9223372036854775798", {"1/1", "2/1"}, ""},
        {aboveTheRing, "a=d,d=p,x=1,y=9223372036854775798", {"1/1", "2/1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Fixture t;
        t.feed(c.setup);
        ASSERT_EQ(t.terminal.buffer().yBase(), 10);
        t.takeReplies();
        t.feed(kitty(c.command));
        EXPECT_EQ(placements(t.terminal), c.kept);
        EXPECT_EQ(t.takeReplies(), c.replies);
    }
}

// A placement's record goes with its picture: once every row that showed it has left the
// scrollback, nothing is kept of it (a log after thousands of placements kept them all, and every
// line feed walked them). Placements still shown keep theirs, and so do virtual ones.
TEST(KittyPlacement, RecordsGoWhenTheirPicturesLeaveTheScrollback) {
    Fixture t({.cols = 20, .rows = 6, .scrollback = 50});
    t.feed(transmit(1, 10, 20) + kitty("a=p,q=2,i=1,p=900,U=1,c=2,r=1"));
    for (int k = 1; k <= 30; ++k) {
        t.feed(kitty("a=p,q=2,i=1,c=1,r=1,p=" + std::to_string(k)) + "x\r\n");
    }
    const auto& records = t.terminal.kittyGraphicsState().placementsByKey;
    ASSERT_EQ(records.size(), 31u);
    for (int line = 0; line < 300; ++line) {
        t.feed("a line of a log\r\n");
    }
    EXPECT_TRUE(slices(t.terminal.buffer()).empty());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records.begin()->second.isVirtual);

    // A picture on the top row stays while a region below it scrolls.
    t.feed(cup(0, 0) + kitty("a=p,q=2,i=1,c=1,r=1,C=1,p=40") + "\x1b[3;6r" + cup(5, 0));
    for (int line = 0; line < 300; ++line) {
        t.feed("a line of a log\r\n");
    }
    EXPECT_EQ(slices(t.terminal.buffer()).size(), 1u);
    EXPECT_EQ(records.count({1, 40}), 1u);
}

// ---- Relative placements --------------------------------------------------------------------

TEST(KittyRelative, AChildSitsAtItsParentsPositionPlusTheOffset) {
    struct Case {
        std::string offsets;
        std::string firstSlice;
        int64_t col;
    };
    // A column beyond the screen's edges is clamped to it, both when the child is shown and
    // every time a scroll resolves it anew.
    const Case cases[] = {{"H=2,V=3", "3:12 2/1", 12},
                          {"H=-20,V=0", "0:0 2/1", 0},
                          {"H=50,V=1", "1:29 2/1", 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsets);
        Fixture t({.cols = 30, .rows = 10, .scrollback = 10});
        t.feed(transmit(1, 10, 20) + transmit(2, 10, 20) + cup(0, 10) + kitty("a=p,q=1,i=1,p=1") +
               cup(9, 1) + kitty("a=p,q=1,i=2,p=1,P=1,Q=1," + c.offsets));
        std::vector<std::string> all = slices(t.terminal.buffer());
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1], c.firstSlice);
        EXPECT_EQ(t.cursor(), "1,9") << "the cursor returns";

        // The first row goes into the scrollback; ring indexes stay.
        t.feed("\n");
        ASSERT_EQ(t.terminal.buffer().yBase(), 1);
        all = slices(t.terminal.buffer());
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[1], c.firstSlice) << "after a scroll";
        EXPECT_EQ(t.terminal.kittyGraphicsState().placementsByKey.at({2, 1}).col, c.col);
    }
}

TEST(KittyRelative, ParentErrors) {
    Fixture t;
    t.feed(transmit(1, 10, 20) + kitty("a=p,q=1,i=1,p=1"));
    t.feed(kitty("a=p,i=1,p=2,P=9,Q=9"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=1;ENOPARENT: parent placement not found\\x1b\\\\");
    t.feed(kitty("a=p,i=1,p=3,P=1"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=1,p=3;OK\\x1b\\\\") << "P without Q: at the cursor";
    t.feed("\x1b[?1049h" + kitty("a=p,i=1,p=4,P=1,Q=1"));
    EXPECT_EQ(t.takeReplies(),
              "\\x1b_Gi=1;ENOPARENT: parent placement not in current buffer\\x1b\\\\");
    t.feed("\x1b[?1049l" + cup(0, 0) + kitty("a=p,i=1,p=5,P=1,Q=1,V=-1"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=1;EINVAL: placement out of range\\x1b\\\\");
    t.feed(kitty("a=p,i=1,p=5,P=1,Q=1,V=-9223372036854775808,H=9223372036854775807"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=1;EINVAL: placement out of range\\x1b\\\\");
}

TEST(KittyRelative, AChainFollowsAndCyclesStayPut) {
    Fixture t({.cols = 30, .rows = 6, .scrollback = 0});
    // A parent on row 2, a child one row up and two rows tall, a grandchild right of the child.
    t.feed(transmit(1, 10, 20) + transmit(2, 10, 40) + cup(2, 0) + kitty("a=p,q=1,i=1,p=1") +
           kitty("a=p,q=1,i=2,p=1,P=1,Q=1,V=-1,H=3") + kitty("a=p,q=1,i=1,p=2,P=2,Q=1,H=5"));
    EXPECT_THAT(slices(t.terminal.buffer()),
                ::testing::ElementsAre("1:3 2/1", "1:8 1/2", "2:0 1/1", "2:3 2/1"));
    // Every slice moves up with its row; when the top row leaves the screen, the child's slice
    // that would stand above row 0 goes, and the grandchild follows the child's record.
    t.feed(cup(5, 0) + "\n");
    EXPECT_THAT(slices(t.terminal.buffer()),
                ::testing::ElementsAre("0:3 2/1", "0:8 1/2", "1:0 1/1", "1:3 2/1"));
    t.feed("\n");
    EXPECT_THAT(slices(t.terminal.buffer()), ::testing::ElementsAre("0:0 1/1"));
    const auto& records = t.terminal.kittyGraphicsState().placementsByKey;
    EXPECT_EQ(records.at({2, 1}).row, -1);
    EXPECT_EQ(records.at({1, 2}).row, -1);

    // Two placements made relative to each other resolve to nothing and stay where they are.
    Fixture c({.cols = 30, .rows = 6, .scrollback = 0});
    c.feed(transmit(1, 10, 20) + transmit(2, 10, 20) + cup(3, 0) + kitty("a=p,q=1,i=1,p=1") +
           kitty("a=p,q=1,i=2,p=1,P=1,Q=1,H=4") + kitty("a=p,q=1,i=1,p=1,P=2,Q=1,H=4"));
    const std::vector<std::string> before = slices(c.terminal.buffer());
    ASSERT_EQ(before.size(), 2u);
    c.feed(cup(5, 0) + "\n");
    EXPECT_EQ(slices(c.terminal.buffer()).size(), 2u) << "moved up with their rows only";
    EXPECT_EQ(c.terminal.kittyGraphicsState().placementsByKey.size(), 2u);
}

} // namespace
