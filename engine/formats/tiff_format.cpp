// TIFF and BigTIFF: a plain decode of the first directory.
#include "format_handler.h"

#include <limits>

namespace {

enum TiffTag : quint32 {
    ImageWidth = 256, ImageLength = 257, BitsPerSample = 258, SamplesPerPixel = 277, RowsPerStrip = 278,
    TileWidth = 322, TileLength = 323,
};

class TiffFormat : public FormatHandler
{
public:
    QString tag() const override { return QStringLiteral("tiff"); }
    QStringList suffixes() const override { return {"tiff", "tif"}; }
    QString openFilterGroup() const override { return QStringLiteral("Other Formats"); }

    bool identifiesHead(const QByteArray& head) const override
    {
        return head.startsWith("II") || head.startsWith("MM");
    }

    bool hasDecoderSignature(const ByteReader& r) const override
    {
        return r.startsWith("II\x2A\x00", 4) || r.startsWith("MM\x00\x2A", 4) || r.startsWith("II\x2B\x00", 4)
               || r.startsWith("MM\x00\x2B", 4);
    }

    // The first directory's entries, as the decoder reads them: a tag that
    // appears twice counts with its first value (the decoder ignores the
    // second). A size of an unusual type, or none, cannot be read.
    ImageClaim readHeader(const ByteReader& r) const override
    {
        ImageClaim claim;
        const bool bigEndian = r.at(0) == 'M';
        const bool big = r.u16(2, bigEndian) == 0x2B;
        qint64 ifd = 0;
        if (big) {
            if (r.u16(4, bigEndian) != 8 || r.u64(8, bigEndian) > quint64(r.size()))
                return claim;
            ifd = qint64(r.u64(8, bigEndian));
        } else {
            ifd = r.u32(4, bigEndian);
        }
        const qint64 countBytes = big ? 8 : 2;
        const qint64 entryBytes = big ? 20 : 12;
        if (!r.has(ifd, countBytes))
            return claim;
        const quint64 entries = big ? r.u64(ifd, bigEndian) : r.u16(ifd, bigEndian);
        qint64 width = -1, height = -1, samples = -1, bits = -1, rowsPerStrip = -1, tileWidth = -1, tileLength = -1;
        for (quint64 i = 0; i < entries && i < 65536; ++i) {
            const qint64 entry = ifd + countBytes + qint64(i) * entryBytes;
            if (!r.has(entry, entryBytes))
                break;
            const quint32 tag = r.u16(entry, bigEndian);
            qint64* field = tag == ImageWidth ? &width : tag == ImageLength ? &height
                          : tag == SamplesPerPixel ? &samples : tag == BitsPerSample ? &bits
                          : tag == RowsPerStrip ? &rowsPerStrip : tag == TileWidth ? &tileWidth
                          : tag == TileLength ? &tileLength : nullptr;
            if (field == nullptr || *field != -1)
                continue;
            const qint64 valuePos = entry + (big ? 12 : 8);
            *field = readValue(r, r.u16(entry + 2, bigEndian), valuePos, bigEndian);
            if (*field == -1)
                *field = -2; // present but unreadable: counts as taken, never read again
        }
        if (width < 0 || height < 0)
            return claim;
        claim.width = width;
        claim.height = height;
        claim.channels = int(qBound<qint64>(1, samples > 0 ? samples : 1, 4));
        claim.bytesPerSample = bits > 16 ? 4 : bits > 8 ? 2 : 1;
        // The decoder reads one strip or tile at a time: a buffer for its
        // samples, libtiff's own for its coded bytes, and for pictures that
        // go through libtiff's RGBA reader a raster of 4 bytes a pixel. A
        // tile claims its whole size, whatever the picture's.
        const bool tiled = tileWidth > 0 || tileLength > 0;
        const qint64 blockWidth = tiled ? qMax<qint64>(tileWidth, 1) : width;
        const qint64 blockRows = tiled ? qMax<qint64>(tileLength, 1)
                                       : rowsPerStrip > 0 ? qMin(rowsPerStrip, qMax<qint64>(height, 1)) : height;
        const qint64 blockPixels = saturatingProduct(blockWidth, blockRows);
        const qint64 samplesPerPixel = qMax<qint64>(1, samples);
        const qint64 blockBytes = saturatingProduct(blockPixels, samplesPerPixel * claim.bytesPerSample);
        claim.workBytes = saturatingSum(saturatingProduct(blockBytes, 2), saturatingProduct(blockPixels, 4));
        return claim;
    }

private:
    // SHORT, LONG and LONG8 values; -1 for any other type.
    static qint64 readValue(const ByteReader& r, quint32 type, qint64 pos, bool bigEndian)
    {
        switch (type) {
        case 3:
            return r.u16(pos, bigEndian);
        case 4:
            return r.u32(pos, bigEndian);
        case 16: {
            const quint64 value = r.u64(pos, bigEndian);
            return value > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                       : qint64(value);
        }
        default:
            return -1;
        }
    }
};

} // namespace

const FormatHandler& tiffFormat()
{
    static const TiffFormat handler;
    return handler;
}
