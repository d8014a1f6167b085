#pragma once

#include <QtGlobal>

// The pixel count an image's header claims, read without decoding by the
// format table's header readers; -1 when the bytes are no format the program
// hands to a decoder, or the header cannot be read.
qint64 claimedPixelCount(const char* data, qint64 length);

// True when the bytes start like a picture format the program hands to a
// decoder (JPEG, PNG, TIFF and BigTIFF, BMP, WebP, JPEG 2000, the Netpbm
// family). Anything else, a carved "JPEG" segment that another decoder would
// claim by a signature further in included, is not decoded.
bool isDecodableFormat(const char* data, qint64 length);
