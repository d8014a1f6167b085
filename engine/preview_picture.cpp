/*
 * Shrinks before converting, so the change to 8-bit BGR handles only the pixels that are kept.
 */
#include "preview_picture.h"

#include "image_decoding.h"
#include "picture_codecs.h"


cv::Mat toPreviewPicture(const cv::Mat& image, int longestSide)
{
    if (image.empty())
        return cv::Mat();
    return toShownPicture(scaledToFit(image, longestSide));
}
