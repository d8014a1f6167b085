#pragma once

#include "exiv2_library.h"
#include "photo_metadata.h"

#include <QByteArray>

// The Exif data a repaired picture's file carries over from its photo: the
// photo's own directories (camera, lens, exposure, dates, GPS, the maker's
// notes) without the thumbnail, the further images of a RAW file, or the
// tags that describe how the original's pixels were stored (size, strips,
// tiles, compression, colour layout). Encoded as a TIFF structure in
// `order` (little-endian when invalid); empty when nothing of the photo's
// own is left. Sets `metadata`'s date taken. Throws what Exiv2 throws.
QByteArray cleanedExifBlock(Exiv2::ExifData exif, Exiv2::ByteOrder order, PhotoMetadata& metadata);
