#pragma once

#include <QByteArray>
#include <opencv2/core.hpp>

// The Exif orientation (1-8) recorded in the APP1 block of the JPEG stream
// that starts at `soiPos`; 1 (as stored) when there is none or it cannot be read.
int exifOrientation(const QByteArray& jpeg, int soiPos = 0);

// The orientation in the file's first Exif block, wherever it lies (a damaged
// file may have lost what stood in front of it); 1 when none can be read.
int exifBlockOrientation(const QByteArray& data);

// The orientation in the first directory of a TIFF structure (TIFF-based
// RAW files record it there); 1 when none can be read.
int tiffOrientation(const QByteArray& data);

// True for the orientations that swap width and height (5-8).
inline bool orientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// `image` turned upright for `orientation`, as a viewer shows it.
cv::Mat applyOrientation(const cv::Mat& image, int orientation);

// `size` as it stands once turned upright.
inline cv::Size orientedSize(cv::Size size, int orientation)
{
    return orientationSwapsSides(orientation) ? cv::Size(size.height, size.width) : size;
}
