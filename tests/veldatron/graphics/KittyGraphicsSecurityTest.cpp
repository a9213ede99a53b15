// A program can name any file and any shared-memory object, and can claim any size: the kitty
// graphics media read only what they may, remove only what they may, and refuse huge claims
// before allocating for them.

#include "HeadlessTerminal.h"
#include "KittyGraphicsTestSupport.h"
#include "LoopExecutor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// Owner id given to files and shared-memory objects in the two root-only tests, so that they
// belong to a user other than the one running the terminal.
constexpr uid_t otherUser = 65534; // nobody

// Takes everything the terminal replied since the last call and keeps only what follows the first
// semicolon, so a test compares the status text alone; a reply without a semicolon is returned
// whole.
std::string reply(TerminalFixture& t) {
    std::string text = t.takeReplies();
    const size_t semicolon = text.find(';');
    return semicolon == std::string::npos ? text : text.substr(semicolon + 1);
}

// Reply tails for the three refusals seen below: a bad payload for media that cannot or may not be
// read, a bad path for devices and kernel files, a bad temp path for a temporary file outside a
// temporary folder.
const std::string badPayload = "EINVAL: bad payload\\x1b\\\\";
const std::string badPath = "EINVAL: bad path\\x1b\\\\";
const std::string badTempPath = "EINVAL: bad temp path\\x1b\\\\";

// The growth of this process's peak resident memory, in KiB, while `work` runs: measured in a
// child process whose peak is reset first, so nothing else in the test binary counts.
long peakGrowthKiB(const std::function<void()>& work) {
    // The pipe carries the measured growth from the child to the parent; when it cannot be made
    // the result is -1, which the callers' checks for a non-negative growth reject.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    // `work` runs only in the forked child, so whatever it allocates and whatever state it changes
    // vanish with the child and never reach the test's own fixtures.
    const pid_t child = ::fork();
    if (child == 0) {
        // Reads a field of /proc/self/status as a number of KiB; -1 when the field is absent.
        const auto status = [](const char* field) {
            std::ifstream in("/proc/self/status");
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind(field, 0) == 0) {
                    return std::atol(line.c_str() + std::string(field).size());
                }
            }
            return -1L;
        };
        // Writing 5 to clear_refs resets the peak resident size to the current one, so the peak
        // read after `work` counts only what `work` itself added.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status("VmRSS:");
        work();
        // Peak after minus resident before, e.g. 20000 KiB before and a peak of 36384 KiB give
        // 16384 KiB.
        const long growth = status("VmHWM:") - before;
        [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    long growth = -1;
    // A short read, such as when the child died inside `work`, becomes -1.
    if (::read(pipeFds[0], &growth, sizeof growth) != sizeof growth) {
        growth = -1;
    }
    ::close(pipeFds[0]);
    // Reaps the child; its exit status is not looked at.
    int status = 0;
    ::waitpid(child, &status, 0);
    return growth;
}

// Each test gets a folder under /tmp whose name carries the temporary-file marker, and runs with
// TMPDIR unset; TearDown puts TMPDIR back.
class KittySecurity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        // The user's temporary folder must not widen what counts as temporary here.
        const char* tmpdir = std::getenv("TMPDIR");
        // Kept so that TearDown can restore the user's setting after tests that set TMPDIR
        // themselves.
        savedTmpdir = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
        ::unsetenv("TMPDIR");
    }
    void TearDown() override {
        if (savedTmpdir) {
            ::setenv("TMPDIR", savedTmpdir->c_str(), 1);
        }
    }
    // Transmits a 24-bit picture of 1 x 1 pixels as image 1, read from the medium in `control`
    // named by `name`, and returns the reply tail.
    std::string send(const std::string& control, const std::string& name) {
        t.feed(kitty("a=t,i=1,f=24,s=1,v=1," + control, base64(name)));
        return reply(t);
    }

    // The folder lies in /tmp and its name holds the marker, so files written in it count as
    // temporary.
    TempFolder folder{"/tmp/tty-graphics-protocol-test-XXXXXX"};
    std::optional<std::string> savedTmpdir;
    TerminalFixture t;
    // Three bytes, exactly the one RGB pixel that `send` claims.
    const std::vector<uint8_t> pixel{1, 2, 3};
};

