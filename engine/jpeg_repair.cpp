#include "jpeg_repair.h"

#include "image_decoding.h"
#include "jpeg_carving.h"

#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <new>

namespace {

// The frame size the file records for its main picture, when its header
// still says it.
QSize recordedFrameSize(const QByteArray& bytes)
{
    const JpegHeaderWalk walk = walkJpegHeader(bytes);
    return walk.hasFrame ? walk.frameSize : QSize();
}

void standardSteps(const QByteArray& bytes, RepairContext& context, RepairResult& result)
{
    // A decoder that throws on a damaged header must not stop the salvage:
    // such a file goes on to carving like any file that does not decode.
    const DecodeOutcome whole = decodeCandidate(bytes.constData(), bytes.size(), cv::IMREAD_UNCHANGED, context);
    if (!whole.image.empty()) {
        takeImage(result, whole.image, Recovery::Decoded);
        return;
    }
    noteFailure(result, whole, context);

    bool outOfMemory = false;
    const cv::Mat carved = carveLargestJpeg(bytes, 0, 0, context, &outOfMemory);
    if (!carved.empty()) {
        takeImage(result, carved, Recovery::Carved);
        return;
    }
    result.outOfMemory = result.outOfMemory || outOfMemory;
    result.thumbnail = extractExifThumbnail(bytes, context);
}

} // namespace

RepairResult repairJpegBytes(const QByteArray& bytes, RepairContext& context)
{
    RepairResult result;
    if (bytes.isEmpty()) {
        result.why = QStringLiteral("the file is empty");
        return result;
    }
    result.recordedSize = recordedFrameSize(bytes);
    try {
        standardSteps(bytes, context, result);
    } catch (const std::bad_alloc&) {
        result.image = cv::Mat();
        result.outOfMemory = true;
    } catch (const std::exception&) {
        result.image = cv::Mat(); // a resize of the thumbnail that failed: nothing more to get
    }
    result.budgetSpent = result.budgetSpent || context.budgetSpent();
    result.cancelled = context.cancelled();
    explainEmptyResult(result);
    return result;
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
