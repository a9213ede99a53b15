#include "KittyPictures.h"

#include "EncodedPicture.h"
#include "ImageBytesReader.h"
#include "KittyGraphicsState.h"
#include "ScaledPicture.h"

#include <QImageReader>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>

namespace veldatron {

namespace {

// A straight RGBA bitmap as a picture to draw (a copy: the bytes stay the caller's).
QImage pictureOf(const RgbaImage& bitmap) {
    if (!bitmap.isValid()) {
        return {};
    }
    const QImage wrapped(bitmap.bytes.data(), bitmap.width, bitmap.height,
                         qsizetype(bitmap.width) * 4, QImage::Format_RGBA8888);
    return wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The size of a stored image's payload, from its header; 0 x 0 when it tells none.
PixelSize payloadSize(const KittyGraphicsPayload& payload) {
    if (const RgbaImage* bitmap = payload.rgbaImage()) {
        return {bitmap->width, bitmap->height};
    }
    if (const std::vector<uint8_t>* png = payload.pngData()) {
        return kittyPngPixelSize(*png).value_or(PixelSize{});
    }
    return {};
}

// The size within which a picture of `size` pixels shown at `shownPixels` is decoded: that size,
// or less where the picture would take more than a quarter of the cache it is kept in (a
// placement as tall as the scrollback could ask for more than all pictures may take together).
PixelSize pictureBox(PixelSize size, QSize shownPixels, std::size_t cacheBytes) {
    PixelSize box{std::max(shownPixels.width(), 1), std::max(shownPixels.height(), 1)};
    if (size.width < 1 || size.height < 1) {
        return box;
    }
    const PixelSize fitted = fitPixelSize(size, box);
    const double bytes = double(fitted.width) * double(fitted.height) * 4;
    const double most = double(cacheBytes) / 4;
    if (bytes > most) {
        const double factor = std::sqrt(most / bytes);
        box = {std::max<int64_t>(int64_t(double(fitted.width) * factor), 1),
               std::max<int64_t>(int64_t(double(fitted.height) * factor), 1)};
    }
    return box;
}

// A file in a format other than PNG (an inline file can be any), at most `box` in size: read at
// the reduced size where the format can (JPEG), else read whole and reduced.
QImage decodeOtherFormat(std::span<const uint8_t> data, PixelSize box) {
    ImageBytesReader source(data);
    QImageReader& reader = source.reader();
    const QSize size = reader.size();
    constexpr int largest = int(KittyGraphicsLimits::maxDimension);
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > largest ||
        size.height() > largest) {
        return {};
    }
    const PixelSize fitted = fitPixelSize({size.width(), size.height()}, box);
    if (fitted.width != size.width() || fitted.height != size.height()) {
        reader.setScaledSize(QSize(int(fitted.width), int(fitted.height)));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Where the bytes of a payload lie: what tells pictures of one payload apart from another's
// while both live.
uint64_t bytesAddress(const KittyGraphicsPayload& payload) {
    if (const std::vector<uint8_t>* png = payload.pngData()) {
        return uint64_t(reinterpret_cast<std::uintptr_t>(png));
    }
    return uint64_t(reinterpret_cast<std::uintptr_t>(payload.rgbaImage()));
}

bool isPng(std::span<const uint8_t> data) {
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return data.size() >= 8 && std::equal(std::begin(signature), std::end(signature), data.begin());
}

} // namespace

QImage KittyPictures::decodePicture(const KittyGraphicsPayload& payload,
                                    const std::optional<ImageCrop>& crop, PixelSize box) {
    if (const RgbaImage* bitmap = payload.rgbaImage()) {
        if (crop) {
            return pictureOf(scaleRgbaFitting(cropRgba(*bitmap, *crop), box));
        }
        const PixelSize size{bitmap->width, bitmap->height};
        return fitPixelSize(size, box) == size ? pictureOf(*bitmap)
                                               : pictureOf(scaleRgbaFitting(*bitmap, box));
    }
    if (const std::vector<uint8_t>* data = payload.pngData()) {
        if (!isPng(*data)) {
            return crop ? QImage() : decodeOtherFormat(*data, box);
        }
        if (const std::optional<RgbaImage> decoded = decodePngFitting(*data, box, crop)) {
            return pictureOf(*decoded);
        }
    }
    return {};
}

// What the worker thread shares with the object: the queue, and where results go. The worker
// holds it, so it outlives the object while a decode is in progress.
struct KittyPictures::Worker {
    struct Job {
        Key key;
        uint64_t serial = 0;
        KittyGraphicsPayload::Weak payload;
        std::optional<ImageCrop> crop;
        PixelSize box;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    // The newest first.
    std::list<Job> queue;
    std::map<Key, std::list<Job>::iterator> queued;
    bool busy = false;
    bool stopped = false;
    // Null once the object is gone: nothing is handed over any more.
    Executor* executor = nullptr;
    std::weak_ptr<KittyPictures*> owner;
    Decode decode;

    bool isIdle() const { return queue.empty() && !busy; }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopped || !queue.empty(); });
            if (stopped) {
                return;
            }
            Job job = std::move(queue.front());
            queued.erase(job.key);
            queue.pop_front();
            busy = true;
            lock.unlock();
            // An image that the store let go of in the meantime is not decoded.
            std::optional<QImage> image;
            if (std::optional<KittyGraphicsPayload> payload = job.payload.lock()) {
                try {
                    image = decode(*payload, job.crop, job.box);
                } catch (const std::exception&) {
                    // Memory refused for the picture: taken as a picture that does not decode
                    // rather than ending the program from a thread of its own.
                    image = QImage();
                }
            }
            lock.lock();
            busy = false;
            if (executor != nullptr) {
                executor->post([owner = owner, key = job.key, serial = job.serial,
                                image = std::move(image)]() mutable {
                    if (const std::shared_ptr<KittyPictures*> self = owner.lock()) {
                        (*self)->deliver(key, serial, std::move(image));
                    }
                });
            }
            if (isIdle()) {
                idle.notify_all();
            }
        }
    }
};

