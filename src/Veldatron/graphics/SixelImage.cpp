#include "SixelImage.h"

#include <algorithm>
#include <cstring>

namespace veldatron {

SixelImage::SixelImage(Decoded, int width, int height, std::span<const uint32_t> runs,
                       std::span<const uint32_t> bandEnds)
    : m_width(width), m_height(height) {
    const size_t pixels = size_t(width) * size_t(height);
    if (runs.size() > pixels) { // two words a run against one a pixel
        m_words.resize(pixels);
        paintRuns(runs, bandEnds, width, height, 0, height,
                  reinterpret_cast<uint8_t*>(m_words.data()));
        m_keepsPixels = true;
        return;
    }
    m_words.reserve(runs.size() + bandEnds.size());
    m_words.assign(runs.begin(), runs.end());
    m_words.insert(m_words.end(), bandEnds.begin(), bandEnds.end());
    m_bands = uint32_t(bandEnds.size());
}

void SixelImage::paintRows(int top, int count, uint8_t* out) const {
    if (count <= 0 || m_width <= 0) {
        return;
    }
    const size_t stride = size_t(m_width) * 4;
    std::memset(out, 0, stride * size_t(count));
    if (!m_keepsPixels) {
        const std::span<const uint32_t> words(m_words);
        paintRuns(words.first(words.size() - m_bands), words.last(m_bands), m_width, m_height, top,
                  count, out);
        return;
    }
    const int64_t from = std::max<int64_t>(top, 0);
    const int64_t to = std::min<int64_t>(int64_t(top) + count, m_height);
    if (from < to) {
        std::memcpy(out + size_t(from - top) * stride,
                    reinterpret_cast<const uint8_t*>(m_words.data()) + size_t(from) * stride,
                    size_t(to - from) * stride);
    }
}

void SixelImage::paintRuns(std::span<const uint32_t> runs, std::span<const uint32_t> bandEnds,
                           int width, int height, int top, int count, uint8_t* out) {
    const int64_t from = std::max<int64_t>(top, 0);
    const int64_t to = std::min<int64_t>(int64_t(top) + count, height);
    if (from >= to) {
        return;
    }
    const size_t stride = size_t(width) * 4;
    const size_t lastBand = std::min(size_t(to - 1) / 6 + 1, bandEnds.size());
    for (size_t band = size_t(from) / 6; band < lastBand; ++band) {
        const int64_t bandTop = int64_t(band) * 6;
        uint32_t wanted = 0; // the band's rows inside the picture and inside [top, top + count)
        for (int k = 0; k < 6; ++k) {
            if (bandTop + k >= from && bandTop + k < to) {
                wanted |= 1u << k;
            }
        }
        const size_t end = size_t(bandEnds[band]) * 2;
        for (size_t i = band == 0 ? 0 : size_t(bandEnds[band - 1]) * 2; i < end; i += 2) {
            const uint32_t word = runs[i];
            const uint32_t pattern = (word >> 24) & wanted;
            if (pattern == 0) {
                continue;
            }
            const size_t x = runs[i + 1] & 0xFFFF;
            const size_t bytes = size_t(runs[i + 1] >> 16) * 4;
            const uint8_t colour[4] = {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word),
                                       uint8_t((word & opaqueBit) != 0 ? 255 : 0)};
            // One row of the run is filled by doubling copies; its other rows copy that row.
            const uint8_t* filled = nullptr;
            for (int k = 0; k < 6; ++k) {
                if (!(pattern & (1u << k))) {
                    continue;
                }
                uint8_t* p = out + size_t(bandTop + k - top) * stride + x * 4;
                if (filled != nullptr) {
                    std::memcpy(p, filled, bytes);
                    continue;
                }
                std::memcpy(p, colour, 4);
                for (size_t done = 4; done < bytes; done *= 2) {
                    std::memcpy(p + done, p, std::min(done, bytes - done));
                }
                filled = p;
            }
        }
    }
}

RgbaImage SixelImage::rgba() const {
    RgbaImage image{m_width, m_height, {}};
    image.bytes.resize(image.byteCount());
    paintRows(0, m_height, image.bytes.data());
    return image;
}

std::size_t SixelImage::heldBytes() const {
    // Besides itself and its words: the counts of the shared owner the decoder makes it in, and
    // the allocator's header and rounding of that block and of the words (pictures of three runs
    // each took about 170 bytes with a terminal without a view's record of them, where the
    // objects and words alone counted 132).
    constexpr std::size_t allocationCost = 16 + 2 * 16;
    return sizeof(*this) + m_words.capacity() * sizeof(uint32_t) + allocationCost;
}

} // namespace veldatron
