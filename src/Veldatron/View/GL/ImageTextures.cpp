#include "ImageTextures.h"

#include "EncodedPicture.h"
#include "ImageInsertion.h"
#include "KittyGraphicsState.h"
#include "KittyPictures.h"
#include "PictureCover.h"
#include "RowImage.h"
#include "TerminalImage.h"

#include <algorithm>
#include <cmath>

namespace veldatron {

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
    texture->setOpaque(isOpaquePicture(picture));
    return texture;
}

std::shared_ptr<GpuTexture> ImageTextures::texture(const std::shared_ptr<TerminalImage>& image,
                                                   const KittyGraphicsState& state, int row)
{
    if (!image)
        return nullptr;
    const auto* slice = dynamic_cast<const RowImage*>(image.get());
    // Cells that show a kitty image are built again when it is stored again.
    if (slice && slice->kittyIsKitty && slice->kittyImageId && m_kittyPictures)
        m_kittyPictures->noteShown(*slice->kittyImageId, row);
    const std::shared_ptr<const EncodedPicture> source =
        slice && slice->encoded() ? slice->encodedNow(state) : nullptr;
    if (slice && slice->encoded() && !source)
        return nullptr;
    const std::weak_ptr<TerminalImage> key = image;
    const RowEntry* cached = m_imageTextureCache.find(key);
    if (cached && (!source || cached->payload.refersTo(source->payload())))
        return cached->texture;
    std::shared_ptr<GpuTexture> texture;
    if (source) {
        // Made from the whole picture once it is decoded; its row is built again then. An image
        // stored again under its id shows the texture of the one it replaces meanwhile.
        if (!m_kittyPictures)
            return nullptr;
        bool undecodable = false;
        const std::optional<QImage> whole =
            m_kittyPictures->picture(*source, slice->shownPixels(), row, &undecodable);
        if (!whole)
            return cached && !undecodable ? cached->texture : nullptr;
        texture = makeImageTexture(slice->imageFrom(*whole));
    } else if (m_picture) {
        texture = makeImageTexture(m_picture(*image));
    }
    if (texture) {
        const std::size_t bytes = std::size_t(texture->width()) * std::size_t(texture->height()) * 4;
        m_imageTextureCache.put(
            key, {source ? source->payload().weak() : KittyGraphicsPayload::Weak(), texture},
            bytes + sizeof(RowEntry));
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
    const KittyGraphicsPayload& payload = stored->second.payload;
    // No texture takes more than a quarter of the budget: a placement as tall as the
    // scrollback would otherwise push every other out, and itself with the next.
    const double most = double(m_kittyTextureCache.capacity()) / 4;
    const double asked = double(std::max(shownPixels.width(), 1))
                         * double(std::max(shownPixels.height(), 1)) * 4;
    if (asked > most) {
        const double factor = std::sqrt(most / asked);
        shownPixels = QSize(std::max(int(shownPixels.width() * factor), 1),
                            std::max(int(shownPixels.height() * factor), 1));
    }
    const auto key = std::tuple(imageId, shownPixels.width(), shownPixels.height());
    KittyEntry* cached = m_kittyTextureCache.find(key);
    if (cached && cached->payload.refersTo(payload))
        return cached->texture;
    // Made at most at the size it is shown at: a picture of 5000 x 5000 pixels in one cell
    // costs a cell's pixels, in memory and on the device.
    bool stale = false;
    const std::optional<QImage> picture =
        m_kittyPictures->picture(state, imageId, shownPixels, row, &stale);
    if (!picture || stale) {
        // Stored again under its id: the old texture stays until the new picture is decoded.
        if (cached)
            return cached->texture;
        if (!picture)
            return nullptr;
    }
    auto texture = makeImageTexture(*picture);
    if (!texture)
        return nullptr;
    const std::size_t bytes = std::size_t(texture->width()) * std::size_t(texture->height()) * 4;
    // A texture of the picture being replaced is made again once the new one is decoded.
    m_kittyTextureCache.put(key, {stale ? KittyGraphicsPayload::Weak() : payload.weak(), texture},
                            bytes + sizeof(KittyEntry));
    return texture;
}

void ImageTextures::noteShown(uint32_t imageId, int row)
{
    if (m_kittyPictures)
        m_kittyPictures->noteShown(imageId, row);
}

void ImageTextures::prune()
{
    m_imageTextureCache.eraseIf([](const std::weak_ptr<TerminalImage>& key, const auto&) {
        return key.expired();
    });
}

void ImageTextures::clear()
{
    m_imageTextureCache.clear();
    m_kittyTextureCache.clear();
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
