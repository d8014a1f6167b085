// Decoded pictures in the layout asked for. Apart from the codecs, so that a
// program that only receives pictures from the repair processes links none.
#include "picture_codecs.h"
#include "preview_picture.h"

#include <opencv2/imgproc.hpp>

namespace PictureFill {

cv::Mat inLayout(const cv::Mat& image, PixelLayout layout)
{
    if (layout == PixelLayout::AsStored || image.empty())
        return image;
    cv::Mat eight = image;
    if (image.depth() == CV_16U)
        image.convertTo(eight, CV_8U, 1.0 / 256.0);
    else if (image.depth() == CV_32F || image.depth() == CV_64F)
        image.convertTo(eight, CV_8U, 255.0);
    else if (image.depth() != CV_8U)
        image.convertTo(eight, CV_8U);
    cv::Mat colour;
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, colour, cv::COLOR_GRAY2BGR);
        return colour;
    case 4:
        cv::cvtColor(eight, colour, cv::COLOR_BGRA2BGR);
        return colour;
    case 3:
        return eight;
    default:
        return cv::Mat();
    }
}

} // namespace PictureFill

cv::Mat toShownPicture(const cv::Mat& image)
{
    return PictureFill::inLayout(image, PixelLayout::Colour);
}
