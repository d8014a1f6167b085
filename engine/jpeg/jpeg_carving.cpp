/*
 * Finds JPEG streams by searching raw bytes for SOI and EOI pairs, without parsing the container
 * around them. A segment's frame header is read first, so that its claimed size can rule it out
 * before any decoding. The carving walk keeps one best image, which largestEmbeddedJpeg wraps
 * together with the context's final state. The Exif path tries just the first stream in its block
 * and enlarges what it decodes.
 */
#include "jpeg_carving.h"

#include "byte_patterns.h"
#include "format_handler.h"
#include "image_decoding.h"
#include "jpeg_markers.h"

#include <opencv2/imgproc.hpp>

namespace {

// Where the search for the EOI closing an SOI at `soiPos` starts; past the end
// of the data when the SOI sits in its last 100 bytes.
int eoiSearchStart(int soiPos, int dataSize)
{
    // Added in 64 bits so that a position near the int limit cannot overflow. In 1000 bytes, an
    // SOI at 850 searches from 950, while one at 950 is clamped to 1000, where no EOI can match.
    const qint64 from = qint64(soiPos) + kEoiSearchOffset;
    return from > dataSize ? dataSize : int(from);
}

// The pixels the segment's frame header claims; -1 when it has none.
qint64 claimedPixels(const char* segment, qint64 length)
{
    JpegFrameHeader frame;
    if (!firstFrameHeader(segment, length, frame))
        return -1;
    return pixelProduct(quint64(frame.width), quint64(frame.height));
}

} // namespace

cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength)
{
    RepairContext context;
    return carveLargestJpeg(data, minSegmentLength, 0, context);
}

cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength, int firstCountedPos,
                         RepairContext& context, bool* outOfMemory, QPair<int, int>* winner)
{
    const int size = data.size();
    cv::Mat best;
    qint64 bestPixels = 0;
    int searchPos = 0;
    while (searchPos < size && !context.cancelled()) {
        const int soiPos = data.indexOf(BytePatterns::soi(), searchPos);
        if (soiPos < 0)
            break;
        int eoiPos = data.indexOf(BytePatterns::eoi(), eoiSearchStart(soiPos, size));
        // With no EOI left, the segment takes all remaining bytes and the walk ends after it.
        if (eoiPos < 0)
            eoiPos = size - 1;
        // The segment runs through the EOI's second byte, cut at the data's end.
        const int segmentEnd = int(qMin<qint64>(qint64(eoiPos) + 2, size));
        const char* segment = data.constData() + soiPos;
        const qint64 length = segmentEnd - soiPos;
        // A segment without a frame header claims -1, which never exceeds the initial 0, so it is
        // not decoded.
        if (soiPos >= firstCountedPos && length >= minSegmentLength && claimedPixels(segment, length) > bestPixels) {
            const DecodeOutcome decoded =
                decodeCandidate(segment, length, DecodeColour, context, imageBytes(best));
            // The header is only a claim, so the decoded size is compared again; the strict test
            // keeps the earlier of two equals.
            if (!decoded.image.empty() && qint64(decoded.image.total()) > bestPixels) {
                bestPixels = qint64(decoded.image.total());
                best = decoded.image;
                if (winner != nullptr)
                    *winner = {soiPos, segmentEnd};
            }
            // Set but never cleared here, so the caller initialises it; it stays set even when
            // another segment wins.
            if (decoded.failure == DecodeFailure::OutOfMemory && outOfMemory != nullptr)
                *outOfMemory = true;
        }
        searchPos = int(qMin<qint64>(qint64(eoiPos) + 2, size));
    }
    return best;
}

RepairResult largestEmbeddedJpeg(const QByteArray& data, int minSegmentLength, RepairContext& context)
{
    RepairResult result;
    bool outOfMemory = false;
    const cv::Mat image = carveLargestJpeg(data, minSegmentLength, 0, context, &outOfMemory);
    if (!image.empty())
        takeImage(result, image, Recovery::EmbeddedPreview);
    result.outOfMemory = outOfMemory;
    result.budgetSpent = context.budgetSpent();
    result.cancelled = context.cancelled();
    if (data.isEmpty())
        result.failure = RepairFailure::EmptyFile;
    // Comes last, once the flags and any failure are in the result it is given.
    explainEmptyResult(result);
    return result;
}

cv::Mat extractExifThumbnail(const QByteArray& data)
{
    RepairContext context;
    return extractExifThumbnail(data, context);
}

cv::Mat extractExifThumbnail(const QByteArray& data, RepairContext& context)
{
    const ExifBlock exif = findExifBlock(data);
    if (!exif.found())
        return cv::Mat();
    // A view without a copy: `data` must outlive it, and searches in it cannot leave the Exif
    // block.
    const QByteArray block = QByteArray::fromRawData(data.constData() + exif.pos, exif.size);

    const int soiPos = block.indexOf(BytePatterns::soi());
    if (soiPos < 0)
        return cv::Mat();
    const int eoiPos = block.indexOf(BytePatterns::eoi(), eoiSearchStart(soiPos, exif.size));
    const int segmentEnd = eoiPos < 0 ? exif.size : eoiPos + 2;

    // The thumbnail is doubled after decoding, so its claim must leave room
    // for four times its pixels.
    const char* segment = block.constData() + soiPos;
    // A missing frame header gives -1, which passes this limit, so decoding is still tried.
    if (claimedPixels(segment, segmentEnd - soiPos) > kMaxDecodePixels / 4)
        return cv::Mat();
    cv::Mat thumbnail = decodeCandidate(segment, segmentEnd - soiPos, DecodeColour, context).image;
    if (!thumbnail.empty())
        cv::resize(thumbnail, thumbnail, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    return thumbnail;
}