TEST_F(KittySecurity, OnlyRegularFilesAreRead) {
    const std::string target = folder.write("pixel", pixel);
    const std::string fifo = folder.path() + "/fifo";
    // Opening a FIFO for reading could block; the case expects a refusal rather than a hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string toDevice = folder.path() + "/zero-link";
    ASSERT_EQ(::symlink("/dev/zero", toDevice.c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string medium;
        std::string reply;
    };
    const Case cases[] = {
        {"a regular file", target, "t=f", "OK\\x1b\\\\"},
        {"a FIFO (opened without blocking, then refused)", fifo, "t=f", badPayload},
        {"a FIFO as a temporary file", fifo, "t=t", badPayload},
        {"a directory", folder.path(), "t=f", badPayload},
        {"a device", "/dev/zero", "t=f", badPath},
        {"a link to a device", toDevice, "t=f", badPath},
        {"kernel files", "/proc/self/status", "t=f", badPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.medium, c.path), c.reply);
    }
    // Even with the temporary medium, which removes what it reads, a FIFO stays.
    EXPECT_TRUE(exists(fifo)) << "a temporary path that is no regular file is not removed";
}

TEST_F(KittySecurity, TheDescriptorIsOpenedWithoutFollowingALink) {
    // Resolution happens first; a link that takes the name afterwards is not followed.
    const std::string target = folder.write("pixel", pixel);
    const std::string link = folder.path() + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // A link is refused both as a plain file and as a temporary file, and the temporary read does
    // not remove it.
    EXPECT_FALSE(readKittyFileData(link, 0, 0, false));
    EXPECT_FALSE(readKittyFileData(link, 0, 0, true));
    EXPECT_TRUE(exists(link));
    // Offset 1 with size 0 reads to the end of the three bytes: {2, 3}.
    EXPECT_EQ(readKittyFileData(target, 1, 0, false), (std::vector<uint8_t>{2, 3}));
    // An offset equal to the length is allowed and yields no bytes; one more fails.
    EXPECT_EQ(readKittyFileData(target, 3, 0, false), std::vector<uint8_t>());
    EXPECT_FALSE(readKittyFileData(target, 4, 0, false)) << "an offset beyond the end";
    EXPECT_TRUE(exists(target));
}

TEST_F(KittySecurity, TemporaryFilesMustLieInATemporaryFolder) {
    struct Case {
        std::string path;
        bool temporary;
    };
    // A path counts only if it holds the marker and lies inside /tmp or /dev/shm as whole folders:
    // /tmpx and /dev/shmx merely share a prefix, /tmp/other lacks the marker.
    const Case cases[] = {
        {"/tmp/tty-graphics-protocol-1", true},     {"/tmp/a/tty-graphics-protocol/b", true},
        {"/dev/shm/tty-graphics-protocol", true},   {"/tmpx/tty-graphics-protocol", false},
        {"/dev/shmx/tty-graphics-protocol", false}, {"/tmp/other", false},
        {"/home/u/tty-graphics-protocol", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isKittyTempPath(c.path), c.temporary);
    }
    ::setenv("TMPDIR", "/", 1);
    // A TMPDIR of the root folder would make every path temporary, so it is ignored.
    EXPECT_FALSE(isKittyTempPath("/home/u/tty-graphics-protocol")) << "TMPDIR=/ is no folder";
    ::setenv("TMPDIR", "/home/u/", 1);
    EXPECT_TRUE(isKittyTempPath("/home/u/tty-graphics-protocol"));
    // /home/ux only shares a prefix with TMPDIR /home/u/, so it is not inside it.
    EXPECT_FALSE(isKittyTempPath("/home/ux/tty-graphics-protocol"));
    ::unsetenv("TMPDIR");

    // A link in the temporary folder to a file outside it resolves outside: refused, neither
    // removed.
    TempFolder home("/var/tmp/veldatron-kitty-XXXXXX");
    const std::string outside = home.write("tty-graphics-protocol", pixel);
    const std::string link = folder.path() + "/tty-graphics-protocol-link";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    EXPECT_EQ(send("t=t", link), badTempPath);
    EXPECT_EQ(send("t=t", outside), badTempPath);
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(exists(link));
    // Lands in /tmp beside the test folder, so its name lacks the marker; the test removes it
    // itself.
    const std::string unmarked = folder.write("../veldatron-unmarked", pixel);
    EXPECT_EQ(send("t=t", unmarked), badTempPath);
    EXPECT_TRUE(exists(unmarked)) << "refused before it was opened";
    std::remove(unmarked.c_str());
}

