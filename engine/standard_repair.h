#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Gets whatever picture can still be got out of the photo at `path`:
//  1. the whole file decoded as it is (own channel count and bit depth kept);
//  2. else the largest JPEG stream carved out of its bytes;
//  3. else nothing, with the Exif thumbnail (doubled) put into `thumbnail`.
// `thumbnail` is cleared first, so at most one of the two results is non-empty.
// Reads the file and changes nothing. A thin wrapper of standardJpegRepair
// (the JPEG handler runs repairJpegBytes, which adds the structure-based
// candidates).
cv::Mat standardRepair(const QString& path, cv::Mat& thumbnail);
