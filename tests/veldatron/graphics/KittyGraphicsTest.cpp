// The kitty graphics protocol in a real Terminal: the control block, payloads in every format,
// compression and medium, chunked transmission, the replies, and the image store's budget.

#include "KittyGraphicsTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// Base64 of the picture's raw RGBA bytes. The chunk test sends it with no f key and gets the same
// picture back, so a payload without f is read as four bytes per pixel.
std::string b64Picture(const RgbaImage& image) {
    return base64(image.bytes);
}

// Starts from a default control and applies only the given edits, so each case names just the
// fields its input should change.
KittyGraphicsControl with(const std::function<void(KittyGraphicsControl&)>& change) {
    KittyGraphicsControl control;
    change(control);
    return control;
}

// ---- The control block ----------------------------------------------------------------------

TEST(KittyGraphicsControl, ReadsEveryKeyWithItsTypeAndDefault) {
    // input is the control text as bytes, expected is the parsed control, and payload is whatever
    // follows the first ';'.
    struct Case {
        const char* input;
        KittyGraphicsControl expected;
        const char* payload;
    };
    // The cases pin the parser's rules. A repeated key keeps its last value (i=1,i=2 gives 2). A
    // value that is not a plain number leaves the default (f=abc, I=1e3, a lone sign, a leading
    // space). Unsigned keys refuse a minus sign but take -00 as 0 and a leading '+'. Ids stop at
    // 4294967295, so 4294967296 is dropped. x takes INT64_MAX, and y one past it is dropped. Keys
    // must be one ASCII letter from the set, so " a", "aa", "A" and a non-ASCII key are skipped.
    // Empty values are skipped.
    const Case cases[] = {
        {"a=T,f=100,i=7;", with([](auto& c) { c.action = 'T', c.format = 100, c.imageId = 7; }),
         ""},
        {"a=p,i=3", with([](auto& c) { c.action = 'p', c.imageId = 3; }), ""},
        {"i=1,i=2", with([](auto& c) { c.imageId = 2; }), ""},
        {"f=abc", {}, ""},
        {"s=+20,v=-3", with([](auto& c) { c.width = 20, c.height = -3; }), ""},
        {"i=-1", {}, ""},
        {"i=-00,I=+7,p=4294967295",
         with([](auto& c) { c.imageId = 0, c.imageNumber = 7, c.placementId = 4294967295u; }), ""},
        {"i=4294967296,I=1e3,p=+,P=-,Q= 1", {}, ""},
        {"x=9223372036854775807,y=9223372036854775808,w=-9223372036854775808",
         with([](auto& c) { c.cropX = INT64_MAX, c.cropWidth = INT64_MIN; }), ""},
        {"=5,a,a=q,,", with([](auto& c) { c.action = 'q'; }), ""},
        {"a\xc3\xa4=q,f=\xc3\xa4,s=2", with([](auto& c) { c.width = 2; }), ""},
        {" a=q,A=q,aa=q,a=", {}, ""},
        {"m=1,t=f", with([](auto& c) { c.transmission = 'f'; }), ""},
        {"m=1", with([](auto& c) { c.more = 1; }), ""},
        {"q=2,t=s,S=10,O=-3,o=z,d=I,C=1,U=1,z=-5,H=-2,V=3,X=4,Y=5,c=6,r=7,w=8,h=9,P=10,Q=11,p=12,"
         "I=13,a=Tx,x=1,y=2,m=1",
         with([](auto& c) {
             // Every key set at once. a=Tx shows that a character key keeps only its first
             // character. m=1 leaves more at its default here, as it does after t=f, while m=1
             // alone sets it.
             c.suppressResponses = 2, c.transmission = 's', c.dataSize = 10, c.dataOffset = -3;
             c.compression = 'z', c.deleteMode = 'I', c.cursorPolicy = 1, c.unicodePlaceholder = 1;
             c.zIndex = -5, c.offsetH = -2, c.offsetV = 3, c.pixelOffsetX = 4, c.pixelOffsetY = 5;
             c.columns = 6, c.rows = 7, c.cropWidth = 8, c.cropHeight = 9, c.parentImageId = 10;
             c.parentPlacementId = 11, c.placementId = 12, c.imageNumber = 13, c.action = 'T';
             c.cropX = 1, c.cropY = 2;
         }),
         ""},
        {";a=q", {}, "a=q"},
        {"a=q;AA;B=B", with([](auto& c) { c.action = 'q'; }), "AA;B=B"},
        {"o=,d=", {}, ""},
    };
    // Each case parses from raw bytes and checks the control and the payload text separately, so a
    // ';' found inside the payload cannot leak into the control.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = c.input;
        const KittyGraphicsCommand command =
            parseKittyGraphicsControl(TextDecoding::bytesOf(input));
        EXPECT_EQ(command.control, c.expected);
        EXPECT_EQ(TextDecoding::textOf(command.payload), c.payload);
    }
}

