// Inline images: pictures the terminal hands over (sixel and kitty bitmaps, encoded files), cut
// into one slice per cell row and attached to the rows they cover; and the drawing of those
// slices and of kitty placeholder cells in the frame.
//
// A row's images in the frame, y downwards from the row's top edge (s = windowBackingScale(),
// kitty offsets are device pixels):
//
//     x = w * col (+ offsetX / s)
//     +------------------------------+  y = top (+ offsetY / s)
//     | slice: the picture's part    |
//     | of this row                  |  one cell high
//     +------------------------------+
//
// Kitty slices with a negative z-index go between the cell backgrounds and the text, the others
// over the text, and the rest (sixel, OSC 1337) last.

#include "EncodedPicture.h"
#include "ImageBytesReader.h"
#include "PictureCover.h"
#include "RowImage.h"
#include "TerminalView.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veldatron {

namespace {

bool isAutomatic(ImageSizeRequest request) {
    return request.kind == ImageSizeRequest::Kind::automatic;
}

} // namespace

// ---- Insertion ------------------------------------------------------------------------------

void TerminalView::createImageFromBitmap(Terminal& source, std::vector<uint8_t>& bytes, int width,
                                         int height) {
    if (width < 1 || height < 1 || bytes.size() / 4 / size_t(width) < size_t(height)) {
        return;
    }
    // The bytes are straight RGBA; they are read only while the slices are cut.
    const QImage picture(bytes.data(), width, height, qsizetype(width) * 4,
                         QImage::Format_RGBA8888);
    insertImage(picture, bitmapSizeRequests(source, frameWidthForImages(), width));
}

void TerminalView::createImageFromSixel(Terminal& source,
                                        std::shared_ptr<const SixelImage> picture) {
    if (!picture || picture->width() < 1 || picture->height() < 1) {
        return;
    }
    const ImageSizeRequests requests =
        bitmapSizeRequests(source, frameWidthForImages(), picture->width());
    insertImage(std::move(picture), requests);
}

void TerminalView::createImage(Terminal&, std::span<const uint8_t> data, ImageSizeRequest width,
                               ImageSizeRequest height, bool preserveAspectRatio) {
    // Decoded later, at the size it is shown at, off this thread. A format whose header tells
    // no size is decoded now, as it must be to be sized at all.
    if (std::shared_ptr<const EncodedPicture> file = EncodedPicture::makeFile(data)) {
        insertImage(std::move(file), {width, height, preserveAspectRatio});
        return;
    }
    const QImage picture = decodeImage(data);
    if (!picture.isNull()) {
        insertImage(picture, {width, height, preserveAspectRatio});
    }
}

void TerminalView::createKittyImage(Terminal&, const KittyGraphicsPayload& payload,
                                    std::optional<ImageCrop> crop, ImageSizeRequest width,
                                    ImageSizeRequest height, bool preserveAspectRatio) {
    if (std::shared_ptr<const EncodedPicture> picture = EncodedPicture::make(payload, crop)) {
        insertImage(std::move(picture), {width, height, preserveAspectRatio});
    }
}

void TerminalView::kittyImageChanged(Terminal& source, uint32_t imageId) {
    m_kittyPictures->imageChanged(source.kittyGraphicsState(), imageId);
    if (const auto rows = m_kittyPictures->rowsShowing(imageId)) {
        redrawBufferRows(rows->first, rows->second);
    }
}

QImage TerminalView::decodeImage(std::span<const uint8_t> data) {
    if (data.empty() || data.size() > size_t(KittyGraphicsLimits::maxPayloadBytes)) {
        return {};
    }
    ImageBytesReader source(data);
    QImageReader& reader = source.reader();
    // The header's size, where the format tells it, is checked before anything is allocated.
    const QSize size = reader.size();
    constexpr int largest = int(KittyGraphicsLimits::maxDimension);
    if (size.isValid() && (size.width() < 1 || size.height() < 1 || size.width() > largest ||
                           size.height() > largest)) {
        return {};
    }
    QImage image = reader.read();
    if (image.isNull() || image.width() > largest || image.height() > largest) {
        return {};
    }
    return image;
}

double TerminalView::frameWidthForImages() const {
    return width() > 0 ? width() : m_terminal->cols() * m_cellDimension.width();
}

