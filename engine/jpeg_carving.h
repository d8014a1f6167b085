#pragma once

#include <QByteArray>
#include <opencv2/core.hpp>

// Carves every JPEG stream out of `data`: each start-of-image pair (FF D8) is
// paired with the first end-of-image pair (FF D9) at least 100 bytes after it,
// or with the end of the data; the search resumes after that end, so segments
// never overlap. Segments shorter than `minSegmentLength` bytes are skipped;
// the rest are decoded as 8-bit BGR and the one with the most pixels wins (the
// first among equals). Empty when no segment decodes.
cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength);

// The same walk, counting only the segments whose SOI lies at or after
// `firstCountedPos`: for spliced data, in which only one part's streams may
// give the result.
cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength, int firstCountedPos);

// Decodes the JPEG thumbnail inside the first Exif block of `data` and returns
// it doubled in size; empty when there is none.
cv::Mat extractExifThumbnail(const QByteArray& data);

// The distance from an SOI to the earliest EOI that may close its segment.
constexpr int kEoiSearchOffset = 100;
