#include "jpeg_carving.h"

#include "byte_patterns.h"
#include "image_header.h"
#include "safe_decode.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Decodes the segment [start, end) of `data` as 8-bit BGR.
cv::Mat decodeSegment(const QByteArray& data, int start, int end)
{
    return decodeBytes(data.constData() + start, qint64(end) - start, cv::IMREAD_COLOR);
}

// Where the search for the EOI closing an SOI at `soiPos` starts; past the end
// of the data when the SOI sits in its last 100 bytes.
int eoiSearchStart(int soiPos, int dataSize)
{
    const qint64 from = qint64(soiPos) + kEoiSearchOffset;
    return from > dataSize ? dataSize : int(from);
}

} // namespace

cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength)
{
    return carveLargestJpeg(data, minSegmentLength, 0);
}

cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength, int firstCountedPos)
{
    const int size = data.size();
    cv::Mat best;
    size_t bestPixels = 0;
    int searchPos = 0;
    while (searchPos < size) {
        const int soiPos = data.indexOf(BytePatterns::soi(), searchPos);
        if (soiPos < 0)
            break;
        int eoiPos = data.indexOf(BytePatterns::eoi(), eoiSearchStart(soiPos, size));
        if (eoiPos < 0)
            eoiPos = size - 1;
        // The segment runs through the EOI's second byte, cut at the data's end.
        const int segmentEnd = int(qMin<qint64>(qint64(eoiPos) + 2, size));
        if (soiPos >= firstCountedPos && segmentEnd - soiPos >= minSegmentLength) {
            cv::Mat image = decodeSegment(data, soiPos, segmentEnd);
            if (!image.empty() && image.total() > bestPixels) {
                bestPixels = image.total();
                best = image;
            }
        }
        searchPos = int(qMin<qint64>(qint64(eoiPos) + 2, size));
    }
    return best;
}

cv::Mat extractExifThumbnail(const QByteArray& data)
{
    const int exifPos = data.indexOf(BytePatterns::exif());
    if (exifPos < 4)
        return cv::Mat();

    // The APP1 length field in front of "Exif" counts its own two bytes.
    const int length = 256 * quint8(data.at(exifPos - 2)) + quint8(data.at(exifPos - 1));
    const int available = data.size() - exifPos;
    const int blockSize = (length - 2 < 0) ? available : qMin(length - 2, available);
    const QByteArray block = QByteArray::fromRawData(data.constData() + exifPos, blockSize);

    const int soiPos = block.indexOf(BytePatterns::soi());
    if (soiPos < 0)
        return cv::Mat();
    const int eoiPos = block.indexOf(BytePatterns::eoi(), eoiSearchStart(soiPos, blockSize));
    const int segmentEnd = eoiPos < 0 ? blockSize : eoiPos + 2;

    // The thumbnail is doubled after decoding, so its claim must leave room
    // for four times its pixels.
    const char* segment = block.constData() + soiPos;
    if (claimedPixelCount(segment, segmentEnd - soiPos) > kMaxDecodePixels / 4)
        return cv::Mat();
    cv::Mat thumbnail = decodeBytes(segment, segmentEnd - soiPos, cv::IMREAD_COLOR);
    if (!thumbnail.empty())
        cv::resize(thumbnail, thumbnail, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    return thumbnail;
}
