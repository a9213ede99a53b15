/*
 * Builds immutable pictures from a kitty payload or a file's bytes while reading only their size:
 * a bitmap's width and height, a PNG's header, or the header Qt reads. A side outside
 * 1...maxDimension gives null, and a crop must lie inside the picture and then becomes the size
 * shown.
 */
#include "EncodedPicture.h"

#include "ImageBytesReader.h"

#include <QImageReader>

namespace veldatron {

namespace {

// Both sides of every picture must pass, so 0 or a negative size is refused.
bool validSide(int64_t n) {
    return n >= 1 && n <= KittyGraphicsLimits::maxDimension;
}

} // namespace

EncodedPicture::EncodedPicture(KittyGraphicsPayload payload, std::optional<ImageCrop> crop,
                               PixelSize size)
    : m_payload(std::move(payload)), m_crop(crop), m_size(size) {}

std::shared_ptr<const EncodedPicture> EncodedPicture::make(const KittyGraphicsPayload& payload,
                                                           std::optional<ImageCrop> crop) {
    std::optional<PixelSize> size;
    if (const RgbaImage* bitmap = payload.rgbaImage()) {
        size = PixelSize{bitmap->width, bitmap->height};
    } else if (const std::vector<uint8_t>* png = payload.pngData()) {
        size = kittyPngPixelSize(*png);
    }
    // A payload neither bitmap nor PNG, or a PNG whose size cannot be read, also gives null.
    if (!size || !validSide(size->width) || !validSide(size->height)) {
        return nullptr;
    }
    if (crop) {
        // Subtracting instead of adding x and width cannot overflow: with a width of 100, x 60 and
        // crop width 50 gives 60 > 50, refused.
        if (crop->x < 0 || crop->y < 0 || crop->width < 1 || crop->height < 1 ||
            crop->x > size->width - crop->width || crop->y > size->height - crop->height) {
            return nullptr;
        }
        size = PixelSize{crop->width, crop->height};
    }
    return std::make_shared<const EncodedPicture>(payload, crop, *size);
}

std::shared_ptr<const EncodedPicture> EncodedPicture::makeFile(std::span<const uint8_t> data) {
    // Empty or oversized data is refused before Qt sees it.
    if (data.empty() || data.size() > size_t(KittyGraphicsLimits::maxPayloadBytes)) {
        return nullptr;
    }
    // The header alone: the size, where the format tells it without reading the pixels.
    ImageBytesReader source(data);
    QImageReader& reader = source.reader();
    // An invalid QSize comes back when the format is unknown or its header gives no size.
    const QSize size = reader.size();
    if (!size.isValid() || !validSide(size.width()) || !validSide(size.height())) {
        return nullptr;
    }
    // The bytes are copied and kept as a PNG payload whatever their format.
    return std::make_shared<const EncodedPicture>(
        KittyGraphicsPayload::png(std::vector<uint8_t>(data.begin(), data.end())), std::nullopt,
        PixelSize{size.width(), size.height()});
}

} // namespace veldatron
