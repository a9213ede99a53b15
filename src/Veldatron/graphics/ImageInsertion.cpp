/*
 * Sizes an inline picture in cells, cuts it into one slice per cell row and attaches each slice to
 * the terminal's buffer at the cursor, with a line feed after each. planImageInsertion turns the
 * size requests (a kitty placement's own, or those bitmapSizeRequests picks) into a display size
 * in points and a count of columns and rows. commitImageInsertion then stores any kitty placement
 * record and asks the host's callback for each row's slice. It tags each slice, makes room so that
 * no cell lies under too many images, attaches it, and finally moves the cursor as the placement
 * asks. insertRgbaImage is the path for a host without a view: the frame is the whole screen, and
 * the RgbaImageSlices share one picture and make their rows only when asked.
 */
#include "ImageInsertion.h"

#include "Saturating.h"
#include "Terminal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

namespace veldatron {

// A kitty placement's own requests win; otherwise a bitmap wider than the frame is fit to the
// frame's width, and any other is shown at its natural width. For example, a frame of 800 and a
// bitmap of 1200 give percent(100).
ImageSizeRequests bitmapSizeRequests(const Terminal& terminal, double frameWidth, int bitmapWidth) {
    if (const auto& context = terminal.kittyPlacementContext()) {
        return {context->widthRequest, context->heightRequest, context->preserveAspectRatio};
    }
    return {frameWidth < bitmapWidth ? ImageSizeRequest::percent(100)
                                     : ImageSizeRequest::automatic(),
            ImageSizeRequest::automatic(), true};
}

ImageInsertionPlan planImageInsertion(const Terminal& terminal, const ImageInsertionGeometry& at,
                                      double width, double height, double pixelWidth,
                                      double pixelHeight, const ImageSizeRequests& requests) {
    // A kitty placement's image is as large as its pixels where no size is asked for.
    double naturalWidth = width;
    double naturalHeight = height;
    // Only when both pixel sizes are positive; otherwise the point sizes stay the natural ones.
    if (terminal.kittyPlacementContext() && pixelWidth > 0 && pixelHeight > 0) {
        naturalWidth = pixelWidth;
        naturalHeight = pixelHeight;
    }
    // A non-positive backing scale counts as 1, so the automatic case never divides by zero.
    const double scale = at.backingScale > 0 ? at.backingScale : 1;
    // One axis: cells times the cell size, pixels as given, a percent of the frame, or, for
    // automatic, the natural size over the backing scale (400 pixels at scale 2 give 200 points).
    const auto display = [&](ImageSizeRequest request, double cell, double frame, double natural) {
        switch (request.kind) {
        case ImageSizeRequest::Kind::cells:
            return request.value * cell;
        case ImageSizeRequest::Kind::pixels:
            return double(request.value);
        case ImageSizeRequest::Kind::percent:
            return request.value * 0.01 * frame;
        default:
            return natural / scale;
        }
    };
    ImageInsertionPlan plan;
    plan.displayWidth = display(requests.width, at.cellWidth, at.frameWidth, naturalWidth);
    plan.displayHeight = display(requests.height, at.cellHeight, at.frameHeight, naturalHeight);
    const bool autoWidth = requests.width.kind == ImageSizeRequest::Kind::automatic;
    const bool autoHeight = requests.height.kind == ImageSizeRequest::Kind::automatic;
    // With only one axis asked for, the other follows the image's ratio: a width of 100% of an 800
    // frame for a 1200 x 600 image gives a height of 400. When both axes or neither are asked for,
    // both sizes stay as computed.
    if (requests.preserveAspectRatio && width > 0 && height > 0) {
        if (!autoWidth && autoHeight) {
            plan.displayHeight = plan.displayWidth * height / width;
        } else if (autoWidth && !autoHeight) {
            plan.displayWidth = plan.displayHeight * width / height;
        }
    }
    // Rounds up, so a part of a cell counts whole (401 / 16 gives 26), a negative size gives 0,
    // and a cell size of 0 gives 0 cells.
    const auto cells = [](double size, double cell) {
        return cell > 0 ? std::max<int64_t>(Saturating::fromDouble(std::ceil(size / cell)), 0) : 0;
    };
    plan.cols = cells(plan.displayWidth, at.cellWidth);
    // Capped at the ring's maximum line count, so no slice is pushed out of the ring before the
    // rest are made.
    plan.rows = std::min<int64_t>(cells(plan.displayHeight, at.cellHeight),
                                  terminal.buffer().lines().maxLength());
    return plan;
}

namespace {

// The columns [first, end) a row image covers: a slice's own, one for any other image.
std::pair<int64_t, int64_t> columnsOf(const TerminalImage& image) {
    const auto* slice = dynamic_cast<const KittyPlacementImage*>(&image);
    const int64_t first = image.col();
    // A slice covers at least one column even when its cellColumns is 0.
    return {first, Saturating::add(first, slice ? std::max<int64_t>(slice->cellColumns, 1) : 1)};
}

// Where an image lies in the stack the renderers draw a row's images in, bottom first: kitty
// pictures by z-index, then image id, then age (their place in the row's list); the others over
// all of them, by age.
std::tuple<bool, int64_t, uint32_t, size_t> stackPlace(const TerminalImage& image, size_t age) {
    const auto* kitty = dynamic_cast<const KittyPlacementImage*>(&image);
    // The leading true sorts every image that is not a kitty picture above all kitty pictures when
    // the tuples compare; a missing image id counts as 0.
    if (kitty == nullptr || !kitty->kittyIsKitty) {
        return {true, 0, 0, age};
    }
    return {false, kitty->kittyZIndex, kitty->kittyImageId.value_or(0), age};
}

// Makes room in a ring row for an image over columns [first, end): while a cell there lies under
// maxImagesPerCell images, the lowest in the stack of those over that cell goes (the oldest of
// equals). A program can put any number of pictures in one place (40,000 puts of new placements
// in one cell made a row of 40,000 slices, each drawn and searched through); nothing shows more
// than the top few, and the picture on top stays whatever is put under it.
void makeRoomInCells(Buffer& buffer, int64_t index, int64_t first, int64_t end) {
    // An index outside the ring, or an empty span of columns, changes nothing.
    if (index < 0 || index >= buffer.lines().count() || end <= first) {
        return;
    }
    // Each pass removes one image and looks again, until the row holds fewer than maxImagesPerCell
    // images or no cell of the span is full.
    for (;;) {
        const BufferLine* line = buffer.lines().peek(int(index));
        if (line == nullptr || !line->hasImages() ||
            line->images()->size() < size_t(maxImagesPerCell)) {
            return;
        }
        // How many images lie over each cell of the new one.
        std::vector<int> under(size_t(end - first) + 1, 0);
        for (const std::shared_ptr<TerminalImage>& image : *line->images()) {
            const auto [from, to] = columnsOf(*image);
            if (from < end && to > first) {
                ++under[size_t(std::max(from, first) - first)];
                --under[size_t(std::min(to, end) - first)];
            }
        }
        std::optional<int64_t> full;
        // Stops at the first column whose running count reaches the limit.
        for (int64_t c = first, count = 0; c < end && !full; ++c) {
            count += under[size_t(c - first)];
            if (count >= maxImagesPerCell) {
                full = c;
            }
        }
        if (!full) {
            return;
        }
        const TerminalImage* lowest = nullptr;
        std::tuple<bool, int64_t, uint32_t, size_t> lowestPlace;
        size_t age = 0;
        // Age counts every image in the list, covering or not, so it is the image's position; no
        // two tuples are equal, and on equal z-index and id the older image is the lower.
        for (const std::shared_ptr<TerminalImage>& image : *line->images()) {
            const auto [from, to] = columnsOf(*image);
            if (from <= *full && *full < to) {
                const auto place = stackPlace(*image, age);
                if (lowest == nullptr || place < lowestPlace) {
                    lowest = image.get();
                    lowestPlace = place;
                }
            }
            ++age;
        }
        // Removes by pointer identity; the line is peeked again on the next pass because removal
        // changes its image list.
        buffer.takeImagesFromLine(int(index), [&](const std::shared_ptr<TerminalImage>& image) {
            return image.get() == lowest;
        });
    }
}

} // namespace

void commitImageInsertion(
    Terminal& terminal, const ImageInsertionPlan& plan,
    FunctionRef<std::shared_ptr<KittyPlacementImage>(int64_t index, int col)> makeSlice) {
    Buffer& buffer = terminal.buffer();
    const std::optional<KittyPlacementContext>& context = terminal.kittyPlacementContext();
    const int64_t startCol = buffer.x();
    // The start in ring rows: the cursor's screen row plus yBase.
    const int64_t startRow = int64_t(buffer.y()) + buffer.yBase();
    // A record is stored only when both the image id and the placement id are present.
    if (context && context->imageId && context->placementId) {
        KittyPlacementRecord record;
        record.imageId = *context->imageId;
        record.placementId = *context->placementId;
        record.parentImageId = context->parentImageId;
        record.parentPlacementId = context->parentPlacementId;
        record.parentOffsetH = context->parentOffsetH;
        record.parentOffsetV = context->parentOffsetV;
        record.pixelOffsetX = context->pixelOffsetX;
        record.pixelOffsetY = context->pixelOffsetY;
        record.col = startCol;
        record.row = startRow;
        record.cols = plan.cols;
        record.rows = plan.rows;
        record.zIndex = context->zIndex;
        record.isAlternateBuffer = terminal.isCurrentBufferAlternate();
        terminal.kittyGraphicsState().storeRecord(record);
    }
    // Unique in the process, so that no two terminals' (or screens') pictures ever share one.
    static std::atomic<uint64_t> lastPictureId{0};
    // One counter for the whole process; pre-increment makes the first id 1.
    const uint64_t pictureId = ++lastPictureId;
    bool scrolled = false;
    for (int64_t i = 0; i < plan.rows; ++i) {
        const int col = buffer.x();
        std::shared_ptr<KittyPlacementImage> slice = makeSlice(i, col);
        // A null slice gets no line feed, so the next index is placed on the same row.
        if (!slice) {
            continue;
        }
        slice->pictureId = pictureId;
        // No wider than the plan and no further than the screen's right edge, at least 1: with 80
        // columns, a cursor at column 75 and 10 planned columns, the slice covers 5.
        slice->cellColumns = std::clamp<int64_t>(plan.cols, 1, std::max(terminal.cols() - col, 1));
        if (context) {
            slice->kittyIsKitty = true;
            slice->kittyImageId = context->imageId;
            slice->kittyImageNumber = context->imageNumber;
            slice->kittyPlacementId = context->placementId;
            slice->kittyZIndex = context->zIndex;
            slice->kittyCol = startCol;
            slice->kittyRow = startRow;
            slice->kittyCols = plan.cols;
            slice->kittyRows = plan.rows;
            slice->kittyPixelOffsetX = context->pixelOffsetX;
            slice->kittyPixelOffsetY = context->pixelOffsetY;
        }
        // Taken again for each slice, since line feeds move the cursor and scrolling changes
        // yBase.
        const int64_t row = int64_t(buffer.y()) + buffer.yBase();
        // Room is made before attaching, so the new slice is never one of those removed.
        makeRoomInCells(buffer, row, col, Saturating::add(col, slice->cellColumns));
        if (context && context->imageId && context->placementId) {
            terminal.noteKittySlice({*context->imageId, *context->placementId}, slice, row);
        }
        buffer.attachImage(std::move(slice), row);
        terminal.updateRange(buffer.y());
        const int yBase = buffer.yBase();
        const int64_t linesTop = buffer.linesTop;
        terminal.cmdLineFeedBasic();
        // A change of yBase or linesTop means the line feed scrolled; one full-screen update after
        // the loop stands for all of them.
        scrolled = scrolled || buffer.yBase() != yBase || buffer.linesTop != linesTop;
        // Puts the cursor back in the slice's column, so each slice lies under the one before.
        buffer.setX(col);
    }
    if (scrolled) {
        terminal.updateFullScreen();
    }
    // Cursor policy 0 on a placement that is not relative puts the cursor one column past the
    // image and one row below it: a start of row 100, 3 rows and a yBase of 90 give screen row 13.
    // A negative result leaves that coordinate unchanged.
    if (context && context->cursorPolicy == 0 && !context->isRelative) {
        const int64_t col = Saturating::add(startCol, std::max<int64_t>(plan.cols, 1));
        const int64_t row = Saturating::add(
            Saturating::add(startRow, std::max<int64_t>(plan.rows, 1)), -int64_t(buffer.yBase()));
        if (col >= 0) {
            buffer.setX(Saturating::toInt(col));
        }
        if (row >= 0) {
            buffer.setY(Saturating::toInt(row));
        }
        terminal.restrictCursor(true);
    }
}

int RgbaImageSlice::pictureWidth() const {
    // A sixel picture takes precedence over a bitmap; with neither, the size is 0.
    return m_sixel ? m_sixel->width() : m_picture ? m_picture->width : 0;
}

int RgbaImageSlice::pictureHeight() const {
    return m_sixel ? m_sixel->height() : m_picture ? m_picture->height : 0;
}

RgbaImage RgbaImageSlice::pictureRows(int top, int count) const {
    const int width = pictureWidth();
    // An empty or invalid picture, or a count below 1, gives an empty image.
    if (width < 1 || count < 1 || pictureHeight() < 1 || (m_picture && !m_picture->isValid())) {
        return {};
    }
    RgbaImage rows{width, count, std::vector<uint8_t>(size_t(width) * size_t(count) * 4)};
    if (m_sixel) {
        m_sixel->paintRows(top, count, rows.bytes.data());
        return rows;
    }
    // Only the rows shared by the request and the picture are copied, into a zeroed buffer. With
    // top -2, count 5 and height 10, picture rows 0 to 2 land in rows 2 to 4, and rows 0 and 1
    // stay transparent.
    const int64_t from = std::max(top, 0);
    const int64_t to = std::min<int64_t>(int64_t(top) + count, m_picture->height);
    if (from < to) {
        const size_t stride = size_t(width) * 4;
        std::copy_n(m_picture->bytes.begin() + std::ptrdiff_t(size_t(from) * stride),
                    size_t(to - from) * stride,
                    rows.bytes.begin() + std::ptrdiff_t(size_t(from - top) * stride));
    }
    return rows;
}

namespace {

// The insertion of a picture of `width` x `height` pixels, whatever holds it.
template <typename Picture>
void insertSlices(Terminal& terminal, const std::shared_ptr<const Picture>& picture, int width,
                  int height, const ImageSizeRequests& requests, CellSize cell) {
    // An empty picture or cell size inserts nothing.
    if (width < 1 || height < 1 || cell.width < 1 || cell.height < 1) {
        return;
    }
    ImageInsertionGeometry at;
    at.cellWidth = cell.width;
    at.cellHeight = cell.height;
    at.frameWidth = double(terminal.cols()) * cell.width;
    at.frameHeight = double(terminal.rows()) * cell.height;
    const ImageInsertionPlan plan =
        planImageInsertion(terminal, at, width, height, width, height, requests);
    if (plan.displayHeight <= 0) {
        return;
    }
    // A slice is no wider than the screen: the rest would be clipped when drawn.
    const int sliceWidth = Saturating::toInt(
        Saturating::fromDouble(std::min(plan.displayWidth, double(terminal.cols()) * cell.width)));
    // Picture rows per slice: a 600-pixel picture shown 300 high in 20-pixel cells takes 40 rows
    // per slice, and slice i starts at 40i.
    const double sourceHeight = height / plan.displayHeight * cell.height;
    commitImageInsertion(terminal, plan, [&](int64_t index, int col) {
        return std::make_shared<RgbaImageSlice>(picture, double(index) * sourceHeight, sourceHeight,
                                                sliceWidth, cell.height, col, plan);
    });
}

} // namespace

void insertRgbaImage(Terminal& terminal, std::shared_ptr<const RgbaImage> picture,
                     const ImageSizeRequests& requests, CellSize cell) {
    // A null or invalid bitmap inserts nothing.
    if (picture && picture->isValid()) {
        insertSlices(terminal, picture, picture->width, picture->height, requests, cell);
    }
}

void insertRgbaImage(Terminal& terminal, std::shared_ptr<const SixelImage> picture,
                     const ImageSizeRequests& requests, CellSize cell) {
    // A null sixel picture inserts nothing.
    if (picture) {
        insertSlices(terminal, picture, picture->width(), picture->height(), requests, cell);
    }
}

} // namespace veldatron
