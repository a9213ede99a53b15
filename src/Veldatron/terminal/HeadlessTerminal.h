#pragma once

#include "Executor.h"
#include "LocalProcess.h"
#include "LocalProcessDelegate.h"
#include "SixelImage.h"
#include "Terminal.h"
#include "TerminalDelegate.h"
#include "TerminalOptions.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veldatron {

/// A terminal and a child process joined without a view: the child's output is parsed into the
/// terminal's screen, the terminal's replies go back to the child, and the child's end is handed
/// to `onEnd`. For hosts that need the emulator but draw nothing (tools, tests, automation).
///
/// The object owns its terminal and its process and is the delegate of both. No child is started
/// by construction: the owner calls `process().startProcess(...)`. The terminal stays after the
/// child has ended, so the final screen can be read.
///
/// Threads: everything but `send` belongs to the executor's thread (construction and destruction
/// included), and the executor must outlive the object. The terminal's callbacks, the parsing of
/// output and `onEnd` all run there. `send` may be called from any thread; its bytes go to the
/// child at once, in order with everything sent before.
///
/// Subclasses may answer more of the terminal's questions (window reports, titles) by overriding
/// further `TerminalDelegate` operations.
class HeadlessTerminal : public TerminalDelegate, public LocalProcessDelegate {
public:
    /// Receives the raw wait status of the child (always present; see LocalProcessDelegate). It
    /// must not destroy the object it is called by: post that to the executor instead.
    using EndHandler = std::function<void(std::optional<std::int32_t>)>;
    /// A bitmap the terminal produced (a sixel or kitty image): straight RGBA, four bytes a
    /// pixel, rows top to bottom. A sixel picture is kept as what paints it, and a crop of a
    /// kitty PNG as the PNG and the crop: their pixels are made when they are asked for (a few
    /// bytes of sixel data can describe megabytes of pixels, and a crop of a PNG of 5000 x 5000
    /// pixels, put once for each of many images, cost seconds of decoding each).
    class Image {
    public:
        Image(std::vector<std::uint8_t> bytes, int width, int height)
            : width(width), height(height), m_bytes(std::move(bytes)) {}
        explicit Image(std::shared_ptr<const SixelImage> sixel)
            : width(sixel->width()), height(sixel->height()), m_sixel(std::move(sixel)) {}
        /// `crop` lies within the PNG's size.
        Image(const KittyGraphicsPayload& png, ImageCrop crop)
            : width(int(crop.width)), height(int(crop.height)), m_png(png), m_crop(crop) {}

        /// The pixels (made now for a sixel picture or a crop; none when a crop's data does not
        /// decode).
        std::vector<std::uint8_t> bytes() const;
        /// What the image takes in memory while it is kept.
        std::size_t heldBytes() const;

        int width = 0;
        int height = 0;

    private:
        std::vector<std::uint8_t> m_bytes;
        std::shared_ptr<const SixelImage> m_sixel;
        std::optional<KittyGraphicsPayload> m_png;
        ImageCrop m_crop;
    };

    /// `queue` runs the callbacks. With `Delivery::queued` it is the host's main executor, and
    /// output arrives in time-sliced passes that pause reading while much of it waits; with
    /// `Delivery::synchronous` each chunk is parsed on `queue` while the reader waits.
    HeadlessTerminal(Executor& queue, TerminalOptions options, EndHandler onEnd,
                     LocalProcess::Delivery delivery = LocalProcess::Delivery::queued);
    /// Hangs up a child that still runs, without signalling it (it is reaped in the background).
    ~HeadlessTerminal() override;
    HeadlessTerminal(const HeadlessTerminal&) = delete;
    HeadlessTerminal& operator=(const HeadlessTerminal&) = delete;

    Terminal& terminal() { return *m_terminal; }
    const Terminal& terminal() const { return *m_terminal; }
    LocalProcess& process() { return *m_process; }
    const LocalProcess& process() const { return *m_process; }
    Executor& queue() const { return m_queue; }
    const EndHandler& onEnd() const { return m_onEnd; }
    void setOnEnd(EndHandler onEnd) { m_onEnd = std::move(onEnd); }
    /// The working directory the program last reported (OSC 7), none before.
    const std::optional<std::string>& dir() const { return m_dir; }
    void setDir(std::optional<std::string> dir) { m_dir = std::move(dir); }
    /// The bitmaps the terminal produced, in arrival order: the newest of them, as many as fit
    /// within the byte limit (an image costs what it holds and its record). A program can print
    /// pictures for as long as it runs; the oldest go first.
    const std::deque<Image>& images() const { return m_images; }
    void clearImages();
    static constexpr std::size_t defaultImageByteLimit = std::size_t(256) << 20;
    std::size_t imageByteLimit() const { return m_imageByteLimit; }
    /// Applies at once: the oldest images go until the rest fit.
    void setImageByteLimit(std::size_t bytes);

    /// User input for the child. The bytes go out at once; whether they submit the shell's
    /// command line is noted afterwards, on the executor (so the child may see a submitted line
    /// before the terminal's shell-integration state says so). Dropped while no child runs.
    void send(std::span<const std::uint8_t> data);
    /// The UTF-8 bytes of the text, through `send`.
    void send(std::string_view text);
    /// A new scrollback size for the normal screen (none: no scrollback); redraws everything.
    void changeScrollback(std::optional<int> lines);

    // ---- LocalProcessDelegate -------------------------------------------------------------
    void processTerminated(LocalProcess& source, std::optional<std::int32_t> exitCode) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    /// The terminal's rows and columns, and 16 by 16 pixels.
    winsize getWindowSize() override;

    // ---- TerminalDelegate -----------------------------------------------------------------
    /// The terminal's replies, written to the child as user input is (dropped while none runs).
    void send(Terminal& source, std::span<const std::uint8_t> data) override;
    void mouseModeChanged(Terminal& source) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void createImageFromBitmap(Terminal& source, std::vector<std::uint8_t>& bytes, int width,
                               int height) override;
    /// Kept as it came; a subclass that cuts the picture into the rows overrides this too.
    void createImageFromSixel(Terminal& source, std::shared_ptr<const SixelImage> picture) override;
    /// A crop is kept as the PNG and the crop, decoded when its bytes are asked for.
    void createKittyImage(Terminal& source, const KittyGraphicsPayload& payload,
                          std::optional<ImageCrop> crop, ImageSizeRequest width,
                          ImageSizeRequest height, bool preserveAspectRatio) override;

private:
    std::unique_ptr<Terminal> m_terminal;
    std::unique_ptr<LocalProcess> m_process; // ends before the terminal
    EndHandler m_onEnd;
    std::optional<std::string> m_dir;
    Executor& m_queue;
    // Keeps the images within the byte limit, the oldest going first.
    void keepImage(Image image);
    void trimImages();

    std::deque<Image> m_images;
    std::size_t m_imageBytes = 0; // what m_images costs
    std::size_t m_imageByteLimit = defaultImageByteLimit;
    // The submission checks posted by `send` hold this weakly: the object may end before they run.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace veldatron
