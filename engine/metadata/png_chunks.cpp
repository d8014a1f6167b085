#include "png_chunks.h"

#include "byte_reader.h"

#include <zlib.h>

namespace {

constexpr qint64 kSignatureLength = 8;
constexpr qint64 kHeaderChunkLength = 8 + 13 + 4; // length, type, IHDR's 13 bytes, CRC

void put32(QByteArray& out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray bytes;
    put32(bytes, quint32(data.size()));
    bytes += type;
    bytes += data;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData() + 4),
                            uInt(bytes.size() - 4));
    put32(bytes, quint32(crc));
    return bytes;
}

// The profile as iCCP holds it: a name, a zero, compression method 0 and
// the zlib stream. Empty when it cannot be compressed.
QByteArray iccChunkData(const QByteArray& icc)
{
    uLongf size = compressBound(uLong(icc.size()));
    QByteArray deflated(int(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(icc.constData()),
                  uLong(icc.size()), Z_BEST_COMPRESSION) != Z_OK)
        return QByteArray();
    deflated.resize(int(size));
    return QByteArray("ICC Profile\0\0", 13) + deflated;
}

} // namespace

QByteArray withMetadataChunks(const QByteArray& png, const QByteArray& tiff, const QByteArray& icc)
{
    const ByteReader r(png.constData(), png.size());
    if (!r.matches(0, "\x89PNG\r\n\x1a\n", kSignatureLength) || !r.matches(kSignatureLength + 4, "IHDR")
        || r.u32(kSignatureLength) != 13 || !r.has(kSignatureLength, kHeaderChunkLength))
        return QByteArray();
    QByteArray chunks;
    if (!icc.isEmpty()) {
        const QByteArray data = iccChunkData(icc);
        if (data.isEmpty())
            return QByteArray();
        chunks += chunk("iCCP", data);
    }
    if (!tiff.isEmpty())
        chunks += chunk("eXIf", tiff);
    // One copy of the picture data, which can be a few hundred megabytes.
    const int at = int(kSignatureLength + kHeaderChunkLength);
    QByteArray result;
    result.reserve(png.size() + chunks.size());
    result.append(png.constData(), at).append(chunks).append(png.constData() + at, png.size() - at);
    return result;
}