TEST_F(KittySecurity, TemporaryFilesOfAnotherUserAreNeitherReadNorRemoved) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a file of another user needs root";
    }
    const std::string file = folder.write("tty-graphics-protocol-other", pixel);
    // Gives the file to `nobody`, which needs root.
    ASSERT_EQ(::chown(file.c_str(), otherUser, otherUser), 0);
    EXPECT_EQ(send("t=t", file), badPayload);
    EXPECT_TRUE(exists(file));
    EXPECT_TRUE(t.terminal.kittyGraphicsState().imagesById.empty());
    // The plain file medium reads what the user may read, as before.
    EXPECT_EQ(send("t=f", file), "OK\\x1b\\\\");
}

TEST_F(KittySecurity, SharedMemoryIsReadOnlyFromRegularObjectsOfTheUser) {
    struct Case {
        const char* name;
        std::string object;
    };
    // Empty names, dot forms, paths with more than a leading slash, names with a NUL and missing
    // objects are all refused the same way.
    for (const Case& c :
         {Case{"empty", ""}, Case{"dot", "."}, Case{"dot dot", ".."}, Case{"slash dot dot", "/.."},
          Case{"a path", "/a/b"}, Case{"a name with a NUL", std::string("a\0b", 3)},
          Case{"missing", "/veldatron-kitty-missing"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send("t=s", c.object), badPayload);
    }
    {
        SCOPED_TRACE("a FIFO in the shared-memory folder");
        // The process id keeps concurrent runs from colliding on one name.
        const std::string fifo = "/dev/shm/veldatron-kitty-fifo-" + std::to_string(::getpid());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Dropping the eight characters of "/dev/shm" leaves the shared-memory name that names
        // this FIFO.
        EXPECT_EQ(send("t=s", fifo.substr(8)), badPayload);
        EXPECT_TRUE(exists(fifo)) << "not removed";
        std::remove(fifo.c_str());
    }
    {
        SCOPED_TRACE("too small: refused and removed");
        // Eight bytes where f=32 with 2 x 2 pixels needs 16: the object belongs to the user and is
        // regular, so it is removed although refused.
        SharedMemory small(std::vector<uint8_t>(8, 1));
        t.feed(kitty("a=t,i=1,f=32,s=2,v=2,t=s", base64(small.name())));
        EXPECT_EQ(reply(t), badPayload);
        EXPECT_FALSE(small.exists());
    }
}

TEST_F(KittySecurity, SharedMemoryOfAnotherUserIsNeitherReadNorRemoved) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a shared-memory object of another user needs root";
    }
    SharedMemory other(pixel);
    // Shared-memory objects show up as files under /dev/shm, where chown can reach them.
    ASSERT_EQ(::chown(("/dev/shm" + other.name()).c_str(), otherUser, otherUser), 0);
    EXPECT_EQ(send("t=s", other.name()), badPayload);
    EXPECT_TRUE(other.exists()) << "not removed";
}

