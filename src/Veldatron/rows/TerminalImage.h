#pragma once

#include <cstdint>
#include <optional>

namespace veldatron {

// An image anchored in a row (an inline image of the view, or a kitty placement). Rows only
// store, count and drop them, and a screen's reflow moves them with their text; the view and the
// graphics code implement this interface.
class TerminalImage {
public:
    virtual ~TerminalImage() = default;

    virtual int pixelWidth() const = 0;
    virtual int pixelHeight() const = 0;
    // The column at which the image starts.
    virtual int col() const = 0;
    virtual void setCol(int col) = 0;

    // The picture the image is a strip of: the strips of one picture, cut when it was inserted,
    // share a number no other picture of the process has; 0 for an image that is a picture of
    // its own. A reflow and a deletion by place move or remove a picture's strips together.
    uint64_t pictureId = 0;
    // Where the text the image was printed beside begins, in cells from the start of the row
    // holding it; none for the row's first character. A reflow carries the image to the row
    // that text goes to, and notes where it begins there: widened, the text of a continuation
    // row begins inside the row it joins, and narrowed again, it goes back to a row of its own
    // with the image.
    std::optional<int> anchorColumn;
};

} // namespace veldatron
