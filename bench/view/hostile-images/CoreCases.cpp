// Cases of the terminal core: inputs that make the kitty image store, placements, file media,
// sixel pictures and the terminal without a view cost far more than their size.
//
// Each terminal is 80 x 24 with the default scrollback, and its host is one without a view
// (cells of 10 x 20 pixels, pictures cut into row slices by insertRgbaImage), unless the case
// says otherwise.

#include "HostileImages.h"

#include "HeadlessTerminal.h"
#include "KittyGraphicsTestSupport.h"
#include "ImageInsertion.h"
#include "Terminal.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace veldatron;
using testing::base64;
using testing::kitty;
using testing::truncatedPng;

class CoreHost final : public TerminalDelegate {
public:
    void send(Terminal&, std::span<const uint8_t>) override {}
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return cell; }
    void createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int width,
                               int height) override {
        auto picture =
            std::make_shared<const RgbaImage>(RgbaImage{width, height, std::move(bytes)});
        insertRgbaImage(source, picture,
                        bitmapSizeRequests(source, double(source.cols()) * cell.width, width),
                        cell);
    }
    void createImageFromSixel(Terminal& source, std::shared_ptr<const SixelImage> picture) override {
        const int width = picture->width();
        insertRgbaImage(source, std::move(picture),
                        bitmapSizeRequests(source, double(source.cols()) * cell.width, width),
                        cell);
    }
    void createImage(Terminal& source, std::span<const uint8_t> data, ImageSizeRequest width,
                     ImageSizeRequest height, bool preserveAspectRatio) override {
        if (auto picture = decodePngToRgba(data)) {
            insertRgbaImage(source, std::make_shared<const RgbaImage>(std::move(*picture)),
                            {width, height, preserveAspectRatio}, cell);
        }
    }

    CellSize cell{10, 20};
};

TerminalOptions screenOptions() {
    TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    return options;
}

void feedCore(std::string_view input, const TerminalOptions& options = screenOptions()) {
    CoreHost host;
    Terminal terminal(&host, options);
    terminal.feed(input);
}

// Repeats `unit(i)` for i = 0, 1, ... until the text holds `bytes`.
template <typename Unit> std::string repeatTo(size_t bytes, std::string text, Unit unit) {
    for (uint32_t i = 0; text.size() < bytes; ++i) {
        text += unit(i);
    }
    return text;
}

// Item: a crop decodes the image again on every put. Each image is that PNG, then ten puts of a
// crop of it.
HostileCase cropOfUndecodablePng() {
    return {"kitty-crop-truncated-png",
            [](size_t bytes) {
                const std::string png = base64(truncatedPng(10000, 500));
                return repeatTo(bytes, {}, [&](uint32_t i) {
                    const std::string id = std::to_string(i + 1);
                    std::string group = kitty("a=t,f=100,q=2,i=" + id, png);
                    for (int put = 0; put < 10; ++put) {
                        group += kitty("a=p,x=1,y=1,w=8,h=8,q=2,i=" + id);
                    }
                    return group;
                });
            },
            [](std::string_view input) { feedCore(input); }};
}

// A sparse file of 400 MiB (the largest payload a file may hold). The case removes it when it
// ends: its child process leaves without running destructors.
struct LargeFile {
    std::string folder;
    std::string path;

    LargeFile() {
        std::string pattern = "/tmp/bench-hostile-images-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder = pattern;
        path = folder + "/large";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            [[maybe_unused]] const int status =
                ::ftruncate(fd, off_t(KittyGraphicsLimits::maxPayloadBytes));
            ::close(fd);
        }
    }
    void remove() const {
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }
};

LargeFile& largeFile() {
    static LargeFile file;
    return file;
}

// Item: a file-medium command reads the whole file before refusing it. Commands naming a large
// file that is no image, in turn as a PNG, as raw pixels and as compressed raw pixels.
HostileCase fileMediumOfALargeFile() {
    return {"kitty-file-medium-large",
            [](size_t bytes) {
                const std::string& path = largeFile().path;
                const std::string name = base64(path);
                const char* const formats[] = {"f=100", "f=32,s=100,v=100", "f=24,s=100,v=100,o=z"};
                return repeatTo(bytes, {}, [&](uint32_t i) {
                    return kitty(std::string("a=t,t=f,q=2,") + formats[i % 3] +
                                     ",i=" + std::to_string(i + 1),
                                 name);
                });
            },
            [](std::string_view input) {
                feedCore(input);
                largeFile().remove();
            }};
}