TEST_F(KittySecurity, HugeClaimsAreRefusedBeforeAnythingLargeIsAllocated) {
    // Allowance for the terminal and test machinery itself.
    constexpr long boundKiB = 16 * 1024;
    // Checks the measure itself: 16384 x 2048 bytes is 32768 KiB, twice the bound, and must show
    // as growth above it.
    ASSERT_GT(peakGrowthKiB([] { std::vector<uint8_t> block(boundKiB * 2048, 1); }), boundKiB)
        << "the measure sees an allocation of twice the bound";
    // 32 MiB of zeros compresses to a small payload that would exceed the bound if inflated whole.
    const std::vector<uint8_t> zeros(32u << 20, 0);
    const std::string bomb = base64(zlibCompress(zeros));
    RgbaImage wide{100000, 1, std::vector<uint8_t>(400000, 9)};
    const std::string widePng = base64(encodePng(wide).value());
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        {"2^31 x 2^31 pixels", kitty("a=t,i=1,f=32,s=2147483648,v=2147483648", "AAAA")},
        {"2^31 x 2^31 pixels in shared memory",
         kitty("a=t,i=1,f=32,s=2147483648,v=2147483648,t=s", base64("/veldatron-none"))},
        {"2^31 x 2^31 pixels compressed",
         kitty("a=t,i=1,f=24,s=2147483648,v=2147483648,o=z", bomb)},
        {"a PNG that claims 100000 x 1", kitty("a=t,i=1,f=100", widePng)},
        {"a zlib bomb for one pixel", kitty("a=t,i=1,f=32,s=1,v=1,o=z", bomb)},
        {"a zlib bomb for 16 x 16 pixels", kitty("a=t,i=1,f=24,s=16,v=16,o=z", bomb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fed once to the shared fixture for its reply, then to a fresh fixture inside the
        // measuring child so earlier state does not count.
        t.feed(c.command);
        EXPECT_EQ(reply(t), badPayload);
        TerminalFixture fresh;
        const long growth = peakGrowthKiB([&] { fresh.feed(c.command); });
        EXPECT_GE(growth, 0);
        EXPECT_LT(growth, boundKiB);
    }
    EXPECT_FALSE(decodePngToRgba(encodePng(wide).value()));
    // The header is still read for its size even though decoding is refused.
    EXPECT_EQ(kittyPngPixelSize(encodePng(wide).value()), (PixelSize{100000, 1}));
}

TEST_F(KittySecurity, ACropOfATruncatedHugePngAllocatesOnlyWhatItsDataHolds) {
    constexpr long boundKiB = 16 * 1024;
    // A PNG whose header claims 10000 x 500 pixels but whose data is cut short.
    const std::string command = kitty("a=t,i=1,f=100", base64(truncatedPng(10000, 500)));
    const std::string crop = kitty("a=p,i=1,x=1,y=1,w=8,h=8");
    t.feed(command);
    EXPECT_EQ(reply(t), "OK\\x1b\\\\") << "the header is fine";
    for (int put = 0; put < 3; ++put) {
        // The terminal tells a crop from the header; the host finds the data short.
        t.feed(crop);
        EXPECT_EQ(reply(t), "OK\\x1b\\\\");
    }
    EXPECT_TRUE(t.host.bitmaps.empty()) << "nothing shown";
    TerminalFixture fresh;
    fresh.feed(command);
    // Only the crop is measured, after the transmit ran in the parent.
    const long growth = peakGrowthKiB([&] { fresh.feed(crop); });
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, boundKiB);
    EXPECT_FALSE(decodePngToRgba(truncatedPng(10000, 500)));
    EXPECT_FALSE(decodePngToRgba(truncatedPng(64, 500))) << "a small picture is checked as well";
}

