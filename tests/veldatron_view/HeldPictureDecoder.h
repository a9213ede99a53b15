#pragma once

// A decoder of pictures for tests: it notes what it decodes, in order (by the first byte of a
// bitmap payload, -1 for a PNG), with the crop and the box it was asked for and the size of what
// it made, and holds each decode until the test lets it go on (at most ten seconds), then decodes
// as the view does. Its state is shared with the decoder it hands
// out, which may outlive the test's owner of it on the worker thread.

#include "KittyPictures.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace veldatron::testing {

class HeldPictureDecoder {
public:
    KittyPictures::Decode decode() {
        return [state = m_state](const KittyGraphicsPayload& payload,
                                 const std::optional<ImageCrop>& crop, PixelSize box) {
            const RgbaImage* bitmap = payload.rgbaImage();
            const int mark = bitmap != nullptr && !bitmap->bytes.empty() ? bitmap->bytes[0] : -1;
            {
                std::unique_lock lock(state->mutex);
                state->started.push_back(mark);
                state->changed.notify_all();
                state->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return state->open; });
            }
            QImage picture = KittyPictures::decodePicture(payload, crop, box);
            const std::lock_guard lock(state->mutex);
            state->finished.push_back(mark);
            state->decodes.push_back({crop, box, picture.size()});
            state->changed.notify_all();
            return picture;
        };
    }

    void open() {
        const std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    // Decodes from now on are held again.
    void close() {
        const std::lock_guard lock(m_state->mutex);
        m_state->open = false;
    }
    bool waitUntilStarted(std::size_t count) { return waitFor(m_state->started, count); }
    bool waitUntilFinished(std::size_t count) { return waitFor(m_state->finished, count); }
    std::vector<int> started() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->started;
    }
    std::vector<int> finished() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }
    struct Decoded {
        std::optional<ImageCrop> crop;
        PixelSize box;
        QSize made;
    };
    std::vector<Decoded> decodes() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->decodes;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::vector<int> started;
        std::vector<int> finished;
        std::vector<Decoded> decodes;
    };

    bool waitFor(const std::vector<int>& marks, std::size_t count) {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return marks.size() >= count; });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace veldatron::testing
