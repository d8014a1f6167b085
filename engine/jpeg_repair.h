#pragma once

#include "jpeg_markers.h"
#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>

// The standard repair of a JPEG file's bytes, each step only when the one
// before it gave nothing:
//  1. the whole file decoded as it is (own channel count and bit depth kept);
//  2. the largest JPEG stream carved out of the bytes;
//  3. the Exif thumbnail, doubled, as the result's thumbnail.
// Within the context's budget; never throws.
RepairResult repairJpegBytes(const QByteArray& bytes, RepairContext& context);

// The memory a progressive decode keeps for the whole picture's DCT
// coefficients (two bytes each, every component at its own sampling).
qint64 progressiveCoefficientBytes(const JpegFrameHeader& frame);
