#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Camera RAW sensor data is never developed here: a RAW file yields the
// largest JPEG preview the camera stored in it, streams shorter than 5000
// bytes left out.
constexpr int kRawMinSegmentLength = 5000;

cv::Mat extractRawPreview(const QString& filePath);
