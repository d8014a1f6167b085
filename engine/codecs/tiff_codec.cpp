// TIFF through libtiff, strip by strip or tile by tile: every strip or tile
// that reads comes back, an uncompressed strip cut short gives its rows up to
// the cut, and whatever does not read is grey. Grey, colour and colour with
// alpha of 8 or 16 bits (and 32-bit float) come as stored; everything else
// (palette, CMYK, YCbCr, bilevel, separate planes) through libtiff's RGBA
// reader as 8-bit colour.
#include "codec_parts.h"

#include "byte_reader.h"
#include "memory_tiff.h"
#include "repair_result.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include <QVector>

namespace {

// The tags that decide how the picture is read. tileWidth and tileHeight stay 0 in a striped file,
// and rowsPerStrip stays 0 in a tiled one.
struct Shape
{
    quint32 width = 0, height = 0;
    quint16 samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    quint16 planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    bool tiled = false;
    quint32 tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
    bool alpha = false;
};

Shape readShape(TIFF* tif)
{
    Shape s;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.format);
    // Photometric has no default in TIFF, so a file without the tag is taken as RGB from three
    // samples up and as grey below that.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric))
        s.photometric = s.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
    s.tiled = TIFFIsTiled(tif) != 0;
    if (s.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &s.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &s.tileHeight);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
        // The tag's default is 4294967295, meaning one strip for everything; for a picture 100
        // rows high it becomes 100. The lower bound of 1 keeps the loops that step by rowsPerStrip
        // moving.
        s.rowsPerStrip = qBound<quint32>(1, s.rowsPerStrip, qMax<quint32>(1, s.height));
    }
    quint16 extraCount = 0;
    quint16* extraTypes = nullptr;
    // Just the first extra sample is looked at, and one of unspecified meaning does not count as
    // alpha.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes != nullptr)
        s.alpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    return s;
}

// Pictures whose samples we copy as they are.
bool readsDirectly(const Shape& s)
{
    // depthOf and placeSamples handle no other depths or sample counts than those let through
    // here, so widening this test means extending both.
    const bool depthOk = (s.format == SAMPLEFORMAT_UINT && (s.bits == 8 || s.bits == 16))
                         || (s.format == SAMPLEFORMAT_IEEEFP && s.bits == 32);
    // With a single sample per pixel, separate planes and interleaved samples are the same layout.
    const bool layoutOk = s.planar == PLANARCONFIG_CONTIG || s.samples == 1;
    const bool colours = (s.photometric == PHOTOMETRIC_MINISBLACK && (s.samples == 1 || (s.samples == 2 && s.alpha)))
                         || (s.photometric == PHOTOMETRIC_RGB && (s.samples == 3 || (s.samples == 4 && s.alpha)));
    const bool codecOk = s.compression != COMPRESSION_OJPEG && s.compression != COMPRESSION_JPEG;
    return depthOk && layoutOk && colours && codecOk;
}

int depthOf(const Shape& s)
{
    return s.bits == 32 ? CV_32F : s.bits == 16 ? CV_16U : CV_8U;
}

// One block of samples (a strip's rows or a tile) into the picture at
// `area`, made BGR(A) from RGB(A), grey+alpha made BGRA.
void placeSamples(const Shape& s, const uchar* samples, int blockWidth, const cv::Rect& area, cv::Mat& image)
{
    const int depth = depthOf(s);
    // A header over the caller's buffer, not a copy. The const_cast is there because cv::Mat takes
    // a plain pointer; the block is only read.
    const cv::Mat block(area.height, blockWidth, CV_MAKETYPE(depth, s.samples), const_cast<uchar*>(samples));
    // Tiles at the right edge are stored at full width. In a picture 600 wide with 256-pixel
    // tiles, the tile at x = 512 gives 88 columns and the rest is padding.
    const cv::Mat used = block.colRange(0, area.width);
    // target is a view into image. Its size and type already match what the copies and conversions
    // below produce, so they write into the picture instead of allocating a new matrix.
    cv::Mat target = image(area);
    switch (s.samples) {
    case 1:
        used.copyTo(target);
        break;
    case 2: {
        cv::Mat bgra;
        // Pairs of source and target channel: grey goes to blue, green and red, and alpha to
        // channel 3.
        const int fromTo[] = {0, 0, 0, 1, 0, 2, 1, 3};
        bgra.create(used.rows, used.cols, CV_MAKETYPE(depth, 4));
        cv::mixChannels(&used, 1, &bgra, 1, fromTo, 4);
        bgra.copyTo(target);
        break;
    }
    case 3:
        cv::cvtColor(used, target, cv::COLOR_RGB2BGR);
        break;
    default:
        cv::cvtColor(used, target, cv::COLOR_RGBA2BGRA);
        break;
    }
}

