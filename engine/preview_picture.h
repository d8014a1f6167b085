#pragma once

#include <opencv2/core.hpp>

// Pictures to show, as the engine hands them over: plain OpenCV matrices, so
// that the engine and the repair workers need no GUI library. The window
// turns them into its own images.

// Any decoded image as 8-bit BGR: grey widened, a picture with an alpha
// channel laid over the checkerboard, 16-bit and float scaled to 8 bits. Empty for an empty image or one of an
// unknown channel count. Safe on any thread.
cv::Mat toShownPicture(const cv::Mat& image);

// The same, scaled down to at most `longestSide` pixels on its longer side
// first (aspect kept); `longestSide` <= 0 keeps the size.
cv::Mat toPreviewPicture(const cv::Mat& image, int longestSide);

// An 8-bit BGRA picture laid over a checkerboard of light and mid grey
// squares of 8 pixels, as 8-bit BGR: what is transparent shows as such, not
// as whatever colour the transparent pixels happen to hold (often black).
// Any other picture is returned as it is.
cv::Mat overCheckerboard(const cv::Mat& image);
