// Stands in for libpng's png_create_read_struct, which every decoding begins with (FreeType's
// colour bitmaps among them), counts the call and passes it on. The test program exports the
// symbol (see CMakeLists.txt), so that the libraries it loads call this one.

#include "PngDecodes.h"

#include <png.h>

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<std::size_t> decodes{0};
}

extern "C" png_structp png_create_read_struct(png_const_charp version, png_voidp errorData,
                                              png_error_ptr onError, png_error_ptr onWarning) {
    using Create = png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "png_create_read_struct"));
    ++decodes;
    return real != nullptr ? real(version, errorData, onError, onWarning) : nullptr;
}

namespace veldatron::testing {

std::size_t pngDecodes() {
    return decodes;
}

} // namespace veldatron::testing
