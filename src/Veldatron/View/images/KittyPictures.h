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

namespace veldatron {

struct KittyGraphicsState;
class EncodedPicture;

/// The pictures of stored kitty images that placeholder cells show, and of encoded pictures cut
/// into row slices (kitty PNGs and their crops, inline files), for the raster view and the GPU
/// renderer alike. A picture is decoded at most at the size it is shown at (a PNG of 5000 x 5000
/// pixels in one cell costs a cell's pixels; a crop decodes only what it shows), and on a worker
/// thread: inflating such a PNG takes 45 ms however small it is shown, and a screen of them froze
/// a paint for half a minute. A frame never waits: a picture not decoded yet draws as nothing
/// (or, for a stored image replaced under its id, as the picture it replaces), and once it is
/// decoded the owner is told the buffer rows that asked for it, to draw them again. Pictures, and
/// that a payload does not decode, are kept by source and shown size within a byte bound (the
/// least recently drawn go first); a picture of a stored image counts only while the store
/// holds its payload under its id, and one of an encoded picture while its payload lives (every
/// put and crop of one payload shown alike shares it).
///
/// Requests: one per source and shown size at a time, the newest decoded first. A frame tells
/// which rows it shows and which it draws; a request that no row asks for any more (its cells
/// were drawn again without it, or scrolled out of sight) is dropped, and so is one whose
/// payload was let go of by the time its turn comes: a program flooding the screen with
/// pictures queues no more than the screen shows. The rows that showed each stored image are
/// remembered, so that cells showing an image stored or placed again are drawn anew
/// (rowsShowing).
///
/// Owned by a view, on the thread of its executor. The worker thread, started by the first
/// request, holds only what it decodes (by a shared reference to the immutable payload) and
/// hands each result to the executor. Destruction never waits for a decode in progress: the
/// worker finishes it alone and drops the result.
class KittyPictures {
public:
    /// Makes a picture of a payload (its part within `crop`, when given) at most `box` in size,
    /// premultiplied; null when it does not decode. Runs on the worker thread.
    using Decode = std::function<QImage(const KittyGraphicsPayload& payload,
                                        const std::optional<ImageCrop>& crop, PixelSize box)>;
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

    /// The payload (its part within `crop`) reduced to fit `box`, its aspect kept: PNG row by
    /// row without ever holding the whole picture (decodePngFitting), a bitmap by area
    /// (scaleRgbaFitting), a file of another format through Qt's readers, at the reduced size
    /// where the format allows.
    static QImage decodePicture(const KittyGraphicsPayload& payload,
                                const std::optional<ImageCrop>& crop, PixelSize box);

    /// A frame that shows buffer rows first...last begins: requests of images the store no
    /// longer holds, or holds with another payload, go; rows out of sight ask for nothing any
    /// more. Pictures kept are not walked: one that no frame asks for any more leaves within the
    /// bound, and a frame costs what it shows, however many images are stored.
    void beginFrame(const KittyGraphicsState& store, int firstShownRow, int lastShownRow);
    /// The frame draws `row`: what it asked for before counts only if it asks again.
    void beginRow(int row);
    /// Cells in buffer row `row` show the stored image `imageId`: placeholder cells (whether or
    /// not it is stored or placed yet), or a slice of a placement of it.
    void noteShown(uint32_t imageId, int row);
    /// The buffer rows (first, last) whose cells showed the image when they were last drawn.
    std::optional<std::pair<int, int>> rowsShowing(uint32_t imageId) const;
    /// The picture of a stored image for placeholder cells in buffer row `row` whose placement
    /// is shown at `shownPixels` device pixels, decoded at most at that size (less where it
    /// would take more than a quarter of the cache). None when the image is not stored, its
    /// payload does not decode, or it is not decoded yet: then its decode is queued. An image
    /// stored again under its id shows the picture it replaces until its own is decoded
    /// (`stale` then says so), rather than nothing.
    std::optional<QImage> picture(const KittyGraphicsState& store, uint32_t imageId,
                                  QSize shownPixels, int row, bool* stale = nullptr);
    /// The picture of an encoded picture shown at `shownPixels` device pixels in buffer row
    /// `row`, likewise; `undecodable` tells a payload found not to decode from one not decoded
    /// yet.
    std::optional<QImage> picture(const EncodedPicture& source, QSize shownPixels, int row,
                                  bool* undecodable = nullptr);
    /// The frame ends: requests that no row asks for any more are dropped.
    void endFrame();

    /// Lets go of every picture kept and every request (a view that is hidden): what is asked
    /// for again is decoded again.
    void clear();
    /// The store changed the image `imageId`: when it holds it no more, its pictures go.
    void imageChanged(const KittyGraphicsState& store, uint32_t imageId);

    /// What the pictures kept take, in bytes: at most capacity(), but for one larger picture.
    std::size_t bytes() const { return m_pictures.bytes(); }
    std::size_t capacity() const { return m_pictures.capacity(); }
    /// Requests queued or being decoded.
    std::size_t pendingCount() const { return m_pending.size(); }
    /// For tests: waits until no request is queued or being decoded, every result handed to the
    /// executor; false when `limit` passed first.
    bool waitUntilIdle(std::chrono::milliseconds limit) const;

private:
    // What a picture is made of: a stored image by its id, or the bytes of an encoded picture
    // by their address (confirmed by the payload's identity, as the address of bytes let go of
    // can be taken by others), the part of it shown (width 0: all of it), and the size it is
    // shown at. Every put and crop of one payload that shows the same part at the same size
    // shares one picture: ten puts of a 5000 x 5000 PNG decode it once, not once each.
    struct Key {
        enum class Source : uint8_t { storedImage, encoded };
        Source kind = Source::storedImage;
        uint64_t source = 0;
        int64_t cropX = 0;
        int64_t cropY = 0;
        int64_t cropWidth = 0;
        int64_t cropHeight = 0;
        int width = 0;
        int height = 0;
        friend auto operator<=>(const Key&, const Key&) = default;
    };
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

    void request(const Key& key, const KittyGraphicsPayload& payload,
                 const std::optional<ImageCrop>& crop, PixelSize size, int row);
    // Takes a request off the worker's queue; false when the worker has it already.
    bool unqueue(const Key& key);
    void forget(std::map<Key, Pending>::iterator pending);
    // The row asks for nothing any more.
    void dropRow(std::map<int, std::set<Key>>::iterator asked);
    // The row shows no stored image any more.
    void forgetShown(std::map<int, std::set<uint32_t>>::iterator shown);
    void deliver(const Key& key, uint64_t serial, std::optional<QImage> image);

    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
    Decoded m_decoded;
    ByteBoundedCache<Key, Picture> m_pictures;
    std::map<Key, Pending> m_pending;
    // The requests each row asks for, the reverse of Pending::rows.
    std::map<int, std::set<Key>> m_keysByRow;
    // The stored images whose cells each row showed, and the other way round.
    std::map<int, std::set<uint32_t>> m_imagesByRow;
    std::map<uint32_t, std::set<int>> m_rowsByImage;
    uint64_t m_nextSerial = 1;
    // Results find the object through it, and nothing once it is gone.
    std::shared_ptr<KittyPictures*> m_self;
};

} // namespace veldatron
