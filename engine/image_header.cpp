#include "image_header.h"

#include <QByteArray>
#include <QList>
#include <cctype>
#include <cstring>
#include <limits>

namespace {

// width x height without overflow: a product beyond what qint64 holds is
// reported as the largest value, which every limit refuses.
qint64 pixelProduct(quint64 width, quint64 height)
{
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    if (width != 0 && height > largest / width)
        return std::numeric_limits<qint64>::max();
    return qint64(width * height);
}

// Bounds-checked reads over one buffer.
class ByteReader
{
public:
    ByteReader(const char* data, qint64 length) : data(reinterpret_cast<const quint8*>(data)), length(length) {}

    bool has(qint64 pos, qint64 count) const { return pos >= 0 && count >= 0 && pos + count <= length; }
    quint8 at(qint64 pos) const { return has(pos, 1) ? data[pos] : 0; }
    bool startsWith(const char* text) const { return startsWith(text, qint64(std::strlen(text))); }
    // For signatures that hold a zero byte.
    bool startsWith(const char* bytes, qint64 n) const
    {
        return n > 0 && has(0, n) && std::memcmp(data, bytes, size_t(n)) == 0;
    }
    quint32 u16(qint64 pos, bool bigEndian) const
    {
        return bigEndian ? (quint32(at(pos)) << 8) | at(pos + 1) : (quint32(at(pos + 1)) << 8) | at(pos);
    }
    quint32 u32(qint64 pos, bool bigEndian) const
    {
        return bigEndian ? (u16(pos, true) << 16) | u16(pos + 2, true) : (u16(pos + 2, false) << 16) | u16(pos, false);
    }

