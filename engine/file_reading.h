#pragma once

#include <QByteArray>
#include <QString>

// The largest file the engine reads into memory. Photo files, RAW files of
// medium-format backs included, stay far below it; anything larger is treated
// as unreadable instead of being allocated.
constexpr qint64 kMaxPhotoFileBytes = qint64(1) << 30; // 1 GiB

// Reads the whole file at `path` into `out`. Returns false (and leaves `out`
// empty) when the file cannot be opened, is larger than kMaxPhotoFileBytes or
// is a device that never ends.
bool readWholeFile(const QString& path, QByteArray& out);
