#pragma once

// Synthetic HEIF files for the box reader, the NAL walker and the tile
// assembly: real box structure and parameter sets, slice data of random
// bytes (free of 00 00 0x runs, as HEVC payloads are). They do not decode
// to a picture; tests that need pixels use the corpus.

#include <QByteArray>
#include <QVector>

namespace Fixtures {

// A sequence parameter set NAL unit (no length field) for a `width` x
// `height` 8-bit 4:2:0 picture.
QByteArray hevcSps(int width, int height);

// Slice data: a NAL unit of type IDR that starts a picture, `length` bytes.
QByteArray hevcSlice(int length, int seed);

struct HeifGridFixture
{
    QByteArray bytes;
    QVector<qint64> tileOffsets; // where each tile's length field starts, grid order
    QVector<qint64> tileLengths;
    qint64 ilocPos = 0;          // of the iloc box header
    qint64 ilocSize = 0;
    qint64 metaPos = 0;
    qint64 metaSize = 0;
    qint64 mdatPos = 0;
};

// A grid image of rows x columns tiles of tileSide pixels, output size
// `width` x `height`, rotated by `quarterTurns`; tiles stored in grid order
// unless `storageOrder` gives another (cell index per stored position).
HeifGridFixture heifGrid(int rows, int columns, int tileSide, int width, int height, int quarterTurns = 0,
                         const QVector<int>& storageOrder = {});

} // namespace Fixtures
