/*
 * Implements the viewless host: child output goes into the terminal's parser, user input and the
 * terminal's replies go to the child, and the child's end goes to the handler. Images the terminal
 * produces are kept in a deque whose running cost is held under a byte limit by dropping the
 * oldest first. The m_alive token lets submission checks posted to the executor tell whether the
 * object still exists. Destruction drops the token, then the process, then detaches itself as the
 * terminal's delegate.
 */
#include "HeadlessTerminal.h"

#include "ScaledPicture.h"

#include <algorithm>
#include <utility>

namespace veldatron {

HeadlessTerminal::HeadlessTerminal(Executor& queue, TerminalOptions options, EndHandler onEnd,
                                   LocalProcess::Delivery delivery)
    : m_onEnd(std::move(onEnd)), m_queue(queue) {
    m_terminal = std::make_unique<Terminal>(this, std::move(options), &queue);
    m_process = std::make_unique<LocalProcess>(this, queue, delivery);
}

HeadlessTerminal::~HeadlessTerminal() {
    // Resetting the only strong owner first makes any submission check still queued see its weak
    // pointer expired and return without touching m_terminal.
    m_alive.reset();
    // The process goes first, while the terminal its output would reach still exists.
    m_process.reset();
    m_terminal->setDelegate(nullptr);
}

void HeadlessTerminal::send(std::span<const std::uint8_t> data) {
    // The bytes are copied into shared storage because the caller's span need not outlive this
    // call, while the posted check runs later on the executor.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(data.begin(), data.end());
    m_queue.post([this, alive = std::weak_ptr<int>(m_alive), bytes] {
        if (alive.expired()) {
            return;
        }
        m_terminal->noteUserInput(*bytes);
    });
    m_process->send(data);
}

void HeadlessTerminal::send(std::string_view text) {
    send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void HeadlessTerminal::changeScrollback(std::optional<int> lines) {
    m_terminal->changeScrollback(lines);
}

void HeadlessTerminal::processTerminated(LocalProcess&, std::optional<std::int32_t> exitCode) {
    if (m_onEnd) {
        m_onEnd(exitCode);
    }
}

void HeadlessTerminal::dataReceived(std::span<const std::uint8_t> slice) {
    m_terminal->feed(slice);
}

winsize HeadlessTerminal::getWindowSize() {
    constexpr int largest = 65535;
    winsize size{};
    // winsize fields are unsigned short, so each count is clamped into 0..65535 rather than
    // allowed to wrap when cast.
    size.ws_row = static_cast<unsigned short>(std::clamp(m_terminal->rows(), 0, largest));
    size.ws_col = static_cast<unsigned short>(std::clamp(m_terminal->cols(), 0, largest));
    size.ws_xpixel = 16;
    size.ws_ypixel = 16;
    return size;
}

void HeadlessTerminal::send(Terminal&, std::span<const std::uint8_t> data) {
    // The terminal's constructor may already talk to its host, before the process exists.
    if (m_process) {
        m_process->send(data);
    }
}

void HeadlessTerminal::mouseModeChanged(Terminal&) {}

void HeadlessTerminal::hostCurrentDirectoryUpdated(Terminal& source) {
    m_dir = source.hostCurrentDirectory();
}

std::vector<std::uint8_t> HeadlessTerminal::Image::bytes() const {
    if (m_png) {
        std::optional<RgbaImage> crop =
            decodePngFitting(*m_png->pngData(), {m_crop.width, m_crop.height}, m_crop);
        // A crop whose PNG data does not decode yields an empty vector, not an error.
        return crop ? std::move(crop->bytes) : std::vector<std::uint8_t>();
    }
    return m_sixel ? m_sixel->rgba().bytes : m_bytes;
}

std::size_t HeadlessTerminal::Image::heldBytes() const {
    // A PNG's bytes are the store's too; they are counted as if this image held them alone.
    if (m_png) {
        return sizeof(Image) + std::size_t(m_png->byteSize());
    }
    return sizeof(Image) + (m_sixel ? m_sixel->heldBytes() : m_bytes.size());
}

void HeadlessTerminal::createImageFromBitmap(Terminal&, std::vector<std::uint8_t>& bytes, int width,
                                             int height) {
    keepImage(Image(std::move(bytes), width, height));
}

void HeadlessTerminal::createImageFromSixel(Terminal&, std::shared_ptr<const SixelImage> picture) {
    keepImage(Image(std::move(picture)));
}

void HeadlessTerminal::createKittyImage(Terminal& source, const KittyGraphicsPayload& payload,
                                        std::optional<ImageCrop> crop, ImageSizeRequest width,
                                        ImageSizeRequest height, bool preserveAspectRatio) {
    // Without a crop or without PNG data the base delegate handles the image, and nothing is kept
    // here.
    if (!crop || payload.pngData() == nullptr) {
        TerminalDelegate::createKittyImage(source, payload, crop, width, height,
                                           preserveAspectRatio);
        return;
    }
    keepImage(Image(payload, *crop));
}

void HeadlessTerminal::keepImage(Image image) {
    // The cost is added before trimming, so with a limit of 100 and images of 40 and 50 kept, a
    // new one of 30 makes 120 and drops the 40, leaving 80; a single image costing more than the
    // limit is dropped at once with everything older.
    m_imageBytes += image.heldBytes();
    m_images.push_back(std::move(image));
    trimImages();
}

void HeadlessTerminal::clearImages() {
    m_images.clear();
    m_imageBytes = 0;
}

void HeadlessTerminal::setImageByteLimit(std::size_t bytes) {
    // Every image costs at least sizeof(Image), so a limit of zero empties the list.
    m_imageByteLimit = bytes;
    trimImages();
}

void HeadlessTerminal::trimImages() {
    while (m_imageBytes > m_imageByteLimit && !m_images.empty()) {
        m_imageBytes -= m_images.front().heldBytes();
        m_images.pop_front();
    }
}

} // namespace veldatron
