#include "image_display.h"

#include "image_export.h"

#include <opencv2/imgproc.hpp>

QImage matToDisplayImage(const cv::Mat& image)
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

QPixmap matToPixmap(const cv::Mat& image)
{
    const QImage converted = matToDisplayImage(image);
    return converted.isNull() ? QPixmap() : QPixmap::fromImage(converted);
}

QPixmap matToPreviewPixmap(const cv::Mat& image)
{
    if (image.empty())
        return QPixmap();
    cv::Mat small;
    cv::resize(image, small, cv::Size(120, 120), 0, 0, cv::INTER_LINEAR);
    return matToPixmap(small);
}
