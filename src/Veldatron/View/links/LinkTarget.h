#pragma once

#include <QUrl>

#include <cstdint>

namespace veldatron {

/// What a link's text opens, and how much of the text names it: all of it, or the path that
/// leads it where only that names a file ("dir/top.txt" of "dir/top.txt -il").
struct LinkTarget {
    QUrl url;
    /// UTF-16 units from the start of the text.
    qsizetype length = 0;

    friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

/// Why a link's text is resolved: to open it (a click), or to show what a click would open (the
/// pointer passing over it). Passing over text never waits on the user database: "~name" then
/// names nothing.
enum class LinkResolution : uint8_t { open, hover };

} // namespace veldatron
