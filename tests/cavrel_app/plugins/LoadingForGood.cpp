// A library whose loading never ends: its constructor waits for good, so the thread that loads
// it holds the dynamic loader's lock for good, as a plugin that is slow to load holds it for a
// while. It first writes a byte to the descriptor that CAVREL_TEST_LOADING_FD names, if any.

#include <cstdlib>

#include <unistd.h>

namespace {

[[gnu::constructor]] void loadForGood() {
    if (const char* descriptor = std::getenv("CAVREL_TEST_LOADING_FD")) {
        const char byte = 'l';
        if (::write(std::atoi(descriptor), &byte, 1) != 1) {
            std::abort();
        }
    }
    for (;;) {
        ::pause();
    }
}

} // namespace
