#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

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

/// How a host finds what a link's text opens (TerminalView::defaultLinkTarget gives the rules):
/// none where it opens nothing. It runs on a thread of its own and may wait on the file system
/// for as long as that takes, so it holds everything it reads (a directory, never the view or
/// its host, which may be gone when it returns).
using LinkLookup = std::function<std::optional<LinkTarget>(const QString& link, LinkResolution)>;

} // namespace veldatron