TerminalView::ImageSlicing TerminalView::sliceImage(double imageWidth, double imageHeight,
                                                   const ImageSizeRequests& requests) {
    Terminal& terminal = *m_terminal;
    ImageSlicing slicing;
    slicing.scale = windowBackingScale();
    const double cw = m_cellDimension.width();
    const double ch = m_cellDimension.height();
    ImageInsertionGeometry at;
    at.cellWidth = cw;
    at.cellHeight = ch;
    at.frameWidth = frameWidthForImages();
    at.frameHeight = height() > 0 ? height() : terminal.rows() * ch;
    at.backingScale = slicing.scale;
    slicing.plan = planImageInsertion(terminal, at, imageWidth, imageHeight, imageWidth,
                                      imageHeight, requests);

    // Where the whole picture lies, from the top-left corner of its first cell: the display
    // size, or, asked for both sides with its aspect kept, filling them centred (cut where it
    // reaches beyond).
    const bool fill = requests.preserveAspectRatio && !isAutomatic(requests.width) &&
                      !isAutomatic(requests.height);
    const QSizeF display(slicing.plan.displayWidth, slicing.plan.displayHeight);
    slicing.pictureRect = fill ? scaledImageRect(QSizeF(imageWidth, imageHeight), display)
                               : QRectF(QPointF(0, 0), display);

    // A slice is as wide as the picture, but no wider than the screen (what lies beyond is
    // never seen, and would cost memory in every row for any size a program asks for), and as
    // high as a cell, in the window's device pixels.
    const double screenWidth = terminal.cols() * cw;
    const double sliceWidth = std::min(std::trunc(slicing.plan.displayWidth), screenWidth);
    slicing.pixelWidth = sliceWidth >= 1 ? int(sliceWidth) : 0;
    slicing.pixelHeight = int(ch);
    slicing.deviceSize = QSize(int(std::lround(slicing.pixelWidth * slicing.scale)),
                               int(std::lround(ch * slicing.scale)));
    return slicing;
}

void TerminalView::insertImage(const QImage& image, const ImageSizeRequests& requests) {
    if (image.isNull()) {
        return;
    }
    const ImageSlicing at = sliceImage(image.width(), image.height(), requests);
    const double ch = m_cellDimension.height();
    commitImageInsertion(
        *m_terminal, at.plan, [&](int64_t index, int col) -> std::shared_ptr<KittyPlacementImage> {
            if (at.pixelWidth < 1 || at.deviceSize.isEmpty()) {
                return nullptr;
            }
            QImage slice(at.deviceSize, QImage::Format_ARGB32_Premultiplied);
            if (slice.isNull()) {
                return nullptr;
            }
            slice.setDevicePixelRatio(at.scale);
            slice.fill(Qt::transparent);
            QPainter painter(&slice);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(at.pictureRect.translated(0, -double(index) * ch), image);
            painter.end();
            return std::make_shared<RowImage>(std::move(slice), at.pixelWidth, at.pixelHeight,
                                              col);
        });
}

void TerminalView::insertImage(std::shared_ptr<const SixelImage> picture,
                               const ImageSizeRequests& requests) {
    if (!picture || picture->width() < 1 || picture->height() < 1) {
        return;
    }
    const ImageSlicing at = sliceImage(picture->width(), picture->height(), requests);
    const double ch = m_cellDimension.height();
    commitImageInsertion(
        *m_terminal, at.plan, [&](int64_t index, int col) -> std::shared_ptr<KittyPlacementImage> {
            if (at.pixelWidth < 1 || at.deviceSize.isEmpty()) {
                return nullptr;
            }
            return std::make_shared<RowImage>(
                picture, at.pictureRect.translated(0, -double(index) * ch), at.deviceSize,
                at.scale, at.pixelWidth, at.pixelHeight, col);
        });
}

void TerminalView::insertImage(std::shared_ptr<const EncodedPicture> picture,
                               const ImageSizeRequests& requests) {
    if (!picture) {
        return;
    }
    const ImageSlicing at =
        sliceImage(double(picture->size().width), double(picture->size().height), requests);
    const double ch = m_cellDimension.height();
    // The whole picture as shown, in device pixels: what it is decoded at, at most.
    const auto side = [&](double points) {
        return int(std::clamp(std::ceil(points * at.scale), 1.0, 1e9));
    };
    const QSize shown(side(at.pictureRect.width()), side(at.pictureRect.height()));
    commitImageInsertion(
        *m_terminal, at.plan, [&](int64_t index, int col) -> std::shared_ptr<KittyPlacementImage> {
            if (at.pixelWidth < 1 || at.deviceSize.isEmpty()) {
                return nullptr;
            }
            return std::make_shared<RowImage>(
                picture, at.pictureRect.translated(0, -double(index) * ch), at.deviceSize,
                at.scale, shown, at.pixelWidth, at.pixelHeight, col);
        });
}

