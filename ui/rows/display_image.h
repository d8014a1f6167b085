#pragma once

#include <QImage>
#include <opencv2/core.hpp>

// An engine image as a QImage to show: any channel count (grey, BGR, BGRA:
// transparency over a checkerboard, opaque) and any depth (16-bit and float
// scaled to 8 bits). The pixels are copied,
// so the matrix may be released afterwards. Null for an empty image. Safe on
// any thread.
QImage toDisplayImage(const cv::Mat& image);

// The same, scaled down to at most `longestSide` pixels on its longer side
// first (aspect kept); `longestSide` <= 0 keeps the size.
QImage toPreviewImage(const cv::Mat& image, int longestSide);