KittyPictures::KittyPictures(Executor& executor, Decoded decoded, Decode decode,
                             std::size_t cacheBytes)
    : m_worker(std::make_shared<Worker>()), m_decoded(std::move(decoded)), m_pictures(cacheBytes),
      m_self(std::make_shared<KittyPictures*>(this)) {
    m_worker->executor = &executor;
    m_worker->owner = m_self;
    m_worker->decode = decode ? std::move(decode) : Decode(decodePicture);
}

KittyPictures::~KittyPictures() {
    bool decoding = false;
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->stopped = true;
        m_worker->executor = nullptr;
        m_worker->queue.clear();
        m_worker->queued.clear();
        decoding = m_worker->busy;
    }
    m_worker->wake.notify_all();
    m_worker->idle.notify_all();
    if (m_thread.joinable()) {
        // A worker in the middle of a decode ends alone once it is done; an idle one at once.
        if (decoding) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void KittyPictures::beginFrame(const KittyGraphicsState& store, int firstShownRow,
                               int lastShownRow) {
    // Requests (no more than the rows shown ask for) of payloads let go of or replaced.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const auto next = std::next(it);
        const Key& key = it->first;
        bool gone = false;
        if (key.kind == Key::Source::encoded) {
            gone = !it->second.payload.lock();
        } else {
            const auto image = store.imagesById.find(uint32_t(key.source));
            gone = image == store.imagesById.end() ||
                   !it->second.payload.refersTo(image->second.payload);
        }
        if (gone) {
            unqueue(it->first);
            forget(it);
        }
        it = next;
    }
    // Rows out of sight show nothing; they are asked again when they come back.
    for (auto it = m_keysByRow.begin(); it != m_keysByRow.end();) {
        const auto next = std::next(it);
        if (it->first < firstShownRow || it->first > lastShownRow) {
            dropRow(it);
        }
        it = next;
    }
    const auto outOfSight = [&](int row) { return row < firstShownRow || row > lastShownRow; };
    for (auto it = m_imagesByRow.begin(); it != m_imagesByRow.end();) {
        const auto next = std::next(it);
        if (outOfSight(it->first)) {
            forgetShown(it);
        }
        it = next;
    }
}