void TerminalView::releasePictures() {
    m_rowPictures.clear();
    m_kittyPictures->clear();
    releaseMetalPictures();
}

// ---- Placeholder pictures -------------------------------------------------------------------

void TerminalView::redrawBufferRows(int first, int last) {
    const int yDisp = m_terminal->buffer().yDisp();
    first = std::max(first, yDisp);
    last = std::min(last, yDisp + m_terminal->rows() - 1);
    if (last < first) {
        return; // out of sight: drawn when scrolled back into view
    }
    if (hasMetalView()) {
        addMetalDirtyLines(first, last);
        queueMetalDisplay();
        return;
    }
    const double h = m_cellDimension.height();
    setNeedsDisplay(QRectF(0, h * (first - yDisp), width(), h * (last - first + 1)));
}

QRectF TerminalView::kittyAspectFitRect(const QSizeF& imageSize, const QRectF& rect) {
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(rect.width() > 0) ||
        !(rect.height() > 0)) {
        return rect;
    }
    const double factor =
        std::min(rect.height() / imageSize.height(), rect.width() / imageSize.width());
    const QSizeF size = imageSize * factor;
    return {rect.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

// ---- Drawing --------------------------------------------------------------------------------

TerminalView::RowPicture TerminalView::rowPicture(const std::shared_ptr<TerminalImage>& image,
                                                  const RowImage& slice, int row) {
    // Cells that show a kitty image are drawn again when it is stored again.
    if (slice.kittyIsKitty && slice.kittyImageId) {
        m_kittyPictures->noteShown(*slice.kittyImageId, row);
    }
    const std::weak_ptr<TerminalImage> key = image;
    RowPicture* kept = m_rowPictures.find(key);
    if (!slice.rendersWhenDrawn()) {
        if (kept == nullptr) {
            // Only what tells it apart is counted: the slice holds the picture.
            const QImage picture = slice.image();
            kept = &m_rowPictures.put(key, {picture, {}, isOpaquePicture(picture)},
                                      sizeof(RowPicture));
        }
        return *kept;
    }
    const std::shared_ptr<const EncodedPicture> source =
        slice.encoded() ? slice.encodedNow(m_terminal->kittyGraphicsState()) : nullptr;
    if (slice.encoded() && !source) {
        return {};
    }
    if (kept != nullptr && (!source || kept->payload.refersTo(source->payload()))) {
        return *kept;
    }
    QImage picture;
    if (source) {
        // Nothing until the whole picture is decoded; its rows are drawn again then. An image
        // stored again under its id shows the picture it replaces meanwhile.
        bool undecodable = false;
        const std::optional<QImage> whole =
            m_kittyPictures->picture(*source, slice.shownPixels(), row, &undecodable);
        if (!whole) {
            return kept != nullptr && !undecodable ? *kept : RowPicture{};
        }
        picture = slice.imageFrom(*whole);
    } else {
        picture = slice.image();
    }
    if (picture.isNull()) {
        return {}; // asked again at the next frame
    }
    const std::size_t bytes = std::size_t(picture.sizeInBytes()) + sizeof(RowPicture);
    const bool opaque = isOpaquePicture(picture);
    return m_rowPictures.put(key,
                             {std::move(picture),
                              source ? source->payload().weak() : KittyGraphicsPayload::Weak(),
                              opaque},
                             bytes);
}

void TerminalView::forgetFreedRowPictures() {
    m_rowPictures.eraseIf(
        [](const std::weak_ptr<TerminalImage>& key, const RowPicture&) { return key.expired(); });
}

std::vector<TerminalView::PlacedPicture> TerminalView::rowPicturesShown(const ViewLineInfo& info,
                                                                        int row, double top) {
    if (!info.images || info.images->empty()) {
        return {};
    }
    struct Listed {
        const RowImage* slice;
        const std::shared_ptr<TerminalImage>* image;
        RowImageLayer layer;
    };
    std::vector<Listed> listed;
    for (const std::shared_ptr<TerminalImage>& image : *info.images) {
        if (const auto* slice = dynamic_cast<const RowImage*>(image.get())) {
            listed.push_back({slice, &image,
                              !slice->kittyIsKitty     ? RowImageLayer::others
                              : slice->kittyZIndex < 0 ? RowImageLayer::underText
                                                       : RowImageLayer::overText});
        }
    }
    // In the order they are drawn: by layer, then higher z-indexes over lower ones, among
    // equals the higher image id on top, and the rest as they came.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.layer != b.layer) {
            return a.layer < b.layer;
        }
        if (a.layer == RowImageLayer::others) {
            return false;
        }
        if (a.slice->kittyZIndex != b.slice->kittyZIndex) {
            return a.slice->kittyZIndex < b.slice->kittyZIndex;
        }
        return a.slice->kittyImageId.value_or(0) < b.slice->kittyImageId.value_or(0);
    });

    const double w = m_cellDimension.width();
    const double scale = windowBackingScale();
    // From the top down: what opaque pictures above cover is never made nor drawn.
    PictureCover cover(top, m_cellDimension.height(), w);
    std::vector<PlacedPicture> shown;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        const RowImage& slice = *it->slice;
        // The pixel offsets move a kitty picture right and down from its first cell's corner.
        QPointF at(w * slice.col(), top);
        if (slice.kittyIsKitty) {
            at += QPointF(double(slice.kittyPixelOffsetX) / scale,
                          double(slice.kittyPixelOffsetY) / scale);
        }
        if (cover.hides(QRectF(at, slice.drawnSize()))) {
            continue;
        }
        RowPicture picture = rowPicture(*it->image, slice, row);
        if (picture.image.isNull()) {
            continue;
        }
        if (picture.opaque) {
            cover.add(QRectF(at, picture.image.deviceIndependentSize()));
        }
        shown.push_back({std::move(picture.image), at, it->layer});
    }
    std::reverse(shown.begin(), shown.end());
    return shown;
}

