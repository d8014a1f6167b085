#include "image_export.h"

#include <QFileInfo>
#include <QSaveFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <exception>

QString outputBaseName(const QString& filePath)
{
    return QFileInfo(filePath).baseName();
}

QString repairedFileName(const QString& filePath, const QString& format)
{
    return outputBaseName(filePath) + "_repaired." + format;
}

QString thumbnailFileName(const QString& filePath)
{
    return outputBaseName(filePath) + "_thumb.png";
}

std::vector<int> imwriteParams(const QString& format, int quality)
{
    if (format == "jpg")
        return {cv::IMWRITE_JPEG_QUALITY, quality};
    if (format == "png")
        return {cv::IMWRITE_PNG_COMPRESSION, 9 - quality / 11};
    return {};
}

namespace {

bool keepsSixteenBits(const QString& format)
{
    return format == "png" || format == "tiff";
}

} // namespace

cv::Mat toEightBits(const cv::Mat& image)
{
    if (image.depth() == CV_8U)
        return image;
    cv::Mat converted;
    switch (image.depth()) {
    case CV_16U:
        image.convertTo(converted, CV_8U, 255.0 / 65535.0);
        break;
    case CV_16S:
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
    cv::Mat converted = image;
    const int depth = image.depth();
    const bool sixteen = depth == CV_16U;
    if (depth != CV_8U && !(sixteen && keepsSixteenBits(format))
        && !(format == "tiff" && depth == CV_32F))
        converted = toEightBits(image);
    if (format == "jpg" && converted.channels() == 4)
        cv::cvtColor(converted, converted, cv::COLOR_BGRA2BGR);
    return converted;
}

bool encodeImage(const cv::Mat& image, const QString& format, int quality, QByteArray& out)
{
    out.clear();
    if (image.empty())
        return false;
    try {
        std::vector<uchar> buffer;
        const cv::Mat ready = convertForFormat(image, format);
        if (!cv::imencode("." + format.toStdString(), ready, buffer,
                          imwriteParams(format, quality)))
            return false;
        out = QByteArray(reinterpret_cast<const char*>(buffer.data()), int(buffer.size()));
        return !out.isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool saveImage(const cv::Mat& image, const QString& path, const QString& format, int quality)
{
    QByteArray bytes;
    return encodeImage(image, format, quality, bytes) && writeFileAtomically(path, bytes);
}
