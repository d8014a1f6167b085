/*
 * Decodes a picture only after its header has been read and the size it claims has passed the
 * pixel limit and the caller's budget. decodeCandidate does this work and turns whatever the
 * decoder returns or throws into a DecodeOutcome. decodeBytes and previewByDecoding both go
 * through it, the first with a context of its own, the second with a JPEG reduction picked from
 * the claimed size. initialiseDecoders stands apart and sets how much the libraries log.
 */
#include "image_decoding.h"

#include "jpeg_turbo_decode.h"

#include "preview_picture.h"
#include "exif_orientation.h"
#include "format_table.h"

#include "picture_codecs.h"

#include <QByteArray>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <exception>
#include <new>

#include <tiffio.h>

namespace {

// The claim of bytes the table knows a decoder for; unknown otherwise.
ImageClaim claimOf(const char* data, qint64 length, const FormatHandler** handler)
{
    const ByteReader reader(data, length);
    *handler = decoderForBytes(reader);
    // The handler can be set while the claim is still unknown, so callers test both.
    return *handler != nullptr ? (*handler)->readHeader(reader) : ImageClaim();
}

// How much smaller a reduced-size flag decodes (1, 2, 4 or 8).
int reductionOf(int flags)
{
    switch (flags) {
    case DecodeColourEighth:
        return 8;
    case DecodeColourQuarter:
        return 4;
    case DecodeColourHalf:
        return 2;
    default:
        return 1;
    }
}

// One allocation a library may make for a decode: what the budget leaves.
constexpr qint64 kSmallestAllocationCap = qint64(16) << 20;

QString trimmed(const char* message)
{
    return QString::fromLocal8Bit(message).trimmed();
}

} // namespace

qint64 imageBytes(const cv::Mat& image)
{
    // Multiplied in 64 bits, so that large pictures do not overflow: 4000 x 3000 in CV_8UC3 gives
    // 12,000,000 * 3 = 36,000,000 bytes.
    return image.empty() ? 0 : qint64(image.total()) * qint64(image.elemSize());
}

DecodeOutcome decodeCandidate(const char* data, qint64 length, int flags, RepairContext& context,
                              qint64 keptBytes)
{
    DecodeOutcome outcome;
    if (data == nullptr || length <= 0 || length > INT_MAX) {
        outcome.failure = DecodeFailure::NotAPicture;
        return outcome;
    }
    const FormatHandler* handler = nullptr;
    const ImageClaim claim = claimOf(data, length, &handler);
    if (handler == nullptr || !claim.known()) {
        outcome.failure = DecodeFailure::NotAPicture;
        return outcome;
    }
    // Tested before the budget, so that an oversized claim is reported as TooLarge whatever budget
    // is left.
    if (claim.pixels() > kMaxDecodePixels) {
        outcome.failure = DecodeFailure::TooLarge;
        return outcome;
    }
    // JPEG shrinks while decoding; every other format decodes whole.
    const int reduction = handler->tag() == QLatin1String("jpeg") ? reductionOf(flags) : 1;
    // The reduction divides both sides, so the count falls by its square: 48,000,000 pixels at
    // quarter size are budgeted as 3,000,000.
    const qint64 pixels = claim.pixels() / (qint64(reduction) * reduction);
    if (!context.mayDecode(pixels, claim.peakBytes(reduction), keptBytes)) {
        outcome.failure = DecodeFailure::OverBudget;
        return outcome;
    }
    DecodeLimits limits;
    limits.maxPixels = kMaxDecodePixels;
    // The floor matters when keptBytes comes near the memory limit or passes it: with 512 MiB
    // allowed and 500 MiB kept, 12 MiB remain and the cap is 16 MiB.
    limits.maxAllocation = qMax(kSmallestAllocationCap, context.memoryLimit() - keptBytes);
    limits.reduction = reduction;
    const PixelLayout layout = flags < 0 ? PixelLayout::AsStored : PixelLayout::Colour;
    try {
        // The decoder only reads the buffer: no copy of the file is made.
        const PictureDecode decoded = decodePicture(handler->tag(), data, length, layout, limits);
        // A picture that came only in part still counts as decoded: failure stays None, and the
        // fraction, recovery and message tell what happened.
        outcome.image = decoded.image;
        outcome.fraction = decoded.fraction;
        outcome.recovery = decoded.recovery;
        outcome.decoderMessage = decoded.error.trimmed();
        if (outcome.image.empty())
            outcome.failure = decoded.outOfMemory ? DecodeFailure::OutOfMemory : DecodeFailure::DoesNotDecode;
    } catch (const std::bad_alloc&) {
        // The image may already be assigned when something throws, so it is emptied here and in
        // the handlers below: a failure carries no pixels.
        outcome.image = cv::Mat();
        outcome.failure = DecodeFailure::OutOfMemory;
    } catch (const cv::Exception& e) {
        outcome.image = cv::Mat();
        outcome.failure = e.code == cv::Error::StsNoMem ? DecodeFailure::OutOfMemory : DecodeFailure::DoesNotDecode;
        outcome.decoderMessage = trimmed(e.err.c_str());
    } catch (const std::exception& e) {
        outcome.image = cv::Mat();
        outcome.failure = DecodeFailure::DoesNotDecode;
        outcome.decoderMessage = trimmed(e.what());
    }
    return outcome;
}

