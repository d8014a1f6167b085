#include "jpeg_repair.h"

#include "image_decoding.h"
#include "jpeg_candidates.h"
#include "jpeg_carving.h"
#include "jpeg_progressive_cut.h"
#include "jpeg_progressive_share.h"
#include "jpeg_turbo_decode.h"

#include <exception>
#include <functional>
#include <new>

namespace {

// The frame size the file records for its main picture, when its header
// still says it.
QSize recordedFrameSize(const QByteArray& bytes)
{
    const JpegHeaderWalk walk = walkJpegHeader(bytes);
    return walk.hasFrame ? walk.frameSize : QSize();
}

// Notes that the picture is the decode of the stream at `start`..`end`.
void noteStream(RepairResult& result, qint64 start, qint64 end)
{
    result.streamOffset = start;
    result.streamLength = end - start;
}

// The share of the 16 x 16 blocks in the top `rows` rows of `with` that
// `without` shows as well (within a mean difference of 8 a channel): what the
// coefficients only `with` has are worth to the eye. -1 when not a whole row
// of blocks can be compared.
double shareShownWithout(const cv::Mat& with, const cv::Mat& without, int rows)
{
    constexpr int kBlock = 16;
    rows = rows / kBlock * kBlock;
    if (rows <= 0 || with.size != without.size || with.type() != without.type())
        return -1.0;
    cv::Mat difference;
    cv::absdiff(with.rowRange(0, rows), without.rowRange(0, rows), difference);
    int shown = 0, blocks = 0;
    for (int y = 0; y < rows; y += kBlock) {
        for (int x = 0; x < with.cols; x += kBlock) {
            const cv::Scalar mean = cv::mean(difference(cv::Rect(x, y, std::min(kBlock, with.cols - x), kBlock)));
            const double level = (mean[0] + mean[1] + mean[2] + mean[3]) / double(with.channels());
            shown += level <= 8.0 ? 1 : 0;
            ++blocks;
        }
    }
    return double(shown) / double(blocks);
}

// A progressive scan with a zeroed or erased stretch gives garbage behind
// it: it is ended there (and the refinements that would go out of step
// with it left out), and the share counts the rows in front of the stretch
// and, below them, the blocks that look right without what was lost.
// Returns the stream that `turbo` is now the decode of; `endedScans` gets
// the scans ended short.
QByteArray endDamagedScans(const QByteArray& bytes, RepairContext& context, TurboDecode& turbo,
                           QVector<ProgressiveScanEnd>& endedScans)
{
    const ProgressiveCut cut = cutDamagedProgressiveScans(bytes);
    if (cut.cutScans == 0)
        return bytes;
    TurboDecode ended = decodeWithTurbo(cut.bytes.constData(), cut.bytes.size(), 1, context, 0, 0, true);
    if (ended.image.size != turbo.image.size || ended.image.type() != turbo.image.type())
        return bytes;
    const TurboDecode without = decodeWithTurbo(cut.withoutDamagedScans.constData(), cut.withoutDamagedScans.size(),
                                                1, context, imageBytes(ended.image), 0, true);
    const int reachedRows = int(cut.reached * ended.image.rows);
    double worth = shareShownWithout(ended.image, without.image, reachedRows);
    if (worth < 0)
        worth = 0.5; // nothing arrived whole to tell by
    ended.warnings = qMax(1L, ended.warnings);
    ended.progressiveShare = qMin(ended.progressiveShare, cut.reached + (1.0 - cut.reached) * worth);
    turbo = ended;
    endedScans = cut.ended;
    return cut.bytes;
}

// A progressive picture some of whose scans did not arrive: its share is
// no more than what the coefficients that did arrive can be off by allows.
void boundProgressiveShare(const QByteArray& stream, const QVector<ProgressiveScanEnd>& endedScans,
                           RepairContext& context, TurboDecode& turbo)
{
    if (turbo.warnings <= 0 || turbo.progressiveShare <= 0.0)
        return;
    const double estimate = estimateProgressiveShare(stream.constData(), stream.size(), context,
                                                     imageBytes(turbo.image), endedScans);
    if (estimate >= 0.0)
        turbo.progressiveShare = qMin(turbo.progressiveShare, estimate);
}

void standardSteps(const QByteArray& bytes, RepairContext& context, RepairResult& result)
{
    // A decoder that throws on a damaged header must not stop the salvage:
    // such a file goes on to carving like any file that does not decode.
    const DecodeOutcome whole = decodeCandidate(bytes.constData(), bytes.size(), DecodeAsStored, context);
    if (!whole.image.empty()) {
        takeImage(result, whole.image, Recovery::Decoded);
        noteStream(result, 0, bytes.size());
        return;
    }
    noteFailure(result, whole, context);

    bool outOfMemory = false;
    QPair<int, int> segment(-1, -1);
    const cv::Mat carved = carveLargestJpeg(bytes, 0, 0, context, &outOfMemory, &segment);
    if (!carved.empty()) {
        takeImage(result, carved, Recovery::Carved);
        noteStream(result, segment.first, segment.second);
        return;
    }
    result.outOfMemory = result.outOfMemory || outOfMemory;
    result.thumbnail = extractExifThumbnail(bytes, context);
}

void takeCandidate(RepairResult& result, const JpegCandidate& candidate, JpegStructureRepair& structure)
{
    takeImage(result, candidate.image, candidate.recovery, structure.reportedFraction(candidate));
    result.approximateColours = candidate.approximateColours;
    result.orientation = candidate.orientation;
    result.madeStream = candidate.madeStream;
    if (candidate.recordedSize.isValid())
        result.recordedSize = candidate.recordedSize;
}

// Ranking among the candidates (JpegCandidate::beats): the picture with the
// most pixels that came from the file wins, that is its size times the share
// of its rows the data delivered; then the larger picture; then the earlier
// kind (carved before walked, before start restored, frame rebuilt and
// header synthesised), and among streams of one kind the first in the file.
// Where the carving finds the whole photo, the walk finds the same stream at
// the same size, so the carving's result stands as it always did; a new
// candidate wins only where it recovers more of the photo. A picture none of
// whose rows came from the file is no result.
void allSteps(const QByteArray& bytes, RepairContext& context, RepairResult& result)
{
    JpegStructureRepair structure(bytes, context);
    result.recordedSize = structure.recordedSize();
    structure.startLevelCheck();

    // The whole file through libjpeg-turbo, which says whether it met
    // damage; other streams (12-bit, CMYK) through the general decoder.
    TurboDecode turbo =
        decodeWithTurbo(bytes.constData(), bytes.size(), 1, context, 0, 0, true, structure.decoderWarned());
    if (!turbo.image.empty() && turbo.progressive) {
        QVector<ProgressiveScanEnd> endedScans;
        const QByteArray decodedStream = endDamagedScans(bytes, context, turbo, endedScans);
        boundProgressiveShare(decodedStream, endedScans, context, turbo);
    }
    if (!turbo.image.empty()) {
        const JpegCandidate decoded = structure.completeWholeDecode(turbo.image, turbo.warnings, turbo.progressive,
                                                                    turbo.progressiveShare);
        if (decoded.fraction > 0.0) {
            takeCandidate(result, decoded, structure);
            if (decoded.recovery == Recovery::Decoded && decoded.fraction >= 1.0)
                noteStream(result, 0, bytes.size());
            return;
        }
    }
    const DecodeOutcome whole = turbo.image.empty() && !turbo.overBudget
                                    ? decodeCandidate(bytes.constData(), bytes.size(), DecodeAsStored, context)
                                    : DecodeOutcome();
    if (!whole.image.empty()) {
        const JpegCandidate decoded = structure.completeWholeDecode(whole.image);
        if (decoded.fraction > 0.0) {
            takeCandidate(result, decoded, structure);
            return;
        }
    }
    noteFailure(result, whole, context);
    result.outOfMemory = result.outOfMemory || turbo.outOfMemory;

    bool outOfMemory = false;
    QPair<int, int> segment(-1, -1);
    JpegCandidate best;
    const cv::Mat carved = carveLargestJpeg(bytes, 0, 0, context, &outOfMemory, &segment);
    if (!carved.empty())
        best = structure.completeCarved(carved, segment.first, segment.second);
    if (best.fraction <= 0.0)
        best = JpegCandidate();
    structure.tryCandidates(best);
    if (!best.empty() && best.fraction > 0.0) {
        takeCandidate(result, best, structure);
        if (best.recovery == Recovery::Carved && best.fraction >= 1.0 && segment.first >= 0)
            noteStream(result, segment.first, segment.second);
        else if (best.recovery == Recovery::Walked && best.fraction >= 1.0 && best.streamStart >= 0)
            noteStream(result, best.streamStart, best.streamEnd);
        return;
    }
    result.outOfMemory = result.outOfMemory || outOfMemory || structure.outOfMemory();
    result.thumbnail = extractExifThumbnail(bytes, context);
}

RepairResult runRepair(const QByteArray& bytes, RepairContext& context,
                       const std::function<void(const QByteArray&, RepairContext&, RepairResult&)>& steps)
{
    RepairResult result;
    if (bytes.isEmpty()) {
        result.failure = RepairFailure::EmptyFile;
        explainEmptyResult(result);
        return result;
    }
    result.recordedSize = recordedFrameSize(bytes);
    try {
        steps(bytes, context, result);
    } catch (const std::bad_alloc&) {
        result.image = cv::Mat();
        result.outOfMemory = true;
    } catch (const std::exception&) {
        result.image = cv::Mat(); // a resize or decode that failed: nothing more to get
    }
    if (result.image.empty()) {
        result.recovery = Recovery::None;
        result.recoveredFraction = 0.0;
        result.approximateColours = false;
    }
    result.budgetSpent = result.budgetSpent || context.budgetSpent();
    result.cancelled = context.cancelled();
    explainEmptyResult(result);
    return result;
}

} // namespace

RepairResult repairJpegBytes(const QByteArray& bytes, RepairContext& context)
{
    return runRepair(bytes, context, allSteps);
}

RepairResult standardJpegRepair(const QByteArray& bytes, RepairContext& context)
{
    return runRepair(bytes, context, standardSteps);
}

qint64 progressiveCoefficientBytes(const JpegFrameHeader& frame)
{
    int maxH = 1, maxV = 1;
    for (const JpegComponent& c : frame.components) {
        maxH = qMax(maxH, c.horizontalSampling);
        maxV = qMax(maxV, c.verticalSampling);
    }
    // Whole MCUs of 8 x 8 blocks per sampling factor.
    const qint64 mcuColumns = (qint64(frame.width) + 8 * maxH - 1) / (8 * maxH);
    const qint64 mcuRows = (qint64(frame.height) + 8 * maxV - 1) / (8 * maxV);
    qint64 blocks = 0;
    for (const JpegComponent& c : frame.components)
        blocks += mcuColumns * qMax(1, c.horizontalSampling) * mcuRows * qMax(1, c.verticalSampling);
    return blocks * 64 * 2;
}
