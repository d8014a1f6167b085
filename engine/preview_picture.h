#pragma once

#include <opencv2/core.hpp>

// Pictures to show, as the engine hands them over: plain OpenCV matrices, so
// that the engine and the repair workers need no GUI library. The window
// turns them into its own images.

// Any decoded image as 8-bit BGR: grey widened, an alpha channel dropped,
// 16-bit and float scaled to 8 bits. Empty for an empty image or one of an
// unknown channel count. Safe on any thread.
cv::Mat toShownPicture(const cv::Mat& image);

// The same, scaled down to at most `longestSide` pixels on its longer side
// first (aspect kept); `longestSide` <= 0 keeps the size.
cv::Mat toPreviewPicture(const cv::Mat& image, int longestSide);
