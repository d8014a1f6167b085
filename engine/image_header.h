#pragma once

#include <QtGlobal>

// The pixel count an image's header claims, read without decoding: for JPEG
// (its first frame header), PNG, TIFF (first directory), BMP, Sun raster and
// the PNM family. -1 when the bytes are none of these or the header cannot be read.
// Lets a decoder be refused a damaged header that claims an absurd size
// before it allocates for it.
qint64 claimedPixelCount(const char* data, qint64 length);
