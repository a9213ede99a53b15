#pragma once

#include "KittyGraphicsPayload.h"
#include "RgbaImage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace veldatron {

// Pictures made at the size they are shown at rather than at their own: a picture of 5000 x
// 5000 pixels shown in one cell needs a few hundred pixels, not 100 MB.
//
// The size of a picture of `image` pixels fitted into `box`: as large as fits with its aspect
// kept, never larger than the picture itself, at least 1 x 1. `image` must be at least 1 x 1.
PixelSize fitPixelSize(PixelSize image, PixelSize box);

// A PNG decoded at most at fitPixelSize(its size, box), row by row: the whole picture is never
// held, only one row of it and the smaller result. Pixels are averaged over the area each result
// pixel covers (alpha-weighted, so that transparent pixels lend no colour); an interlaced PNG
// larger than a few megabytes is read from its last pass, which holds every other row whole.
// Straight RGBA, rows top to bottom. None when the data is no PNG of 1...10000 pixels a side or
// is cut short. With a crop, only its part of the picture is decoded (rows below it are never
// inflated) and fitted into the box; none when the crop holds no pixel of the picture.
std::optional<RgbaImage> decodePngFitting(std::span<const uint8_t> png, PixelSize box,
                                          std::optional<ImageCrop> crop = std::nullopt);

// The part of a bitmap within `crop` (cut to the bitmap); invalid when that holds no pixel.
RgbaImage cropRgba(const RgbaImage& image, ImageCrop crop);

// A bitmap reduced the same way to at most fitPixelSize(its size, box); an invalid bitmap gives
// an invalid (empty) one.
RgbaImage scaleRgbaFitting(const RgbaImage& image, PixelSize box);

} // namespace veldatron
