#include "ImageTextures.h"

#include "ImageInsertion.h"
#include "KittyGraphicsState.h"
#include "KittyPictures.h"
#include "RowImage.h"
#include "TerminalImage.h"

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

ImageTextures::ImageTextures(IGpuDevice& device, KittyPictures* kittyPictures,
                             TerminalImagePicture picture, std::size_t kittyTextureBudget,
                             std::size_t rowImageTextureBudget)
    : m_device(device), m_kittyPictures(kittyPictures), m_picture(std::move(picture)),
      m_imageTextureCache(rowImageTextureBudget),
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
                                                        QSize shownPixels, int row)
{
    const auto stored = state.imagesById.find(imageId);
    if (stored == state.imagesById.end() || !m_kittyPictures)
        return nullptr;
    const KittyImageSignature signature = kittySignature(stored->second.payload);
    const auto key = std::tuple(imageId, shownPixels.width(), shownPixels.height());
    if (const KittyEntry* cached = m_kittyTextureCache.find(key);
        cached && cached->signature == signature)
        return cached->texture;
    // Made at most at the size it is shown at: a picture of 5000 x 5000 pixels in one cell
    // costs a cell's pixels, in memory and on the device.
    const std::optional<QImage> picture =
        m_kittyPictures->picture(state, imageId, shownPixels, row);
    if (!picture)
        return nullptr;
    auto texture = makeImageTexture(*picture);
    if (!texture)
        return nullptr;
    const std::size_t bytes = std::size_t(texture->width()) * std::size_t(texture->height()) * 4;
    m_kittyTextureCache.put(key, {signature, texture}, bytes + sizeof(KittyEntry));
    return texture;
}

void ImageTextures::prune(const KittyGraphicsState* state)
{
    m_kittyTextureCache.eraseIf([&](const auto& key, const KittyEntry&) {
        return !state || !state->imagesById.contains(std::get<0>(key));
    });
    m_imageTextureCache.eraseIf([](const std::weak_ptr<TerminalImage>& key, const auto&) {
        return key.expired();
    });
}

void ImageTextures::beginFrame(const KittyGraphicsState& state, int firstShownRow,
                               int lastShownRow)
{
    if (m_kittyPictures)
        m_kittyPictures->beginFrame(state, firstShownRow, lastShownRow);
}

void ImageTextures::beginRow(int row)
{
    if (m_kittyPictures)
        m_kittyPictures->beginRow(row);
}

void ImageTextures::endFrame()
{
    if (m_kittyPictures)
        m_kittyPictures->endFrame();
}

} // namespace veldatron
