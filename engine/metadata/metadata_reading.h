#pragma once

#include "photo_metadata.h"

#include <QByteArray>

// The Exif block and ICC profile of a photo file's bytes, whatever state the
// file is in. The whole file is parsed first; what that cannot give (a file
// whose structure is broken) is looked for block by block: the Exif APP1
// segment (or any Exif block: HEIC items, TIFF-based RAW previews) and the
// ICC APP2 segments, each handed alone to the parser. The Exif block comes
// back made anew (see PhotoMetadata): no thumbnail, no stored-image layout.
// Untrusted input: a block that does not parse is left out. Never throws.
PhotoMetadata readPhotoMetadata(const QByteArray& fileBytes);
