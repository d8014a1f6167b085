#pragma once

// Small files whose headers claim far more than they hold: each would cost
// seconds or gigabytes if a decoder believed it. Shared by the decode-limit
// tests, the hostile-file benchmark and the fuzz seeds.

#include <QByteArray>
#include <QList>
#include <QString>

namespace HostileFixtures {

struct Hostile
{
    QString name;     // also the file name the benchmark writes
    QByteArray bytes;
};

// `count` small JPEG streams in a row, each claiming just under the decode
// limit; with `growing`, each claims a little more than the one before, so
// that every one of them could win.
QByteArray nearLimitSegments(int count, bool growing);

// Two progressive CMYK JPEG streams claiming just under the limit: the most
// memory one decode can take (whole-picture coefficient buffers).
QByteArray progressiveCmykPair();

// A BigTIFF whose first directory claims width x height.
QByteArray bigTiff(quint64 width, quint64 height);

// A TIFF whose width tag appears twice: first `firstWidth`, then `secondWidth`.
QByteArray tiffWithDuplicateWidth(quint32 firstWidth, quint32 secondWidth, quint32 height);

// A PAM header with leading zeros and padding around its sizes.
QByteArray paddedPam(int width, int height);

// A TIFF of 1024 x 1024 whose one tile claims 2^20 x 2^20 pixels (about 150 bytes).
QByteArray hugeTileTiff();

// A JPEG 2000 codestream of `side` x `side` pixels in tiles of 1 x 1 pixel.
QByteArray tinyTilesJpeg2000(int side);

// A 34-byte lossless WebP claiming 11000 x 11000 pixels, all of them coded in
// no bits at all (a legal, if hostile, file).
QByteArray tinyWebpClaimingMuch();

// A DNG whose sensor claims 9000 x 9000 pixels while the file holds about
// 10 MB of sensor data (a file cut short, or lying).
QByteArray dngClaimingLargeSensor();

// A progressive grey JPEG of `side` x `side` pixels whose DC levels are
// refined in `scans` scans that hold next to no data: every scan is a pass
// over the whole picture, so a few tens of kilobytes keep a decoder busy
// for as long as the scans are many (3000 scans of 8000 x 8000: about a
// minute). Not in the table below: its cost is time, not memory.
QByteArray progressiveOfManyScans(int side, int scans);

// The table the tests and the benchmark run, each with its file name.
QList<Hostile> all();

} // namespace HostileFixtures
