#include "format_handler.h"

#include "image_decoding.h"


#include <limits>

qint64 ImageClaim::peakBytes(int reduction) const
{
    const qint64 pixelCount = pixels() / (qint64(qMax(1, reduction)) * qMax(1, reduction));
    if (pixels() < 0)
        return std::numeric_limits<qint64>::max();
    const qint64 perPixel = qint64(qMax(1, channels)) * qMax(1, bytesPerSample);
    if (pixelCount > std::numeric_limits<qint64>::max() / perPixel)
        return std::numeric_limits<qint64>::max();
    const qint64 picture = pixelCount * perPixel;
    if (workBytes > std::numeric_limits<qint64>::max() - picture)
        return std::numeric_limits<qint64>::max();
    return picture + workBytes;
}

RepairResult FormatHandler::repair(const QByteArray& bytes, RepairContext& context) const
{
    // The plain decode: what every format without a repair of its own gets.
    // The picture as the file stores it (16-bit samples, grey, an alpha
    // channel), so that a healthy scan or a transparent picture comes back
    // whole; the window converts it only to show it.
    RepairResult result;
    result.strategy = strategyName();
    const DecodeOutcome decoded = decodeCandidate(bytes.constData(), bytes.size(), DecodeAsStored, context);
    if (!decoded.image.empty()) {
        // A picture cut short or damaged comes back up to the damage, the
        // rest grey, and says how much of it came from the file.
        takeImage(result, decoded.image, decoded.recovery != Recovery::None ? decoded.recovery : Recovery::Decoded,
                  decoded.recovery != Recovery::None ? decoded.fraction : 1.0);
        result.recordedSize = QSize(decoded.image.cols, decoded.image.rows);
        return result;
    }
    noteFailure(result, decoded, context);
    return result;
}

int FormatHandler::recordedOrientation(const QByteArray&) const
{
    return 1;
}

cv::Mat FormatHandler::preview(const QByteArray& bytes, int longestSide, RepairContext& context) const
{
    return previewByDecoding(bytes.constData(), bytes.size(), longestSide, context,
                             context.keepOrientation() ? 1 : recordedOrientation(bytes));
}

RepairResult FormatHandler::repairWithSample(const QByteArray&, const QByteArray&, RepairContext&) const
{
    RepairResult result;
    result.why = QStringLiteral("not supported: rebuilding from a sample takes JPEG and HEIC files "
                                "(detected format: %1)").arg(tag().isEmpty() ? QStringLiteral("none") : tag());
    return result;
}
