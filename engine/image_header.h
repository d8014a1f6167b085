#pragma once

#include <QtGlobal>

// The pixel count an image's header claims, read without decoding: for JPEG
// (its first frame header), PNG, TIFF (first directory), BMP, Sun raster and
// the PNM family. -1 when the bytes are none of these or the header cannot be read.
// Lets a decoder be refused a damaged header that claims an absurd size
// before it allocates for it.
qint64 claimedPixelCount(const char* data, qint64 length);

// True when the bytes start like a picture format this program hands to a
// decoder: JPEG (FF D8 FF), PNG, TIFF, BMP, WebP, JPEG 2000, the PNM family,
// Sun raster or Radiance HDR. Anything else, a carved "JPEG" segment that
// another decoder would claim by a signature further in (DICOM's at byte
// 128, whose library aborts the process on malformed data) included, is not
// decoded.
bool isDecodableFormat(const char* data, qint64 length);
