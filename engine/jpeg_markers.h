#pragma once

#include <QByteArray>
#include <QSize>

// Reading a JPEG header the way a decoder does: marker segment after marker
// segment from the SOI, each stepped over by its length field, so that an
// Exif thumbnail inside an APP1 segment is passed over as a whole.

struct JpegHeaderWalk
{
    int mainScanPos = -1; // the FF DA of the main image; -1 when the walk did not get there
    QSize frameSize;      // from the main image's frame header; invalid when none was met
};

// Walks the marker segments of the stream whose SOI is at `soiPos`. Every read
// is checked against the end of the data; a broken segment ends the walk.
JpegHeaderWalk walkJpegHeader(const QByteArray& data, int soiPos = 0);

// The position just past the Exif block (the APP1 payload that starts with
// "Exif"), or -1 when the data holds no "Exif" signature.
int exifBlockEnd(const QByteArray& data);
