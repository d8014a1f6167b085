#pragma once

#include "jpeg_markers.h"
#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>

// The repair of a JPEG file's bytes. First the whole file decoded as it is
// (own channel count and bit depth kept): it wins whenever it gives a
// picture, which keeps intact photos exactly as they decode and costing what
// a decode costs. Its part that the data no longer holds (a cut file, damage
// found in its scan) is filled from the photo's own preview or grey.
// Otherwise every candidate is tried and the one that recovers the most of a
// photo wins: the largest JPEG stream carved out of the bytes, each stream
// followed by its structure, a stream with its lost SOI put back, a stream
// with its damaged frame header rebuilt, a scan with a new header. When none
// gives a picture, the Exif thumbnail, doubled, is the result's thumbnail.
// Within the context's budget; never throws.
RepairResult repairJpegBytes(const QByteArray& bytes, RepairContext& context);

// The first three steps alone, each only when the one before gave nothing
// (the baseline the recovery benchmark and tests measure the repair against):
//  1. the whole file decoded as it is (own channel count and bit depth kept);
//  2. the largest JPEG stream carved out of the bytes;
//  3. the Exif thumbnail, doubled, as the result's thumbnail.
RepairResult standardJpegRepair(const QByteArray& bytes, RepairContext& context);

// The memory a progressive decode keeps for the whole picture's DCT
// coefficients (two bytes each, every component at its own sampling).
qint64 progressiveCoefficientBytes(const JpegFrameHeader& frame);
