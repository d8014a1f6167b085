#include "sample_repair.h"

#include "byte_patterns.h"
#include "exif_orientation.h"
#include "file_reading.h"
#include "format_detection.h"
#include "format_table.h"
#include "heic_decode.h"
#include "heic_preview.h"
#include "image_decoding.h"
#include "repair_strategy.h"
#include "jpeg_carving.h"
#include "jpeg_markers.h"
#include "jpeg_repair.h"

#include <QVector>

namespace {

constexpr int kSmallestSample = 10;
// How many scan positions of a damaged file are tried at most; camera files
// hold one or two (thumbnail, main image), progressive ones a dozen.
constexpr int kMaxScanCandidates = 64;

QByteArray joinedSplice(const QByteArray& header, const QByteArray& damaged, int bodyPos)
{
    QByteArray joined;
    joined.reserve(header.size() + damaged.size() - bodyPos + 2);
    joined.append(header);
    joined.append(damaged.constData() + bodyPos, damaged.size() - bodyPos);
    if (!joined.endsWith(BytePatterns::eoi()))
        joined.append(BytePatterns::eoi());
    return joined;
}

cv::Mat decodeSplice(const QByteArray& header, const QByteArray& damaged, int bodyPos, RepairContext& context,
                     int flags = DecodeColour)
{
    const QByteArray joined = joinedSplice(header, damaged, bodyPos);
    return decodeCandidate(joined.constData(), joined.size(), flags, context).image;
}

// Where the damaged file's main scan may start: the SOS its own header leads
// to while it still parses, then every FF DA beyond its Exif block (any of
// them when no trustworthy Exif block is left), in file order.
QVector<int> damagedScanCandidates(const QByteArray& damaged)
{
    QVector<int> candidates;
    const int walked = walkJpegHeader(damaged).mainScanPos;
    if (walked >= 0)
        candidates.append(walked);
    const ExifBlock exif = findExifBlock(damaged);
    const int from = exif.found() && exif.lengthValid ? exif.end() : 0;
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
// size (the pixels as stored: a portrait's frame is stored landscape), so a
// stray scan never passes for the photo.
cv::Mat spliceAtMainScans(const QByteArray& sample, const QByteArray& damaged, RepairContext& context)
{
    const JpegHeaderWalk sampleWalk = walkJpegHeader(sample);
    if (sampleWalk.mainScanPos < 0 || !sampleWalk.frameSize.isValid())
        return cv::Mat();
    const QByteArray header = sample.left(sampleWalk.mainScanPos);
    for (int bodyPos : damagedScanCandidates(damaged)) {
        if (context.cancelled())
            break;
        const cv::Mat image = decodeSplice(header, damaged, bodyPos, context);
        if (!image.empty() && QSize(image.cols, image.rows) == sampleWalk.frameSize)
            return image;
    }
    return cv::Mat();
}

cv::Mat spliceWithContext(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    if (!isUsableJpegSample(sample))
        return cv::Mat();
    // The plain splice at the first FF DA of each file.
    const int sampleScan = sample.indexOf(BytePatterns::sos(), 2);
    const int damagedScan = damaged.indexOf(BytePatterns::sos());
    const cv::Mat image = decodeSplice(sample.left(sampleScan), damaged, qMax(0, damagedScan), context);
    if (!image.empty())
        return image;
    return spliceAtMainScans(sample, damaged, context);
}

cv::Mat heicSpliceWithContext(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    const int ftypPos = sample.indexOf(BytePatterns::ftyp());
    if (ftypPos < 0)
        return cv::Mat();
    const int sampleMdat = sample.indexOf(BytePatterns::mdat(), ftypPos);
    const QByteArray header = sampleMdat < 0 ? sample : sample.left(sampleMdat);
    const int damagedMdat = damaged.indexOf(BytePatterns::mdat());
    const QByteArray joined = header + (damagedMdat < 0 ? damaged : damaged.mid(damagedMdat));
    return carveLargestJpeg(joined, kHeicMinSegmentLength, header.size(), context);
}

void finish(RepairResult& result, const RepairContext& context)
{
    result.budgetSpent = result.budgetSpent || context.budgetSpent();
    result.cancelled = result.cancelled || context.cancelled();
    explainEmptyResult(result);
}

} // namespace

bool isUsableJpegSample(const QByteArray& sample)
{
    return sample.size() >= kSmallestSample && quint8(sample.at(0)) == 0xFF && quint8(sample.at(1)) == 0xD8
           && sample.indexOf(BytePatterns::sos(), 2) >= 0;
}

cv::Mat spliceJpegWithSample(const QByteArray& damaged, const QByteArray& sample)
{
    RepairContext context;
    return spliceWithContext(damaged, sample, context);
}

RepairResult repairJpegBytesWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    RepairResult result;
    if (!isUsableJpegSample(sample)) {
        result.why = QStringLiteral("the sample is not a usable JPEG (it must start FF D8 and hold a scan)");
        return result;
    }
    const cv::Mat spliced = spliceWithContext(damaged, sample, context);
    if (!spliced.empty()) {
        takeImage(result, spliced, Recovery::SampleSpliced);
        result.orientation = exifBlockOrientation(sample); // the header, and so the frame, are the sample's
        finish(result, context);
        return result;
    }
    result = repairJpegBytes(damaged, context);
    result.thumbnail = cv::Mat(); // no thumbnail comes out of a sample repair
    result.why.clear();
    finish(result, context);
    return result;
}

