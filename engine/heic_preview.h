#pragma once

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// HEIC image data is never decoded here: what a HEIC/HEIF file yields is the
// largest JPEG stream embedded anywhere in it, streams of 5000 bytes or less
// left out.
constexpr int kHeicMinSegmentLength = 5001;

cv::Mat extractHeicPreview(const QByteArray& fileData);

// The same for the whole content of the file at `path`; empty when the file
// cannot be read.
cv::Mat extractHeicPreviewFromFile(const QString& path);
