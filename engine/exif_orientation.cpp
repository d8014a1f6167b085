/*
 * Finds the Exif orientation of a photo and turns decoded pixels upright by it. Three entry points
 * locate a TIFF structure in different ways, by walking JPEG segments, by searching for an Exif
 * block or at the start of the data, and share one directory parser. Whatever is absent or
 * malformed yields 1, which applyOrientation treats as nothing to do.
 */
#include "exif_orientation.h"

#include "byte_reader.h"
#include "jpeg_markers.h"

#include <opencv2/core.hpp>

namespace {

constexpr quint32 kOrientationTag = 0x0112;

// The orientation in the first directory of the TIFF structure at `tiff`.
int orientationInTiff(const ByteReader& r, qint64 tiff)
{
    const bool bigEndian = r.matches(tiff, "MM");
    if (!bigEndian && !r.matches(tiff, "II"))
        return 1;
    if (r.u16(tiff + 2, bigEndian) != 42)
        return 1;
    // Directory offsets count from the TIFF header, not from the start of the data: a header at 12
    // with offset 8 puts the directory at 20 and its first entry at 22.
    const qint64 ifd = tiff + r.u32(tiff + 4, bigEndian);
    if (!r.has(ifd, 2))
        return 1;
    const quint32 entries = r.u16(ifd, bigEndian);
    for (quint32 i = 0; i < entries; ++i) {
        const qint64 entry = ifd + 2 + qint64(i) * 12;
        if (!r.has(entry, 12))
            return 1;
        if (r.u16(entry, bigEndian) == kOrientationTag && r.u16(entry + 2, bigEndian) == 3) {
            // A value of type 3 is 16 bits wide and stands in the entry itself, at byte 8, so no
            // further offset is followed.
            const int value = int(r.u16(entry + 8, bigEndian));
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

} // namespace

int exifOrientation(const QByteArray& jpeg, int soiPos)
{
    const ByteReader r(jpeg.constData(), jpeg.size());
    if (r.at(soiPos) != 0xFF || r.at(soiPos + 1) != JpegMarker::SOI || !r.has(soiPos, 2))
        return 1;
    JpegMarkerReader reader(jpeg, soiPos + 2);
    JpegSegment segment;
    while (reader.next(segment)) {
        if (segment.marker == JpegMarker::SOS || JpegMarker::isFrame(segment.marker))
            break;
        // Six bytes of Exif prefix and the eight-byte TIFF header make 14; a directory needs more.
        // The reader ends with the segment, so a bad offset cannot pick up bytes from behind it.
        if (segment.marker == JpegMarker::APP1 && segment.payloadLength > 14
            && r.matches(segment.payloadPos, "Exif\0\0", 6))
            return orientationInTiff(ByteReader(jpeg.constData(), segment.end()), segment.payloadPos + 6);
    }
    return 1;
}

int exifBlockOrientation(const QByteArray& data)
{
    const ExifBlock block = findExifBlock(data);
    if (!block.found() || block.size < 6 || !data.mid(block.pos, 6).startsWith(QByteArray("Exif\0\0", 6)))
        return 1;
    return orientationInTiff(ByteReader(data.constData(), block.end()), block.pos + 6);
}

int tiffOrientation(const QByteArray& data)
{
    return orientationInTiff(ByteReader(data.constData(), data.size()), 0);
}

cv::Mat applyOrientation(const cv::Mat& image, int orientation)
{
    // The Mat returned here shares its pixels with the input, while a turned one has its own.
    if (image.empty() || orientation <= 1 || orientation > 8)
        return image;
    cv::Mat turned;
    switch (orientation) {
    case 2:
        cv::flip(image, turned, 1);
        break;
    case 3:
        cv::flip(image, turned, -1);
        break;
    case 4:
        cv::flip(image, turned, 0);
        break;
    case 5:
        cv::transpose(image, turned);
        break;
    case 6:
        // Transposing and then mirroring left to right is a quarter turn clockwise: the pixel at
        // row r, column c of h rows lands at row c, column h - 1 - r.
        cv::transpose(image, turned);
        cv::flip(turned, turned, 1);
        break;
    case 7:
        cv::transpose(image, turned);
        cv::flip(turned, turned, -1);
        break;
    case 8:
        cv::transpose(image, turned);
        cv::flip(turned, turned, 0);
        break;
    }
    return turned;
}
