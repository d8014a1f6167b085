#pragma once

#include <QByteArray>
#include <opencv2/core.hpp>

// The Exif orientation (1-8) recorded in the APP1 block of the JPEG stream
// that starts at `soiPos`; 1 (as stored) when there is none or it cannot be read.
int exifOrientation(const QByteArray& jpeg, int soiPos = 0);

// True for the orientations that swap width and height (5-8).
inline bool orientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// `image` turned upright for `orientation`, as a viewer shows it.
cv::Mat applyOrientation(const cv::Mat& image, int orientation);
