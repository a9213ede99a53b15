#pragma once

#include "ByteBoundedCache.h"
#include "GpuDevice.h"
#include "KittyGraphicsPayload.h"
#include "RowDrawBuilder.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace veldatron {

class KittyPictures;
struct KittyGraphicsState;
class TerminalImage;

/// The picture an image anchored in a row shows, top row first (its QImage format says whether
/// it is premultiplied); null when it has none.
using TerminalImagePicture = std::function<QImage(const TerminalImage&)>;
/// The default: the view's RowImage (sixel, kitty and file images it cut into rows) and the
/// core's RgbaImageSlice.
QImage rowImagePicture(const TerminalImage& image);

/// The renderer's image textures: one per image anchored in a row (kept while that image object
/// lives and it is among the most recently drawn within `rowImageTextureBudget` bytes: a screen
/// with its scrollback can hold far more slices than one frame shows) and one per kitty image id
/// and shown size, made from the picture that `kittyPictures` decoded in the background at most
/// at that size and no larger than a quarter of `kittyTextureBudget` (used while the id's stored
/// payload is the very one it was made from, and kept while it is among the most recently drawn
/// within the budget). A slice of an encoded picture is made from the whole picture, decoded
/// likewise. A picture not decoded yet makes no texture: its row is built again when it is (the
/// view marks the row dirty); a kitty image stored again under its id shows its old texture
/// until then. A frame asks only for the textures of what it shows: textures no frame asks for
/// any more leave within the budgets, and are never walked.
///
/// Every texture is premultiplied, because images are drawn with the premultiplied text blend,
/// and stored bottom row first, so that t = 0 is the picture's bottom edge like every texture
/// of the renderer. A picture that cannot become a texture (no picture, a payload shorter or
/// longer than its size says, a side beyond the device's largest texture, a refused allocation)
/// yields null and is not cached, so a later build of its row asks again. GUI thread only.
class ImageTextures final : public IImageTextureSource {
public:
    static constexpr std::size_t defaultKittyTextureBudget = std::size_t(64) << 20;

    static constexpr std::size_t defaultRowImageTextureBudget = std::size_t(64) << 20;

    /// `kittyPictures` null: no kitty textures.
    ImageTextures(IGpuDevice& device, KittyPictures* kittyPictures,
                  TerminalImagePicture picture = rowImagePicture,
                  std::size_t kittyTextureBudget = defaultKittyTextureBudget,
                  std::size_t rowImageTextureBudget = defaultRowImageTextureBudget);

    /// The texture of an image anchored in buffer row `row`. A slice of a kitty placement shows
    /// the picture its image id names in `state` (RowImage::encodedNow); until a picture stored
    /// again is decoded, the texture of the one it replaces.
    std::shared_ptr<GpuTexture> texture(const std::shared_ptr<TerminalImage>& image,
                                        const KittyGraphicsState& state, int row) override;
    /// The texture of a kitty image shown through placeholder cells in buffer row `row` whose
    /// placement covers `shownPixels` device pixels.
    std::shared_ptr<GpuTexture> kittyTexture(uint32_t imageId, const KittyGraphicsState& state,
                                             QSize shownPixels, int row) override;
    /// Placeholder cells of buffer row `row` show the kitty image `imageId`.
    void noteShown(uint32_t imageId, int row) override;
    /// Drops the textures of row images whose objects are gone.
    void prune();
    /// Drops every texture (a hidden view's).
    void clear();
    /// A frame's rows, told to the kitty pictures (KittyPictures::beginFrame, beginRow,
    /// endFrame): rows it built and did not ask for a picture again want it no more.
    void beginFrame(const KittyGraphicsState& state, int firstShownRow, int lastShownRow);
    void beginRow(int row);
    void endFrame();

    /// A texture of a picture, premultiplied and bottom row first, that knows whether it is
    /// opaque.
    std::shared_ptr<GpuTexture> makeImageTexture(const QImage& picture);

    std::size_t kittyTextureCount() const { return m_kittyTextureCache.size(); }
    std::size_t kittyTextureBytes() const { return m_kittyTextureCache.bytes(); }
    std::size_t imageTextureCount() const { return m_imageTextureCache.size(); }
    std::size_t imageTextureBytes() const { return m_imageTextureCache.bytes(); }

private:
    struct RowEntry {
        // What a slice of an encoded picture was made from (none for other images).
        KittyGraphicsPayload::Weak payload;
        std::shared_ptr<GpuTexture> texture;
    };
    struct KittyEntry {
        // What the texture was made from: a payload replaced under the id is told apart by
        // identity (a partial hash would take a redrawn chart whose corner stayed the same for
        // the old one).
        KittyGraphicsPayload::Weak payload;
        std::shared_ptr<GpuTexture> texture;
    };

    IGpuDevice& m_device;
    KittyPictures* m_kittyPictures;
    TerminalImagePicture m_picture;
    // Keyed by the image object itself, never by its address: an address can be reused by a
    // new image after the old one is freed.
    ByteBoundedCache<std::weak_ptr<TerminalImage>, RowEntry,
                     std::owner_less<std::weak_ptr<TerminalImage>>>
        m_imageTextureCache;
    ByteBoundedCache<std::tuple<uint32_t, int, int>, KittyEntry> m_kittyTextureCache;
};

} // namespace veldatron
