#pragma once

#include <opencv2/core.hpp>

namespace Fixtures {
// The share of a picture's 16 x 16 blocks that are right: within a mean
// absolute difference of 8 of the healthy picture (both 8-bit; grey is
// compared as colour). 0 when the sizes differ.
double shareRight(const cv::Mat& result, const cv::Mat& healthy);

// Same size, same type and every byte of every pixel the same (any depth,
// any channel count; rows need not be contiguous).
bool identicalPixels(const cv::Mat& a, const cv::Mat& b);
}
