/*
 * Compresses a small picture when it is constructed and decodes it again on each toImage call,
 * caching no pixels. The flag set while encoding picks the decoder later, and the stored size
 * bounds what that decoder may allocate.
 */
#include "compact_picture.h"

#include "display_image.h"
#include "picture_codecs.h"

#include <opencv2/imgproc.hpp>

namespace {

// The picture as 8-bit BGR(A) for the encoders.
cv::Mat toMat(const QImage& image, bool alpha)
{
    const QImage converted = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // This matrix only borrows the QImage's memory, and cvtColor writes the result into its own.
    // The explicit line length matters because QImage pads lines to 4 bytes: 5 RGB pixels take 15
    // bytes in a line of 16.
    const cv::Mat wrapped(converted.height(), converted.width(), alpha ? CV_8UC4 : CV_8UC3,
                          const_cast<uchar*>(converted.constBits()), size_t(converted.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, alpha ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGB2BGR);
    return bgr;
}

} // namespace

CompactPicture::CompactPicture(const QImage& image, Quality quality)
{
    if (image.isNull())
        return;
    const bool alpha = image.hasAlphaChannel();
    // JPEG has no alpha channel, so transparency forces PNG even at Preview quality.
    png = quality == Quality::Lossless || alpha;
    EncodeOptions options;
    options.quality = 80;
    options.pngLevel = 6;
    QByteArray encoded;
    try {
        if (!encodePicture(png ? QStringLiteral("png") : QStringLiteral("jpg"), toMat(image, alpha), options, encoded))
            return;
    } catch (const cv::Exception&) {
        return;
    }
    // Set only after encoding succeeded, so a failure leaves the object null.
    bytes = encoded;
    pictureSize = image.size();
}

QImage CompactPicture::toImage() const
{
    if (bytes.isEmpty())
        return QImage();
    DecodeLimits limits;
    // For 120 × 120 this allows 14,400 pixels and 115,200 bytes plus 1 MiB.
    limits.maxPixels = qint64(pictureSize.width()) * pictureSize.height();
    limits.maxAllocation = limits.maxPixels * 8 + (1 << 20);
    const PictureDecode decoded = decodePicture(png ? QStringLiteral("png") : QStringLiteral("jpeg"), bytes.constData(),
                                                bytes.size(), png ? PixelLayout::AsStored : PixelLayout::Colour, limits);
    if (decoded.image.empty() || decoded.partial())
        return QImage();
    // toDisplayImage would flatten the alpha onto a checkerboard, so this case is converted here.
    if (decoded.image.type() == CV_8UC4) {
        // Kept with its transparency, as it was given.
        QImage kept(decoded.image.cols, decoded.image.rows, QImage::Format_RGBA8888);
        if (kept.isNull())
            return QImage();
        cv::Mat rows(kept.height(), kept.width(), CV_8UC4, kept.bits(), size_t(kept.bytesPerLine()));
        cv::cvtColor(decoded.image, rows, cv::COLOR_BGRA2RGBA);
        return kept;
    }
    return toDisplayImage(decoded.image);
}
