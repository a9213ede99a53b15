#include "KittyGraphicsPayload.h"

#include "FunctionRef.h"
#include "TextDecoding.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldatron {

using namespace KittyGraphicsLimits;

// ---- The payload ----------------------------------------------------------------------------

KittyGraphicsPayload KittyGraphicsPayload::png(std::vector<uint8_t> data) {
    KittyGraphicsPayload payload;
    payload.m_png = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    return payload;
}

KittyGraphicsPayload KittyGraphicsPayload::rgba(RgbaImage image) {
    return rgba(std::make_shared<const RgbaImage>(std::move(image)));
}

KittyGraphicsPayload KittyGraphicsPayload::rgba(std::shared_ptr<const RgbaImage> image) {
    KittyGraphicsPayload payload;
    payload.m_rgba = std::move(image);
    return payload;
}

int64_t KittyGraphicsPayload::byteSize() const {
    return m_png ? int64_t(m_png->size()) : int64_t(m_rgba->bytes.size());
}

KittyGraphicsPayload::Weak KittyGraphicsPayload::weak() const {
    Weak weak;
    weak.m_png = m_png;
    weak.m_rgba = m_rgba;
    return weak;
}

std::optional<KittyGraphicsPayload> KittyGraphicsPayload::Weak::lock() const {
    KittyGraphicsPayload payload;
    payload.m_png = m_png.lock();
    payload.m_rgba = m_rgba.lock();
    if (!payload.m_png && !payload.m_rgba) {
        return std::nullopt;
    }
    return payload;
}

bool KittyGraphicsPayload::Weak::refersTo(const KittyGraphicsPayload& payload) const {
    // By owner, not by address: the bytes of a payload let go of may be reused by another.
    const auto same = [](const auto& weak, const auto& shared) {
        return !weak.owner_before(shared) && !shared.owner_before(weak);
    };
    return same(m_png, payload.m_png) && same(m_rgba, payload.m_rgba);
}

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

bool validDimension(int64_t n) {
    return n >= 1 && n <= maxDimension;
}

// A PNG file begins with its signature and its header chunk, which gives the size: enough to
// refuse anything else before reading or inflating more of it.
constexpr size_t pngStartLength = 24; // signature (8), header length and type (8), width, height

uint32_t bigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

