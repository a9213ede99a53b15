#pragma once

#include <cstddef>

namespace veldatron::testing {

/// PNG pictures the process began to decode so far, whoever decodes them: the font engine
/// reading a colour glyph's bitmap as well as the view. Counted by standing in for libpng's
/// entry to a decoding (see PngDecodes.cpp), for tests that count work instead of timing it.
std::size_t pngDecodes();

} // namespace veldatron::testing