    const quint8* data;
    qint64 length;
};

// The first frame header the decoder would meet. Like the decoder, it skips
// stray bytes between segments to the next marker, so junk in front of a
// frame header does not hide it.
qint64 jpegPixels(const ByteReader& r)
{
    qint64 pos = 2;
    while (r.has(pos, 2)) {
        if (r.at(pos) != 0xFF) {
            ++pos;
            continue;
        }
        const quint8 marker = r.at(pos + 1);
        if (marker == 0xFF || marker == 0x00) {
            ++pos;
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return r.has(pos, 9) ? pixelProduct(r.u16(pos + 5, true), r.u16(pos + 7, true)) : -1;
        if (marker == 0xDA || marker == 0xD8 || marker == 0xD9)
            return -1; // no frame header in front of the scan: the decoder stops there
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const qint64 length = r.has(pos + 2, 2) ? r.u16(pos + 2, true) : 0;
        pos += length >= 2 ? 2 + length : 2;
    }
    return -1;
}

qint64 pngPixels(const ByteReader& r)
{
    if (!r.has(0, 24) || std::memcmp(r.data + 12, "IHDR", 4) != 0)
        return -1;
    return pixelProduct(r.u32(16, true), r.u32(20, true));
}

qint64 bmpPixels(const ByteReader& r)
{
    if (!r.has(0, 26))
        return -1;
    const quint32 headerSize = r.u32(14, false);
    if (headerSize == 12) // the old OS/2 header: 16-bit sizes
        return pixelProduct(r.u16(18, false), r.u16(20, false));
    const qint64 width = qint32(r.u32(18, false));
    const qint64 height = qint32(r.u32(22, false));
    return pixelProduct(quint64(qAbs(width)), quint64(qAbs(height)));
}

qint64 tiffPixels(const ByteReader& r)
{
    const bool bigEndian = r.at(0) == 'M';
    if (!r.has(0, 8) || r.u16(2, bigEndian) != 42)
        return -1;
    const qint64 ifd = r.u32(4, bigEndian);
    if (!r.has(ifd, 2))
        return -1;
    const quint32 entries = r.u16(ifd, bigEndian);
    qint64 width = -1, height = -1;
    for (quint32 i = 0; i < entries; ++i) {
        const qint64 entry = ifd + 2 + qint64(i) * 12;
        if (!r.has(entry, 12))
            break;
        const quint32 tag = r.u16(entry, bigEndian);
        const quint32 type = r.u16(entry + 2, bigEndian);
        const qint64 value = type == 3 ? r.u16(entry + 8, bigEndian) : r.u32(entry + 8, bigEndian);
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
    }
    return width < 0 || height < 0 ? -1 : pixelProduct(quint64(width), quint64(height));
}

// "P1".."P6" and "PF"/"Pf": the two numbers after the magic, past blanks and
// comments. "P7" (PAM): its WIDTH and HEIGHT lines.
qint64 pnmPixels(const ByteReader& r)
{
    const char kind = char(r.at(1));
    if (kind == '7') {
        const QByteArray header = QByteArray::fromRawData(reinterpret_cast<const char*>(r.data),
                                                          int(qMin<qint64>(r.length, 4096)));
        const int w = header.indexOf("WIDTH"), h = header.indexOf("HEIGHT");
        if (w < 0 || h < 0)
            return -1;
        const qint64 width = header.mid(w + 5, 12).trimmed().split('\n').first().toLongLong();
        const qint64 height = header.mid(h + 6, 12).trimmed().split('\n').first().toLongLong();
        return width < 0 || height < 0 ? -1 : pixelProduct(quint64(width), quint64(height));
    }
    qint64 pos = 2;
    qint64 numbers[2] = {-1, -1};
    for (qint64& number : numbers) {
        while (r.has(pos, 1) && (std::isspace(r.at(pos)) || r.at(pos) == '#')) {
            if (r.at(pos) == '#') {
                while (r.has(pos, 1) && r.at(pos) != '\n')
                    ++pos;
            } else {
                ++pos;
            }
        }
        number = 0;
        int digits = 0;
        while (r.has(pos, 1) && std::isdigit(r.at(pos)) && digits < 12) {
            number = number * 10 + (r.at(pos) - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0)
            return -1;
    }
    return pixelProduct(quint64(numbers[0]), quint64(numbers[1]));
}

} // namespace

qint64 claimedPixelCount(const char* data, qint64 length)
{
    if (data == nullptr || length < 2)
        return -1;
    const ByteReader r(data, length);
    if (r.at(0) == 0xFF && r.at(1) == 0xD8)
        return jpegPixels(r);
    if (r.startsWith("\x89PNG"))
        return pngPixels(r);
    if (r.startsWith("BM"))
        return bmpPixels(r);
    if (r.startsWith("II") || r.startsWith("MM"))
        return tiffPixels(r);
    if (r.startsWith("\x59\xA6\x6A\x95")) // Sun raster
        return r.has(0, 12) ? pixelProduct(r.u32(4, true), r.u32(8, true)) : -1;
    if (r.at(0) == 'P' && std::strchr("1234567Ff", r.at(1)) != nullptr && r.at(1) != 0)
        return pnmPixels(r);
    return -1;
}

bool isDecodableFormat(const char* data, qint64 length)
{
    if (data == nullptr || length < 4)
        return false;
    const ByteReader r(data, length);
    if (r.at(0) == 0xFF && r.at(1) == 0xD8 && r.at(2) == 0xFF)
        return true;
    if (r.startsWith("\x89PNG") || r.startsWith("BM") || r.startsWith("\x59\xA6\x6A\x95"))
        return true;
    if (r.startsWith("II\x2A\x00", 4) || r.startsWith("MM\x00\x2A", 4) || r.startsWith("II\x2B\x00", 4)
        || r.startsWith("MM\x00\x2B", 4))
        return true;
    if (r.startsWith("RIFF") && r.has(8, 4) && std::memcmp(r.data + 8, "WEBP", 4) == 0)
        return true;
    if (r.startsWith("\x00\x00\x00\x0CjP  ", 8) || r.startsWith("\xFF\x4F\xFF\x51"))
        return true;
    if (r.startsWith("#?RADIANCE") || r.startsWith("#?RGBE"))
        return true;
    return r.at(0) == 'P' && r.at(1) != 0 && std::strchr("1234567Ff", r.at(1)) != nullptr;
}
