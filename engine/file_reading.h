#pragma once

#include <QByteArray>
#include <QString>

// The largest file the engine reads into memory. Photo files, RAW files of
// medium-format backs included, stay far below it; anything larger is treated
// as unreadable instead of being allocated.
constexpr qint64 kMaxPhotoFileBytes = qint64(1) << 30; // 1 GiB

// The outcome of reading one photo file whole.
struct PhotoFileRead
{
    QByteArray bytes;
    bool ok = false;
    bool tooLarge = false;
    QString problem; // why it could not be read, for a report; empty when ok
};

// Reads the file at `path` whole. Refuses without blocking what is not a
// regular file or a device (a FIFO with no writer would wait for ever, a
// folder holds no photo); reads a device up to the limit; and says why in
// the system's words when the file cannot be opened or read.
PhotoFileRead readPhotoFile(const QString& path);

// True when the file at `path` may be opened for reading without waiting: a
// regular file or a device (never a FIFO, a socket or a folder).
bool isReadableKind(const QString& path);

// Reads the whole file at `path` into `out`. Returns false (and leaves `out`
// empty) when readPhotoFile cannot read it.
bool readWholeFile(const QString& path, QByteArray& out);
