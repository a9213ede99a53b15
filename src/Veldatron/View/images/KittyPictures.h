#pragma once

#include "ByteBoundedCache.h"
#include "Executor.h"
#include "KittyGraphicsPayload.h"

#include <QImage>
#include <QSize>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

namespace veldatron {

struct KittyGraphicsState;

/// The pictures of stored kitty images that placeholder cells show, for the raster view and the
/// GPU renderer alike. A picture is decoded at most at the size its placement is shown at (a PNG
/// of 5000 x 5000 pixels in one cell costs a cell's pixels), and on a worker thread: inflating
/// such a PNG takes 45 ms however small it is shown, and a screen of them froze a paint for half
/// a minute. A frame never waits: a picture not decoded yet draws as nothing, and once it is
/// decoded the owner is told the buffer rows that asked for it, to draw them again. Pictures,
/// and that a payload does not decode, are kept by image id and shown size within a byte bound
/// (the least recently drawn go first) for as long as the store holds their payload.
///
/// Requests: one per image and shown size at a time, the newest decoded first. A frame tells
/// which rows it shows and which it draws; a request that no row asks for any more (its cells
/// were drawn again without it, or scrolled out of sight) is dropped, and so is one whose
/// payload the store let go of by the time its turn comes: a program flooding the screen with
/// pictures queues no more than the screen shows.
///
/// Owned by a view, on the thread of its executor. The worker thread, started by the first
/// request, holds only what it decodes (by a shared reference to the immutable payload) and
/// hands each result to the executor. Destruction never waits for a decode in progress: the
/// worker finishes it alone and drops the result.
class KittyPictures {
public:
    /// Makes a picture of a payload at most `box` in size, premultiplied; null when it does not
    /// decode. Runs on the worker thread.
    using Decode = std::function<QImage(const KittyGraphicsPayload& payload, PixelSize box)>;
    /// Told, on the executor's thread, the buffer rows (first, last) that asked for a picture
    /// decoded since.
    using Decoded = std::function<void(int firstRow, int lastRow)>;

    static constexpr std::size_t defaultCacheBytes = std::size_t(64) << 20;

    /// `decode` none: decodePicture.
    KittyPictures(Executor& executor, Decoded decoded, Decode decode = {},
                  std::size_t cacheBytes = defaultCacheBytes);
    ~KittyPictures();
    KittyPictures(const KittyPictures&) = delete;
    KittyPictures& operator=(const KittyPictures&) = delete;

    /// The payload reduced to fit `box`, its aspect kept: PNG row by row without ever holding
    /// the whole picture (decodePngFitting), a bitmap by area (scaleRgbaFitting).
    static QImage decodePicture(const KittyGraphicsPayload& payload, PixelSize box);

    /// A frame that shows buffer rows first...last begins: pictures and requests of images the
    /// store no longer holds, or holds with another payload, go; rows out of sight ask for
    /// nothing any more.
    void beginFrame(const KittyGraphicsState& store, int firstShownRow, int lastShownRow);
    /// The frame draws `row`: what it asked for before counts only if it asks again.
    void beginRow(int row);
    /// The picture of a stored image for placeholder cells in buffer row `row` whose placement
    /// is shown at `shownPixels` device pixels, decoded at most at that size (less where it
    /// would take more than a quarter of the cache). None when the image is not stored, its
    /// payload does not decode, or it is not decoded yet: then its decode is queued.
    std::optional<QImage> picture(const KittyGraphicsState& store, uint32_t imageId,
                                  QSize shownPixels, int row);
    /// The frame ends: requests that no row asks for any more are dropped.
    void endFrame();

    /// What the pictures kept take, in bytes: at most capacity(), but for one larger picture.
    std::size_t bytes() const { return m_pictures.bytes(); }
    std::size_t capacity() const { return m_pictures.capacity(); }
    /// Requests queued or being decoded.
    std::size_t pendingCount() const { return m_pending.size(); }
    /// For tests: waits until no request is queued or being decoded, every result handed to the
    /// executor; false when `limit` passed first.
    bool waitUntilIdle(std::chrono::milliseconds limit) const;

private:
    using Key = std::tuple<uint32_t, int, int>; // image id, shown width and height
    struct Worker;
    struct Picture {
        KittyGraphicsPayload::Weak payload;
        QImage image; // null: the payload does not decode
    };
    struct Pending {
        uint64_t serial = 0;
        KittyGraphicsPayload::Weak payload;
        std::set<int> rows; // the buffer rows asking for it
    };

    void request(const Key& key, const KittyGraphicsPayload& payload, int row);
    // Takes a request off the worker's queue; false when the worker has it already.
    bool unqueue(const Key& key);
    void forget(std::map<Key, Pending>::iterator pending);
    // The row asks for nothing any more.
    void dropRow(std::map<int, std::set<Key>>::iterator asked);
    void deliver(const Key& key, uint64_t serial, std::optional<QImage> image);

    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
    Decoded m_decoded;
    ByteBoundedCache<Key, Picture> m_pictures;
    std::map<Key, Pending> m_pending;
    // The requests each row asks for, the reverse of Pending::rows.
    std::map<int, std::set<Key>> m_keysByRow;
    uint64_t m_nextSerial = 1;
    // Results find the object through it, and nothing once it is gone.
    std::shared_ptr<KittyPictures*> m_self;
};

} // namespace veldatron
