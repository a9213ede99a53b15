/*
 * Builds each frame's draw records for the visible rows and reuses per-row results across frames.
 * buildDrawDataPass finds the visible rows and drops cached rows when the layout signature changes
 * or a row scrolls out of view. It rebuilds a row only when its line object, serial, generation or
 * bidi paragraph revision changed, its glyphs were deferred, or the host marked it dirty. In
 * per-row persistent mode each row keeps its own exact GPU buffers; in per-frame aggregated mode
 * the rows' records are concatenated into one FrameDrawData, top row first. Image textures are
 * bracketed by beginFrame, beginRow per built row and endFrame, and the cursor's records come
 * last.
 */
#include "FramePass.h"

#include "BufferPool.h"
#include "IRendererHost.h"
#include "ImageTextures.h"

#include "Buffer.h"
#include "Terminal.h"
#include "TerminalBidi.h"

#include <cmath>

namespace veldatron {

namespace {

// Uploads the records into a buffer sized exactly to them. The count stays 0 when there are none
// or the device returns no buffer, so a missing buffer always comes with count 0.
template <typename Record>
std::shared_ptr<GpuBuffer> exactBuffer(IGpuDevice& device, const std::vector<Record>& records,
                                       int& count)
{
    count = 0;
    if (records.empty())
        return nullptr;
    auto buffer =
        device.makeBuffer(records.data(), records.size() * sizeof(Record), GpuBufferUsage::staticDraw);
    if (buffer)
        count = int(records.size());
    return buffer;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// Appends each of the row's nine arrays to the frame's matching array; called row by row from the
// top, this keeps the frame's arrays top row first.
void appendRow(FrameDrawData& frame, const RowDrawData& row)
{
    append(frame.backgroundCells, row.backgroundCells);
    append(frame.powerlineJoinCells, row.powerlineJoinCells);
    append(frame.glyphCellsGray, row.glyphCellsGray);
    append(frame.glyphCellsColor, row.glyphCellsColor);
    append(frame.decorationCells, row.decorationCells);
    append(frame.underImageDraws, row.underImageDraws);
    append(frame.placeholderImageDraws, row.placeholderImageDraws);
    append(frame.overImageDraws, row.overImageDraws);
    append(frame.otherImageDraws, row.otherImageDraws);
}

} // namespace

FramePass::FramePass(IRendererHost& host, IGpuDevice& device, ImageTextures& images,
                     IFrameContent& content)
    : m_host(host), m_device(device), m_images(images), m_content(content)
{
}

// The rows from the display top down to one screen's worth, cut at the ring's last line: yDisp
// 100, 24 rows and 110 lines give 100...109. The sum is taken in 64 bits so a large yDisp cannot
// overflow.
std::optional<VisibleRows> FramePass::visibleRowRange(Buffer& buffer)
{
    const int count = buffer.lines().count();
    if (count == 0)
        return std::nullopt;
    const int first = buffer.yDisp();
    const int last = int(std::min<int64_t>(int64_t(first) + buffer.rows() - 1, count - 1));
    // No rows when the display top lies past the last line or the buffer has no rows.
    if (last < first)
        return std::nullopt;
    return VisibleRows{first, last, first};
}

RowDrawBuffers FramePass::makeRowBuffers(const RowDrawData& data)
{
    RowDrawBuffers buffers;
    buffers.backgroundBuffer = exactBuffer(m_device, data.backgroundCells, buffers.backgroundCount);
    buffers.powerlineJoinBuffer =
        exactBuffer(m_device, data.powerlineJoinCells, buffers.powerlineJoinCount);
    buffers.glyphGrayBuffer = exactBuffer(m_device, data.glyphCellsGray, buffers.glyphGrayCount);
    buffers.glyphColorBuffer = exactBuffer(m_device, data.glyphCellsColor, buffers.glyphColorCount);
    buffers.decorationBuffer = exactBuffer(m_device, data.decorationCells, buffers.decorationCount);
    buffers.underImageBuffers = makeImageDrawBuffers(m_device, data.underImageDraws);
    buffers.placeholderImageBuffers = makeImageDrawBuffers(m_device, data.placeholderImageDraws);
    buffers.overImageBuffers = makeImageDrawBuffers(m_device, data.overImageDraws);
    buffers.otherImageBuffers = makeImageDrawBuffers(m_device, data.otherImageDraws);
    return buffers;
}

RowDrawData FramePass::buildRow(int row, Buffer& buffer, const VisibleRows& visible, double scale,
                                const VirtualPlacements& placements)
{
    // The image textures hear which row is being built before the content builds it.
    m_images.beginRow(row);
    return m_content.buildRowDrawData(row, buffer, visible.yDisp, m_cellWidth, m_cellHeight,
                                      m_yOffset, scale * m_viewWidth, scale, placements);
}

DrawData FramePass::buildDrawDataPass(double scale)
{
    Terminal* terminal = m_host.terminal();
    // Runs before the early returns, so textures are pruned even on a frame that draws nothing.
    m_images.prune();
    const std::optional<QSizeF> cell = m_host.cellDimension();
    if (!terminal || !cell)
        return {};

    Buffer& buffer = terminal->buffer();
    const QRawFont& font = m_host.fontSet().rawFont(FontStyle::normal);
    const double descent = font.descent();
    const double leading = font.leading();
    m_cellWidth = cell->width();
    m_cellHeight = cell->height();
    // The baseline's height above a row's bottom, rounded up to a whole pixel.
    m_yOffset = std::ceil(descent + leading);
    m_viewWidth = m_host.bounds().width();

    const auto visible = visibleRowRange(buffer);
    if (!visible)
        return {};

    const MetalBufferingMode mode = m_host.metalBufferingMode();
    // Switching to aggregated drops each row's GPU buffers but keeps its data, so cached rows can
    // still be appended to the frame. Switching to persistent leaves entries without buffers,
    // which get them in the loop below.
    if (m_cacheBufferingMode != mode) {
        if (mode == MetalBufferingMode::perFrameAggregated) {
            for (auto& [row, entry] : m_rowCache)
                entry.buffers.reset();
        }
        m_cacheBufferingMode = mode;
    }

    const KittyGraphicsState& kitty = terminal->kittyGraphicsState();
    const bool isAltBuffer = terminal->isCurrentBufferAlternate();
    // Everything that changes every row's layout at once; any difference clears the whole cache.
    const CacheSignature signature{
        scale,
        m_cellWidth,
        m_cellHeight,
        m_host.bounds().width(),
        m_host.bounds().height(),
        buffer.yDisp(),
        buffer.rows(),
        buffer.cols(),
        m_host.fontSet().normal.family(),
        font.pixelSize(),
        isAltBuffer,
        m_host.bidiHostPolicy(),
    };
    const bool signatureChanged = m_cacheSignature != signature;
    if (signatureChanged)
        m_rowCache.clear();
    m_cacheSignature = signature;

    bool fullRebuild = true;
    // Rows scrolled out of view are dropped; if none remain, every row is rebuilt.
    std::erase_if(m_rowCache, [&](const auto& entry) {
        return entry.first < visible->first || entry.first > visible->last;
    });
    // Taken every frame, even on a full rebuild, so each range is used once. It is cut to the
    // visible rows: a range 5...40 with rows 10...33 visible dirties 10...33.
    const auto taken = m_host.takeMetalDirtyRange();
    std::optional<std::pair<int, int>> dirty;
    if (!signatureChanged && !m_rowCache.empty()) {
        fullRebuild = false;
        if (taken) {
            const int lo = std::max(taken->first, visible->first);
            const int hi = std::min(taken->second, visible->last);
            if (hi >= lo)
                dirty = std::pair(lo, hi);
        }
    }

    DrawData out;
    if (mode == MetalBufferingMode::perFrameAggregated)
        out.frame = FrameDrawData{};

    // Stored images and placements change no row by themselves: the rows whose cells show an
    // image stored, replaced or placed again are marked dirty by the view.
    const VirtualPlacements placements(kitty.placementsByKey, isAltBuffer);

    const int maximumRows = terminal->options().maximumBidiParagraphRows;
    m_images.beginFrame(kitty, visible->first, visible->last);
    for (int row = visible->first; row <= visible->last; ++row) {
        const BufferLinePtr& line = buffer.lines().line(row);
        const uint64_t generation = line->generation();
        const uint64_t revision = TerminalBidi::layoutRevision(row, buffer, maximumRows);

        auto cached = m_rowCache.find(row);
        // A cached row is reused only while it refers to the same line object with the same
        // serial, generation and bidi paragraph revision; a row whose glyphs were deferred is
        // rebuilt each frame until none are.
        const bool valid = cached != m_rowCache.end() && cached->second.lineRef.get() == line.get()
                           && cached->second.lineSerial == line->serial()
                           && cached->second.generation == generation
                           && cached->second.bidiParagraphRevision == revision
                           && !(cached->second.data && cached->second.data->glyphsDeferred);
        const bool isDirty = dirty && dirty->first <= row && row <= dirty->second;

        RowCacheEntry* entry = nullptr;
        if (fullRebuild || !valid || isDirty) {
            RowCacheEntry fresh{line, line->serial(), generation, revision, std::nullopt,
                                std::nullopt};
            fresh.data = buildRow(row, buffer, *visible, scale, placements);
            if (mode == MetalBufferingMode::perRowPersistent)
                fresh.buffers = makeRowBuffers(*fresh.data);
            entry = &(m_rowCache[row] = std::move(fresh));
        } else {
            entry = &cached->second;
            // An entry kept without data is built now.
            if (!entry->data)
                entry->data = buildRow(row, buffer, *visible, scale, placements);
            if (mode == MetalBufferingMode::perRowPersistent && !entry->buffers)
                entry->buffers = makeRowBuffers(*entry->data);
        }

        // A row with buffers draws from them; otherwise its records join the frame's concatenated
        // arrays.
        if (entry->buffers)
            out.rows.push_back(*entry->buffers);
        else if (out.frame)
            appendRow(*out.frame, *entry->data);
    }
    m_images.endFrame();

    // The cursor is built after all rows, over the same visible range, and written into out.
    m_content.buildCursorDrawData(scale, m_cellWidth, m_cellHeight, descent, leading,
                                  visible->yDisp, visible->first, visible->last, out);
    return out;
}

} // namespace veldatron
