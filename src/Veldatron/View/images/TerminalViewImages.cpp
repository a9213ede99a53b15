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
#include "RowImage.h"
#include "TerminalView.h"

#include <QBuffer>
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
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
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

QImage TerminalView::rowPicture(const std::shared_ptr<TerminalImage>& image, const RowImage& slice,
                                int row) {
    if (!slice.rendersWhenDrawn()) {
        return slice.image();
    }
    const std::weak_ptr<TerminalImage> key = image;
    if (const QImage* kept = m_rowPictures.find(key)) {
        return *kept;
    }
    QImage picture;
    if (slice.encoded()) {
        // Nothing until the whole picture is decoded; its rows are drawn again then.
        const std::optional<QImage> whole =
            m_kittyPictures->picture(*slice.encoded(), slice.shownPixels(), row);
        if (!whole) {
            return {};
        }
        picture = slice.imageFrom(*whole);
    } else {
        picture = slice.image();
    }
    if (picture.isNull()) {
        return picture; // asked again at the next frame
    }
    const std::size_t bytes = std::size_t(picture.sizeInBytes()) + sizeof(QImage);
    return m_rowPictures.put(key, std::move(picture), bytes);
}

void TerminalView::forgetFreedRowPictures() {
    m_rowPictures.eraseIf([](const std::weak_ptr<TerminalImage>& key, const QImage&) {
        return key.expired();
    });
}

void TerminalView::drawRowImages(const ViewLineInfo& info, int row, double top,
                                 RowImageLayer layer, QPainter& painter) {
    if (!info.images || info.images->empty()) {
        return;
    }
    struct Shown {
        const RowImage* slice;
        const std::shared_ptr<TerminalImage>* image;
    };
    std::vector<Shown> kitty;
    std::vector<Shown> others;
    for (const std::shared_ptr<TerminalImage>& image : *info.images) {
        const auto* slice = dynamic_cast<const RowImage*>(image.get());
        if (slice == nullptr) {
            continue;
        }
        if (!slice->kittyIsKitty) {
            others.push_back({slice, &image});
        } else if ((slice->kittyZIndex < 0) == (layer == RowImageLayer::underText)) {
            kitty.push_back({slice, &image});
        }
    }
    if (kitty.empty() && (layer == RowImageLayer::underText || others.empty())) {
        return;
    }
    // Higher z-indexes over lower ones; among equals the higher image id on top.
    std::stable_sort(kitty.begin(), kitty.end(), [](const Shown& a, const Shown& b) {
        if (a.slice->kittyZIndex != b.slice->kittyZIndex) {
            return a.slice->kittyZIndex < b.slice->kittyZIndex;
        }
        return a.slice->kittyImageId.value_or(0) < b.slice->kittyImageId.value_or(0);
    });

    const double w = m_cellDimension.width();
    const double scale = windowBackingScale();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The slice's own size in points: a cell high, as wide as it was cut.
    for (const Shown& shown : kitty) {
        const RowImage& slice = *shown.slice;
        // The pixel offsets move the picture right and down from its first cell's corner.
        painter.drawImage(QPointF(w * slice.col() + double(slice.kittyPixelOffsetX) / scale,
                                  top + double(slice.kittyPixelOffsetY) / scale),
                          rowPicture(*shown.image, slice, row));
    }
    if (layer == RowImageLayer::overText) {
        for (const Shown& shown : others) {
            painter.drawImage(QPointF(w * shown.slice->col(), top),
                              rowPicture(*shown.image, *shown.slice, row));
        }
    }
    painter.restore();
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