void KittyPictures::beginRow(int row) {
    if (const auto asked = m_keysByRow.find(row); asked != m_keysByRow.end()) {
        dropRow(asked);
    }
    if (const auto shown = m_imagesByRow.find(row); shown != m_imagesByRow.end()) {
        forgetShown(shown);
    }
}

void KittyPictures::forgetShown(std::map<int, std::set<uint32_t>>::iterator shown) {
    for (const uint32_t imageId : shown->second) {
        const auto rows = m_rowsByImage.find(imageId);
        if (rows != m_rowsByImage.end()) {
            rows->second.erase(shown->first);
            if (rows->second.empty()) {
                m_rowsByImage.erase(rows);
            }
        }
    }
    m_imagesByRow.erase(shown);
}

void KittyPictures::noteShown(uint32_t imageId, int row) {
    m_imagesByRow[row].insert(imageId);
    m_rowsByImage[imageId].insert(row);
}

std::optional<std::pair<int, int>> KittyPictures::rowsShowing(uint32_t imageId) const {
    const auto rows = m_rowsByImage.find(imageId);
    if (rows == m_rowsByImage.end() || rows->second.empty()) {
        return std::nullopt;
    }
    return std::pair(*rows->second.begin(), *rows->second.rbegin());
}

void KittyPictures::imageChanged(const KittyGraphicsState& store, uint32_t imageId) {
    if (store.imagesById.count(imageId) == 0) {
        const Key first{Key::Source::storedImage, imageId, 0, 0, 0, 0, INT_MIN, INT_MIN};
        const Key last{Key::Source::storedImage, imageId, 0, 0, 0, 0, INT_MAX, INT_MAX};
        m_pictures.eraseRange(first, last);
    }
}

void KittyPictures::clear() {
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->queue.clear();
        m_worker->queued.clear();
        if (m_worker->isIdle()) {
            m_worker->idle.notify_all();
        }
    }
    // A decode in progress hands over a result that no request waits for: it is dropped.
    m_pending.clear();
    m_keysByRow.clear();
    m_pictures.clear();
}

void KittyPictures::dropRow(std::map<int, std::set<Key>>::iterator asked) {
    for (const Key& key : asked->second) {
        if (const auto pending = m_pending.find(key); pending != m_pending.end()) {
            pending->second.rows.erase(asked->first);
        }
    }
    m_keysByRow.erase(asked);
}

std::optional<QImage> KittyPictures::picture(const KittyGraphicsState& store, uint32_t imageId,
                                             QSize shownPixels, int row, bool* stale) {
    if (stale != nullptr) {
        *stale = false;
    }
    const auto image = store.imagesById.find(imageId);
    if (image == store.imagesById.end()) {
        return std::nullopt;
    }
    const KittyGraphicsPayload& payload = image->second.payload;
    const Key key{Key::Source::storedImage, imageId, 0, 0, 0, 0, shownPixels.width(),
                  shownPixels.height()};
    const Picture* cached = m_pictures.find(key);
    if (cached != nullptr && cached->payload.refersTo(payload)) {
        if (cached->image.isNull()) {
            return std::nullopt;
        }
        return cached->image;
    }
    request(key, payload, std::nullopt, payloadSize(payload), row);
    // Stored again under its id: the picture it replaces stays until its own is decoded (a
    // chart redrawn in place would blink blank at every update).
    if (cached != nullptr && !cached->image.isNull()) {
        if (stale != nullptr) {
            *stale = true;
        }
        return cached->image;
    }
    return std::nullopt;
}

