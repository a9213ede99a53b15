#include "OutlineGlyphCache.h"
#include "OutlineGlyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace veldatron {

namespace {

// Qt's product of a premultiplied pixel and a coverage, rounded as its fill and blend do.
QRgb byteMul(QRgb pixel, uint coverage) {
    const auto channel = [coverage](uint c) {
        const uint t = c * coverage;
        return (t + (t >> 8) + 0x80) >> 8;
    };
    return channel(pixel >> 24) << 24 | channel((pixel >> 16) & 0xff) << 16 |
           channel((pixel >> 8) & 0xff) << 8 | channel(pixel & 0xff);
}

// The coverage in `color` (premultiplied): what the fill of the outline blends onto the frame.
QImage tinted(const QImage& coverage, QRgb color) {
    QImage image(coverage.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < coverage.height(); ++y) {
        const uchar* from = coverage.constScanLine(y);
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < coverage.width(); ++x) {
            to[x] = byteMul(color, from[x]);
        }
    }
    return image;
}

} // namespace

OutlineGlyphCache::OutlineGlyphCache(std::size_t capacityBytes, Rasterize rasterizeWith)
    : m_masks(capacityBytes), m_rasterize(std::move(rasterizeWith)) {
    m_masks.onRelease([this](const Key& key, Mask&) { release(key.font); });
}

void OutlineGlyphCache::clear() {
    m_masks.clear();
    m_fonts.clear();
    m_fontNumbers.clear();
}

uint64_t OutlineGlyphCache::hold(const QRawFont& font) {
    if (const auto found = m_fontNumbers.find(font); found != m_fontNumbers.end()) {
        return found->second;
    }
    const uint64_t number = m_nextFont++;
    m_fontNumbers.emplace(font, number);
    m_fonts.emplace(number, HeldFont{font, 0});
    m_masks.holdShared(fontBytes);
    return number;
}

void OutlineGlyphCache::release(uint64_t font) {
    const auto found = m_fonts.find(font);
    if (found == m_fonts.end() || --found->second.masks > 0) {
        return;
    }
    m_fontNumbers.erase(found->second.font);
    m_fonts.erase(found);
    m_masks.releaseShared(fontBytes);
}

OutlineGlyphCache::Mask OutlineGlyphCache::rasterize(const QRawFont& font, quint32 glyph,
                                                     double scaleX, double scaleY,
                                                     QPointF fraction) {
    const QPainterPath outline = glyphOutline(font, glyph);
    const QTransform placed(scaleX, 0, 0, scaleY, fraction.x(), fraction.y());
    const QRectF bounds = placed.mapRect(outline.boundingRect());
    if (outline.isEmpty() || !bounds.isValid()) {
        return {};
    }
    // A pixel of room around the ink, which antialiasing may touch.
    const std::optional<QRect> pixels =
        glyphPixels(bounds.left(), bounds.top(), bounds.right(), bounds.bottom(), 1);
    if (!pixels) {
        return {};
    }
    QImage image(pixels->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Whole pixels apart from where the frame's painter maps the outline, so that the fill
    // covers each pixel as it covers the frame's.
    painter.setTransform(QTransform(scaleX, 0, 0, scaleY, fraction.x() - pixels->left(),
                                    fraction.y() - pixels->top()));
    painter.fillPath(outline, Qt::white);
    painter.end();
    return {image.convertToFormat(QImage::Format_Alpha8), pixels->topLeft()};
}

void OutlineGlyphCache::draw(QPainter& painter, const QRawFont& font, const QList<quint32>& indexes,
                             const QList<QPointF>& positions) {
    const QTransform device = painter.deviceTransform();
    const double scaleX = device.m11();
    const double scaleY = device.m22();
    if (!drawsFromOutlines(font) || device.type() > QTransform::TxScale || !(scaleX > 0) ||
        !(scaleY > 0) || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter.opacity() != 1.0) {
        drawGlyphs(painter, font, indexes, positions);
        return;
    }
    // The colour the fill blends, premultiplied as Qt's solid fill takes it.
    const QRgb color = painter.pen().color().rgba64().premultiplied().toArgb32();
    const QTransform logical = device.inverted();
    // The font's number once it is held: a font without one has no mask yet.
    std::optional<uint64_t> number;
    if (const auto found = m_fontNumbers.find(font); found != m_fontNumbers.end()) {
        number = found->second;
    }
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
        const QPointF at = device.map(positions[i]);
        if (!std::isfinite(at.x()) || !std::isfinite(at.y())) {
            continue;
        }
        const QPointF whole(std::floor(at.x()), std::floor(at.y()));
        const QPointF fraction = at - whole;
        Key key{number.value_or(0), indexes[i], scaleX, scaleY, fraction.x(), fraction.y()};
        const Mask* mask = number ? m_masks.find(key) : nullptr;
        if (mask == nullptr) {
            Mask made = m_rasterize(font, indexes[i], scaleX, scaleY, fraction);
            if (!number) {
                number = hold(font);
                key.font = *number;
            }
            ++m_fonts.at(*number).masks;
            const std::size_t bytes =
                std::size_t(made.coverage.sizeInBytes()) + sizeof(Key) + sizeof(Mask);
            mask = &m_masks.put(key, std::move(made), bytes);
        }
        if (mask->coverage.isNull()) {
            continue;
        }
        // On whole device pixels, so that the coverage is blended where it was made.
        const QRectF target(whole.x() + mask->origin.x(), whole.y() + mask->origin.y(),
                            mask->coverage.width(), mask->coverage.height());
        painter.drawImage(logical.mapRect(target), tinted(mask->coverage, color));
    }
}

} // namespace veldatron