// Where the file's bytes are, for strips that libtiff refuses because they
// run past the end.
struct Source
{
    const uchar* data;
    qint64 size;
};

// Rows of an uncompressed strip that the file still holds when the strip
// does not read whole, copied into `buffer` in the machine's byte order.
int rowsPresent(TIFF* tif, const Shape& s, quint32 strip, const Source& file, qint64 rowBytes, uchar* buffer)
{
    if (s.compression != COMPRESSION_NONE || rowBytes <= 0)
        return 0;
    const qint64 offset = qint64(TIFFGetStrileOffset(tif, strip));
    if (offset <= 0 || offset >= file.size)
        return 0;
    // The division drops a row that is cut in the middle: 1000 bytes left at 300 a row give 3
    // rows. The limit of rowsPerStrip keeps the copy within the strip buffer.
    const int rows = int(qMin<qint64>((file.size - offset) / rowBytes, s.rowsPerStrip));
    std::memcpy(buffer, file.data + offset, size_t(rows * rowBytes));
    // libtiff swaps samples in its own reads, but memcpy goes around it, so the swap has to be
    // done here. Samples of 8 bits need none.
    if (TIFFIsByteSwapped(tif) && s.bits == 16)
        TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(buffer), tmsize_t(rows * rowBytes / 2));
    else if (TIFFIsByteSwapped(tif) && s.bits == 32)
        TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(buffer), tmsize_t(rows * rowBytes / 4));
    return rows;
}

// Rows of an LZW strip that runs past the end of the file. The strip is
// decoded row by row from a copy whose missing bytes are 0xFF: all-ones is
// a code LZW refuses at once (never yet in its table), so every row before
// the cut comes out exact and the row that reaches it does not.
int rowsOfCutStrip(TIFF* tif, const Shape& s, quint32 strip, const Source& file, qint64 rowBytes,
                   const DecodeLimits& limits, uchar* buffer)
{
    // The size limits here and below keep the padded copy within the int sizes that QByteArray is
    // given.
    if (s.compression != COMPRESSION_LZW || rowBytes <= 0 || file.size > 0x7FFFFFFF)
        return 0;
    const qint64 offset = qint64(TIFFGetStrileOffset(tif, strip));
    const qint64 count = qint64(TIFFGetStrileByteCount(tif, strip));
    // A strip at 9000 with 4000 bytes in a file of 10000 lacks 3000. Zero or less means the strip
    // is all there and failed for another reason, which padding cannot mend.
    const qint64 missing = offset + count - file.size;
    if (offset <= 0 || offset >= file.size || missing <= 0 || missing > limits.maxAllocation
        || file.size + missing > 0x7FFFFFFF)
        return 0;
    QByteArray padded(reinterpret_cast<const char*>(file.data), int(file.size));
    padded.append(QByteArray(int(missing), char(0xFF)));
    // The copy is opened as a TIFF of its own, so its directory must lie in the part of the file
    // that is present.
    MemoryTiff copy(padded.constData(), padded.size(), limits.maxAllocation);
    if (copy.tiff() == nullptr)
        return 0;
    const quint32 first = strip * s.rowsPerStrip;
    const quint32 end = qMin(s.height, first + s.rowsPerStrip);
    int rows = 0;
    // An LZW strip can only be decoded from its start, so the rows are read in order from the
    // strip's first. The row that fails may leave bytes in buffer, but it is not counted and the
    // caller does not place it.
    for (quint32 row = first; row < end; ++row, ++rows) {
        if (TIFFReadScanline(copy.tiff(), buffer + rows * rowBytes, row, 0) < 0)
            break;
    }
    return rows;
}