void TerminalView::drawRowImages(const std::vector<PlacedPicture>& pictures, RowImageLayer layer,
                                 QPainter& painter) {
    bool any = false;
    for (const PlacedPicture& picture : pictures) {
        // The kitty pictures over the text go before the others.
        if (picture.layer != layer &&
            !(layer == RowImageLayer::overText && picture.layer == RowImageLayer::others)) {
            continue;
        }
        if (!any) {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            any = true;
        }
        // A cell high, as wide as it was cut.
        painter.drawImage(picture.at, picture.image);
        ++m_rowPicturesDrawn;
    }
    if (any) {
        painter.restore();
    }
}

void TerminalView::drawKittyPlaceholders(const ViewLineInfo& info, int row, double top,
                                         QPainter& painter) {
    if (info.kittyPlaceholders.empty()) {
        return;
    }
    const double w = m_cellDimension.width();
    const double h = m_cellDimension.height();
    const double scale = windowBackingScale();
    const bool alternate = m_terminal->isCurrentBufferAlternate();
    const auto& placements = m_terminal->kittyGraphicsState().placementsByKey;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const KittyPlaceholderCell& cell : info.kittyPlaceholders) {
        m_kittyPictures->noteShown(cell.imageId, row);
        // The first virtual placement of the image, on the screen shown, that has this part.
        const KittyPlacementRecord* placement = nullptr;
        for (auto it = placements.lower_bound({cell.imageId, 0});
             it != placements.end() && it->first.imageId == cell.imageId; ++it) {
            const KittyPlacementRecord& record = it->second;
            if (record.isVirtual && record.isAlternateBuffer == alternate &&
                (cell.placementId == 0 || cell.placementId == record.placementId) &&
                record.cols >= 1 && record.rows >= 1 && cell.placeholderCol < record.cols &&
                cell.placeholderRow < record.rows) {
                placement = &record;
                break;
            }
        }
        if (placement == nullptr) {
            continue;
        }
        // The whole placement as if this cell held its part of it; the cell shows that part.
        const QRectF whole(
            w * double(cell.col - cell.placeholderCol) + double(placement->pixelOffsetX) / scale,
            top - h * double(cell.placeholderRow) + double(placement->pixelOffsetY) / scale,
            w * double(placement->cols), h * double(placement->rows));
        if (!(whole.width() > 0) || !(whole.height() > 0)) {
            continue;
        }
        const std::optional<QImage> picture =
            m_kittyPictures->picture(m_terminal->kittyGraphicsState(), cell.imageId,
                                     QSize(int(std::min(std::ceil(whole.width() * scale), 1e9)),
                                           int(std::min(std::ceil(whole.height() * scale), 1e9))),
                                     row);
        if (!picture) {
            continue;
        }
        painter.save();
        painter.setClipRect(QRectF(w * double(cell.col), top, w, h), Qt::IntersectClip);
        painter.drawImage(kittyAspectFitRect(QSizeF(picture->size()), whole), *picture);
        painter.restore();
    }
    painter.restore();
}

} // namespace veldatron
