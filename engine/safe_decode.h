#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Decoders for bytes and files that may be damaged in any way. OpenCV throws
// for some broken headers (a frame that claims 60000 x 60000 pixels, say);
// here such a stream simply does not decode, so one bad stream never costs a
// file the good image or preview that may sit next to it.

// The most pixels a decoder is asked to produce: 128 megapixels (2^27), more
// than any camera's JPEG holds. A damaged header that claims more is refused
// before the decoder allocates for it: at 8-bit BGR the largest image is
// 384 MiB, and a progressive stream's coefficients about as much again.
constexpr qint64 kMaxDecodePixels = qint64(1) << 27;

// True when `length` bytes at `data` may be handed to a decoder: a picture
// format the program reads (isDecodableFormat) and, where the header can be
// read, not claiming more than kMaxDecodePixels.
bool decodeIsAffordable(const char* data, qint64 length);

// Decodes `length` bytes at `data` with cv::imdecode; empty when they do not
// decode, claim too many pixels, or the decoder throws.
cv::Mat decodeBytes(const char* data, qint64 length, int flags);

// Decodes the whole file at `path` the same way; empty as well when the file
// cannot be read or is larger than kMaxPhotoFileBytes.
cv::Mat decodeFile(const QString& path, int flags);

// cv::imdecode of `bytes` after the size check, leaving exceptions to the caller.
cv::Mat decodeAffordable(const QByteArray& bytes, int flags);