// Returns an empty matrix when a block has no size or exceeds the allocation limit. Otherwise
// pixelsRead tells how much of the grey canvas was filled; decodeTiffPicture needs it to tell a
// damaged picture from a whole one.
cv::Mat readDirect(TIFF* tif, const Shape& s, const Source& file, const DecodeLimits& limits, qint64& pixelsRead)
{
    const int channels = s.samples == 1 ? 1 : s.samples == 3 ? 3 : 4;
    const qint64 blockBytes = s.tiled ? qint64(TIFFTileSize64(tif)) : qint64(TIFFStripSize64(tif));
    if (blockBytes <= 0 || blockBytes > limits.maxAllocation)
        return cv::Mat();
    cv::Mat image(int(s.height), int(s.width), CV_MAKETYPE(depthOf(s), channels));
    PictureFill::fillGrey(image);
    // One buffer serves every block, so each must be placed before the next is read.
    std::vector<uchar> buffer(static_cast<size_t>(blockBytes));
    if (s.tiled) {
        // The steps must not be zero; decodeTiffPicture refuses such tiles before coming here.
        for (quint32 y = 0; y < s.height; y += s.tileHeight) {
            for (quint32 x = 0; x < s.width; x += s.tileWidth) {
                const quint32 tile = TIFFComputeTile(tif, x, y, 0, 0);
                // A tile that fails is skipped and its area stays grey; the tiles after it are
                // still tried.
                if (TIFFReadEncodedTile(tif, tile, buffer.data(), tmsize_t(blockBytes)) < 0)
                    continue;
                const cv::Rect area(int(x), int(y), int(qMin(s.tileWidth, s.width - x)),
                                    int(qMin(s.tileHeight, s.height - y)));
                placeSamples(s, buffer.data(), int(s.tileWidth), area, image);
                pixelsRead += qint64(area.area());
            }
        }
        return image;
    }
    // readsDirectly has limited bits to 8, 16 or 32, so the division is exact.
    const qint64 rowBytes = qint64(s.width) * s.samples * (s.bits / 8);
    for (quint32 row = 0; row < s.height; row += s.rowsPerStrip) {
        const quint32 strip = TIFFComputeStrip(tif, row, 0);
        int rows = int(qMin(s.rowsPerStrip, s.height - row));
        // The rescue functions may count up to rowsPerStrip rows, but the last strip can be
        // shorter. The outer qMin keeps the area inside the picture.
        if (TIFFReadEncodedStrip(tif, strip, buffer.data(), tmsize_t(blockBytes)) < 0)
            rows = qMin(rows, s.compression == COMPRESSION_LZW
                                  ? rowsOfCutStrip(tif, s, strip, file, rowBytes, limits, buffer.data())
                                  : rowsPresent(tif, s, strip, file, rowBytes, buffer.data()));
        if (rows <= 0)
            continue;
        placeSamples(s, buffer.data(), int(s.width), cv::Rect(0, int(row), int(s.width), rows), image);
        pixelsRead += qint64(rows) * s.width;
    }
    return image;
}

