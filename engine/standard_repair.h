#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Gets whatever picture can still be got out of the photo at `path`, as the
// program's JPEG repair does (repairJpegBytes: the whole file decoded, every
// stream carved and followed by its structure, damaged stretches read past);
// when no picture comes of it, the Exif thumbnail (doubled) is put into
// `thumbnail`. `thumbnail` is cleared first, so at most one of the two results
// is non-empty. Reads the file and changes nothing.
cv::Mat standardRepair(const QString& path, cv::Mat& thumbnail);
