#pragma once

#include "KittyGraphicsPayload.h"

#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace veldatron {

/// An encoded picture the view shows at a size of its own choosing: a kitty PNG (sharing the
/// store's bytes) or the part of it a crop shows, or an inline file in any format Qt reads. Its
/// size comes from its header; its pixels are made by the view's decoding thread
/// (KittyPictures), no larger than they are shown: a PNG of 5000 x 5000 pixels put in one cell
/// costs a cell's pixels, not 100 MB on the GUI thread at every put.
///
/// Immutable: the slices of one inserted picture share it, and it goes with the last of them.
/// Its decoded pictures are kept by payload, crop and shown size, so that every put of one
/// stored image shares them.
class EncodedPicture {
public:
    /// A kitty payload (PNG or bitmap), shown within `crop` when given (which lies within its
    /// size); null when its size cannot be read from it.
    static std::shared_ptr<const EncodedPicture> make(const KittyGraphicsPayload& payload,
                                                      std::optional<ImageCrop> crop);
    /// A file of any format whose header gives a size of 1...10000 pixels a side; null
    /// otherwise.
    static std::shared_ptr<const EncodedPicture> makeFile(std::span<const uint8_t> data);

    /// The payload: the bytes of the file (kept as a PNG payload whatever their format), or the
    /// kitty payload.
    const KittyGraphicsPayload& payload() const { return m_payload; }
    const std::optional<ImageCrop>& crop() const { return m_crop; }
    /// The size of what it shows, in pixels.
    PixelSize size() const { return m_size; }

    EncodedPicture(KittyGraphicsPayload payload, std::optional<ImageCrop> crop, PixelSize size);

private:
    KittyGraphicsPayload m_payload;
    std::optional<ImageCrop> m_crop;
    PixelSize m_size;
};

} // namespace veldatron
