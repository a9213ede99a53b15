#include "ScaledPicture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace veldatron {

namespace {

// An interlaced PNG up to this size (as straight RGBA) is read whole, every pass in its place;
// a larger one from its last pass alone.
constexpr int64_t wholeInterlacedBytes = int64_t(16) << 20;
// Enough samples a side of each result pixel for a fair average: a reduction by more takes
// every n-th row and column of the area.
constexpr int samplesPerSide = 8;

// Reduces a picture given row by row (top to bottom, rows may be missing) to a smaller size,
// each result pixel the alpha-weighted average of a grid of samples of the area it covers. A
// result row that no given row reaches repeats the one above it (or below, at the top).
class AreaReducer {
public:
    AreaReducer(int sourceWidth, int sourceHeight, PixelSize size)
        : m_sourceHeight(sourceHeight), m_width(int(size.width)),
          m_height(int(size.height)),
          m_rowStride(std::max(1, sourceHeight / m_height / samplesPerSide)),
          m_columnStride(std::max(1, sourceWidth / m_width / samplesPerSide)),
          m_sums(size_t(m_width) * 4), m_samplesPerColumn(size_t(m_width)) {
        m_result.width = m_width;
        m_result.height = m_height;
        m_result.bytes.assign(m_result.byteCount(), 0);
        for (int x = 0; x < sourceWidth; x += m_columnStride) {
            m_columns.push_back(int(int64_t(x) * m_width / sourceWidth));
            ++m_samplesPerColumn[size_t(m_columns.back())];
        }
    }

    // Whether row y is one the reduction samples.
    bool wants(int y) const { return y % m_rowStride == 0; }

    void addRow(int y, const uint8_t* rgba) {
        const int out = int(int64_t(y) * m_height / m_sourceHeight);
        if (out != m_row) {
            flush();
            m_row = out;
        }
        uint64_t* sums = m_sums.data();
        const size_t step = size_t(m_columnStride) * 4;
        const uint8_t* pixel = rgba;
        for (const int column : m_columns) {
            const uint64_t alpha = pixel[3];
            uint64_t* sum = sums + size_t(column) * 4;
            sum[0] += alpha * pixel[0];
            sum[1] += alpha * pixel[1];
            sum[2] += alpha * pixel[2];
            sum[3] += alpha;
            pixel += step;
        }
        ++m_rowsSummed;
    }

    std::optional<RgbaImage> finish() {
        flush();
        if (m_written == 0) {
            return std::nullopt;
        }
        repeatRows(m_written, m_height);
        return std::move(m_result);
    }

private:
    uint8_t* row(int y) { return m_result.bytes.data() + size_t(y) * size_t(m_width) * 4; }

    // Fills rows from..<to with the last row written before them.
    void repeatRows(int from, int to) {
        for (int y = from; y < to; ++y) {
            std::memcpy(row(y), row(from - 1), size_t(m_width) * 4);
        }
    }

    void flush() {
        if (m_row < 0 || m_rowsSummed == 0) {
            return;
        }
        uint8_t* out = row(m_row);
        for (int x = 0; x < m_width; ++x) {
            uint64_t* sum = &m_sums[size_t(x) * 4];
            const uint64_t samples = uint64_t(m_rowsSummed) * m_samplesPerColumn[size_t(x)];
            const uint64_t alpha = sum[3];
            out[x * 4 + 3] = uint8_t((alpha + samples / 2) / std::max<uint64_t>(samples, 1));
            for (int c = 0; c < 3; ++c) {
                out[x * 4 + c] = alpha == 0 ? 0 : uint8_t((sum[c] + alpha / 2) / alpha);
            }
            std::fill(sum, sum + 4, 0);
        }
        if (m_written == 0) {
            // Rows above the first given one repeat it.
            for (int y = 0; y < m_row; ++y) {
                std::memcpy(row(y), out, size_t(m_width) * 4);
            }
        } else {
            repeatRows(m_written, m_row);
        }
        m_written = m_row + 1;
        m_rowsSummed = 0;
    }

    int m_sourceHeight;
    int m_width;
    int m_height;
    int m_rowStride;
    int m_columnStride;
    // The result column of each sampled source column.
    std::vector<int> m_columns;
    // Per result column of the row being summed: alpha times red, green, blue, and alpha.
    std::vector<uint64_t> m_sums;
    std::vector<uint32_t> m_samplesPerColumn;
    int m_row = -1;
    int m_rowsSummed = 0;
    int m_written = 0;
    RgbaImage m_result;
};

struct PngInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

void readPngInput(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->at) {
        png_error(png, "cut short");
    }
    std::memcpy(out, input->data + input->at, length);
    input->at += length;
}

void ignorePngWarning(png_structp, png_const_charp) {}

// The state of one decoding that must outlive a jump out of libpng: made before the jump point
// and only changed after it, never created there.
struct PngDecoding {
    PngInput input;
    PixelSize box;
    std::optional<ImageCrop> crop;
    std::vector<uint8_t> row;
    std::vector<uint8_t> whole;
    std::vector<png_bytep> wholeRows;
    std::unique_ptr<AreaReducer> reducer;
};

