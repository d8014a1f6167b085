#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QPair>
#include <opencv2/core.hpp>

// Carves every JPEG stream out of `data`: each start-of-image pair (FF D8) is
// paired with the first end-of-image pair (FF D9) at least 100 bytes after it,
// or with the end of the data; the search resumes after that end, so segments
// never overlap. Segments shorter than `minSegmentLength` bytes are skipped;
// the rest are decoded as 8-bit BGR and the one with the most pixels wins (the
// first among equals). Empty when no segment decodes.
cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength);

// The same walk, counting only the segments whose SOI lies at or after
// `firstCountedPos` (for spliced data, in which only one part's streams may
// give the result), within the repair's budget. A segment whose header claims
// no more pixels than the best so far cannot win and is not decoded.
// `outOfMemory` is set when a segment failed for want of memory; `segment`,
// when given, receives where the winning segment starts and ends.
cv::Mat carveLargestJpeg(const QByteArray& data, int minSegmentLength, int firstCountedPos,
                         RepairContext& context, bool* outOfMemory = nullptr,
                         QPair<int, int>* segment = nullptr);

// The carving as a repair result: the largest embedded JPEG stream of at
// least `minSegmentLength` bytes, as a preview stored in a RAW or HEIC file.
RepairResult largestEmbeddedJpeg(const QByteArray& data, int minSegmentLength, RepairContext& context);

// Decodes the JPEG thumbnail inside the first Exif block of `data` and returns
// it doubled in size; empty when there is none.
cv::Mat extractExifThumbnail(const QByteArray& data);
cv::Mat extractExifThumbnail(const QByteArray& data, RepairContext& context);

// The distance from an SOI to the earliest EOI that may close its segment.
constexpr int kEoiSearchOffset = 100;
