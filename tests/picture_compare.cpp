/*
 * Compares two pictures for tests, either loosely, as the share of blocks close enough to a
 * healthy picture, or strictly, byte for byte. Both answer a size mismatch with a result rather
 * than an exception.
 */
#include "picture_compare.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace Fixtures {

double shareRight(const cv::Mat& result, const cv::Mat& healthy)
{
    if (result.empty() || result.size() != healthy.size())
        return 0.0;
    const auto colour = [](const cv::Mat& image) {
        cv::Mat bgr = image;
        if (image.channels() == 1)
            cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    };
    cv::Mat difference;
    cv::absdiff(colour(result), colour(healthy), difference);
    int right = 0, blocks = 0;
    for (int y = 0; y < healthy.rows; y += 16) {
        for (int x = 0; x < healthy.cols; x += 16) {
            // Blocks at the right and bottom edges shrink to fit: a width of 40 gives blocks of
            // 16, 16 and 8 columns, each counting as one whole block.
            const cv::Rect block(x, y, std::min(16, healthy.cols - x), std::min(16, healthy.rows - y));
            const cv::Scalar mean = cv::mean(difference(block));
            ++blocks;
            if ((mean[0] + mean[1] + mean[2]) / 3.0 <= 8.0)
                ++right;
        }
    }
    return blocks > 0 ? double(right) / blocks : 0.0;
}

bool identicalPixels(const cv::Mat& a, const cv::Mat& b)
{
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    // Goes row by row because a row may end in padding, which must not be compared.
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), size_t(a.cols) * a.elemSize()) != 0)
            return false;
    }
    return true;
}

} // namespace Fixtures