// libtiff's RGBA reader: 8-bit colour (grey stays grey, alpha is kept), one
// strip or tile at a time; its rasters start at the bottom row.
cv::Mat readThroughRgba(TIFF* tif, const Shape& s, const DecodeLimits& limits, qint64& pixelsRead)
{
    char why[1024];
    // libtiff says beforehand whether it can convert this kind of picture; if not, the empty
    // matrix makes the decode end without an image.
    if (!TIFFRGBAImageOK(tif, why))
        return cv::Mat();
    const bool grey = (s.photometric == PHOTOMETRIC_MINISBLACK || s.photometric == PHOTOMETRIC_MINISWHITE)
                      && s.samples == 1;
    const int channels = grey ? 1 : s.alpha ? 4 : 3;
    const quint32 blockWidth = s.tiled ? s.tileWidth : s.width;
    const quint32 blockHeight = s.tiled ? s.tileHeight : s.rowsPerStrip;
    // The saturating products keep huge block sizes from wrapping round to a small number that
    // would pass the limit.
    const qint64 rasterBytes = saturatingProduct(saturatingProduct(blockWidth, blockHeight), 4);
    if (rasterBytes <= 0 || rasterBytes > limits.maxAllocation)
        return cv::Mat();
    cv::Mat image(int(s.height), int(s.width), CV_MAKETYPE(CV_8U, channels));
    PictureFill::fillGrey(image);
    std::vector<uint32_t> raster(static_cast<size_t>(rasterBytes / 4));
    auto place = [&](quint32 x, quint32 y, quint32 w, quint32 h, quint32 rasterRows) {
        for (quint32 i = 0; i < h; ++i) {
            // Turns the raster upside down: with 64 raster rows, picture row 0 of the block comes
            // from raster row 63.
            const uint32_t* in = raster.data() + size_t(rasterRows - 1 - i) * blockWidth;
            uchar* out = image.ptr<uchar>(int(y + i)) + size_t(x) * channels;
            for (quint32 j = 0; j < w; ++j, out += channels) {
                const uint32_t p = in[j];
                // In a grey picture red, green and blue are equal, so one of them is enough.
                if (channels == 1) {
                    out[0] = uchar(TIFFGetR(p));
                    continue;
                }
                out[0] = uchar(TIFFGetB(p));
                out[1] = uchar(TIFFGetG(p));
                out[2] = uchar(TIFFGetR(p));
                if (channels == 4)
                    out[3] = uchar(TIFFGetA(p));
            }
        }
        pixelsRead += qint64(w) * h;
    };
    if (s.tiled) {
        for (quint32 y = 0; y < s.height; y += s.tileHeight) {
            for (quint32 x = 0; x < s.width; x += s.tileWidth) {
                // The last argument makes libtiff stop at the first error, so a damaged tile stays
                // grey instead of being placed half decoded. The raster has the full tile height
                // even at the bottom edge, hence tileHeight as the last argument of place.
                if (TIFFReadRGBATileExt(tif, x, y, raster.data(), 1))
                    place(x, y, qMin(s.tileWidth, s.width - x), qMin(s.tileHeight, s.height - y), s.tileHeight);
            }
        }
        return image;
    }
    for (quint32 row = 0; row < s.height; row += s.rowsPerStrip) {
        const quint32 rows = qMin(s.rowsPerStrip, s.height - row);
        // The raster of a short last strip is only as high as its own rows, so rows is passed
        // twice, unlike for tiles.
        if (TIFFReadRGBAStripExt(tif, row, raster.data(), 1))
            place(0, row, s.width, rows, rows);
    }
    return image;
}

} // namespace

// Opens the file, reads its shape, and lets readsDirectly choose between the two readers. Both
// report through pixelsRead, from which the fraction is worked out.
PictureDecode decodeTiffPicture(const char* data, qint64 size, PixelLayout layout, const DecodeLimits& limits)
{
    PictureDecode result;
    MemoryTiff file(data, size, limits.maxAllocation);
    TIFF* tif = file.tiff();
    if (tif == nullptr) {
        result.error = file.lastError();
        return result;
    }
    const Shape shape = readShape(tif);
    const qint64 pixels = pixelProduct(shape.width, shape.height);
    // Checked before either reader runs: both allocate by width and height, and a tile side of 0
    // would keep their loops from advancing.
    if (pixels <= 0 || pixels > limits.maxPixels || (shape.tiled && (shape.tileWidth == 0 || shape.tileHeight == 0))) {
        result.error = QStringLiteral("the directory claims no size or too many pixels");
        return result;
    }
    qint64 pixelsRead = 0;
    const Source source{reinterpret_cast<const uchar*>(data), size};
    cv::Mat image = readsDirectly(shape) ? readDirect(tif, shape, source, limits, pixelsRead)
                                         : readThroughRgba(tif, shape, limits, pixelsRead);
    // Taken after the reading, so that it covers trouble met in the blocks. It can be filled even
    // when a picture comes back.
    result.error = file.lastError();
    if (image.empty() || pixelsRead <= 0)
        return result;
    result.fraction = qMin(1.0, double(pixelsRead) / double(pixels));
    result.image = PictureFill::inLayout(image, layout);
    if (result.partial())
        result.recovery = shape.tiled ? Recovery::PartialTiles : Recovery::PartialRows;
    return result;
}

