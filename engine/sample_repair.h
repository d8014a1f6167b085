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

// The byte-level halves of the two repairs, for data already in memory.
// True when `sample` can lend its header: 10 bytes or more, starting FF D8,
// with an FF DA after its first two bytes.
bool isUsableJpegSample(const QByteArray& sample);
// The spliced picture (first at each file's first FF DA, then at their main
// scans); empty when the sample is not usable or nothing spliced decodes.
cv::Mat spliceJpegWithSample(const QByteArray& damaged, const QByteArray& sample);
// The HEIC repair over the two files' bytes, fallbacks included.
cv::Mat repairHeicBytesWithSample(const QByteArray& damaged, const QByteArray& sample);

// Rebuilds a HEIC/HEIF file from a healthy sample of the same camera: the
// sample's leading boxes in front of the damaged file's media data, searched
// for the largest embedded JPEG; else the damaged file's own preview. Only
// streams that start in the damaged file's part count, so the sample's own
// preview never stands in for the damaged photo.
cv::Mat repairHeicWithSample(const QString& damagedPath, const QString& samplePath);
