#include "image_decoding.h"

#include "jpeg_turbo_decode.h"

#include "display_image.h"
#include "exif_orientation.h"
#include "format_table.h"

#include <QByteArray>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstdlib>
#include <exception>
#include <new>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// The claim of bytes the table knows a decoder for; unknown otherwise.
ImageClaim claimOf(const char* data, qint64 length, const FormatHandler** handler)
{
    const ByteReader reader(data, length);
    *handler = decoderForBytes(reader);
    return *handler != nullptr ? (*handler)->readHeader(reader) : ImageClaim();
}

// How much smaller OpenCV decodes with a reduced-size flag (1, 2, 4 or 8).
int reductionOf(int flags)
{
    if (flags < 0)
        return 1;
    if (flags & cv::IMREAD_REDUCED_GRAYSCALE_8)
        return 8;
    if (flags & cv::IMREAD_REDUCED_GRAYSCALE_4)
        return 4;
    if (flags & cv::IMREAD_REDUCED_GRAYSCALE_2)
        return 2;
    return 1;
}

bool isOutOfMemory(const cv::Exception& e)
{
    return e.code == cv::Error::StsNoMem;
}

QString trimmed(const char* message)
{
    return QString::fromLocal8Bit(message).trimmed();
}

} // namespace

qint64 imageBytes(const cv::Mat& image)
{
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
    if (claim.pixels() > kMaxDecodePixels) {
        outcome.failure = DecodeFailure::TooLarge;
        return outcome;
    }
    // JPEG shrinks while decoding; every other format decodes whole first.
    const int reduction = handler->tag() == QLatin1String("jpeg") ? reductionOf(flags) : 1;
    const qint64 pixels = claim.pixels() / (qint64(reduction) * reduction);
    if (!context.mayDecode(pixels, claim.peakBytes(reduction), keptBytes)) {
        outcome.failure = DecodeFailure::OverBudget;
        return outcome;
    }
    try {
        // The decoder only reads the buffer; wrapping it avoids a copy.
        const cv::Mat buffer(1, int(length), CV_8UC1, const_cast<char*>(data));
        outcome.image = cv::imdecode(buffer, flags < 0 ? flags : flags | cv::IMREAD_IGNORE_ORIENTATION);
        if (outcome.image.empty())
            outcome.failure = DecodeFailure::DoesNotDecode;
    } catch (const cv::Exception& e) {
        outcome.image = cv::Mat();
        outcome.failure = isOutOfMemory(e) ? DecodeFailure::OutOfMemory : DecodeFailure::DoesNotDecode;
        outcome.decoderMessage = trimmed(e.err.c_str());
    } catch (const std::bad_alloc&) {
        outcome.image = cv::Mat();
        outcome.failure = DecodeFailure::OutOfMemory;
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

bool decodeIsAffordable(const char* data, qint64 length)
{
    if (data == nullptr || length <= 0 || length > INT_MAX)
        return false;
    const FormatHandler* handler = nullptr;
    const ImageClaim claim = claimOf(data, length, &handler);
    return handler != nullptr && claim.known() && claim.pixels() <= kMaxDecodePixels;
}

void noteFailure(RepairResult& result, const DecodeOutcome& outcome, const RepairContext& context)
{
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
    const cv::Size size(qMax(1, int(image.cols * scale + 0.5)), qMax(1, int(image.rows * scale + 0.5)));
    cv::Mat scaled;
    cv::resize(image, scaled, size, 0, 0, cv::INTER_AREA);
    return scaled;
}

QImage previewByDecoding(const char* data, qint64 length, int longestSide, RepairContext& context, int orientation)
{
    const FormatHandler* handler = nullptr;
    const ImageClaim claim = claimOf(data, length, &handler);
    int flags = cv::IMREAD_COLOR;
    if (handler != nullptr && claim.known() && handler->tag() == QLatin1String("jpeg") && longestSide > 0) {
        const qint64 longer = qMax(claim.width, claim.height);
        if (longer >= qint64(longestSide) * 8)
            flags = cv::IMREAD_REDUCED_COLOR_8;
        else if (longer >= qint64(longestSide) * 4)
            flags = cv::IMREAD_REDUCED_COLOR_4;
        else if (longer >= qint64(longestSide) * 2)
            flags = cv::IMREAD_REDUCED_COLOR_2;
    }
    const DecodeOutcome decoded = decodeCandidate(data, length, flags, context);
    try {
        return toPreviewImage(applyOrientation(decoded.image, orientation), longestSide);
    } catch (const std::exception&) {
        return QImage();
    }
}

void initialiseDecoders(bool showWarnings)
{
    showJpegDecoderWarnings(showWarnings);
    cv::utils::logging::setLogLevel(showWarnings ? cv::utils::logging::LOG_LEVEL_WARNING
                                                 : cv::utils::logging::LOG_LEVEL_SILENT);
}

QByteArray decoderPixelLimitValue()
{
    return QByteArray::number(kMaxDecodePixels);
}

void restartWithDecoderLimit(char** argv)
{
#ifdef Q_OS_LINUX
    // OpenCV reads its pixel limit from the environment once, when it is
    // loaded: a value set now only counts after starting again.
    const QByteArray wanted = decoderPixelLimitValue();
    if (qgetenv("OPENCV_IO_MAX_IMAGE_PIXELS") == wanted || argv == nullptr)
        return;
    qputenv("OPENCV_IO_MAX_IMAGE_PIXELS", wanted);
    ::execv("/proc/self/exe", argv);
    // Should the program not start again, the header readers still refuse
    // every claim above the limit.
#else
    Q_UNUSED(argv);
#endif
}