namespace {

// Lowest byte first: 0x1234 in two bytes is 0x34, 0x12.
void putLe(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
}

// One directory entry before it is written. Values are held in 32 bits whatever the type; a SHORT
// keeps its low two bytes on writing.
struct Entry
{
    quint16 tag;
    quint16 type; // 3 SHORT, 4 LONG
    QVector<quint32> values;
};

// libtiff writes the directory after the picture data, so a file cut short
// loses it and with it every row. The same file laid out again with its
// directory and strip tables first, the data after them: cut anywhere, its
// rows up to the cut still read.
QByteArray directoryFirst(const QByteArray& written)
{
    if (written.isEmpty())
        return written;
    MemoryTiff file(written.constData(), written.size(), qint64(1) << 40);
    TIFF* tif = file.tiff();
    if (tif == nullptr)
        return QByteArray();
    const Shape s = readShape(tif);
    quint16 predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    const quint32 blocks = s.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    QVector<QByteArray> data;
    for (quint32 i = 0; i < blocks; ++i) {
        const qint64 offset = qint64(TIFFGetStrileOffset(tif, i));
        const qint64 count = qint64(TIFFGetStrileByteCount(tif, i));
        // A block outside the file would make mid() return fewer bytes than the tables claim, so
        // the whole layout is given up.
        if (offset <= 0 || count < 0 || offset + count > written.size())
            return QByteArray();
        data.append(written.mid(int(offset), int(count)));
    }
    // The directory is built anew from these values, not copied. A tag that encodeTiffPicture sets
    // but that is not listed here is lost from the output.
    QVector<Entry> entries{
        {256, 4, {s.width}},
        {257, 4, {s.height}},
        {258, 3, QVector<quint32>(s.samples, s.bits)},
        {259, 3, {s.compression}},
        {262, 3, {s.photometric}},
        {277, 3, {s.samples}},
        {284, 3, {s.planar}},
        {317, 3, {predictor}},
        {339, 3, QVector<quint32>(s.samples, s.format)},
    };
    // Matches the one kind of alpha that encodeTiffPicture writes.
    if (s.alpha)
        entries.append({338, 3, {EXTRASAMPLE_UNASSALPHA}});
    QVector<quint32> counts;
    for (const QByteArray& block : data)
        counts.append(quint32(block.size()));
    const quint16 offsetsTag = s.tiled ? 324 : 273;
    if (s.tiled) {
        entries.append({322, 4, {s.tileWidth}});
        entries.append({323, 4, {s.tileHeight}});
        entries.append({325, 4, counts});
    } else {
        entries.append({278, 4, {s.rowsPerStrip}});
        entries.append({279, 4, counts});
    }
    // The offsets depend on the size of the directory, which includes this entry. Zeros hold the
    // places until dataStart is known.
    entries.append({offsetsTag, 4, QVector<quint32>(int(blocks), 0)});
    // TIFF requires the entries in ascending order of tag.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    auto bytesOf = [](const Entry& e) { return qint64(e.values.size()) * (e.type == 3 ? 2 : 4); };
    // Header of 8 bytes, entry count of 2, 12 for each entry, and 4 for the link to a next
    // directory. A striped RGB picture has 12 entries, so 8 + 2 + 144 + 4 = 158.
    const qint64 directoryEnd = 8 + 2 + 12 * qint64(entries.size()) + 4;
    qint64 outOfLine = 0;
    // Values of more than 4 bytes go after the directory, padded to a multiple of 4: three SHORTs
    // are 6 bytes and take 8. The padding must equal the one used for blobs below, or the data
    // offsets will be off.
    for (const Entry& e : entries)
        outOfLine += bytesOf(e) > 4 ? (bytesOf(e) + 3) / 4 * 4 : 0;
    const qint64 dataStart = directoryEnd + outOfLine;
    qint64 total = dataStart;
    // Looked up by tag because sorting has moved the entry.
    for (Entry& e : entries) {
        if (e.tag != offsetsTag)
            continue;
        for (int i = 0; i < data.size(); ++i) {
            e.values[i] = quint32(total);
            // Blocks start at even offsets, as TIFF asks, so one of 101 bytes takes 102. The zero
            // byte appended after odd blocks below must agree with this.
            total += (data[i].size() + 1) / 2 * 2;
        }
    }
    // Also catches offsets that no longer fit 32 bits, since total itself is counted in 64.
    if (total > 0x7FFFFFFF)
        return QByteArray();
    QByteArray out("II\x2A\x00", 4);
    // The directory starts at byte 8, right after this header.
    putLe(out, 8, 4);
    putLe(out, quint32(entries.size()), 2);
    QByteArray blobs;
    for (const Entry& e : entries) {
        putLe(out, e.tag, 2);
        putLe(out, e.type, 2);
        putLe(out, quint32(e.values.size()), 4);
        QByteArray value;
        for (quint32 v : e.values)
            putLe(value, v, e.type == 3 ? 2 : 4);
        // Up to 4 bytes sit in the entry itself, at its left end; longer values are replaced by
        // their offset in the file.
        if (value.size() <= 4) {
            out.append(value.leftJustified(4, '\0'));
        } else {
            putLe(out, quint32(directoryEnd + blobs.size()), 4);
            blobs.append(value.leftJustified((value.size() + 3) / 4 * 4, '\0'));
        }
    }
    // A zero link says that no further directory follows.
    putLe(out, 0, 4);
    out += blobs;
    for (const QByteArray& block : data) {
        out += block;
        if (block.size() % 2 != 0)
            out.append('\0');
    }
    return out;
}

} // namespace