// A crop of a stored PNG is cut by the host, which a terminal without a view does when the
// pixels are asked for: ten distinct images of 2000 x 2000 pixels, each put cropped, decoded
// 16 MB apiece on the terminal's thread.
TEST(KittyCrops, ATerminalWithoutAViewDecodesNoCropWhenItIsPut) {
    constexpr int side = 2000;
    RgbaImage picture{side, side, {}};
    picture.bytes.resize(picture.byteCount(), 0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint8_t* p = &picture.bytes[(size_t(y) * side + size_t(x)) * 4];
            // Red only in the 16 x 16 square at the top left; everything else black with full
            // alpha.
            p[0] = x < 16 && y < 16 ? 255 : 0;
            p[3] = 255;
        }
    }
    const std::string png = base64(encodePng(picture).value());
    // Releases the 16 MB buffer before the child is forked to measure.
    picture = {};
    LoopExecutor loop;
    HeadlessTerminal headless(loop, TerminalOptions{}, nullptr);
    std::string commands;
    // q=2 silences all replies; each image is transmitted, then put cropped to 16 x 16 pixels from
    // its pixel 8,8.
    for (int id = 1; id <= 10; ++id) {
        commands += kitty("a=t,f=100,q=2,i=" + std::to_string(id), png) +
                    kitty("a=p,q=2,x=8,y=8,w=16,h=16,i=" + std::to_string(id));
    }
    const long growth = peakGrowthKiB([&] { headless.terminal().feed(commands); });
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, 8 * 1024) << "no picture of 16 MB decoded";

    // Fed again in this process, since the child's feed left no images here.
    headless.terminal().feed(commands);
    ASSERT_EQ(headless.images().size(), 10u);
    const HeadlessTerminal::Image& crop = headless.images().back();
    EXPECT_EQ(crop.width, 16);
    EXPECT_EQ(crop.height, 16);
    const std::vector<uint8_t> bytes = crop.bytes();
    ASSERT_EQ(bytes.size(), size_t(16 * 16 * 4));
    // Crop pixel 0,0 is source pixel 8,8, inside the red square; crop pixel 8,8 is source pixel
    // 16,16, just past it.
    EXPECT_EQ(bytes[0], 255) << "its top left lies in the red square";
    EXPECT_EQ(bytes[(8 * 16 + 8) * 4], 0) << "past the square's corner";
}

TEST_F(KittySecurity, ALargeFileIsRefusedFromWhatItsFormatNeedsFirst) {
    // 400 MiB of zeros, the largest file a command may name, which no format accepts: a PNG is
    // refused at its signature, raw pixels at the file's size, compressed data at its header.
    constexpr long boundKiB = 16 * 1024;
    // An empty file stretched by truncate to the largest allowed payload, all zeros.
    const auto largeFile = [&](const std::string& name) {
        const std::string path = folder.write(name, {});
        EXPECT_EQ(::truncate(path.c_str(), off_t(KittyGraphicsLimits::maxPayloadBytes)), 0);
        return path;
    };
    const std::string large = largeFile("large");
    struct Case {
        const char* name;
        std::string control;
    };
    const Case cases[] = {
        {"a PNG", "t=f,f=100"},
        {"raw pixels of another size", "t=f,f=32,s=100,v=100"},
        {"compressed raw pixels", "t=f,f=24,s=100,v=100,o=z"},
        {"a compressed PNG", "t=f,f=100,o=z"},
        {"a temporary PNG", "t=t,f=100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A temporary file is removed once opened, so it gets its own file, made again for the
        // second feed.
        const bool temporary = c.control.starts_with("t=t");
        const std::string path = temporary ? largeFile("temporary") : large;
        TerminalFixture fresh;
        const long growth =
            peakGrowthKiB([&] { fresh.feed(kitty("a=t,i=1," + c.control, base64(path))); });
        EXPECT_GE(growth, 0);
        EXPECT_LT(growth, boundKiB);
        // Measured in the child, yet the removal is a change to the file system that the parent
        // sees.
        EXPECT_EQ(exists(path), !temporary) << "a temporary file goes once it was opened";
        if (temporary) {
            largeFile("temporary");
        }
        // The same command on the shared fixture must be refused as a bad payload.
        EXPECT_EQ(send(c.control, path), badPayload);
    }
}

} // namespace
