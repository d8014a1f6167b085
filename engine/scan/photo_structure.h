#pragma once

#include "cluster_space.h"

#include <QByteArray>
#include <QString>

// The photo files a card holds, told by their first bytes, and each one's
// end found by following its own structure: PNG chunks, TIFF directories
// (camera RAW files are TIFF-based), HEIF boxes, JPEG marker segments.

enum class PhotoKind { None, Jpeg, Heif, Tiff, Png };

// The kind of photo whose file starts at `data` (at least 16 bytes are
// looked at; fewer give None).
PhotoKind photoKindAt(const char* data, qint64 size);
QString photoKindSuffix(PhotoKind kind, const char* data, qint64 size);

struct PhotoExtent
{
    qint64 length = 0;  // bytes of the photo from its start; 0 when none could be followed
    bool whole = false; // its structure is complete within what was read
};

// The end of a PNG, TIFF or HEIF file read through `buffer` (which is
// extended as the structure needs, up to its limit).
PhotoExtent followPng(ClusterChainBuffer& buffer);
PhotoExtent followTiff(ClusterChainBuffer& buffer);
PhotoExtent followHeif(ClusterChainBuffer& buffer);

// The end of the images a JPEG's multi-picture index (APP2 "MPF") places
// after its own end: the large previews some cameras store behind the photo.
// `end` when there are none.
qint64 multiPictureEnd(const char* data, qint64 size, qint64 end);