// ---- Payloads -------------------------------------------------------------------------------

// Every format, with and without compression, through every medium, is stored as the same
// straight RGBA pixels (PNG payloads decode to them).
TEST(KittyGraphicsPayload, EveryFormatCompressionAndMediumStoresTheSourcePixels) {
    // A single source picture. Its size matches the s=3,v=2 sent below.
    const RgbaImage picture = samplePicture();
    const std::vector<uint8_t> png = encodePng(picture).value();
    // code is the f value sent, data is the bytes as sent, decoded is what the store must then
    // hold, and kind is how the payload is kept. Format 24 sends the picture without alpha, so the
    // stored result is the picture made opaque.
    struct Format {
        int code;
        std::vector<uint8_t> data;
        RgbaImage decoded;
        KittyGraphicsPayload::Kind kind;
    };
    const Format formats[] = {
        {24, rgbOf(picture), opaque(picture), KittyGraphicsPayload::Kind::rgba},
        {32, picture.bytes, picture, KittyGraphicsPayload::Kind::rgba},
        {100, png, picture, KittyGraphicsPayload::Kind::png},
    };
    // File media need real paths. An empty folder path would make every file case meaningless, so
    // the test stops there.
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // The id grows once per run, so each of the 3 formats × 2 compressions × 4 media = 24 runs
    // uses its own id and file name.
    uint32_t id = 0;
    for (const Format& format : formats) {
        for (const bool compressed : {false, true}) {
            const std::vector<uint8_t> data = compressed ? zlibCompress(format.data) : format.data;
            for (const char medium : {'d', 'f', 't', 's'}) {
                SCOPED_TRACE(std::to_string(format.code) + (compressed ? " o=z " : " ") + medium);
                ++id;
                std::optional<SharedMemory> shm;
                std::string file;
                std::string payload;
                // Direct data sends the bytes themselves. Both file media send the base64 of a
                // path, and shared memory sends the base64 of the segment name.
                switch (medium) {
                case 'd':
                    payload = base64(data);
                    break;
                case 'f':
                case 't':
                    file = folder.write("tty-graphics-protocol-" + std::to_string(id), data);
                    payload = base64(file);
                    break;
                default:
                    shm.emplace(data);
                    payload = base64(shm->name());
                }
                // A new terminal for each run keeps images and pending chunks from carrying over
                // between runs.
                TerminalFixture t;
                t.feed(kitty("a=t,i=" + std::to_string(id) + ",f=" + std::to_string(format.code) +
                                 ",s=3,v=2,t=" + std::string(1, medium) +
                                 (compressed ? ",o=z" : ""),
                             payload));
                // takeReplies returns the replies in escaped form, hence the doubled backslashes
                // in the expected text.
                EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=" + std::to_string(id) + ";OK\\x1b\\\\");
                const auto& images = t.terminal.kittyGraphicsState().imagesById;
                ASSERT_EQ(images.count(id), 1u);
                EXPECT_EQ(images.at(id).payload.kind(), format.kind);
                EXPECT_EQ(storedPicture(t.terminal, id), format.decoded);
                // The PNG bytes kept are compared with the uncompressed encoding even in the o=z
                // runs, so compression is undone before the PNG is stored.
                if (format.kind == KittyGraphicsPayload::Kind::png) {
                    EXPECT_EQ(*images.at(id).payload.pngData(), format.data) << "kept as sent";
                }
                // After reading, a plain file is left alone, while a temporary file and a shared
                // memory segment are removed.
                if (medium == 'f') {
                    EXPECT_TRUE(exists(file)) << "a plain file stays";
                } else if (medium == 't') {
                    EXPECT_FALSE(exists(file)) << "a temporary file is deleted once read";
                } else if (medium == 's') {
                    EXPECT_FALSE(shm->exists()) << "the shared memory is removed";
                }
            }
        }
    }
}