cv::Mat decodeBytes(const char* data, qint64 length, int flags)
{
    RepairContext context;
    return decodeCandidate(data, length, flags, context).image;
}

void noteFailure(RepairResult& result, const DecodeOutcome& outcome, const RepairContext& context)
{
    // Flags are only raised here, so a result shared by several attempts keeps what earlier ones
    // noted. Budget and cancellation are asked of the context, because OverBudget stands for
    // either.
    if (outcome.failure == DecodeFailure::OutOfMemory)
        result.outOfMemory = true;
    if (context.budgetSpent())
        result.budgetSpent = true;
    if (context.cancelled())
        result.cancelled = true;
}

cv::Mat scaledToFit(const cv::Mat& image, int longestSide)
{
    const int longer = qMax(image.cols, image.rows);
    if (image.empty() || longestSide <= 0 || longer <= longestSide)
        return image;
    const double scale = double(longestSide) / longer;
    // Rounded to the nearest pixel but at least 1: 4000 x 3 fitted to 100 has a scale of 0.025,
    // and its height of 0.575 would otherwise truncate to 0.
    const cv::Size size(qMax(1, int(image.cols * scale + 0.5)), qMax(1, int(image.rows * scale + 0.5)));
    cv::Mat scaled;
    cv::resize(image, scaled, size, 0, 0, cv::INTER_AREA);
    return scaled;
}

cv::Mat previewByDecoding(const char* data, qint64 length, int longestSide, RepairContext& context, int orientation)
{
    const FormatHandler* handler = nullptr;
    const ImageClaim claim = claimOf(data, length, &handler);
    // As stored, so that a picture's transparency reaches the preview (laid
    // over the checkerboard there); a JPEG as colour, reduced in the decoder.
    int flags = DecodeAsStored;
    if (handler != nullptr && handler->tag() == QLatin1String("jpeg"))
        flags = DecodeColour;
    if (handler != nullptr && claim.known() && handler->tag() == QLatin1String("jpeg") && longestSide > 0) {
        // Picks the strongest reduction that still leaves the longer side at least longestSide, so
        // that no enlarging is needed afterwards. For 4000 pixels and a limit of 512, an eighth
        // would need 4096, a quarter needs 2048, and the decode gives 1000.
        const qint64 longer = qMax(claim.width, claim.height);
        if (longer >= qint64(longestSide) * 8)
            flags = DecodeColourEighth;
        else if (longer >= qint64(longestSide) * 4)
            flags = DecodeColourQuarter;
        else if (longer >= qint64(longestSide) * 2)
            flags = DecodeColourHalf;
    }
    const DecodeOutcome decoded = decodeCandidate(data, length, flags, context);
    try {
        return toPreviewPicture(applyOrientation(decoded.image, orientation), longestSide);
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

void initialiseDecoders(bool showWarnings)
{
    showJpegDecoderWarnings(showWarnings);
    cv::utils::logging::setLogLevel(showWarnings ? cv::utils::logging::LOG_LEVEL_WARNING
                                                 : cv::utils::logging::LOG_LEVEL_SILENT);
    setDecoderWarningsShown(showWarnings);
    // Every TIFF is opened with handlers of its own; these catch anything
    // libtiff says outside an open file.
    if (!showWarnings) {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    }
}
