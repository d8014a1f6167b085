#pragma once

#include <QByteArray>

// Metadata blocks found by their byte patterns, for files whose structure is
// too damaged for a library to walk: every read is bounds-checked.

// The TIFF structure of the first Exif block ("Exif\0\0" followed by a
// TIFF byte-order mark and 42): as long as its JPEG APP1 segment says when
// the segment is there and says something sensible, else up to
// `maxBytes` or the end of the data. Empty when there is none.
QByteArray findExifTiff(const QByteArray& data, int maxBytes);

// The ICC profile that JPEG APP2 "ICC_PROFILE" segments carry, its chunks
// joined in their numbered order; empty unless every chunk of one profile
// was found and the whole passes validIccProfile.
QByteArray findJpegIccProfile(const QByteArray& data);

// `profile` cut to the size its header records, when that header is an ICC
// profile's ("acsp" at byte 36, a recorded size from 128 bytes to the
// bytes there are); empty otherwise.
QByteArray validIccProfile(const QByteArray& profile);
