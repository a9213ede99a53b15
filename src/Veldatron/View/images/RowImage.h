#pragma once

#include "EncodedPicture.h"
#include "KittyPlacementImage.h"
#include "SixelImage.h"

#include <QImage>
#include <QRectF>
#include <QSize>

#include <cstddef>
#include <memory>

namespace veldatron {

struct KittyGraphicsState;

/// One row's slice of an inline image as the view cut it (TerminalView::insertImage): the picture
/// of a whole cell row of the image, `pixelWidth` x `pixelHeight` points from column `col`, with
/// the kitty placement it belongs to when it belongs to one.
///
/// The picture is in the device pixels of the window the view was in when the image was inserted
/// (its devicePixelRatio says how many per point), premultiplied for drawing. A slice of a kitty
/// bitmap keeps it, rendered at insertion. A slice of a sixel picture keeps only its place in the
/// picture, which all its slices share as the runs that paint it, and renders its part when a
/// renderer first draws it (`image()`); renderers keep what they drew in caches bounded in bytes.
/// A program can print pictures as tall as the scrollback from a few bytes (`!800~` is 800 x 6
/// pixels), so a slice never drawn costs no pixels. A slice of an encoded picture (a kitty PNG or
/// its crop, an inline file) keeps its place likewise, and renders its part from the whole
/// picture decoded at the size it is shown at (`imageFrom()`), which the view's decoding thread
/// makes: nothing of it is decoded at insertion, nor on the GUI thread.
///
/// A slice of a kitty placement shows the image its id names in the store: when a program stores
/// another picture under that id, the slice shows the new one from then on (encodedNow()), as
/// every placement of the image does.
///
/// Rows own their slices (shared: a kitty placement moved to other rows moves the same objects),
/// and the picture goes with the last of them.
class RowImage final : public KittyPlacementImage {
public:
    /// A slice that keeps its picture.
    RowImage(QImage image, int pixelWidth, int pixelHeight, int col)
        : KittyPlacementImage(pixelWidth, pixelHeight, col), m_image(std::move(image)) {}
    /// A slice of `source` whose picture is `deviceSize` pixels at `scale` per point, showing
    /// the source drawn into `sourceRect` (points, from the slice's top-left corner).
    RowImage(std::shared_ptr<const SixelImage> source, const QRectF& sourceRect, QSize deviceSize,
             double scale, int pixelWidth, int pixelHeight, int col)
        : KittyPlacementImage(pixelWidth, pixelHeight, col), m_source(std::move(source)),
          m_sourceRect(sourceRect), m_deviceSize(deviceSize), m_scale(scale) {}

    /// A slice of `source` shown `shownPixels` device pixels large as a whole, otherwise as the
    /// sixel slice above.
    RowImage(std::shared_ptr<const EncodedPicture> source, const QRectF& sourceRect,
             QSize deviceSize, double scale, QSize shownPixels, int pixelWidth, int pixelHeight,
             int col)
        : KittyPlacementImage(pixelWidth, pixelHeight, col), m_encoded(std::move(source)),
          m_sourceRect(sourceRect), m_deviceSize(deviceSize), m_scale(scale),
          m_shownPixels(shownPixels) {}

    /// The picture: the one kept, or rendered now from the sixel source (null when that fails,
    /// and for a slice of an encoded picture).
    QImage image() const;
    /// The picture of a slice of an encoded picture, rendered from `whole` (the picture decoded
    /// at most at shownPixels()).
    QImage imageFrom(const QImage& whole) const;
    /// The encoded picture the slice shows part of; null for others.
    const std::shared_ptr<const EncodedPicture>& encoded() const { return m_encoded; }
    /// The encoded picture the slice shows now: for a slice of a kitty placement whose image id
    /// the store holds with another payload than the slice's (stored again since), that payload
    /// within the same crop (cut to the new picture's size), which the slice keeps from then
    /// on; null when the crop lies wholly beyond it. Otherwise encoded(). GUI thread only.
    std::shared_ptr<const EncodedPicture> encodedNow(const KittyGraphicsState& store) const;
    /// The size in points its picture is drawn at.
    QSizeF drawnSize() const;
    /// The size in device pixels the whole encoded picture is shown at.
    QSize shownPixels() const { return m_shownPixels; }
    /// Rows of sixel pictures painted by image() so far, in every slice: what drawing slices
    /// costs, for tests and benchmarks.
    static uint64_t sixelRowsPainted();
    /// Whether the picture is rendered when asked for rather than kept.
    bool rendersWhenDrawn() const { return m_source != nullptr || m_encoded != nullptr; }
    /// What the slice keeps for itself: its own picture's bytes (a shared source not included).
    std::size_t heldBytes() const;
    /// The picture shared by the slices of a sixel image; null for a kept picture.
    const std::shared_ptr<const SixelImage>& source() const { return m_source; }

private:
    QImage m_image;
    std::shared_ptr<const SixelImage> m_source;
    // Replaced by encodedNow() once the store holds another picture under the placement's id.
    mutable std::shared_ptr<const EncodedPicture> m_encoded;
    QRectF m_sourceRect;
    QSize m_deviceSize;
    double m_scale = 1;
    QSize m_shownPixels;
};

} // namespace veldatron
