// Decoded pictures in the layout asked for. Apart from the codecs, so that a
// program that only receives pictures from the repair processes links none.
#include "picture_codecs.h"
#include "preview_picture.h"

#include <opencv2/imgproc.hpp>

namespace {

// 16-bit samples by their high byte, float ones (0..1) scaled to 255.
cv::Mat eightBits(const cv::Mat& image)
{
    // An 8-bit picture is returned as it is and shares its pixels with the input; the other depths
    // get a new buffer.
    cv::Mat eight = image;
    // convertTo rounds to the nearest value and saturates: 4863 / 256 = 18.996 becomes 19, and
    // 65535 gives 255 instead of wrapping.
    if (image.depth() == CV_16U)
        image.convertTo(eight, CV_8U, 1.0 / 256.0);
    else if (image.depth() == CV_32F || image.depth() == CV_64F)
        image.convertTo(eight, CV_8U, 255.0);
    else if (image.depth() != CV_8U)
        image.convertTo(eight, CV_8U);
    return eight;
}

} // namespace

namespace PictureFill {

// The result can share pixels with the input, for AsStored and for 8-bit BGR, so clone it before
// drawing on it. Alpha is dropped without blending, and a channel count other than 1, 3 or 4 gives
// an empty matrix.
cv::Mat inLayout(const cv::Mat& image, PixelLayout layout)
{
    if (layout == PixelLayout::AsStored || image.empty())
        return image;
    const cv::Mat eight = eightBits(image);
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

cv::Mat overCheckerboard(const cv::Mat& image)
{
    constexpr int kSquare = 8;
    constexpr int kLight = 204, kDark = 153;
    if (image.type() != CV_8UC4)
        return image;
    cv::Mat shown(image.size(), CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        const uchar* in = image.ptr<uchar>(y);
        uchar* out = shown.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x, in += 4, out += 3) {
            const int background = ((x / kSquare + y / kSquare) % 2 == 0) ? kLight : kDark;
            const int alpha = in[3];
            // Adding 127 rounds the division to nearest. Sample 200 at alpha 128 over 204 gives
            // (25600 + 25908 + 127) / 255 = 202; alpha 0 gives the background exactly and alpha
            // 255 the sample.
            for (int c = 0; c < 3; ++c)
                out[c] = uchar((in[c] * alpha + background * (255 - alpha) + 127) / 255);
        }
    }
    return shown;
}

cv::Mat toShownPicture(const cv::Mat& image)
{
    if (image.channels() != 4 || image.dims != 2)
        return PictureFill::inLayout(image, PixelLayout::Colour);
    // Depth is reduced first because overCheckerboard returns anything but 8-bit BGRA unchanged.
    return overCheckerboard(eightBits(image));
}