TEST(KittyGraphicsPayload, DirectDataAtTheLimitsOfItsRules) {
    // stored picks the expected reply: OK when true, "EINVAL: bad payload" otherwise.
    struct Case {
        const char* name;
        std::string control;
        std::string payload;
        bool stored;
    };
    // Six bytes make two RGB pixels, which fits f=24,s=2,v=1. Their base64 is eight symbols with
    // no padding, the same text as the unpadded case.
    const std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6};
    const std::string valid = base64(six);
    // Whitespace inside a group must be skipped as bytes outside the alphabet, leaving the same
    // six bytes.
    std::string broken = valid;
    broken.insert(2, "\n \r\t");
    // truncated cuts three bytes from the end of the zlib stream, into its 4-byte checksum
    // trailer. badChecksum flips every bit of the last trailer byte. Both must be refused.
    const std::vector<uint8_t> stream = zlibCompress(six);
    const std::vector<uint8_t> truncated(stream.begin(), stream.end() - 3);
    std::vector<uint8_t> badChecksum = stream;
    badChecksum.back() ^= 0xFF;
    const Case cases[] = {
        {"format 24 gains opaque alpha", "f=24,s=2,v=1", valid, true},
        {"bytes outside the alphabet are skipped", "f=24,s=2,v=1", broken, true},
        {"unpadded base64", "f=24,s=2,v=1", "AQIDBAUG", true},
        {"a lone symbol in the last group", "f=24,s=2,v=1", valid + "A", false},
        {"pieces padded one by one", "f=24,s=2,v=1", "AQI=AwQ=BQY=", true},
        {"padding that ends no group", "f=24,s=2,v=1", "=AQIDBAUG", false},
        {"a lone symbol before the padding", "f=24,s=2,v=1", "AQIDBAUGA=", false},
        {"too few bytes for the size", "f=32,s=2,v=1", valid, false},
        {"a side of 0", "f=24,s=0,v=2", valid, false},
        {"a side over 10000", "f=32,s=10000,v=10001", valid, false},
        {"an unknown format", "f=25,s=2,v=1", valid, false},
        {"an empty payload", "f=24,s=2,v=1", "", false},
        {"a payload of padding only", "f=24,s=2,v=1", "====", false},
        {"compressed", "f=24,s=2,v=1,o=z", base64(stream), true},
        {"a truncated stream", "f=24,s=2,v=1,o=z", base64(truncated), false},
        {"a wrong checksum", "f=24,s=2,v=1,o=z", base64(badChecksum), false},
        {"raw DEFLATE without the zlib header", "f=24,s=2,v=1,o=z",
         base64(std::span(stream).subspan(2, stream.size() - 6)), false},
        {"an unknown compression", "f=24,s=2,v=1,o=x", valid, false},
        {"not a PNG", "f=100", valid, false},
    };
    // Every case uses a new terminal and id 1, so the reply alone shows whether the payload was
    // stored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        t.feed(kitty("a=t,i=1," + c.control, c.payload));
        EXPECT_EQ(t.takeReplies(),
                  c.stored ? "\\x1b_Gi=1;OK\\x1b\\\\" : "\\x1b_Gi=1;EINVAL: bad payload\\x1b\\\\");
        // For the f=24 cases that store, bytes 1..6 become two pixels with alpha 255 added.
        if (c.stored && c.control.find("f=24") != std::string::npos) {
            EXPECT_EQ(storedPicture(t.terminal, 1),
                      (RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}}));
        }
    }
}

TEST(KittyGraphicsPayload, AFileOfExactly400MiBIsReadAndOneByteMoreIsNot) {
    // Sparse files: the PNG header at the start, zeros after it (a PNG padded at its end reads as
    // the same PNG). The larger one is refused from its size alone, before anything is read.
    TempFolder folder;
    const std::vector<uint8_t> png = encodePng(samplePicture()).value();
    // The test tries one byte over first, then exactly at the limit. Each file holds a valid PNG
    // followed by zero bytes.
    for (const int64_t extra : {1, 0}) {
        SCOPED_TRACE(extra);
        const std::string file = folder.write("big" + std::to_string(extra), png);
        // POSIX truncate extends the file sparsely, so a file of this size costs no disk space to
        // make.
        ASSERT_EQ(::truncate(file.c_str(), KittyGraphicsLimits::maxPayloadBytes + extra), 0);
        TerminalFixture t;
        t.feed(kitty("a=t,i=1,f=100,t=f", base64(file)));
        EXPECT_EQ(t.takeReplies(), extra == 0 ? "\\x1b_Gi=1;OK\\x1b\\\\"
                                              : "\\x1b_Gi=1;EINVAL: bad payload\\x1b\\\\");
    }
}

// ---- Chunked transmission -------------------------------------------------------------------