bool startsLikePng(std::span<const uint8_t> data) {
    static constexpr uint8_t start[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                          0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    return data.size() >= pngStartLength &&
           std::equal(std::begin(start), std::end(start), data.begin()) &&
           validDimension(bigEndian32(&data[16])) && validDimension(bigEndian32(&data[20]));
}

// The most a compressed payload may inflate to: raw pixels exactly their size (inflating further,
// up to the size limit, would only make a small stream cost hundreds of megabytes before it
// fails), anything else the size limit. None for raw pixels without a valid size.
std::optional<int64_t> inflatedLimit(const KittyGraphicsControl& control) {
    if (control.format == 24 || control.format == 32) {
        return kittyExpectedDataSize(control);
    }
    return maxPayloadBytes;
}

// A compressed payload inflated from its pieces (Decompression, below).
using KittyDataPieces = FunctionRef<std::optional<std::span<const uint8_t>>()>;
std::optional<std::vector<uint8_t>> inflateKittyData(const KittyGraphicsControl& control,
                                                     KittyDataPieces pieces);

// The base64 payload as text for a path or a name: none when it does not decode or is empty.
std::optional<std::vector<uint8_t>> decodedName(std::span<const uint8_t> base64Payload) {
    auto bytes = TextDecoding::base64DecodeSkippingUnknown(base64Payload);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes;
}

bool holdsNul(const std::vector<uint8_t>& bytes) {
    return std::find(bytes.begin(), bytes.end(), uint8_t(0)) != bytes.end();
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// `path` is `dir` or lies below it, compared by whole components ("/tmpx" is not in "/tmp").
bool isWithin(std::string_view path, std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') {
        dir.remove_suffix(1);
    }
    if (dir.empty() || dir == "/") {
        return false;
    }
    return startsWith(path, dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string text = resolved;
    std::free(resolved);
    if (text.size() > maxResolvedPathLength) {
        return std::nullopt;
    }
    return text;
}

// The decoded data, decompressed when asked, held to the limit and decoded by format.
std::optional<KittyGraphicsPayload> finishPayload(const KittyGraphicsControl& control,
                                                  std::vector<uint8_t> data) {
    if (int64_t(data.size()) > maxPayloadBytes) {
        return std::nullopt;
    }
    auto decompressed = decompressKittyData(std::move(data), control);
    if (!decompressed) {
        return std::nullopt;
    }
    return decodeKittyPayloadData(control, std::move(*decompressed));
}

KittyPayloadResult result(std::optional<KittyGraphicsPayload> payload) {
    if (!payload) {
        return KittyPayloadResult::failure(kittyBadPayload);
    }
    return {std::move(payload), std::nullopt};
}

} // namespace

// ---- Files ----------------------------------------------------------------------------------

namespace {

// A regular file opened for a transmission and read from its offset: at most the bytes from there
// to its end, cut to the command's size and to the size limit, read 4096 bytes at a time as far as
// the format asks for them. Once the file was opened and found acceptable, a temporary file is
// removed however the reading ends, but only when it is still the very file that was opened.
class KittyFile {
public:
    KittyFile() = default;
    ~KittyFile() { remove(); }
    KittyFile(const KittyFile&) = delete;
    KittyFile& operator=(const KittyFile&) = delete;

    // False for anything but a regular file within the limits (a file of another user, when it
    // is to be removed), which stays as it was unless seeking in it failed.
    bool open(const std::string& path, int64_t offset, int64_t size, bool deleteAfterRead);
    // The bytes the command asks for.
    int64_t amount() const { return m_amount; }
    // Appends up to `count` more of those bytes (fewer where the file ends); false when a read
    // fails.
    bool read(int64_t count, std::vector<uint8_t>& into);

private:
    void remove();

    Descriptor m_dir;
    Descriptor m_file;
    std::string m_name;
    struct stat m_info {};
    bool m_removeWhenDone = false;
    int64_t m_amount = 0;
    int64_t m_done = 0;
    bool m_ended = false;
};

bool KittyFile::open(const std::string& path, int64_t offset, int64_t size, bool deleteAfterRead) {
    if (offset < 0 || size < 0) {
        return false;
    }
    // A file to be deleted is opened through its folder, so that the entry removed afterwards is
    // looked up in the same folder even if a link is swapped in above it meanwhile.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    m_name = path.substr(slash + 1);
    if (deleteAfterRead) {
        m_dir.reset(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_dir || m_name.empty()) {
            return false;
        }
    }
    // Never blocking (a FIFO opens at once and is then refused), never through a final link.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    m_file.reset(deleteAfterRead ? ::openat(m_dir.get(), m_name.c_str(), flags)
                                 : ::open(path.c_str(), flags));
    if (!m_file) {
        return false;
    }
    if (::fstat(m_file.get(), &m_info) != 0 || !S_ISREG(m_info.st_mode) ||
        int64_t(m_info.st_size) > maxPayloadBytes || offset > int64_t(m_info.st_size) ||
        (deleteAfterRead && m_info.st_uid != ::geteuid())) {
        return false;
    }
    m_removeWhenDone = deleteAfterRead;
    if (offset != 0 && ::lseek(m_file.get(), off_t(offset), SEEK_SET) < 0) {
        return false;
    }
    m_amount = int64_t(m_info.st_size) - offset;
    if (size > 0) {
        m_amount = std::min(m_amount, size);
    }
    m_amount = std::min(m_amount, maxPayloadBytes);
    return true;
}

bool KittyFile::read(int64_t count, std::vector<uint8_t>& into) {
    count = std::min(count, m_amount - m_done);
    while (count > 0 && !m_ended) {
        const size_t at = into.size();
        const size_t want = size_t(std::min<int64_t>(count, int64_t(fileReadStep)));
        into.resize(at + want);
        const ssize_t n = ::read(m_file.get(), into.data() + at, want);
        into.resize(at + size_t(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        // A file that ends early: what was read is the data.
        m_ended = n == 0;
        m_done += n;
        count -= n;
    }
    return true;
}

void KittyFile::remove() {
    if (!m_removeWhenDone) {
        return;
    }
    // Only the very file that was read: not whatever took its name since.
    struct stat now {};
    if (::fstatat(m_dir.get(), m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == m_info.st_dev && now.st_ino == m_info.st_ino) {
        ::unlinkat(m_dir.get(), m_name.c_str(), 0);
    }
}

// The payload of an open file, reading only what its format needs: a PNG is refused at its first
// bytes when they are no PNG header, raw pixels unread when the file holds another amount than
// their size, compressed data as it inflates. A program can name a file of hundreds of megabytes
// in a command of 80 bytes, as often as it likes.
std::optional<KittyGraphicsPayload> readKittyFilePayload(const KittyGraphicsControl& control,
                                                         KittyFile& file) {
    std::vector<uint8_t> data;
    if (control.compression) {
        std::vector<uint8_t> piece;
        auto inflated = inflateKittyData(control, [&]() -> std::optional<std::span<const uint8_t>> {
            piece.clear();
            if (!file.read(int64_t(fileReadStep), piece)) {
                return std::nullopt;
            }
            return piece;
        });
        if (!inflated) {
            return std::nullopt;
        }
        data = std::move(*inflated);
    } else if (control.format == 24 || control.format == 32) {
        const std::optional<int64_t> expected = kittyExpectedDataSize(control);
        if (!expected || *expected != file.amount()) {
            return std::nullopt;
        }
        data.reserve(size_t(*expected));
        if (!file.read(*expected, data)) {
            return std::nullopt;
        }
    } else if (control.format == 100) {
        if (!file.read(int64_t(pngStartLength), data) || !startsLikePng(data)) {
            return std::nullopt;
        }
        data.reserve(size_t(file.amount()));
        if (!file.read(file.amount(), data)) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return decodeKittyPayloadData(control, std::move(data));
}

} // namespace

// ---- Media ----------------------------------------------------------------------------------

KittyPayloadResult loadKittyPayload(const KittyGraphicsControl& control,
                                    std::span<const uint8_t> base64Payload) {
    switch (control.transmission) {
    case 'd':
        return result(decodeKittyPayload(control, base64Payload));
    case 'f':
        return loadKittyFilePayload(control, base64Payload, false);
    case 't':
        return loadKittyFilePayload(control, base64Payload, true);
    case 's':
        return loadKittySharedMemoryPayload(control, base64Payload);
    default:
        return KittyPayloadResult::failure(kittyUnsupportedTransmission);
    }
}

std::optional<KittyGraphicsPayload> decodeKittyPayload(const KittyGraphicsControl& control,
                                                       std::span<const uint8_t> base64Payload) {
    if (base64Payload.empty()) {
        return std::nullopt;
    }
    auto data = TextDecoding::base64DecodeSkippingUnknown(base64Payload);
    if (!data || data->empty()) {
        return std::nullopt;
    }
    return finishPayload(control, std::move(*data));
}

KittyPayloadResult loadKittyFilePayload(const KittyGraphicsControl& control,
                                        std::span<const uint8_t> base64Payload, bool temporary) {
    const auto pathBytes = decodedName(base64Payload);
    if (!pathBytes) {
        return KittyPayloadResult::failure(kittyBadPayload);
    }
    if (holdsNul(*pathBytes) || !TextDecoding::isValidUtf8(*pathBytes)) {
        return KittyPayloadResult::failure(kittyBadPath);
    }
    const auto path = realPath(std::string(pathBytes->begin(), pathBytes->end()));
    if (!path || startsWith(*path, "/proc/") || startsWith(*path, "/sys/") ||
        (startsWith(*path, "/dev/") && !startsWith(*path, "/dev/shm/"))) {
        return KittyPayloadResult::failure(kittyBadPath);
    }
    if (temporary && !isKittyTempPath(*path)) {
        return KittyPayloadResult::failure(kittyBadTempPath);
    }
    KittyFile file;
    if (!file.open(*path, control.dataOffset, control.dataSize, temporary)) {
        return KittyPayloadResult::failure(kittyBadPayload);
    }
    return result(readKittyFilePayload(control, file));
}

bool isKittyTempPath(std::string_view resolvedPath) {
    if (resolvedPath.find("tty-graphics-protocol") == std::string_view::npos) {
        return false;
    }
    if (isWithin(resolvedPath, "/tmp") || isWithin(resolvedPath, "/dev/shm")) {
        return true;
    }
    // The user's temporary folder: $TMPDIR when it is an absolute path other than "/", as
    // written and as resolved.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || tmpdir[0] != '/') {
        return false;
    }
    if (isWithin(resolvedPath, tmpdir)) {
        return true;
    }
    const auto resolvedTmpdir = realPath(tmpdir);
    return resolvedTmpdir && isWithin(resolvedPath, *resolvedTmpdir);
}

std::optional<std::vector<uint8_t>> readKittyFileData(const std::string& path, int64_t offset,
                                                      int64_t size, bool deleteAfterRead) {
    KittyFile file;
    if (!file.open(path, offset, size, deleteAfterRead)) {
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    data.reserve(size_t(file.amount()));
    if (!file.read(file.amount(), data)) {
        return std::nullopt;
    }
    return data;
}

// ---- Shared memory --------------------------------------------------------------------------

std::optional<int64_t> kittyExpectedDataSize(const KittyGraphicsControl& control) {
    if (!validDimension(control.width) || !validDimension(control.height)) {
        return std::nullopt;
    }
    if (control.format == 32) {
        return control.width * control.height * 4;
    }
    if (control.format == 24) {
        return control.width * control.height * 3;
    }
    return std::nullopt;
}

KittyPayloadResult loadKittySharedMemoryPayload(const KittyGraphicsControl& control,
                                                std::span<const uint8_t> base64Payload) {
    const auto nameBytes = decodedName(base64Payload);
    if (!nameBytes || holdsNul(*nameBytes) || !TextDecoding::isValidUtf8(*nameBytes)) {
        return KittyPayloadResult::failure(kittyBadPayload);
    }
    const std::optional<int64_t> expected = kittyExpectedDataSize(control);
    if (control.format != 100 && !expected) {
        return KittyPayloadResult::failure(kittyBadPayload);
    }
    // Compressed data has a size of its own: the pixels' size says nothing about the object.
    auto data = readKittySharedMemory(std::string(nameBytes->begin(), nameBytes->end()),
                                      control.compression ? std::nullopt : expected,
                                      control.dataOffset, control.dataSize);
    if (!data) {
        return KittyPayloadResult::failure(kittyBadPayload);
    }
    return result(finishPayload(control, std::move(*data)));
}

std::optional<std::vector<uint8_t>> readKittySharedMemory(const std::string& name,
                                                          std::optional<int64_t> expectedSize,
                                                          int64_t offset, int64_t size) {
    if (offset < 0 || size < 0) {
        return std::nullopt;
    }
    // An object's name: one component, optionally after a "/". Anything else would reach other
    // files through the shared-memory folder.
    const std::string_view bare = std::string_view(name).substr(name[0] == '/' ? 1 : 0);
    if (bare.empty() || bare == "." || bare == ".." || bare.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    Descriptor object(::shm_open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0));
    if (!object) {
        return std::nullopt;
    }
    struct stat info {};
    // Only objects of the user are read and removed: another program's object keeps its name.
    if (::fstat(object.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    // From here on the protocol hands the object over: it is removed however reading ends.
    struct Unlink {
        const std::string& name;
        ~Unlink() { ::shm_unlink(name.c_str()); }
    } unlink{name};
    const int64_t objectSize = int64_t(info.st_size);
    if (objectSize < 1 || objectSize > maxPayloadBytes ||
        (expectedSize && objectSize < *expectedSize)) {
        return std::nullopt;
    }
    int64_t length = expectedSize ? *expectedSize : objectSize - std::min(offset, objectSize);
    if (size > 0) {
        length = std::min(length, size);
    }
    if (length <= 0 || offset > objectSize || length > objectSize - offset) {
        return std::nullopt;
    }
    void* mapped = ::mmap(nullptr, size_t(objectSize), PROT_READ, MAP_SHARED, object.get(), 0);
    if (mapped == MAP_FAILED) {
        return std::nullopt;
    }
    const auto* begin = static_cast<const uint8_t*>(mapped) + offset;
    std::vector<uint8_t> window(begin, begin + length);
    ::munmap(mapped, size_t(objectSize));
    return window;
}

// ---- Decompression and formats --------------------------------------------------------------

namespace {

// Inflates a zlib stream (RFC 1950, checksum checked) fed piece by piece, in 64 KiB output steps.
// None for a malformed stream, a wrong checksum, input that ends before the stream does or a
// failed read; as soon as the output would pass `maxOutput` bytes; and, for a PNG, as soon as the
// first bytes of the output are no PNG header.
std::optional<std::vector<uint8_t>> inflateZlib(KittyDataPieces pieces, int64_t maxOutput,
                                                bool png) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> step(inflateStep);
    bool inputEnded = false;
    bool startChecked = !png;
    int status = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && !inputEnded) {
            const std::optional<std::span<const uint8_t>> piece = pieces();
            if (!piece || piece->size() > UINT_MAX) {
                status = Z_ERRNO;
                break;
            }
            inputEnded = piece->empty();
            stream.next_in = const_cast<Bytef*>(piece->data());
            stream.avail_in = uInt(piece->size());
        }
        stream.next_out = step.data();
        stream.avail_out = uInt(step.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            break; // malformed, or a wrong checksum
        }
        const size_t produced = step.size() - stream.avail_out;
        if (int64_t(out.size() + produced) > maxOutput) {
            status = Z_DATA_ERROR;
            break;
        }
        out.insert(out.end(), step.begin(), step.begin() + std::ptrdiff_t(produced));
        if (!startChecked && (out.size() >= pngStartLength || status == Z_STREAM_END)) {
            if (!startsLikePng(out)) {
                status = Z_DATA_ERROR;
                break;
            }
            startChecked = true;
        }
        // No progress is possible without input: the input ended before the stream did.
        if (status == Z_STREAM_END ||
            (status == Z_BUF_ERROR && (inputEnded || stream.avail_in != 0))) {
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> inflateKittyData(const KittyGraphicsControl& control,
                                                     KittyDataPieces pieces) {
    if (control.compression != 'z') {
        return std::nullopt;
    }
    const std::optional<int64_t> limit = inflatedLimit(control);
    if (!limit) {
        return std::nullopt;
    }
    return inflateZlib(pieces, *limit, control.format == 100);
}

// The data as one piece.
auto wholly(std::span<const uint8_t> data) {
    return [data, given = false]() mutable -> std::optional<std::span<const uint8_t>> {
        const bool first = !given;
        given = true;
        return first ? data : std::span<const uint8_t>();
    };
}

} // namespace

std::optional<std::vector<uint8_t>> decompressKittyData(std::vector<uint8_t> data,
                                                        const KittyGraphicsControl& control) {
    if (!control.compression) {
        return data;
    }
    return inflateKittyData(control, wholly(data));
}

std::optional<std::vector<uint8_t>> decompressZlib(std::span<const uint8_t> data,
                                                   int64_t maxOutput) {
    return inflateZlib(wholly(data), maxOutput, false);
}

std::optional<KittyGraphicsPayload> decodeKittyPayloadData(const KittyGraphicsControl& control,
                                                           std::vector<uint8_t> rawData) {
    if (int64_t(rawData.size()) > maxPayloadBytes) {
        return std::nullopt;
    }
    switch (control.format) {
    case 24: {
        if (kittyExpectedDataSize(control) != int64_t(rawData.size())) {
            return std::nullopt;
        }
        RgbaImage image{int(control.width), int(control.height), {}};
        image.bytes.resize(image.byteCount());
        for (size_t from = 0, to = 0; from < rawData.size(); from += 3, to += 4) {
            image.bytes[to] = rawData[from];
            image.bytes[to + 1] = rawData[from + 1];
            image.bytes[to + 2] = rawData[from + 2];
            image.bytes[to + 3] = 255;
        }
        return KittyGraphicsPayload::rgba(std::move(image));
    }
    case 32:
        if (kittyExpectedDataSize(control) != int64_t(rawData.size())) {
            return std::nullopt;
        }
        return KittyGraphicsPayload::rgba(
            RgbaImage{int(control.width), int(control.height), std::move(rawData)});
    case 100:
        if (!validateKittyPngDimensions(rawData)) {
            return std::nullopt;
        }
        return KittyGraphicsPayload::png(std::move(rawData));
    default:
        return std::nullopt;
    }
}

// ---- PNG ------------------------------------------------------------------------------------

namespace {

// A simplified-API reader over bytes in memory, its header read; freed when it goes.
class PngReader {
public:
    explicit PngReader(std::span<const uint8_t> data) {
        m_image.version = PNG_IMAGE_VERSION;
        m_open = !data.empty() &&
                 png_image_begin_read_from_memory(&m_image, data.data(), data.size()) != 0;
    }
    ~PngReader() { png_image_free(&m_image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool isOpen() const { return m_open; }
    png_image& image() { return m_image; }

private:
    png_image m_image{};
    bool m_open = false;
};

// PNG data in memory, read by libpng's own reader.
struct PngInput {
    const uint8_t* data;
    size_t size;
    size_t at;
};

void readPngInput(png_structp png, png_bytep out, size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->at) {
        png_error(png, "read beyond end of data");
    }
    std::memcpy(out, input->data + input->at, length);
    input->at += length;
}

void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Whether the data holds every row of the picture its header describes, inflated and unfiltered
// one at a time into one row of memory. Nothing of the picture's size is allocated: a header can
// claim 10000 x 10000 pixels (400 MB) in a file of a few hundred bytes.
//
// libpng reports errors by a long jump: no object with a destructor lives in this frame.
bool holdsEveryRow(std::span<const uint8_t> data) {
    PngInput input{data.data(), data.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    png_bytep volatile row = nullptr;
    volatile bool whole = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &input, readPngInput);
        png_read_info(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, row, nullptr);
            }
        }
        whole = true;
    }
    if (row != nullptr) {
        png_free(png, row);
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return whole;
}

} // namespace

bool validateKittyPngDimensions(std::span<const uint8_t> data) {
    PngReader reader(data);
    return reader.isOpen() && validDimension(reader.image().width) &&
           validDimension(reader.image().height);
}

std::optional<PixelSize> kittyPngPixelSize(std::span<const uint8_t> data) {
    PngReader reader(data);
    if (!reader.isOpen()) {
        return std::nullopt;
    }
    return PixelSize{reader.image().width, reader.image().height};
}

std::optional<RgbaImage> decodePngToRgba(std::span<const uint8_t> data) {
    PngReader reader(data);
    png_image& image = reader.image();
    // The header's claim is checked, and shown to be there by the data, before anything of that
    // size is allocated.
    if (!reader.isOpen() || !validDimension(image.width) || !validDimension(image.height) ||
        !holdsEveryRow(data)) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{int(image.width), int(image.height), {}};
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr) == 0 ||
        out.bytes.size() != out.byteCount()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> encodePng(const RgbaImage& rgba) {
    if (!rgba.isValid()) {
        return std::nullopt;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(rgba.width);
    image.height = png_uint_32(rgba.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.bytes.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> out(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, rgba.bytes.data(), 0, nullptr) ==
        0) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

} // namespace veldatron
