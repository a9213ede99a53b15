#pragma once

// The work the core does for its input, counted for the cost fuzz target only: cells a row
// primitive writes or moves, rows walked in search of images, placement records visited, link
// cells marked. A build with VELDATRON_COUNT_WORK (the CMake option CAVREL_COUNT_WORK, on in the
// fuzz preset) adds each to one counter per thread; every other build compiles the hook to
// nothing, its argument unevaluated.

#include <cstdint>

#ifdef VELDATRON_COUNT_WORK

namespace veldatron {

// The work counted on this thread since it started (a fuzz target reads it before and after an
// input).
inline uint64_t& countedWork() {
    static thread_local uint64_t work = 0;
    return work;
}

} // namespace veldatron

#define VELDATRON_WORK(units) (::veldatron::countedWork() += uint64_t(units))

#else

#define VELDATRON_WORK(units)

#endif
