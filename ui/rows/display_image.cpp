#include "display_image.h"

#include "image_decoding.h"
#include "image_export.h"
#include "preview_picture.h"

#include <opencv2/imgproc.hpp>

QImage toDisplayImage(const cv::Mat& image)
{
    if (image.empty())
        return QImage();
    // A picture with an alpha channel is laid over the checkerboard, as its
    // screen copy and list preview are.
    const cv::Mat eight = overCheckerboard(toEightBits(image));
    int conversion = cv::COLOR_BGR2RGB;
    const QImage::Format format = QImage::Format_RGB888;
    switch (eight.channels()) {
    case 1:
        conversion = cv::COLOR_GRAY2RGB;
        break;
    case 3:
        break;
    default:
        return QImage();
    }
    // Converted straight into the image's own rows: an actual-size view of a
    // camera photo is tens of megabytes, not worth a second copy.
    QImage shown(eight.cols, eight.rows, format);
    if (shown.isNull()) // out of memory
        return QImage();
    cv::Mat rows(eight.rows, eight.cols, CV_8UC3, shown.bits(),
                 size_t(shown.bytesPerLine()));
    cv::cvtColor(eight, rows, conversion);
    return shown;
}

QImage toPreviewImage(const cv::Mat& image, int longestSide)
{
    if (image.empty())
        return QImage();
    return toDisplayImage(scaledToFit(image, longestSide));
}
