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
#include "jpeg_candidates.h"
#include "jpeg_stream.h"
#include "jpeg_turbo_decode.h"
#include "repair_comparison.h"
#include "sample_match.h"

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

// How many scan positions of the damaged file are decoded and measured at
// most: the main scan is among the first two of a camera file.
constexpr int kMaxMeasuredSplices = 8;

// The sample's header to its main scan without its application segments and
// comments: its tables, frame header and restart interval, and none of its
// Exif block, thumbnail or preview, which are another photo's. Empty when the
// header does not walk to a frame and a scan.
// `ownTables` (DQT segments) stand in for the sample's quantisation tables.
QByteArray lentStructure(const QByteArray& sample, QSize* frameSize = nullptr, const QByteArray& ownTables = QByteArray())
{
    const JpegHeaderWalk walk = walkJpegHeader(sample);
    if (walk.mainScanPos < 0 || !walk.hasFrame)
        return QByteArray();
    QByteArray structure = QByteArray("\xFF\xD8", 2) + ownTables;
    JpegMarkerReader reader(sample, 2);
    JpegSegment segment;
    while (reader.next(segment) && segment.pos < walk.mainScanPos && segment.marker != JpegMarker::SOS) {
        if (JpegMarker::isApp(segment.marker) || segment.marker == JpegMarker::COM
            || (segment.marker == JpegMarker::DQT && !ownTables.isEmpty()))
            continue;
        structure.append(sample.constData() + segment.pos, int(segment.end() - segment.pos));
    }
    if (frameSize != nullptr)
        *frameSize = walk.frameSize;
    return structure;
}

// The spliced bytes decoded as the file's own repair decodes a whole file:
// through libjpeg-turbo with its warnings, every damaged stretch read past
// and the part the data does not deliver filled, so that the share of the
// picture decoded in place is measured, not assumed.
JpegCandidate measuredSplice(const QByteArray& joined, RepairContext& context)
{
    JpegStructureRepair structure(joined, context);
    const TurboDecode turbo = decodeWithTurbo(joined.constData(), joined.size(), 1, context, 0, 0, true);
    JpegCandidate candidate;
    if (!turbo.image.empty()) {
        candidate = structure.completeWholeDecode(turbo.image, turbo.warnings, turbo.progressive, turbo.progressiveShare);
    } else if (!turbo.overBudget && !context.cancelled()) {
        const DecodeOutcome whole = decodeCandidate(joined.constData(), joined.size(), DecodeAsStored, context);
        if (!whole.image.empty())
            candidate = structure.completeWholeDecode(whole.image);
    }
    if (candidate.fraction <= 0.0)
        return JpegCandidate();
    if (!candidate.recordedSize.isValid())
        candidate.recordedSize = structure.recordedSize();
    return candidate;
}

// The best splice: the sample's structure in front of each place where the
// damaged file's main scan may start, the one that delivers the most of the
// picture in place winning. A sample whose header does not walk lends
// everything in front of its first FF DA, in front of the damaged file's
// first FF DA.
JpegCandidate bestSplice(const QByteArray& damaged, const QByteArray& sample, RepairContext& context,
                         const QByteArray& ownTables = QByteArray())
{
    QSize frameSize;
    const QByteArray structure = lentStructure(sample, &frameSize, ownTables);
    if (structure.isEmpty()) {
        const int sampleScan = sample.indexOf(BytePatterns::sos(), 2);
        const int damagedScan = damaged.indexOf(BytePatterns::sos());
        return measuredSplice(joinedSplice(sample.left(sampleScan), damaged, qMax(0, damagedScan)), context);
    }
    JpegCandidate best;
    int measured = 0;
    for (int bodyPos : damagedScanCandidates(damaged)) {
        if (context.cancelled() || measured >= kMaxMeasuredSplices)
            break;
        ++measured;
        const JpegCandidate candidate = measuredSplice(joinedSplice(structure, damaged, bodyPos), context);
        if (candidate.empty() || QSize(candidate.image.cols, candidate.image.rows) != frameSize)
            continue;
        if (candidate.beats(best))
            best = candidate;
        if (best.fraction >= 0.999)
            break;
    }
    return best;
}

