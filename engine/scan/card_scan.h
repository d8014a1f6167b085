#pragma once

#include "fat_volume.h"
#include "photo_structure.h"
#include "scan_source.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

// Photos back from a whole card or disk image: first the files its file
// system still lists (live and deleted), then a search of the rest of the
// space for the starts of photo files, each followed through its structure
// to its end, with JPEGs stored in pieces joined again.

struct FoundPhoto
{
    QString sourcePath;  // where the file system had it; empty when carved from free space
    qint64 offset = 0;   // of its first byte in the source
    QVector<QPair<qint64, qint64>> fragments; // byte ranges [start, end) of the source, in file order
    bool deleted = false;
    bool whole = false;  // complete as stored: these are the photo's own bytes
    double decodedFraction = 0; // JPEG: share of the picture that decoded cleanly
    PhotoKind kind = PhotoKind::None;
    QString suffix;
    QByteArray bytes;
};

struct CardScanProgress
{
    qint64 scanned = 0;
    qint64 total = 0;
    int found = 0;
};

struct CardScanLimits
{
    qint64 maxPhotoBytes = 256 << 20;
    qint64 readBlock = 4 << 20;
};

class CardScanner
{
public:
    explicit CardScanner(const ScanSource& source, const CardScanLimits& limits = CardScanLimits());

    // Hands each photo found to `found`, once (the same bytes found twice are
    // handed on once). `progress` is called now and then; returning false
    // stops the scan. False when stopped.
    bool run(const std::function<void(const FoundPhoto&)>& found,
             const std::function<bool(const CardScanProgress&)>& progress = {});

    // The file system read ("FAT32", "exFAT", ...), empty when none was found.
    QString fileSystem() const { return fsName; }

private:
    const ScanSource& source;
    CardScanLimits limits;
    QString fsName;
};