std::optional<QImage> KittyPictures::picture(const EncodedPicture& source, QSize shownPixels,
                                             int row, bool* undecodable) {
    const ImageCrop crop = source.crop().value_or(ImageCrop{});
    const Key key{Key::Source::encoded, bytesAddress(source.payload()), crop.x, crop.y,
                  crop.width, crop.height, shownPixels.width(), shownPixels.height()};
    const Picture* cached = m_pictures.find(key);
    if (undecodable != nullptr) {
        *undecodable = cached != nullptr && cached->payload.refersTo(source.payload()) &&
                       cached->image.isNull();
    }
    if (cached != nullptr && cached->payload.refersTo(source.payload())) {
        if (cached->image.isNull()) {
            return std::nullopt;
        }
        return cached->image;
    }
    request(key, source.payload(), source.crop(), source.size(), row);
    return std::nullopt;
}

void KittyPictures::endFrame() {
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const auto next = std::next(it);
        // One the worker has already taken is left to finish: its picture is kept, and a row
        // that asks for it again meanwhile makes no second request.
        if (it->second.rows.empty() && unqueue(it->first)) {
            forget(it);
        }
        it = next;
    }
}

void KittyPictures::request(const Key& key, const KittyGraphicsPayload& payload,
                            const std::optional<ImageCrop>& crop, PixelSize size, int row) {
    auto [pending, made] = m_pending.try_emplace(key);
    if (!made && pending->second.payload.refersTo(payload)) {
        pending->second.rows.insert(row);
        m_keysByRow[row].insert(key);
        return;
    }
    // A new request, or one for the payload now stored under the id in place of another.
    if (!made) {
        unqueue(key);
    }
    pending->second.serial = m_nextSerial++;
    pending->second.payload = payload.weak();
    pending->second.rows.insert(row);
    m_keysByRow[row].insert(key);
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->queue.push_front({key, pending->second.serial, payload.weak(), crop,
                                    pictureBox(size, QSize(key.width, key.height),
                                               m_pictures.capacity())});
        m_worker->queued[key] = m_worker->queue.begin();
    }
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([worker = m_worker] { worker->run(); });
        } catch (const std::system_error&) {
            // No thread to be had now: the request waits, and the next one tries again.
            return;
        }
    }
    m_worker->wake.notify_one();
}

bool KittyPictures::unqueue(const Key& key) {
    const std::lock_guard lock(m_worker->mutex);
    const auto queued = m_worker->queued.find(key);
    if (queued == m_worker->queued.end()) {
        return false;
    }
    m_worker->queue.erase(queued->second);
    m_worker->queued.erase(queued);
    if (m_worker->isIdle()) {
        m_worker->idle.notify_all();
    }
    return true;
}

void KittyPictures::forget(std::map<Key, Pending>::iterator pending) {
    for (const int row : pending->second.rows) {
        const auto asked = m_keysByRow.find(row);
        if (asked != m_keysByRow.end()) {
            asked->second.erase(pending->first);
            if (asked->second.empty()) {
                m_keysByRow.erase(asked);
            }
        }
    }
    m_pending.erase(pending);
}

void KittyPictures::deliver(const Key& key, uint64_t serial, std::optional<QImage> image) {
    const auto pending = m_pending.find(key);
    if (pending == m_pending.end() || pending->second.serial != serial) {
        // Made for a payload that the store let go of or replaced since.
        return;
    }
    const KittyGraphicsPayload::Weak payload = pending->second.payload;
    std::optional<std::pair<int, int>> rows;
    if (!pending->second.rows.empty()) {
        rows = std::pair(*pending->second.rows.begin(), *pending->second.rows.rbegin());
    }
    forget(pending);
    if (!image) {
        return; // its payload was let go of before its turn
    }
    const bool shows = !image->isNull();
    const std::size_t bytes = std::size_t(image->sizeInBytes()) + sizeof(Picture);
    m_pictures.put(key, Picture{payload, std::move(*image)}, bytes);
    if (shows && rows && m_decoded) {
        m_decoded(rows->first, rows->second);
    }
}

bool KittyPictures::waitUntilIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_worker->mutex);
    return m_worker->idle.wait_for(lock, limit, [this] { return m_worker->isIdle(); });
}

} // namespace veldatron
