#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Rebuilds a JPEG whose header is damaged from a healthy sample JPEG of the
// same camera: the sample's bytes in front of its scan, the damaged file's
// scan behind them. Falls back to standardRepair of the damaged file when
// nothing spliced decodes. Empty when the sample is refused (unreadable,
// shorter than 10 bytes, not starting FF D8, without FF DA) or the damaged
// file cannot be read.
cv::Mat repairJpegWithSample(const QString& damagedPath, const QString& samplePath);

// Rebuilds a HEIC/HEIF file from a healthy sample of the same camera: the
// sample's leading boxes in front of the damaged file's media data, searched
// for the largest embedded JPEG; else the damaged file's own preview. Only
// streams that start in the damaged file's part count, so the sample's own
// preview never stands in for the damaged photo.
cv::Mat repairHeicWithSample(const QString& damagedPath, const QString& samplePath);
