#pragma once

#include "photo_metadata.h"

#include <QByteArray>
#include <QSize>
#include <QString>

// Whether a format's files can carry a photo's metadata ("jpg", "png", "tiff").
bool formatKeepsMetadata(const QString& format);

// Writes `metadata` into `encoded`, a picture this program has just encoded
// as `format` (one of the export formats), before it goes to disk: the Exif
// block with its orientation set to `orientation` (1 for pixels turned
// upright) and its recorded pixel size set to `pictureSize` where it records
// one, and the ICC profile. The pixels stay as they are. Nothing to write, or
// a format that holds none, leaves `encoded` alone and is no failure. False
// (with `encoded` untouched) when the metadata could not be written. Never throws.
bool embedMetadata(QByteArray& encoded, const QString& format, const PhotoMetadata& metadata, int orientation,
                   QSize pictureSize);