cv::Mat spliceWithContext(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    if (!isUsableJpegSample(sample))
        return cv::Mat();
    return bestSplice(damaged, sample, context).image;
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

namespace {

RepairResult refusedSample(const QString& why)
{
    RepairResult result;
    result.why = why;
    result.sample = SampleVerdict::Refused;
    result.sampleReason = why;
    return result;
}

void noteOwnPicture(RepairResult& result, const QString& reason)
{
    result.sample = SampleVerdict::NotBetter;
    result.sampleReason = reason;
}

} // namespace

namespace {

// The size the damaged file still records for its photo: its Exif block's,
// else its own frame header's; invalid when it records none.
QSize damagedRecordedSize(const QByteArray& damaged)
{
    for (const JpegStream& stream : findJpegStreams(damaged.constData(), damaged.size())) {
        if (stream.embedded || !stream.reachedScan())
            continue;
        if (stream.exifSize.isValid())
            return stream.exifSize;
        if (stream.frameUsable())
            return QSize(stream.frame.width, stream.frame.height);
        break;
    }
    return QSize();
}

} // namespace

RepairResult repairJpegBytesWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    if (!isUsableJpegSample(sample))
        return refusedSample(QStringLiteral("the sample is not a usable JPEG (it must start FF D8 and hold a scan)"));
    QByteArray ownTables;
    const QStringList differences = jpegSampleDifferences(damaged, sample, &ownTables);
    if (!differences.isEmpty())
        return refusedSample(otherCameraReason(differences));
    RepairResult result;
    const JpegCandidate spliced = bestSplice(damaged, sample, context, ownTables);
    if (!spliced.empty()) {
        takeImage(result, spliced.image, Recovery::SampleSpliced, spliced.fraction);
        result.approximateColours = spliced.approximateColours;
        const QSize recorded = damagedRecordedSize(damaged);
        result.recordedSize = recorded.isValid() ? recorded : spliced.recordedSize;
        // The photo's own orientation where its Exif block is left, else the
        // sample's: the frame is the sample's, stored as its camera stores it.
        result.orientation = findExifBlock(damaged).found() ? exifBlockOrientation(damaged)
                                                             : exifBlockOrientation(sample);
        result.sample = SampleVerdict::Used;
        result.sampleReason = ownTables.isEmpty()
                                  ? QStringLiteral("rebuilt with the sample's header")
                                  : QStringLiteral("rebuilt with the sample's header and the photo's own "
                                                   "quantisation tables");
        finish(result, context);
        return result;
    }
    result = repairJpegBytes(damaged, context);
    result.thumbnail = cv::Mat(); // no thumbnail comes out of a sample repair
    result.why.clear();
    noteOwnPicture(result, QStringLiteral("nothing rebuilt with the sample's header decodes"));
    finish(result, context);
    return result;
}

RepairResult repairHeicBytesWithSample(const QByteArray& damaged, const QByteArray& sample, RepairContext& context)
{
    const QStringList differences = heicSampleDifferences(damaged, sample);
    if (!differences.isEmpty())
        return refusedSample(otherCameraReason(differences));
    // The HEVC picture first: the damaged file's own structure when it is
    // there, else the sample's parameter sets, grid and storage order.
    RepairResult decoded = heicDecodeWithSample(damaged, sample, context);
    if (decoded.ok() || context.cancelled()) {
        if (decoded.recovery == Recovery::HeicHeaderRebuilt) {
            decoded.sample = SampleVerdict::Used;
            decoded.sampleReason = QStringLiteral("decoded with the sample's parameter sets and grid");
        } else {
            noteOwnPicture(decoded, QStringLiteral("the file's own structure decodes it: the sample is not needed"));
        }
        finish(decoded, context);
        return decoded;
    }
    if (decoded.why == heicWrongSampleReason())
        return refusedSample(decoded.why);
    RepairResult result;
    const cv::Mat spliced = heicSpliceWithContext(damaged, sample, context);
    if (!spliced.empty()) {
        takeImage(result, spliced, Recovery::SampleSpliced);
        result.recordedSize = decoded.recordedSize;
        result.sample = SampleVerdict::Used;
        result.sampleReason = QStringLiteral("the largest picture behind the sample's leading boxes");
        finish(result, context);
        return result;
    }
    result = heicPreviewResult(damaged, context);
    result.recordedSize = decoded.recordedSize;
    if (!result.ok() && !decoded.why.isEmpty())
        result.why = decoded.why;
    noteOwnPicture(result, QStringLiteral("nothing was rebuilt with the sample: the file's own preview is all there is"));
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
        return refusedSample(QStringLiteral("not supported: rebuilding from a sample takes JPEG and HEIC files "
                                            "(detected format: %1)")
                                 .arg(format.isEmpty() ? QStringLiteral("none") : format));
    }
    result = handler->repairWithSample(damaged, sample, context);
    result.strategy = format + QStringLiteral("-sample");
    turnUpright(result, *handler, damaged, context);
    return result;
}

RepairResult repairKeepingTheBetter(const QByteArray& damaged, const QString& damagedPath, const QByteArray& sample,
                                    RepairContext& context)
{
    RepairContext ownContext = context; // each repair with a whole budget of its own
    RepairResult rebuilt = repairWithSample(damaged, damagedPath, sample, context);
    if (context.cancelled())
        return rebuilt;
    RepairResult own = repairFileBytes(damagedPath, damaged, ownContext);
    if (rebuilt.sample == SampleVerdict::Used) {
        QString why;
        const int verdict = compareRepairs(RepairMeasures::of(rebuilt), RepairMeasures::of(own), &why);
        if (verdict > 0) {
            rebuilt.sampleReason = why;
            return rebuilt;
        }
        own.sample = SampleVerdict::NotBetter;
        own.sampleReason = why;
    } else {
        own.sample = rebuilt.sample == SampleVerdict::None ? SampleVerdict::NotBetter : rebuilt.sample;
        own.sampleReason = rebuilt.sampleReason.isEmpty() ? rebuilt.why : rebuilt.sampleReason;
    }
    // The run's strategy stands for the file whichever picture is kept.
    if (!rebuilt.strategy.isEmpty())
        own.strategy = rebuilt.strategy;
    return own;
}
