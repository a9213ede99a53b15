/*
 * Default bodies for every TerminalDelegate hook except `send`. Most do nothing or return none.
 * The three colour setters store into the calling terminal, and getColors reads those values back.
 * createKittyImage turns a stored payload into calls on createImageFromBitmap or createImage;
 * these are virtual calls, so a host that overrides only those two still gets kitty images.
 */
#include "TerminalDelegate.h"

#include "ScaledPicture.h"
#include "Terminal.h"

namespace veldatron {

void TerminalDelegate::showCursor(Terminal&) {}
void TerminalDelegate::hideCursor(Terminal&) {}
void TerminalDelegate::setTerminalTitle(Terminal&, const std::string&) {}
void TerminalDelegate::setTerminalIconTitle(Terminal&, const std::string&) {}

std::optional<std::vector<uint8_t>>
TerminalDelegate::windowCommand(Terminal&, const WindowManipulationCommand&) {
    return std::nullopt;
}

void TerminalDelegate::sizeChanged(Terminal&) {}
void TerminalDelegate::scrolled(Terminal&, int) {}
void TerminalDelegate::linefeed(Terminal&) {}
void TerminalDelegate::bufferActivated(Terminal&) {}
void TerminalDelegate::synchronizedOutputChanged(Terminal&, bool) {}
void TerminalDelegate::bell(Terminal&) {}
void TerminalDelegate::selectionChanged(Terminal&) {}

bool TerminalDelegate::isProcessTrusted(Terminal&) {
    return true;
}

std::optional<CellSize> TerminalDelegate::cellSizeInPixels(Terminal&) {
    return std::nullopt;
}

void TerminalDelegate::mouseModeChanged(Terminal&) {}
void TerminalDelegate::cursorStyleChanged(Terminal&, CursorStyle) {}
void TerminalDelegate::hostCurrentDirectoryUpdated(Terminal&) {}
void TerminalDelegate::hostCurrentDocumentUpdated(Terminal&) {}
void TerminalDelegate::colorChanged(Terminal&, std::optional<int>) {}

// The three colour defaults write back into the terminal; its re-entry guards turn the nested
// assignment into a plain store, so a host that keeps them gets one notification per change.
void TerminalDelegate::setForegroundColor(Terminal& source, const Color& color) {
    source.setForegroundColor(color);
}

void TerminalDelegate::setBackgroundColor(Terminal& source, const Color& color) {
    source.setBackgroundColor(color);
}

void TerminalDelegate::setCursorColor(Terminal& source, std::optional<Color> color) {
    source.setCursorColor(color);
}

// Reads the values the setter defaults above store, so with no overrides a query reports the last
// colour set.
TerminalColors TerminalDelegate::getColors(Terminal& source) {
    return {source.foregroundColor(), source.backgroundColor()};
}

void TerminalDelegate::iTermContent(Terminal&, std::span<const uint8_t>) {}
void TerminalDelegate::clipboardCopy(Terminal&, std::span<const uint8_t>) {}

std::optional<std::vector<uint8_t>> TerminalDelegate::clipboardRead(Terminal&) {
    return std::nullopt;
}

void TerminalDelegate::notify(Terminal&, const std::string&, const std::string&) {}
void TerminalDelegate::progressReport(Terminal&, const ProgressReport&) {}
void TerminalDelegate::createImageFromBitmap(Terminal&, std::vector<uint8_t>&, int, int) {}

void TerminalDelegate::createImageFromSixel(Terminal&, std::shared_ptr<const SixelImage>) {}
void TerminalDelegate::createImage(Terminal&, std::span<const uint8_t>, ImageSizeRequest,
                                   ImageSizeRequest, bool) {}

void TerminalDelegate::createKittyImage(Terminal& source, const KittyGraphicsPayload& payload,
                                        std::optional<ImageCrop> crop, ImageSizeRequest width,
                                        ImageSizeRequest height, bool preserveAspectRatio) {
    // A bitmap payload is checked before a PNG one; a payload holding neither shows nothing.
    if (const RgbaImage* bitmap = payload.rgbaImage()) {
        // Without a crop the whole bitmap is copied into `shown`, because createImageFromBitmap
        // takes its bytes by non-const reference and a host may take them, while the store's bytes
        // must stay as they are.
        RgbaImage shown = crop ? cropRgba(*bitmap, *crop) : *bitmap;
        // Only a result for which isValid holds is passed on; otherwise no call is made at all.
        if (shown.isValid()) {
            createImageFromBitmap(source, shown.bytes, shown.width, shown.height);
        }
        return;
    }
    // Neither the bitmap path nor the cropped PNG path uses the width, height or aspect arguments;
    // only the uncropped PNG path forwards them.
    const std::vector<uint8_t>* png = payload.pngData();
    if (png == nullptr) {
        return;
    }
    if (!crop) {
        // The PNG goes on still encoded, so the host decides how large to decode it.
        createImage(source, *png, width, height, preserveAspectRatio);
        return;
    }
    // A crop needs pixels, so the whole PNG is decoded here, on the terminal's thread, before it
    // is cut; data that fails to decode is dropped.
    std::optional<RgbaImage> bitmap = decodePngToRgba(*png);
    if (!bitmap) {
        return;
    }
    RgbaImage cropped = cropRgba(*bitmap, *crop);
    if (cropped.isValid()) {
        createImageFromBitmap(source, cropped.bytes, cropped.width, cropped.height);
    }
}

void TerminalDelegate::kittyImageChanged(Terminal&, uint32_t) {}

} // namespace veldatron
