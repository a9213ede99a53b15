#include "OutlineGlyphCache.h"
#include "OutlineGlyphs.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

} // namespace

std::size_t OutlineGlyphCache::KeyHash::operator()(const Key& key) const {
    return qHashMulti(0, key.font, key.glyph, key.scaleX, key.scaleY, key.fractionX,
                      key.fractionY);
}

OutlineGlyphCache::OutlineGlyphCache(std::size_t capacityBytes, Rasterize rasterizeWith)
    : m_masks(capacityBytes, &m_memory), m_rasterize(std::move(rasterizeWith)) {
    m_masks.onRelease([this](const Key& key, Kept&) { release(key.font); });
}

void OutlineGlyphCache::clear() {
    m_masks.clear();
    m_fonts.clear();
    m_fontNumbers.clear();
    m_memory.release();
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
    // The box of its points holds the ink, and costs a walk of the points, not of the curves.
    const QRectF bounds = placed.mapRect(outline.controlPointRect());
    if (outline.isEmpty() || !bounds.isValid()) {
        return {};
    }
    // A pixel of room around the ink, which antialiasing may touch.
    const std::optional<QRect> pixels =
        glyphPixels(bounds.left(), bounds.top(), bounds.right(), bounds.bottom(), 1);
    if (!pixels) {
        return {};
    }
    // Filled in white, by one painter kept open per thread, into its picture, whose alpha is
    // then the coverage. A painter begun for each glyph made its state anew, and a picture
    // painted on keeps its paint engine, some 6 KB, for as long as it lives (20 times a glyph's
    // coverage at 16 px): a screen of new glyphs took a quarter longer than filling their
    // outlines on the frame. An alpha-only picture is no target: Qt blends onto it in pieces on
    // a pool of threads once a fill has a hundred spans, as a kanji has, and such a screen took
    // twice as long.
    struct Filler {
        QImage picture;
        QPainter painter;
    };
    thread_local Filler filler;
    const int width = pixels->width();
    const int height = pixels->height();
    QImage& scratch = filler.picture;
    if (scratch.width() < width || scratch.height() < height) {
        if (filler.painter.isActive()) {
            filler.painter.end();
        }
        scratch = QImage(std::max({width, scratch.width(), 64}),
                         std::max({height, scratch.height(), 64}),
                         QImage::Format_ARGB32_Premultiplied);
    }
    if (!filler.painter.isActive()) {
        filler.painter.begin(&scratch);
        filler.painter.setRenderHint(QPainter::Antialiasing, true);
    }
    for (int y = 0; y < height; ++y) {
        std::memset(scratch.scanLine(y), 0, size_t(width) * sizeof(QRgb));
    }
    // Whole pixels apart from where the frame's painter maps the outline, so that the fill
    // covers each pixel as it covers the frame's.
    filler.painter.setTransform(QTransform(scaleX, 0, 0, scaleY, fraction.x() - pixels->left(),
                                           fraction.y() - pixels->top()));
    filler.painter.fillPath(outline, Qt::white);
    QImage coverage(width, height, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(std::as_const(scratch).scanLine(y));
        uchar* to = coverage.scanLine(y);
        for (int x = 0; x < width; ++x) {
            to[x] = uchar(qAlpha(from[x]));
        }
    }
    return {std::move(coverage), pixels->topLeft()};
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
    // The colour the fill blends at each coverage, premultiplied as Qt's solid fill takes it.
    const QRgb color = painter.pen().color().rgba64().premultiplied().toArgb32();
    if (m_tintColor != color) {
        for (uint coverage = 0; coverage < m_tint.size(); ++coverage) {
            m_tint[coverage] = byteMul(color, coverage);
        }
        m_tintColor = color;
    }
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
        const Kept* mask = number ? m_masks.find(key) : nullptr;
        if (mask == nullptr) {
            const Mask made = m_rasterize(font, indexes[i], scaleX, scaleY, fraction);
            if (!number) {
                number = hold(font);
                key.font = *number;
            }
            ++m_fonts.at(*number).masks;
            Kept kept{std::pmr::vector<uchar>(&m_memory), made.coverage.width(),
                      made.coverage.height(), made.origin};
            kept.coverage.resize(std::size_t(kept.width) * std::size_t(kept.height));
            for (int y = 0; y < kept.height; ++y) {
                std::memcpy(kept.coverage.data() + std::size_t(y) * std::size_t(kept.width),
                            made.coverage.constScanLine(y), std::size_t(kept.width));
            }
            const std::size_t bytes = kept.coverage.size() + maskOverhead;
            mask = &m_masks.put(key, std::move(kept), bytes);
        }
        const int width = mask->width;
        const int height = mask->height;
        if (width <= 0 || height <= 0) {
            continue;
        }
        // The coverage in the pen's colour, painted into one picture kept from glyph to glyph
        // and drawn from its corner: a picture made for each glyph at each drawing cost
        // screens of new glyphs a tenth more than filling their outlines did. (A painter that
        // scales reads no pixel beyond the part drawn.)
        if (m_tinted.width() < width || m_tinted.height() < height) {
            m_tinted = QImage(std::max({width, m_tinted.width(), 64}),
                              std::max({height, m_tinted.height(), 64}),
                              QImage::Format_ARGB32_Premultiplied);
        }
        for (int y = 0; y < height; ++y) {
            const uchar* from = mask->coverage.data() + std::size_t(y) * std::size_t(width);
            auto* to = reinterpret_cast<QRgb*>(m_tinted.scanLine(y));
            for (int x = 0; x < width; ++x) {
                to[x] = m_tint[from[x]];
            }
        }
        // On whole device pixels, so that the coverage is blended where it was made.
        const QRectF target(whole.x() + mask->origin.x(), whole.y() + mask->origin.y(), width,
                            height);
        painter.drawImage(logical.mapRect(target), m_tinted, QRectF(0, 0, width, height));
    }
}

} // namespace veldatron
