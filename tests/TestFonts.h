#pragma once

#include <cstdlib>

namespace cavrel::testing {

// Points fontconfig at the tests' own fonts (tests/TestFonts.cmake) unless the run chose a
// configuration itself. Call before the application object exists: Qt reads the fonts once.
inline void pinTestFonts() {
    setenv("FONTCONFIG_FILE", CAVREL_TEST_FONTCONFIG, /*overwrite=*/0);
}

} // namespace cavrel::testing
