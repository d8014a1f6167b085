#pragma once

#include <QByteArray>

// `png` (a PNG file this program encoded) with the photo's metadata in the
// standard chunks, right after its header chunk: iCCP holding the ICC
// profile `icc` (deflated, named "ICC Profile") and eXIf holding the Exif
// TIFF structure `tiff`, each only when given. Browsers, photo libraries,
// libpng and Exiv2 read them there. Empty when `png` has no IHDR chunk first.
QByteArray withMetadataChunks(const QByteArray& png, const QByteArray& tiff, const QByteArray& icc);
