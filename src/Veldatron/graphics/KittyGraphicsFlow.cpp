// The kitty graphics command flow: chunked transmissions, dispatch by action, transmit and put,
// and the replies.

#include "Terminal.h"

#include <string>

namespace veldatron {

void Terminal::handleKittyGraphics(std::span<const uint8_t> data) {
    const KittyGraphicsCommand command = parseKittyGraphicsControl(data);
    std::optional<KittyGraphicsPending>& pending = m_kittyGraphicsState.pending;
    // A delete drops any chunked transmission that is still being collected.
    if (command.control.action == 'd' || command.control.action == 'D') {
        pending.reset();
    }
    // A chunk with m=1 only collects data and never replies; the first such chunk supplies the
    // control block used for the whole transmission.
    if (command.control.more == 1) {
        if (!pending) {
            pending = KittyGraphicsPending{command.control, {}, false};
        }
        // The later chunks' control blocks are discarded: the first chunk's governs.
        if (!pending->overflowed) {
            // When the total would exceed the limit, the transmission is marked as overflowed and
            // its buffer is released through a swap. Later chunks are then ignored until the final
            // one, which reports the error.
            if (int64_t(pending->base64Payload.size() + command.payload.size()) >
                m_kittyGraphicsState.maxPendingBytes) {
                pending->overflowed = true;
                std::vector<uint8_t>().swap(pending->base64Payload);
            } else {
                pending->base64Payload.insert(pending->base64Payload.end(), command.payload.begin(),
                                              command.payload.end());
            }
        }
        return;
    }
    // A chunk without m=1 that arrives while data is pending is the final chunk: its payload is
    // appended, and its own control block is ignored.
    if (pending) {
        KittyGraphicsPending transmission = std::move(*pending);
        pending.reset();
        // The final chunk is checked against the limit too. With a limit of 100, 90 bytes already
        // held and 20 more arriving, 110 exceeds 100 and an error is sent.
        if (!transmission.overflowed &&
            int64_t(transmission.base64Payload.size() + command.payload.size()) >
                m_kittyGraphicsState.maxPendingBytes) {
            transmission.overflowed = true;
        }
        if (transmission.overflowed) {
            sendKittyError(transmission.control, kittyBadPayload);
            return;
        }
        transmission.base64Payload.insert(transmission.base64Payload.end(), command.payload.begin(),
                                          command.payload.end());
        processKittyGraphics(transmission.control, transmission.base64Payload);
        return;
    }
    // With nothing pending, the command is complete in itself.
    processKittyGraphics(command.control, command.payload);
}

void Terminal::processKittyGraphics(const KittyGraphicsControl& control,
                                    std::span<const uint8_t> base64Payload) {
    // Actions are matched case-sensitively: `t` only stores the image, while `T` stores it and
    // shows it.
    switch (control.action) {
    case 'q':
        // A query only tries the data, as direct data whatever the medium says.
        if (decodeKittyPayload(control, base64Payload)) {
            sendKittyOk(control, control.imageId, control.imageNumber, control.placementId);
        } else {
            sendKittyError(control, kittyBadPayload);
        }
        return;
    case 't':
        handleKittyTransmit(control, base64Payload, false);
        return;
    case 'T':
        handleKittyTransmit(control, base64Payload, true);
        return;
    case 'p':
        handleKittyPut(control);
        return;
    case 'd':
    case 'D':
        handleKittyDelete(control);
        return;
    default:
        sendKittyError(control, "EINVAL: unsupported action");
        return;
    }
}

void Terminal::handleKittyTransmit(const KittyGraphicsControl& control,
                                   std::span<const uint8_t> base64Payload, bool display) {
    // Giving both `i` and `I` is refused before any data is loaded.
    if (control.imageId && control.imageNumber) {
        sendKittyError(control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    // A specific error message from loading takes precedence; a missing payload without one gets
    // the generic bad-payload error.
    KittyPayloadResult loaded = loadKittyPayload(control, base64Payload);
    if (loaded.errorMessage) {
        sendKittyError(control, *loaded.errorMessage);
        return;
    }
    if (!loaded.payload) {
        sendKittyError(control, kittyBadPayload);
        return;
    }
    handleKittyTransmitPayload(control, *loaded.payload, display);
}

void Terminal::handleKittyTransmitPayload(const KittyGraphicsControl& control,
                                          const KittyGraphicsPayload& payload, bool display) {
    KittyGraphicsState& state = m_kittyGraphicsState;
    // The id reported in the reply is the one the image was stored under.
    uint32_t imageId = 0;
    if (control.imageNumber) {
        // Ids for numbers count on without looking at the ids in use; the counter wraps.
        imageId = state.nextImageId++;
        storeKittyImage(payload, imageId, control.imageNumber);
    } else if (control.imageId) {
        imageId = *control.imageId;
        storeKittyImage(payload, imageId, std::nullopt);
    } else {
        if (display) {
            displayKittyImage(payload, control, std::nullopt, std::nullopt);
        }
        return;
    }
    if (display) {
        const bool shown = displayKittyImage(payload, control, imageId, control.imageNumber);
        // A placement's record counts against the budget as well.
        enforceKittyImageCacheLimit();
        // A display that fails sends no OK; the image stays stored.
        if (!shown) {
            return;
        }
    }
    sendKittyOk(control, imageId, control.imageNumber, control.placementId);
}

void Terminal::handleKittyPut(const KittyGraphicsControl& control) {
    KittyGraphicsState& state = m_kittyGraphicsState;
    std::optional<uint32_t> imageId;
    std::optional<uint32_t> imageNumber;
    // The image number is tried first. A number whose image is no longer stored falls back to `i`,
    // and the reply then carries no `I`.
    if (control.imageNumber) {
        const auto number = state.imageNumbers.find(*control.imageNumber);
        if (number != state.imageNumbers.end() && state.imagesById.count(number->second) != 0) {
            imageId = number->second;
            imageNumber = control.imageNumber;
        }
    }
    if (!imageId && control.imageId && state.imagesById.count(*control.imageId) != 0) {
        imageId = control.imageId;
    }
    // A successful lookup also updates the image's access record; a null result means the id is
    // not stored.
    const KittyGraphicsImage* image = imageId ? updateKittyImageAccess(*imageId) : nullptr;
    if (image == nullptr) {
        sendKittyError(control, "ENOENT: image not found");
        return;
    }
    // The display may evict nothing, but it calls the host: hold the payload, not the entry.
    const KittyGraphicsPayload payload = image->payload;
    const bool shown = displayKittyImage(payload, control, imageId, imageNumber);
    // A placement's record counts against the budget as well.
    enforceKittyImageCacheLimit();
    // There is no reply here for a failed display.
    if (shown) {
        sendKittyOk(control, imageId, imageNumber, control.placementId);
    }
}

// ---- Replies --------------------------------------------------------------------------------

void Terminal::sendKittyOk(const KittyGraphicsControl& control, std::optional<uint32_t> imageId,
                           std::optional<uint32_t> imageNumber,
                           std::optional<uint32_t> placementId) {
    // q=1 keeps the failures coming; q=2 (or any other value) silences everything.
    if (control.suppressResponses != 0) {
        return;
    }
    // A comma goes before each item except the first. With i=5 and p=2 the body is "Gi=5,p=2;OK".
    std::string body = "G";
    const auto item = [&](const char* key, std::optional<uint32_t> value) {
        if (value) {
            body += body.size() > 1 ? "," : "";
            body += key;
            body += std::to_string(*value);
        }
    };
    item("i=", imageId);
    item("I=", imageNumber);
    item("p=", placementId);
    body += ";OK";
    // The reply is sent wrapped in the terminal's APC introducer and string terminator.
    sendResponse(m_cc.apc(), body, m_cc.st());
}

void Terminal::sendKittyError(const KittyGraphicsControl& control, std::string_view message) {
    // Errors are sent when q is 0 or 1.
    if (control.suppressResponses != 0 && control.suppressResponses != 1) {
        return;
    }
    std::string body = "G";
    // Only one id is echoed, `i` in preference to `I`, and never the placement id: "Gi=7;ENOENT:
    // image not found".
    if (control.imageId) {
        body += "i=" + std::to_string(*control.imageId);
    } else if (control.imageNumber) {
        body += "I=" + std::to_string(*control.imageNumber);
    }
    body += ";";
    body += message;
    sendResponse(m_cc.apc(), body, m_cc.st());
}

} // namespace veldatron
