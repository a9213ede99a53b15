#include "ImageTextures.h"

#include "ImageInsertion.h"
#include "KittyGraphicsState.h"
#include "RowImage.h"
#include "ScaledPicture.h"
#include "TerminalImage.h"
#include "TerminalView.h"

#include <algorithm>
#include <cmath>

namespace veldatron {

uint32_t hashBytes(const uint8_t* bytes, std::size_t length, std::size_t limit)
{
    const std::size_t n = std::min(length, limit);
    if (n == 0 || !bytes)
        return 0;
    uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

KittyImageSignature kittySignature(const KittyGraphicsPayload& payload)
{
    constexpr std::size_t kHeadBytes = 64;
    if (const auto* png = payload.pngData())
        return {1, 0, 0, png->size(), hashBytes(png->data(), png->size(), kHeadBytes)};
    if (const auto* rgba = payload.rgbaImage())
        return {2, rgba->width, rgba->height, rgba->bytes.size(),
                hashBytes(rgba->bytes.data(), rgba->bytes.size(), kHeadBytes)};
    return {};
}

QImage rowImagePicture(const TerminalImage& image)
{
    if (const auto* rowImage = dynamic_cast<const RowImage*>(&image))
        return rowImage->image();
    const auto* slice = dynamic_cast<const RgbaImageSlice*>(&image);
    if (!slice)
        return {};
    const int height = slice->pictureHeight();
    const int top = std::clamp(int(std::floor(slice->sourceTop())), 0, height);
    const int bottom =
        std::clamp(int(std::ceil(slice->sourceTop() + slice->sourceHeight())), top, height);
    if (bottom <= top)
        return {};
    const RgbaImage rows = slice->pictureRows(top, bottom - top);
    if (!rows.isValid())
        return {};
    return QImage(rows.bytes.data(), rows.width, rows.height, rows.width * 4,
                  QImage::Format_RGBA8888)
        .copy();
}

ImageTextures::ImageTextures(IGpuDevice& device, TerminalImagePicture picture,
                             std::size_t kittyTextureBudget, std::size_t rowImageTextureBudget)
    : m_device(device), m_picture(std::move(picture)), m_imageTextureCache(rowImageTextureBudget),
      m_kittyTextureCache(kittyTextureBudget)
{
}

std::shared_ptr<GpuTexture> ImageTextures::makeImageTexture(const QImage& picture)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0
        || picture.width() > m_device.maxTextureSize()
        || picture.height() > m_device.maxTextureSize())
        return nullptr;
    const QImage upload =
        picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored(false, true);
    if (upload.isNull())
        return nullptr;
    auto texture = m_device.makeTexture(GpuPixelFormat::rgba8, upload.width(), upload.height());
    if (!texture)
        return nullptr;
    m_device.replaceRegion(*texture, 0, 0, upload.width(), upload.height(), upload.constBits(),
                           std::size_t(upload.bytesPerLine()));
    return texture;
}

std::shared_ptr<GpuTexture> ImageTextures::texture(const std::shared_ptr<TerminalImage>& image)
{
    if (!image)
        return nullptr;
    const std::weak_ptr<TerminalImage> key = image;
    if (const auto* found = m_imageTextureCache.find(key))
        return *found;
    auto texture = m_picture ? makeImageTexture(m_picture(*image)) : nullptr;
    if (texture) {
        const std::size_t bytes = std::size_t(texture->width()) * std::size_t(texture->height()) * 4;
        m_imageTextureCache.put(key, texture, bytes + sizeof(texture));
    }
    return texture;
}

std::shared_ptr<GpuTexture> ImageTextures::kittyTexture(uint32_t imageId,
                                                        const KittyGraphicsState& state,
                                                        QSize shownPixels)
{
    const auto stored = state.imagesById.find(imageId);
    if (stored == state.imagesById.end())
        return nullptr;
    const KittyGraphicsPayload& payload = stored->second.payload;
    const KittyImageSignature signature = kittySignature(payload);
    const auto key = std::tuple(imageId, shownPixels.width(), shownPixels.height());
    if (const KittyEntry* cached = m_kittyTextureCache.find(key);
        cached && cached->signature == signature)
        return cached->texture;
    if (const auto failed = m_kittyFailures.find(imageId);
        failed != m_kittyFailures.end() && failed->second == signature)
        return nullptr;

    // Decoded at most at the size it is shown at: a picture of 5000 x 5000 pixels in one cell
    // costs a cell's pixels, in memory and on the device.
    const PixelSize box = TerminalView::kittyPictureBox(payload, shownPixels,
                                                        m_kittyTextureCache.capacity());
    std::optional<RgbaImage> fitted;
    const RgbaImage* picture = nullptr;
    if (const auto* png = payload.pngData()) {
        fitted = decodePngFitting(*png, box);
        if (!fitted) {
            m_kittyFailures[imageId] = signature;
            return nullptr;
        }
        picture = &*fitted;
    } else if (const auto* rgba = payload.rgbaImage()) {
        // Never read past the bytes: a payload whose length is not exactly its size is refused.
        if (!rgba->isValid())
            return nullptr;
        const PixelSize size{rgba->width, rgba->height};
        if (fitPixelSize(size, box) == size) {
            picture = rgba;
        } else {
            fitted = scaleRgbaFitting(*rgba, box);
            picture = &*fitted;
        }
    }
    if (!picture || picture->width > m_device.maxTextureSize()
        || picture->height > m_device.maxTextureSize())
        return nullptr;
    auto texture = makeImageTexture(QImage(picture->bytes.data(), picture->width, picture->height,
                                           picture->width * 4, QImage::Format_RGBA8888));
    if (!texture)
        return nullptr;
    m_kittyFailures.erase(imageId);
    const std::size_t bytes = std::size_t(texture->width()) * std::size_t(texture->height()) * 4;
    m_kittyTextureCache.put(key, {signature, texture}, bytes + sizeof(KittyEntry));
    return texture;
}

void ImageTextures::prune(const KittyGraphicsState* state)
{
    m_kittyTextureCache.eraseIf([&](const auto& key, const KittyEntry&) {
        return !state || !state->imagesById.contains(std::get<0>(key));
    });
    std::erase_if(m_kittyFailures, [&](const auto& entry) {
        return !state || !state->imagesById.contains(entry.first);
    });
    m_imageTextureCache.eraseIf([](const std::weak_ptr<TerminalImage>& key, const auto&) {
        return key.expired();
    });
}

} // namespace veldatron
