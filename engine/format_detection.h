#pragma once

#include <QString>

// Format tag of a file: "jpeg", "heic", "png", "tiff", "raw" or the file's
// lower-case suffix. The first 12 bytes decide first, then the suffix; a file
// with a RAW suffix whose bytes are a TIFF structure is "raw".
QString detectFormat(const QString& path);

// The same for a file whose first bytes are `head` (at most 12 are looked at).
QString detectFormatFromHead(const QByteArray& head, const QString& path);

// True when the suffix is a camera RAW one (cr2, nef, arw, orf, rw2, dng).
// Looks at the name only.
bool isRawFile(const QString& path);

// True when the suffix is heic or heif. Looks at the name only.
bool isHeicFile(const QString& path);

// The tag a list row shows after the file name: " [RAW]", " [HEIC]", " [JPEG]"
// or nothing.
QString displayTag(bool isRaw, bool isHeic, const QString& format);