RepairResult repairHeicBytesWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    // The HEVC picture first: the damaged file's own structure when it is
    // there, else the sample's parameter sets, grid and storage order.
    RepairResult decoded = heicDecodeWithSample(damaged, sample, context);
    if (decoded.ok() || context.cancelled()) {
        finish(decoded, context);
        return decoded;
    }
    RepairResult result;
    const cv::Mat spliced = heicSpliceWithContext(damaged, sample, context);
    if (!spliced.empty()) {
        takeImage(result, spliced, Recovery::SampleSpliced);
        finish(result, context);
        return result;
    }
    result = heicPreviewResult(damaged, context);
    result.recordedSize = decoded.recordedSize;
    if (!result.ok() && !decoded.why.isEmpty())
        result.why = decoded.why;
    finish(result, context);
    return result;
}

cv::Mat repairHeicBytesWithSample(const QByteArray& damaged, const QByteArray& sample)
{
    RepairContext context;
    return repairHeicBytesWithSample(damaged, sample, context).image;
}

RepairResult repairWithSample(const QByteArray& damaged, const QString& damagedPath, const QByteArray& sample,
                              RepairContext& context)
{
    const QString format = detectFormatFromHead(damaged.left(12), damagedPath);
    const FormatHandler* handler = handlerForTag(format);
    RepairResult result;
    if (handler == nullptr || !handler->repairsWithSample()) {
        result.why = QStringLiteral("not supported: rebuilding from a sample takes JPEG and HEIC files "
                                    "(detected format: %1)").arg(format.isEmpty() ? QStringLiteral("none") : format);
        return result;
    }
    result = handler->repairWithSample(damaged, sample, context);
    result.strategy = format + QStringLiteral("-sample");
    turnUpright(result, *handler, damaged, context);
    return result;
}

cv::Mat repairJpegWithSample(const QString& damagedPath, const QString& samplePath)
{
    QByteArray sample;
    QByteArray damaged;
    if (!readWholeFile(samplePath, sample) || !isUsableJpegSample(sample) || !readWholeFile(damagedPath, damaged))
        return cv::Mat();
    RepairContext context;
    RepairResult result = repairJpegBytesWithSample(damaged, sample, context);
    turnUpright(result, *handlerForTag(QStringLiteral("jpeg")), damaged, context);
    return result.image;
}

cv::Mat repairHeicWithSample(const QString& damagedPath, const QString& samplePath)
{
    QByteArray sample;
    QByteArray damaged;
    if (!readWholeFile(samplePath, sample) || !readWholeFile(damagedPath, damaged))
        return cv::Mat();
    RepairContext context;
    return repairHeicBytesWithSample(damaged, sample, context).image;
}
