#pragma once

// Real programs that tests run (shells, image converters), found as a shell finds them: in the
// directories of PATH. scripts/setup installs every one of them, so a test that cannot find its
// program fails and says so; skipping would let it pass while what it checks goes untested.

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace veldatron::testing {

// The executable file `name` in the first directory of PATH that has one, or none.
inline std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start < dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat info {};
        if (end > start && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The failure message of a program that is not found.
inline std::string notInstalled(const std::string& name) {
    return name + " is not in PATH (scripts/setup installs it)";
}

} // namespace veldatron::testing
