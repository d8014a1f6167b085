#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QSize>
#include <opencv2/core.hpp>

// Camera sensor data developed with LibRaw, for RAW files whose embedded
// preview is missing, broken or much smaller than the sensor.

// What LibRaw reads from the file's header: the sensor's size and where its
// data lies. Costs about a millisecond: nothing is unpacked.
struct RawSensorInfo
{
    bool opened = false;
    QSize size;            // of the developed picture (visible area)
    qint64 dataOffset = 0; // where the sensor data starts
    qint64 dataBytes = 0;  // how long it is declared or computed to be; 0 when unknown
    bool uncompressed = false;
    qint64 pixels() const { return size.isValid() ? qint64(size.width()) * size.height() : 0; }
};

RawSensorInfo readRawSensorInfo(const QByteArray& bytes);

// The thumbnail LibRaw finds (JPEG or bitmap): carving finds only JPEG
// streams, a camera may store its preview as plain pixels.
cv::Mat rawLibraryThumbnail(const QByteArray& bytes, RepairContext& context);

// The sensor data developed (8-bit BGR), `halfSize` for a quick half-size
// picture. A cut file is padded to its data's declared end and the rows that
// came from the file kept, the rest neutral grey. Refused (empty, with `why`)
// when the data is too small to be real (below about a bit per pixel) or
// the picture comes out flat. The pixels come as the sensor stores them; the
// result's orientation says how the camera held it.
RepairResult developRaw(const QByteArray& bytes, bool halfSize, RepairContext& context);