TEST(KittyGraphicsChunks, TheFirstChunksControlGovernsTheJoinedPayload) {
    // The first chunk's control (a=T,i=5,f=24,s=3,v=1) rules. The a and i values of later chunks
    // are ignored, so there is one reply, for id 5.
    TerminalFixture t;
    // "AAAABBBBCCCC" is nine bytes of base64: three RGB pixels of a 3 x 1 picture.
    t.feed(kitty("a=T,i=5,f=24,s=3,v=1,m=1", "AAAA") + kitty("m=1,i=9,a=t", "BBBB") +
           kitty("m=0,a=q,i=3", "CCCC"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=5;OK\\x1b\\\\");
    // Twelve base64 symbols decode to nine bytes, three RGB triples. They are widened to RGBA with
    // alpha 0, and opaque then sets alpha to 255.
    const auto expected = TextDecoding::base64Decode(TextDecoding::bytesOf("AAAABBBBCCCC"));
    EXPECT_EQ(storedPicture(t.terminal, 5)->bytes,
              opaque(RgbaImage{3, 1,
                               [&] {
                                   std::vector<uint8_t> rgba;
                                   for (size_t i = 0; i < 9; i += 3) {
                                       rgba.insert(rgba.end(), {(*expected)[i], (*expected)[i + 1],
                                                                (*expected)[i + 2], 0});
                                   }
                                   return rgba;
                               }()})
                  .bytes);
    // The closing m=0 chunk must clear the pending transmission.
    EXPECT_FALSE(t.terminal.kittyGraphicsState().pending);
}

TEST(KittyGraphicsChunks, AnySplitOfChunksAndOfTheStreamGivesTheSameImage) {
    // 4 × 3 RGBA pixels make 48 bytes, which is 64 base64 symbols with no padding. The assertion
    // keeps every cut on a 4-symbol group boundary.
    const RgbaImage picture = samplePicture(4, 3);
    const std::string payload = b64Picture(picture);
    ASSERT_EQ(payload.size() % 4, 0u);
    // Every pair of cut points 0 ≤ first ≤ second ≤ 64, in steps of 4, gives 153 splits. These
    // include empty first, middle and last chunks.
    for (size_t first = 0; first <= payload.size(); first += 4) {
        for (size_t second = first; second <= payload.size(); second += 4) {
            SCOPED_TRACE(std::to_string(first) + "," + std::to_string(second));
            const std::string stream = kitty("a=t,i=3,s=4,v=3,m=1", payload.substr(0, first)) +
                                       kitty("m=1", payload.substr(first, second - first)) +
                                       kitty("m=0", payload.substr(second));
            TerminalFixture t;
            // The sizes given to feedSplit change with the cut points (1 to 7 and 1 to 5), so the
            // byte stream itself is also fed in differently sized pieces.
            t.feedSplit(stream, {first % 7 + 1, second % 5 + 1});
            EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=3;OK\\x1b\\\\");
            EXPECT_EQ(storedPicture(t.terminal, 3), picture);
        }
    }
}

TEST(KittyGraphicsChunks, PendingChunksEndWithTheNextCommand) {
    const std::string half = b64Picture(samplePicture(1, 1)).substr(0, 4);
    {
        // "////" decodes to three 0xFF bytes, one RGB pixel. The put closes the pending
        // transmission, which stores image 2 and answers OK, but the put itself draws nothing.
        SCOPED_TRACE("a put completes the transmission and is not run");
        TerminalFixture t;
        // Calls made while the fixture was set up are cleared, so only what this command causes is
        // checked.
        t.takeCalls();
        t.feed(kitty("a=t,i=2,f=24,s=1,v=1,m=1", "////") + kitty("a=p,i=2"));
        EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=2;OK\\x1b\\\\");
        EXPECT_TRUE(t.takeCalls().empty()) << "nothing shown";
    }
    {
        // The delete discards the pending chunks without storing them. Its own missing-id error is
        // then the only reply.
        SCOPED_TRACE("a delete drops the chunks and deletes");
        TerminalFixture t;
        t.feed(kitty("a=t,i=2,f=24,s=1,v=1,m=1", "////") + kitty("a=d,d=i"));
        EXPECT_EQ(t.takeReplies(), "\\x1b_G;EINVAL: missing image id\\x1b\\\\");
        EXPECT_FALSE(t.terminal.kittyGraphicsState().pending);
        EXPECT_TRUE(t.terminal.kittyGraphicsState().imagesById.empty());
    }
    {
        // A full reset (ESC c) between chunks leaves the pending transmission in place, so the
        // later m=0 still completes image 2.
        SCOPED_TRACE("a reset keeps the pending transmission");
        TerminalFixture t;
        // ESC and 'c' are written as separate literals because "\x1bc" would read as the single
        // hex escape 0x1bc.
        t.feed(kitty("a=t,i=2,f=24,s=1,v=1,m=1", "////") +
               "\x1b"
               "c" +
               kitty("m=0"));
        EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=2;OK\\x1b\\\\");
    }
}

TEST(KittyGraphicsChunks, ChunksBeyondTheLargestPayloadAreRefusedWhenTheyEnd) {
    TerminalFixture t;
    // The cap stands for the base64 of the largest payload; a small one shows the rule.
    t.terminal.kittyGraphicsState().maxPendingBytes = 64;
    const std::string chunk(24, 'A');
    t.feed(kitty("a=t,i=4,f=32,s=1,v=1,m=1", chunk) + kitty("m=1", chunk));
    ASSERT_FALSE(t.terminal.kittyGraphicsState().pending->overflowed) << "48 bytes";
    t.feed(kitty("m=1", chunk));
    const auto& pending = t.terminal.kittyGraphicsState().pending;
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->overflowed);
    // Once the cap is passed, the buffer is released (capacity 0) rather than just cleared, and
    // later chunks are not kept.
    EXPECT_EQ(pending->base64Payload.capacity(), 0u) << "nothing more is kept";
    // The refusal waits until the final chunk. Then the pending state goes away, so a later
    // transmission starts fresh.
    t.feed(kitty("m=0", "AAAA"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=4;EINVAL: bad payload\\x1b\\\\");
    EXPECT_FALSE(t.terminal.kittyGraphicsState().pending);
}

// ---- Replies --------------------------------------------------------------------------------

TEST(KittyGraphicsReplies, EachOutcomeHasItsReply) {
    TempFolder folder;
    // Three bytes make one RGB pixel for f=24,s=1,v=1.
    const std::vector<uint8_t> pixel = {1, 2, 3};
    const std::string outsideTemp = folder.write("tty-graphics-protocol.bin", pixel);
    // reply is the text between the APC opener and ST. An empty reply means nothing is sent at
    // all.
    struct Case {
        const char* name;
        std::string commands;
        std::string reply;
    };
    const std::string ok = base64(pixel);
    const Case cases[] = {
        {"an unknown action", kitty("a=x,p=3"), "G;EINVAL: unsupported action"},
        {"i and I together", kitty("a=t,i=1,I=1,f=24,s=1,v=1", ok),
         "Gi=1;EINVAL: i and I are mutually exclusive"},
        {"a put of nothing stored", kitty("a=p,i=9"), "Gi=9;ENOENT: image not found"},
        {"a put of an unknown number", kitty("a=p,I=9"), "GI=9;ENOENT: image not found"},
        {"bad data", kitty("a=t,I=3,f=32,s=1,v=1", ok), "GI=3;EINVAL: bad payload"},
        {"an unknown medium", kitty("a=t,i=2,t=x,f=24,s=1,v=1", ok),
         "Gi=2;ENOTSUP: unsupported transmission"},
        {"a device", kitty("a=t,i=2,t=f", base64("/dev/null")), "Gi=2;EINVAL: bad path"},
        {"a path that does not exist", kitty("a=t,i=2,t=f", base64("/nonexistent/x")),
         "Gi=2;EINVAL: bad path"},
        {"a path with a NUL", kitty("a=t,i=2,t=f", base64(std::string_view("/tmp\0x", 6))),
         "Gi=2;EINVAL: bad path"},
        {"a temporary file outside the temporary folders",
         kitty("a=t,i=2,t=t", base64("/etc/hostname")), "Gi=2;EINVAL: bad temp path"},
        {"a query", kitty("a=q,i=3,p=4,f=24,s=1,v=1", ok), "Gi=3,p=4;OK"},
        {"a failed query", kitty("a=q,I=3,f=24,s=2,v=1", ok), "GI=3;EINVAL: bad payload"},
        {"a number gets the next id",
         kitty("a=t,I=7,f=24,s=1,v=1", ok) + kitty("a=t,I=8,f=24,s=1,v=1,q=1", ok) +
             kitty("a=t,I=9,f=24,s=1,v=1", ok),
         "Gi=1,I=7;OK\x1b\\\x1b_Gi=3,I=9;OK"},
        {"a put falls back from an unknown number to the id",
         kitty("a=t,i=4,f=24,s=1,v=1,q=1", ok) + kitty("a=p,I=9,i=4,p=6"), "Gi=4,p=6;OK"},
        {"transmit without ids stores nothing", kitty("a=t,f=24,s=1,v=1", ok), ""},
        {"transmit without ids still reports load errors", kitty("a=t,f=24,s=2,v=1", ok),
         "G;EINVAL: bad payload"},
        {"transmit and display without ids replies nothing", kitty("a=T,f=24,s=1,v=1", ok), ""},
        {"a delete never says OK", kitty("a=d"), ""},
        {"delete by id without one", kitty("a=d,d=i"), "G;EINVAL: missing image id"},
        {"delete by number without one", kitty("a=d,d=N"), "G;EINVAL: missing image number"},
        {"delete at a cell without one", kitty("a=d,d=p,x=0,y=1,i=5"),
         "Gi=5;EINVAL: missing cell position"},
        {"delete at a cell and z without one", kitty("a=d,d=q,x=1"),
         "G;EINVAL: missing cell position"},
        {"delete in a column without one", kitty("a=d,d=x"), "G;EINVAL: missing column"},
        {"delete in a row without one", kitty("a=d,d=Y"), "G;EINVAL: missing row"},
        {"delete a range without one", kitty("a=d,d=r,x=3"), "G;EINVAL: missing id range"},
        {"an unknown delete", kitty("a=d,d=k"), "G;EINVAL: unsupported delete"},
        {"a virtual placement with a parent", kitty("a=T,U=1,i=1,P=5,Q=1,f=24,s=1,v=1", ok),
         "Gi=1;EINVAL: virtual placement cannot refer to parent"},
    };
    // Each case runs twice, on new terminals: once with 7-bit framing, and once after CSI 65;2"p,
    // which frames the same reply with 8-bit C1 controls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        t.feed(c.commands);
        const std::string expected = c.reply.empty() ? std::string() : "\x1b_" + c.reply + "\x1b\\";
        EXPECT_EQ(t.takeReplies(), escaped(expected));
        TerminalFixture eight;
        eight.feed("\x1b[65;2\"p" + c.commands);
        EXPECT_EQ(eight.takeReplies(), escaped(eightBit(expected)));
    }
}

TEST(KittyGraphicsReplies, EightBitControlsFrameTheReply) {
    TerminalFixture t;
    t.feed("\x1b[65;2\"p" + kitty("a=q,i=31,p=2,f=24,s=1,v=1", "AQID") + kitty("a=x"));
    // 0x9F is the 8-bit APC and 0x9C is the 8-bit ST. Both replies use them, including the one for
    // the error.
    EXPECT_EQ(t.takeReplies(), "\\x9fGi=31,p=2;OK\\x9c\\x9fG;EINVAL: unsupported action\\x9c");
}

TEST(KittyGraphicsReplies, QuietModesSilenceOkThenErrors) {
    struct Case {
        int quiet;
        bool ok;
        bool error;
    };
    // q=0 answers everything, q=1 drops only OK, and q=2 or 3 drop errors too. A negative q also
    // drops both.
    for (const Case& c : {Case{0, true, true}, Case{1, false, true}, Case{2, false, false},
                          Case{3, false, false}, Case{-1, false, false}}) {
        SCOPED_TRACE(c.quiet);
        TerminalFixture t;
        const std::string q = ",q=" + std::to_string(c.quiet);
        t.feed(kitty("a=t,i=1,f=24,s=1,v=1" + q, "AQID"));
        EXPECT_EQ(t.takeReplies(), c.ok ? "\\x1b_Gi=1;OK\\x1b\\\\" : "");
        t.feed(kitty("a=p,i=2" + q));
        EXPECT_EQ(t.takeReplies(), c.error ? "\\x1b_Gi=2;ENOENT: image not found\\x1b\\\\" : "");
    }
}

// ---- The store ------------------------------------------------------------------------------

// A picture of exactly 100 bytes (5 x 5 RGBA).
KittyGraphicsPayload hundredBytes() {
    // 5 × 5 pixels × 4 bytes = 100 bytes of pixels.
    return KittyGraphicsPayload::rgba(RgbaImage{5, 5, std::vector<uint8_t>(100, 7)});
}

// What an image of `bytes` costs the store's budget, and what a placement record costs.
constexpr int64_t imageCost(int64_t bytes) {
    // An image counts against the budget with its pixel bytes plus a fixed entry overhead. A
    // placement record counts its own fixed overhead.
    return bytes + KittyGraphicsState::imageEntryBytes;
}
constexpr int64_t recordCost = KittyGraphicsState::placementEntryBytes;

// Ids come out in the map's key order, so expected lists are written in ascending order.
std::vector<uint32_t> storedIds(Terminal& terminal) {
    std::vector<uint32_t> ids;
    for (const auto& [id, image] : terminal.kittyGraphicsState().imagesById) {
        ids.push_back(id);
    }
    return ids;
}

// The limit is changed by copying the options, editing one field and setting them back. The tests
// then check what stays after the next store.
void setCacheLimit(Terminal& terminal, int64_t bytes) {
    TerminalOptions options = terminal.options();
    options.kittyImageCacheLimitBytes = bytes;
    terminal.setOptions(options);
}

class KittyStore : public ::testing::Test {
protected:
    void limit(int64_t bytes) { setCacheLimit(t.terminal, bytes); }
    TerminalFixture t;
};

TEST_F(KittyStore, ReplacingAnImageKeepsTheTotalAndTakesANewTick) {
    // Image 5 is stored with number 7. The second store replaces it and gives no number.
    t.terminal.storeKittyImage(hundredBytes(), 5, 7);
    const uint64_t first = t.terminal.kittyGraphicsState().imagesById.at(5).lastAccessTick;
    t.terminal.storeKittyImage(hundredBytes(), 5, std::nullopt);
    const KittyGraphicsState& state = t.terminal.kittyGraphicsState();
    // A replacement subtracts the old size before adding the new one, so the total stays 100, not
    // 200.
    EXPECT_EQ(state.totalImageBytes, 100);
    EXPECT_GT(state.imagesById.at(5).lastAccessTick, first);
    EXPECT_EQ(state.imageNumbers.at(7), 5u) << "the number names the new image";
}

TEST_F(KittyStore, TheBudgetEvictsUnusedImagesOldestFirst) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stores;
        std::vector<uint32_t> kept;
    };
    const Case cases[] = {
        {"the oldest goes", {1, 2, 3}, {2, 3}},
        {"storing again renews", {1, 2, 1, 3}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture fresh;
        // The budget fits two 100-byte images with their entries but not three. The third store
        // therefore evicts the image with the oldest access tick.
        setCacheLimit(fresh.terminal, 2 * imageCost(100) + 50);
        for (uint32_t id : c.stores) {
            fresh.terminal.storeKittyImage(hundredBytes(), id, std::nullopt);
        }
        EXPECT_EQ(storedIds(fresh.terminal), c.kept);
        EXPECT_EQ(fresh.terminal.kittyGraphicsState().totalImageBytes, 200);
    }
}

TEST_F(KittyStore, PlacedImagesGoOnlyWhenUnusedOnesAreNotEnough) {
    // Image 1 gets a virtual placement (U=1), so it counts as placed. Image 2 is stored with no
    // placement.
    t.feed(kitty("a=T,U=1,i=1,f=32,s=5,v=5", base64(std::vector<uint8_t>(100, 1))));
    t.terminal.storeKittyImage(hundredBytes(), 2, std::nullopt);
    // Room for one image, one placement record and 50 bytes. Storing 3 evicts 2 and then 3 itself,
    // both unused, before touching placed image 1.
    limit(imageCost(100) + recordCost + 50);
    t.terminal.storeKittyImage(hundredBytes(), 3, std::nullopt);
    EXPECT_EQ(storedIds(t.terminal), (std::vector<uint32_t>{1})) << "2 then 3 (unused) go";
    // At 50 bytes even placed image 1 must go, but only after the new unused image 4.
    limit(50);
    t.terminal.storeKittyImage(hundredBytes(), 4, std::nullopt);
    EXPECT_TRUE(storedIds(t.terminal).empty()) << "the new unused one, then the placed one";
    // With a budget of 0, a transmit-and-display still draws the bitmap and answers OK. Afterwards
    // nothing stays stored and the total is back to 0.
    limit(0);
    t.takeReplies();
    t.takeCalls();
    t.feed(kitty("a=T,i=6,f=32,s=5,v=5", base64(std::vector<uint8_t>(100, 1))));
    EXPECT_EQ(t.takeReplies(), "\\x1b_Gi=6;OK\\x1b\\\\") << "shown and answered all the same";
    EXPECT_TRUE(storedIds(t.terminal).empty());
    EXPECT_EQ(t.terminal.kittyGraphicsState().totalImageBytes, 0);
    EXPECT_THAT(t.takeCalls(), ::testing::ElementsAre("createImageFromBitmap 5x5"));
}

TEST_F(KittyStore, ACropOfAPngCostsTheStoreNoDecodedPicture) {
    // A PNG of 20 x 20 pixels (1600 bytes once decoded) put with a crop, then an older picture:
    // the host decodes the crop, the store keeps no bitmap of it (that took the budget of other
    // pictures, and the terminal's time for every distinct image).
    const std::vector<uint8_t> png = encodePng(samplePicture(20, 20)).value();
    t.terminal.storeKittyImage(hundredBytes(), 2, std::nullopt);
    t.feed(kitty("a=t,i=1,f=100,q=2", base64(png)));
    // The limit fits both stored images with 1599 bytes to spare. One 1600-byte decoded crop kept
    // in the store would force an eviction.
    limit(imageCost(int64_t(png.size())) + imageCost(100) + 1600 - 1);
    EXPECT_EQ(storedIds(t.terminal), (std::vector<uint32_t>{1, 2}));
    t.takeCalls();
    for (int put = 0; put < 2; ++put) {
        // The crop starts at x=5,y=5 of a 20 × 20 picture, so each put makes a 15 × 15 bitmap, and
        // the second put repeats the decode.
        t.feed(kitty("a=p,i=1,x=5,y=5,q=2"));
    }
    EXPECT_EQ(storedIds(t.terminal), (std::vector<uint32_t>{1, 2})) << "nothing made room";
    EXPECT_THAT(t.takeCalls(), ::testing::Each("createImageFromBitmap 15x15"));
}

TEST_F(KittyStore, EveryEntryCountsAgainstTheBudget) {
    // Ten thousand pictures of one pixel, and ten thousand virtual placements of one picture:
    // 40 KB of pixels, but megabytes of entries.
    constexpr uint32_t count = 10000;
    constexpr int64_t budget = 100000;
    const auto onePixel = [] {
        return KittyGraphicsPayload::rgba(RgbaImage{1, 1, std::vector<uint8_t>(4, 7)});
    };
    limit(budget);
    for (uint32_t id = 1; id <= count; ++id) {
        t.terminal.storeKittyImage(onePixel(), id, id);
    }
    const KittyGraphicsState& state = t.terminal.kittyGraphicsState();
    // Fewer than 1000 of the 10000 stay, so entry overhead, not the 4 pixel bytes, is what fills
    // the 100000-byte budget.
    EXPECT_LT(state.imagesById.size(), count / 10);
    EXPECT_EQ(state.imageNumbers.size(), state.imagesById.size());
    EXPECT_EQ(state.imagesById.rbegin()->first, count) << "the newest stay";
    // The survivors are one unbroken run ending at the newest id. For example, 800 kept would mean
    // ids 9201 to 10000.
    EXPECT_EQ(state.imagesById.begin()->first, count - state.imagesById.size() + 1);

    TerminalFixture fresh;
    setCacheLimit(fresh.terminal, budget);
    // "AAAAAA==" decodes to four zero bytes, one RGBA pixel.
    fresh.feed(kitty("a=t,i=1,f=32,s=1,v=1,q=2", "AAAAAA=="));
    for (uint32_t id = 1; id <= count; ++id) {
        // Each put gives the one image a new virtual placement id, 1 to 10000. The placement
        // records alone must be evicted down below 1000.
        fresh.feed(kitty("a=p,i=1,U=1,q=2,p=" + std::to_string(id)));
    }
    EXPECT_LT(fresh.terminal.kittyGraphicsState().placementsByKey.size(), count / 10);
}

TEST_F(KittyStore, LimitsAreClampedTo4GiB) {
    // A limit above 4 GiB holds as 4 GiB. Image 1 is made to cost close to that (its entry and
    // the total say so, as for a picture that large); storing image 2 then weighs both.
    constexpr int64_t gib4 = int64_t(1) << 32;
    constexpr int64_t mib = int64_t(1) << 20;
    struct Case {
        int64_t firstImageBytes;
        std::vector<uint32_t> kept;
    };
    // The 10^10 limit acts as 4 GiB. Image 1 at 4 GiB minus 1 MiB still leaves room for image 2.
    // At 4 GiB plus 1 MiB, image 1 cannot stay, and only image 2 is kept.
    const Case cases[] = {{gib4 - mib, {1, 2}}, {gib4 + mib, {2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstImageBytes);
        TerminalFixture fresh;
        setCacheLimit(fresh.terminal, 10000000000);
        fresh.terminal.storeKittyImage(hundredBytes(), 1, std::nullopt);
        KittyGraphicsState& state = fresh.terminal.kittyGraphicsState();
        // Only the entry's size and the total are changed, so the budget weighs image 1 as a
        // picture of that size without allocating one.
        state.imagesById.at(1).byteSize = c.firstImageBytes;
        state.totalImageBytes = c.firstImageBytes;
        fresh.terminal.storeKittyImage(hundredBytes(), 2, std::nullopt);
        EXPECT_EQ(storedIds(fresh.terminal), c.kept);
    }

    limit(10000000000);
    t.terminal.storeKittyImage(hundredBytes(), 1, std::nullopt);
    // A negative limit counts as 0, so storing image 2 evicts image 1 and then image 2 itself.
    limit(-5);
    t.terminal.storeKittyImage(hundredBytes(), 2, std::nullopt);
    EXPECT_TRUE(storedIds(t.terminal).empty()) << "below 0 counts as 0";
}

TEST_F(KittyStore, AnEvictedNumberIsNotFound) {
    // 150 bytes hold one 100-byte image at most, so storing image 9 evicts the image numbered 7.
    limit(150);
    t.feed(kitty("a=t,I=7,f=32,s=5,v=5,q=1", base64(std::vector<uint8_t>(100, 1))));
    t.terminal.storeKittyImage(hundredBytes(), 9, std::nullopt);
    t.feed(kitty("a=p,I=7"));
    EXPECT_EQ(t.takeReplies(), "\\x1b_GI=7;ENOENT: image not found\\x1b\\\\");
    // Eviction also removes the number's entry, so I=7 no longer leads anywhere.
    EXPECT_TRUE(t.terminal.kittyGraphicsState().imageNumbers.empty());
}

TEST_F(KittyStore, EraseAndResetEmptyTheStoreButCountOn) {
    // Erase display (CSI 2J) and full reset (ESC c) must each empty the store. The ESC and 'c'
    // literals are split so the hex escape stops before 'c'.
    for (const char* clear : {"\x1b[2J", "\x1b"
                                         "c"}) {
        SCOPED_TRACE(escaped(clear));
        TerminalFixture fresh;
        fresh.feed(kitty("a=t,I=1,f=24,s=1,v=1", "AQID") +
                   kitty("a=T,U=1,i=8,f=24,s=1,v=1", "AQID"));
        fresh.feed(clear);
        const KittyGraphicsState& state = fresh.terminal.kittyGraphicsState();
        EXPECT_TRUE(state.imagesById.empty());
        EXPECT_TRUE(state.imageNumbers.empty());
        EXPECT_TRUE(state.placementsByKey.empty());
        EXPECT_EQ(state.totalImageBytes, 0);
        // The access tick starts again at 1, while the id given to a numbered image keeps
        // counting. I=1 took id 1 before the clear, so I=2 gets id 2 after it.
        EXPECT_EQ(state.nextImageAccessTick, 1u);
        fresh.takeReplies();
        fresh.feed(kitty("a=t,I=2,f=24,s=1,v=1", "AQID"));
        EXPECT_EQ(fresh.takeReplies(), "\\x1b_Gi=2,I=2;OK\\x1b\\\\");
    }
}

} // namespace
