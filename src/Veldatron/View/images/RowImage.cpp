#include "RowImage.h"

#include "KittyGraphicsState.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace veldatron {

namespace {

std::atomic<uint64_t> rowsPainted{0};

// Smooth scaling mixes each pixel with the picture's rows next to it: the rows painted reach this
// far beyond the rows under the slice, so that the slices of a picture meet without seams.
constexpr double neighbourRows = 2;

// Memory for a whole picture whose pages cost nothing until they are written (and read back as
// zeros, transparent): the slice is drawn from the whole picture, with the very transform that
// drawing the whole into the slice uses, yet only the rows it shows are made.
class SparsePicture {
public:
    explicit SparsePicture(size_t bytes) : m_bytes(bytes) {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        m_memory = memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
    }
    ~SparsePicture() {
        if (m_memory != nullptr) {
            ::munmap(m_memory, m_bytes);
        }
    }
    SparsePicture(const SparsePicture&) = delete;
    SparsePicture& operator=(const SparsePicture&) = delete;

    uint8_t* data() const { return m_memory; }

private:
    size_t m_bytes;
    uint8_t* m_memory = nullptr;
};

} // namespace

QImage RowImage::image() const {
    if (m_encoded) {
        return {};
    }
    if (!m_source) {
        return m_image;
    }
    const int iw = m_source->width();
    const int ih = m_source->height();
    if (iw < 1 || ih < 1 || !(m_sourceRect.height() > 0)) {
        return {};
    }
    QImage slice(m_deviceSize, QImage::Format_ARGB32_Premultiplied);
    const size_t stride = size_t(iw) * 4;
    const SparsePicture whole(stride * size_t(ih));
    if (slice.isNull() || whole.data() == nullptr) {
        return {};
    }
    slice.setDevicePixelRatio(m_scale);
    slice.fill(Qt::transparent);
    // The picture's rows under the slice, and their neighbours.
    const double rowsPerPoint = ih / m_sourceRect.height();
    const double sliceHeight = m_deviceSize.height() / m_scale;
    const double first = std::floor(-m_sourceRect.top() * rowsPerPoint) - neighbourRows;
    const double last =
        std::ceil((sliceHeight - m_sourceRect.top()) * rowsPerPoint) + neighbourRows;
    const int top = int(std::clamp(first, 0.0, double(ih)));
    const int bottom = int(std::clamp(last, double(top), double(ih)));
    if (bottom > top) {
        m_source->paintRows(top, bottom - top, whole.data() + size_t(top) * stride);
        rowsPainted += uint64_t(bottom - top);
    }
    QPainter painter(&slice);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(m_sourceRect, QImage(whole.data(), iw, ih, qsizetype(stride),
                                           QImage::Format_RGBA8888));
    painter.end();
    return slice;
}

QImage RowImage::imageFrom(const QImage& whole) const {
    if (whole.isNull() || m_deviceSize.isEmpty()) {
        return {};
    }
    QImage slice(m_deviceSize, QImage::Format_ARGB32_Premultiplied);
    if (slice.isNull()) {
        return {};
    }
    slice.setDevicePixelRatio(m_scale);
    slice.fill(Qt::transparent);
    QPainter painter(&slice);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(m_sourceRect, whole);
    painter.end();
    return slice;
}

std::shared_ptr<const EncodedPicture> RowImage::encodedNow(const KittyGraphicsState& store) const {
    if (!m_encoded || !kittyIsKitty || !kittyImageId) {
        return m_encoded;
    }
    const auto stored = store.imagesById.find(*kittyImageId);
    // An image the store let go of (evicted) leaves the slice its own picture.
    if (stored == store.imagesById.end() ||
        stored->second.payload.sharesBytesWith(m_encoded->payload())) {
        return m_encoded;
    }
    const KittyGraphicsPayload& payload = stored->second.payload;
    std::optional<ImageCrop> crop = m_encoded->crop();
    if (crop) {
        const std::shared_ptr<const EncodedPicture> whole = EncodedPicture::make(payload, {});
        if (!whole || crop->x >= whole->size().width || crop->y >= whole->size().height) {
            return nullptr;
        }
        crop->width = std::min(crop->width, whole->size().width - crop->x);
        crop->height = std::min(crop->height, whole->size().height - crop->y);
    }
    std::shared_ptr<const EncodedPicture> now = EncodedPicture::make(payload, crop);
    if (now) {
        m_encoded = now;
    }
    return now;
}

QSizeF RowImage::drawnSize() const {
    if (m_source || m_encoded) {
        return QSizeF(m_deviceSize) / m_scale;
    }
    return m_image.deviceIndependentSize();
}

uint64_t RowImage::sixelRowsPainted() {
    return rowsPainted.load();
}

std::size_t RowImage::heldBytes() const {
    return std::size_t(m_image.sizeInBytes());
}

} // namespace veldatron