// Reads the PNG into the decoding's reducer. libpng reports errors by a jump back here, so this
// frame holds nothing that needs destroying.
bool readPng(png_structp png, png_infop info, PngDecoding& decoding) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_read_fn(png, &decoding.input, readPngInput);
    png_set_user_limits(png, 10000, 10000);
    // The checksum of the pixel data costs a third of the decoding of a large picture, and a
    // damaged one only shows damaged pixels: the chunks' own checksums are still checked.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width < 1 || height < 1 || width > 10000 || height > 10000) {
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth == 16) {
        png_set_strip_16(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = size_t(width) * 4;
    if (png_get_rowbytes(png, info) != rowBytes) {
        return false;
    }
    // The part shown: the crop, within the picture, or all of it.
    ImageCrop part{0, 0, width, height};
    if (decoding.crop) {
        part.x = std::clamp<int64_t>(decoding.crop->x, 0, width);
        part.y = std::clamp<int64_t>(decoding.crop->y, 0, height);
        part.width = std::clamp<int64_t>(decoding.crop->width, 0, width - part.x);
        part.height = std::clamp<int64_t>(decoding.crop->height, 0, height - part.y);
        if (part.width < 1 || part.height < 1) {
            return false;
        }
    }
    const auto shows = [&](png_uint_32 y) {
        return int64_t(y) >= part.y && int64_t(y) < part.y + part.height;
    };
    const size_t left = size_t(part.x) * 4;
    const PixelSize size = fitPixelSize({part.width, part.height}, decoding.box);
    decoding.reducer = std::make_unique<AreaReducer>(int(part.width), int(part.height), size);
    AreaReducer& reducer = *decoding.reducer;

    if (interlaced && int64_t(rowBytes) * height <= wholeInterlacedBytes) {
        decoding.whole.resize(rowBytes * height);
        decoding.wholeRows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) {
            decoding.wholeRows[y] = decoding.whole.data() + rowBytes * y;
        }
        png_read_image(png, decoding.wholeRows.data());
        for (png_uint_32 y = 0; y < height; ++y) {
            const int at = int(int64_t(y) - part.y);
            if (shows(y) && reducer.wants(at)) {
                reducer.addRow(at, decoding.wholeRows[y] + left);
            }
        }
        return true;
    }
    // Row by row into one buffer. Interlaced, each pass adds its pixels to the rows, so only the
    // last pass leaves a row whole: that of every odd row (or of the only row).
    // Rows below the part shown are never inflated.
    decoding.row.resize(rowBytes);
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 end =
            interlaced ? height : png_uint_32(std::min<int64_t>(part.y + part.height, height));
        for (png_uint_32 y = 0; y < end; ++y) {
            png_read_row(png, decoding.row.data(), nullptr);
            const bool whole = !interlaced || (pass == passes - 1 && (y % 2 == 1 || height == 1));
            const int at = int(int64_t(y) - part.y);
            if (whole && shows(y) && (interlaced || reducer.wants(at))) {
                reducer.addRow(at, decoding.row.data() + left);
            }
        }
    }
    return true;
}

} // namespace

PixelSize fitPixelSize(PixelSize image, PixelSize box) {
    const int64_t boxWidth = std::max<int64_t>(box.width, 1);
    const int64_t boxHeight = std::max<int64_t>(box.height, 1);
    if (image.width <= boxWidth && image.height <= boxHeight) {
        return image;
    }
    const double factor = std::min(double(boxWidth) / double(image.width),
                                   double(boxHeight) / double(image.height));
    return {std::clamp<int64_t>(std::llround(double(image.width) * factor), 1, image.width),
            std::clamp<int64_t>(std::llround(double(image.height) * factor), 1, image.height)};
}

std::optional<RgbaImage> decodePngFitting(std::span<const uint8_t> data, PixelSize box,
                                          std::optional<ImageCrop> crop) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignorePngWarning);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    PngDecoding decoding;
    decoding.input = {data.data(), data.size(), 0};
    decoding.box = box;
    decoding.crop = crop;
    const bool read = info != nullptr && readPng(png, info, decoding);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!read || !decoding.reducer) {
        return std::nullopt;
    }
    return decoding.reducer->finish();
}

RgbaImage cropRgba(const RgbaImage& image, ImageCrop crop) {
    if (!image.isValid()) {
        return {};
    }
    const int64_t x = std::clamp<int64_t>(crop.x, 0, image.width);
    const int64_t y = std::clamp<int64_t>(crop.y, 0, image.height);
    const int64_t width = std::clamp<int64_t>(crop.width, 0, image.width - x);
    const int64_t height = std::clamp<int64_t>(crop.height, 0, image.height - y);
    if (width < 1 || height < 1) {
        return {};
    }
    RgbaImage out{int(width), int(height), {}};
    out.bytes.reserve(out.byteCount());
    for (int64_t row = 0; row < height; ++row) {
        const auto start =
            image.bytes.begin() + std::ptrdiff_t(((y + row) * image.width + x) * 4);
        out.bytes.insert(out.bytes.end(), start, start + std::ptrdiff_t(width * 4));
    }
    return out;
}

RgbaImage scaleRgbaFitting(const RgbaImage& image, PixelSize box) {
    if (!image.isValid()) {
        return {};
    }
    const PixelSize size = fitPixelSize({image.width, image.height}, box);
    if (size.width == image.width && size.height == image.height) {
        return image;
    }
    AreaReducer reducer(image.width, image.height, size);
    for (int y = 0; y < image.height; ++y) {
        if (reducer.wants(y)) {
            reducer.addRow(y, image.bytes.data() + size_t(y) * size_t(image.width) * 4);
        }
    }
    return reducer.finish().value_or(RgbaImage{});
}

} // namespace veldatron
