#pragma once

// DNG files with real sensor-like data: a photo turned into a 16-bit RGGB
// mosaic of linear light, stored uncompressed, with an optional JPEG preview.

#include <QByteArray>
#include <opencv2/core.hpp>

namespace Fixtures {

struct DngFixture
{
    QByteArray bytes;
    qint64 rawOffset = 0;  // where the sensor data starts
    qint64 rawLength = 0;
    qint64 previewOffset = -1; // where the preview JPEG starts; -1 without one
    qint64 previewLength = 0;
};

// `photo` (8-bit BGR, even width and height) as an uncompressed DNG; `preview`
// a JPEG stored as the file's preview image, none when empty.
DngFixture uncompressedDng(const cv::Mat& photo, const QByteArray& preview = QByteArray(), int previewWidth = 160,
                           int previewHeight = 120);

} // namespace Fixtures
