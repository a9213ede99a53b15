#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstdint>
#include <span>

namespace veldatron {

// An image reader over bytes it does not copy (they outlive it), whose format is told from the
// content: a file a program sends may be named anything, or nothing.
class ImageBytesReader {
public:
    explicit ImageBytesReader(std::span<const uint8_t> data)
        : m_bytes(QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                          qsizetype(data.size()))),
          m_buffer(&m_bytes) {
        m_buffer.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_buffer);
        m_reader.setDecideFormatFromContent(true);
    }
    ImageBytesReader(const ImageBytesReader&) = delete;
    ImageBytesReader& operator=(const ImageBytesReader&) = delete;

    QImageReader& reader() { return m_reader; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QImageReader m_reader;
};

} // namespace veldatron