// A sixel picture of `bands` bands of six pixel rows, each band one sixel repeated `width` times.
std::string sixelBands(int width, int bands) {
    std::string out = "\x1bPq#0;2;100;0;0#0";
    const std::string band = "!" + std::to_string(width) + "~";
    for (int i = 0; i < bands; ++i) {
        out += band;
        out += i + 1 < bands ? "-" : "";
    }
    return out + "\x1b\\";
}

// Item: sixel builds pictures no screen can show. Pictures of 10,000 x 10,000 pixels in 16.7 KB.
HostileCase hugeSixelPictures() {
    return {"sixel-10000x10000",
            [](size_t bytes) {
                const std::string picture = sixelBands(10000, 1667);
                return repeatTo(bytes, {}, [&](uint32_t) { return picture; });
            },
            [](std::string_view input) { feedCore(input); }};
}

// Item: puts with new placement ids are quadratic. One image of one pixel, then puts with a new
// placement id each in one cell (the cursor stays).
HostileCase newPlacementIdsInOneCell() {
    return {"kitty-placement-ids-one-cell",
            [](size_t bytes) {
                return repeatTo(
                    bytes, kitty("a=t,i=1,f=32,s=1,v=1,q=2", "AAAAAA=="),
                    [](uint32_t i) { return kitty("a=p,i=1,C=1,q=2,p=" + std::to_string(i + 1)); });
            },
            [](std::string_view input) { feedCore(input); }};
}

// The store's budget in the two cases below: small, so that every few commands fill it and the
// store evicts (the default budget takes hundreds of megabytes of input to fill).
TerminalOptions smallBudget() {
    TerminalOptions options = screenOptions();
    options.kittyImageCacheLimitBytes = 1 << 20;
    return options;
}

// Item: the store grows without bound in count. Images of one pixel under a new id each.
HostileCase manyTinyImages() {
    return {"kitty-tiny-images",
            [](size_t bytes) {
                return repeatTo(bytes, {}, [](uint32_t i) {
                    return kitty("a=t,f=32,s=1,v=1,q=2,i=" + std::to_string(i + 1), "AAAAAA==");
                });
            },
            [](std::string_view input) { feedCore(input, smallBudget()); }};
}

// Item: the placement tables grow without bound in count. One image, then virtual placements of
// it under a new placement id each.
HostileCase manyVirtualPlacements() {
    return {"kitty-virtual-placements",
            [](size_t bytes) {
                return repeatTo(
                    bytes, kitty("a=t,i=1,f=32,s=1,v=1,q=2", "AAAAAA=="),
                    [](uint32_t i) { return kitty("a=p,i=1,U=1,q=2,p=" + std::to_string(i + 1)); });
            },
            [](std::string_view input) { feedCore(input, smallBudget()); }};
}

// A terminal without a view whose host answers a cell size, as headless-host's does.
class HeadlessHost final : public HeadlessTerminal {
public:
    using HeadlessTerminal::HeadlessTerminal;
    std::optional<CellSize> cellSizeInPixels(Terminal&) override { return CellSize{10, 20}; }
};

// Item: the terminal without a view keeps every bitmap for its life. Sixel strips of 10,000 x 18
// pixels (30 bytes each) fed to a HeadlessTerminal, as a program's output reaches it.
HostileCase headlessSixelStrips() {
    return {"headless-sixel-strips",
            [](size_t bytes) {
                const std::string strip = sixelBands(10000, 3);
                return repeatTo(bytes, {}, [&](uint32_t) { return strip; });
            },
            [](std::string_view input) {
                ManualExecutor executor;
                HeadlessHost headless(executor, screenOptions(), {});
                headless.dataReceived(
                    std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
            }};
}

} // namespace

std::vector<HostileCase> coreHostileCases() {
    return {cropOfUndecodablePng(),     fileMediumOfALargeFile(), hugeSixelPictures(),
            newPlacementIdsInOneCell(), manyTinyImages(),         manyVirtualPlacements(),
            headlessSixelStrips()};
}