// Writes LZW strips, or tiles when tileSide is above 0, and has directoryFirst lay the result out
// again. A refused image leaves out untouched; a failed new layout leaves it empty.
bool encodeTiffPicture(const cv::Mat& image, int tileSide, QByteArray& out)
{
    const int channels = image.channels();
    const int depth = image.depth();
    if ((depth != CV_8U && depth != CV_16U && depth != CV_32F) || (channels != 1 && channels != 3 && channels != 4))
        return false;
    MemoryTiff file;
    TIFF* tif = file.tiff();
    if (tif == nullptr)
        return false;
    const int bits = depth == CV_8U ? 8 : depth == CV_16U ? 16 : 32;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, quint32(image.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, quint32(image.rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, quint16(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, quint16(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, quint16(depth == CV_32F ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, quint16(channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, quint16(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, quint16(COMPRESSION_LZW));
    // Must follow the compression tag, because libtiff knows the predictor only once a codec that
    // uses it is set.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, quint16(depth == CV_32F ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
    if (channels == 4) {
        const quint16 extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, quint16(1), extra);
    }
    // Gives libtiff a block of its own in RGB order. The clone for grey matters too: the predictor
    // may work in place on the scanline it is handed, which would change the caller's picture.
    auto rgbOrder = [channels](const cv::Mat& block) {
        cv::Mat converted;
        if (channels == 3)
            cv::cvtColor(block, converted, cv::COLOR_BGR2RGB);
        else if (channels == 4)
            cv::cvtColor(block, converted, cv::COLOR_BGRA2RGBA);
        else
            converted = block.clone();
        return converted;
    };
    if (tileSide > 0) {
        // TIFF wants tile sides in multiples of 16: 100 becomes 96, and 10 is raised to 16.
        const int side = qMax(16, tileSide / 16 * 16);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, quint32(side));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, quint32(side));
        cv::Mat tile(side, side, image.type());
        for (int y = 0; y < image.rows; y += side) {
            for (int x = 0; x < image.cols; x += side) {
                // Cleared for each tile, or the padding of an edge tile would hold pixels of the
                // tile before it.
                tile.setTo(cv::Scalar::all(0));
                const cv::Rect area(x, y, qMin(side, image.cols - x), qMin(side, image.rows - y));
                image(area).copyTo(tile(cv::Rect(0, 0, area.width, area.height)));
                const cv::Mat ordered = rgbOrder(tile);
                if (TIFFWriteTile(tif, const_cast<uchar*>(ordered.data), quint32(x), quint32(y), 0, 0) < 0)
                    return false;
            }
        }
    } else {
        // libtiff works the default out from the row size, so width, samples and bits must be set
        // by now.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        for (int y = 0; y < image.rows; ++y) {
            const cv::Mat row = rgbOrder(image.row(y));
            if (TIFFWriteScanline(tif, const_cast<uchar*>(row.data), quint32(y), 0) < 0)
                return false;
        }
    }
    // The blocks and their directory have to be complete before directoryFirst can read them back,
    // so finish() comes first.
    out = directoryFirst(file.finish());
    return !out.isEmpty();
}
