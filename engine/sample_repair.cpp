#include "sample_repair.h"

#include "byte_patterns.h"
#include "file_reading.h"
#include "heic_preview.h"
#include "jpeg_carving.h"
#include "jpeg_markers.h"
#include "safe_decode.h"
#include "standard_repair.h"

#include <QVector>
#include <opencv2/imgcodecs.hpp>

namespace {

constexpr int kSmallestSample = 10;
// How many scan positions of a damaged file are tried at most; camera files
// hold one or two (thumbnail, main image), progressive ones a dozen.
constexpr int kMaxScanCandidates = 64;

cv::Mat decodeSplice(const QByteArray& header, const QByteArray& damaged, int bodyPos)
{
    QByteArray joined;
    joined.reserve(header.size() + damaged.size() - bodyPos + 2);
    joined.append(header);
    joined.append(damaged.constData() + bodyPos, damaged.size() - bodyPos);
    if (!joined.endsWith(BytePatterns::eoi()))
        joined.append(BytePatterns::eoi());
    return decodeBytes(joined.constData(), joined.size(), cv::IMREAD_COLOR);
}

// Where the damaged file's main scan may start: the SOS its own header leads
// to while it still parses, then every FF DA beyond its Exif block (any of
// them when no Exif block is left), in file order.
QVector<int> damagedScanCandidates(const QByteArray& damaged)
{
    QVector<int> candidates;
    const int walked = walkJpegHeader(damaged).mainScanPos;
    if (walked >= 0)
        candidates.append(walked);
    const int from = qMax(0, exifBlockEnd(damaged));
    for (int pos = damaged.indexOf(BytePatterns::sos(), from);
         pos >= 0 && candidates.size() < kMaxScanCandidates;
         pos = damaged.indexOf(BytePatterns::sos(), pos + 2)) {
        if (!candidates.contains(pos))
            candidates.append(pos);
    }
    return candidates;
}

// The splice at the main image's scan on both sides, for camera files whose
// first FF DA is their Exif thumbnail's. Accepted only at the sample's frame
// size, so a stray scan never passes for the photo.
cv::Mat spliceAtMainScans(const QByteArray& sample, const QByteArray& damaged)
{
    const JpegHeaderWalk sampleWalk = walkJpegHeader(sample);
    if (sampleWalk.mainScanPos < 0 || !sampleWalk.frameSize.isValid())
        return cv::Mat();
    const QByteArray header = sample.left(sampleWalk.mainScanPos);
    for (int bodyPos : damagedScanCandidates(damaged)) {
        cv::Mat image = decodeSplice(header, damaged, bodyPos);
        if (!image.empty() && QSize(image.cols, image.rows) == sampleWalk.frameSize)
            return image;
    }
    return cv::Mat();
}

} // namespace

bool isUsableJpegSample(const QByteArray& sample)
{
    return sample.size() >= kSmallestSample && quint8(sample.at(0)) == 0xFF && quint8(sample.at(1)) == 0xD8
           && sample.indexOf(BytePatterns::sos(), 2) >= 0;
}

cv::Mat spliceJpegWithSample(const QByteArray& damaged, const QByteArray& sample)
{
    if (!isUsableJpegSample(sample))
        return cv::Mat();
    // The plain splice at the first FF DA of each file.
    const int sampleScan = sample.indexOf(BytePatterns::sos(), 2);
    const int damagedScan = damaged.indexOf(BytePatterns::sos());
    cv::Mat image = decodeSplice(sample.left(sampleScan), damaged, qMax(0, damagedScan));
    if (!image.empty())
        return image;
    return spliceAtMainScans(sample, damaged);
}

cv::Mat repairJpegWithSample(const QString& damagedPath, const QString& samplePath)
{
    QByteArray sample;
    if (!readWholeFile(samplePath, sample) || !isUsableJpegSample(sample))
        return cv::Mat();
    QByteArray damaged;
    if (!readWholeFile(damagedPath, damaged))
        return cv::Mat();
    cv::Mat image = spliceJpegWithSample(damaged, sample);
    if (!image.empty())
        return image;
    cv::Mat discardedThumbnail;
    return standardRepair(damagedPath, discardedThumbnail);
}

cv::Mat repairHeicBytesWithSample(const QByteArray& damaged, const QByteArray& sample)
{
    const int ftypPos = sample.indexOf(BytePatterns::ftyp());
    if (ftypPos < 0)
        return extractHeicPreview(damaged);
    const int sampleMdat = sample.indexOf(BytePatterns::mdat(), ftypPos);
    const QByteArray header = sampleMdat < 0 ? sample : sample.left(sampleMdat);
    const int damagedMdat = damaged.indexOf(BytePatterns::mdat());
    const QByteArray joined = header + (damagedMdat < 0 ? damaged : damaged.mid(damagedMdat));

    cv::Mat image = carveLargestJpeg(joined, kHeicMinSegmentLength, header.size());
    if (!image.empty())
        return image;
    return extractHeicPreview(damaged);
}

cv::Mat repairHeicWithSample(const QString& damagedPath, const QString& samplePath)
{
    QByteArray sample;
    if (!readWholeFile(samplePath, sample))
        return cv::Mat();
    if (sample.indexOf(BytePatterns::ftyp()) < 0)
        return extractHeicPreviewFromFile(damagedPath);
    QByteArray damaged;
    if (!readWholeFile(damagedPath, damaged))
        return cv::Mat();
    return repairHeicBytesWithSample(damaged, sample);
}
