#pragma once

#include "DrawRecords.h"
#include "GlyphProvider.h"
#include "IRendererHost.h"
#include "RowGeometry.h"

#include "Buffer.h"
#include "KittyGraphicsState.h"
#include "TerminalImage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace veldatron {

/// Virtual kitty placements of the shown screen by image id, for placeholder cells: looked up in
/// the store's records by the ids the frame's cells show (a frame costs what it shows, not every
/// placement stored). Made without records, it has none.
class VirtualPlacements {
public:
    VirtualPlacements() = default;
    /// The virtual records of `records` made on the screen shown (`isAlternateBuffer`).
    VirtualPlacements(const std::map<KittyPlacementKey, KittyPlacementRecord>& records,
                      bool isAlternateBuffer)
        : m_records(&records), m_isAlternateBuffer(isAlternateBuffer) {}

    /// The first virtual placement of `imageId` for which `accepts` is true; null when none.
    template <typename Accepts>
    const KittyPlacementRecord* find(uint32_t imageId, Accepts accepts) const
    {
        if (!m_records)
            return nullptr;
        for (auto it = m_records->lower_bound({imageId, 0});
             it != m_records->end() && it->first.imageId == imageId; ++it) {
            const KittyPlacementRecord& record = it->second;
            if (record.isVirtual && record.isAlternateBuffer == m_isAlternateBuffer
                && accepts(record))
                return &record;
        }
        return nullptr;
    }

private:
    const std::map<KittyPlacementKey, KittyPlacementRecord>* m_records = nullptr;
    bool m_isAlternateBuffer = false;
};

/// Where the row builder gets image textures from (made and cached by the renderer).
class IImageTextureSource {
public:
    virtual ~IImageTextureSource() = default;
    /// The texture of an image attached to buffer row `row` of a terminal whose kitty image
    /// store is `state`; null when it cannot be made (or is not decoded yet).
    virtual std::shared_ptr<GpuTexture> texture(const std::shared_ptr<TerminalImage>& image,
                                                const KittyGraphicsState& state, int row) = 0;
    /// Placeholder cells of buffer row `row` show the kitty image `imageId`, whether or not it
    /// is stored or placed (so that they are built again when it is).
    virtual void noteShown(uint32_t, int) {}
    /// The texture of a stored kitty image shown through placeholder cells in buffer row `row`
    /// whose placement covers `shownPixels` device pixels (the picture need be no larger); null
    /// when the id is not stored, its picture is not decoded yet or cannot be made.
    virtual std::shared_ptr<GpuTexture> kittyTexture(uint32_t imageId,
                                                     const KittyGraphicsState& state,
                                                     QSize shownPixels, int row) = 0;
};

/// Turns one buffer row into the records it draws: backgrounds, glyph quads for both atlases,
/// geometric glyphs with the seam strips of powerline separators, underlines and
/// strike-throughs, and image quads. The row layout (colours, selection, links, blink, bidi
/// order, custom-glyph cells) comes from the view's row builder, shared with the raster view;
/// this only places what it decided.
///
/// Row r (from the top) spans, in logical pixels with y up from the view's bottom edge:
///
///     rowTop    = rowBottom + cellHeight
///     rowBottom = viewHeight - cellHeight * (r + 1)
///
/// and every record is in device pixels (times `scale`).
class RowDrawBuilder {
public:
    RowDrawBuilder(IRendererHost& host, GlyphProvider& glyphs,
                   IImageTextureSource* images = nullptr);

    /// Nine empty arrays for a row outside the buffer or before the view has a terminal.
    /// Placeholder cells show pieces of the virtual placements in `virtualPlacementsByImageId`.
    RowDrawData buildRowDrawData(int row, Buffer& buffer, int yDisp, double cellWidth,
                                 double cellHeight, double yOffset, double viewWidthPx,
                                 double scale, const VirtualPlacements& virtualPlacementsByImageId);

private:
    struct Row;
    void appendCustomGlyphs(const Row& row, const ViewLineInfo& info, RowDrawData& out);
    void appendBackgrounds(const Row& row, const std::vector<ViewLineSegment>& segments,
                           RowDrawData& out);
    void appendLineImages(const Row& row, const ViewLineInfo& info, RowDrawData& out);
    void appendTextGlyphs(const Row& row, const std::vector<ViewLineSegment>& segments,
                          RowDrawData& out);
    /// The run's underline and strike-through, one bar for each of the cells at `columns`.
    void appendDecorations(const Row& row, const ViewLineSegment& segment,
                           const AttributedText::Run& run, const std::vector<int>& columns,
                           RowDrawData& out);
    void appendPlaceholderImages(int row, const Row& r, const ViewLineInfo& info,
                                 const VirtualPlacements& placements, RowDrawData& out);

    IRendererHost& m_host;
    GlyphProvider& m_glyphs;
    IImageTextureSource* m_images;
};

} // namespace veldatron
