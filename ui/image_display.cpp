/*
 * Turns an engine image into a pixmap by way of QImage.
 */
#include "image_display.h"

#include "display_image.h"

QPixmap matToPixmap(const cv::Mat& image)
{
    const QImage converted = toDisplayImage(image);
    return converted.isNull() ? QPixmap() : QPixmap::fromImage(converted);
}
