#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Decoders for bytes and files that may be damaged in any way. OpenCV throws
// for some broken headers (a frame that claims 60000 x 60000 pixels, say);
// here such a stream simply does not decode, so one bad stream never costs a
// file the good image or preview that may sit next to it.

// The most pixels any decoder here is asked to produce: the limit OpenCV's own
// decoders enforce, applied to the other readers the program uses too.
constexpr qint64 kMaxDecodePixels = qint64(1) << 30;

// Decodes `length` bytes at `data` with cv::imdecode; empty when they do not
// decode or the decoder throws.
cv::Mat decodeBytes(const char* data, qint64 length, int flags);

// Decodes the file at `path` with cv::imread; empty when it does not decode or
// the decoder throws.
cv::Mat decodeFile(const QString& path, int flags);
