/*
 * Converts a picture to a depth and channel count its export format can hold, encodes it in
 * memory, and can then add metadata or write it to disk. encodeImage is the shared step: the
 * metadata and file functions go on only when it succeeds, so a failed encode never reaches the
 * file.
 */
#include "image_export.h"

#include "metadata_writing.h"
#include "output_naming.h"

#include <QFileInfo>
#include <opencv2/imgproc.hpp>

#include <exception>

cv::Mat toEightBits(const cv::Mat& image)
{
    // The result shares its pixels with the argument here; the other depths get a new matrix.
    if (image.depth() == CV_8U)
        return image;
    cv::Mat converted;
    switch (image.depth()) {
    case CV_16U:
        image.convertTo(converted, CV_8U, 255.0 / 65535.0);
        break;
    case CV_16S:
        // The offset puts zero at mid grey: -32768 comes to 0.498 and is stored as 0, 32767 to
        // 255.498 and is stored as 255.
        image.convertTo(converted, CV_8U, 255.0 / 65535.0, 128.0);
        break;
    case CV_32F:
    case CV_64F: // floating-point images hold 0..1
        image.convertTo(converted, CV_8U, 255.0);
        break;
    default:
        image.convertTo(converted, CV_8U);
        break;
    }
    return converted;
}

cv::Mat convertForFormat(const cv::Mat& image, const QString& format)
{
    const ExportFormat* row = findExportFormat(format);
    cv::Mat converted = image;
    const int depth = image.depth();
    // Floats survive only as 32-bit in TIFF; 64-bit floats are scaled to 8 bits there too.
    const bool keepsDepth = (depth == CV_16U && row != nullptr && row->keepsSixteenBits)
                            || (format == "tiff" && depth == CV_32F);
    if (depth != CV_8U && !keepsDepth)
        converted = toEightBits(image);
    if (row != nullptr && !row->keepsAlpha && converted.channels() == 4)
        cv::cvtColor(converted, converted, cv::COLOR_BGRA2BGR);
    return converted;
}

bool encodeImage(const cv::Mat& image, const QString& format, int quality, QByteArray& out)
{
    // Cleared before the checks, so that a refusal leaves no bytes of an earlier encode.
    out.clear();
    if (image.empty() || findExportFormat(format) == nullptr)
        return false;
    try {
        const cv::Mat ready = convertForFormat(image, format);
        return encodePicture(format, ready, encodeOptionsFor(format, quality), out) && !out.isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

bool encodeImageWithMetadata(const cv::Mat& image, const QString& format, int quality, const PhotoMetadata& metadata,
                             int orientation, QByteArray& out)
{
    if (!encodeImage(image, format, quality, out))
        return false;
    embedMetadata(out, format, metadata, orientation, QSize(image.cols, image.rows));
    return true;
}

bool saveImage(const cv::Mat& image, const QString& path, const QString& format, int quality, QString* error)
{
    QByteArray bytes;
    if (!encodeImage(image, format, quality, bytes)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot encode the picture as %1").arg(format);
        return false;
    }
    return writeFileAtomically(path, bytes, error);
}
