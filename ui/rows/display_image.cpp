#include "display_image.h"

#include "image_decoding.h"
#include "image_export.h"

#include <opencv2/imgproc.hpp>

QImage toDisplayImage(const cv::Mat& image)
{
    if (image.empty())
        return QImage();
    const cv::Mat eight = toEightBits(image);
    cv::Mat rgb;
    QImage::Format format = QImage::Format_RGB888;
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, rgb, cv::COLOR_GRAY2RGB);
        break;
    case 4:
        cv::cvtColor(eight, rgb, cv::COLOR_BGRA2RGBA);
        format = QImage::Format_RGBA8888;
        break;
    case 3:
        cv::cvtColor(eight, rgb, cv::COLOR_BGR2RGB);
        break;
    default:
        return QImage();
    }
    const QImage wrapped(rgb.data, rgb.cols, rgb.rows, int(rgb.step), format);
    return wrapped.copy();
}

QImage toPreviewImage(const cv::Mat& image, int longestSide)
{
    if (image.empty())
        return QImage();
    return toDisplayImage(scaledToFit(image, longestSide));
}
