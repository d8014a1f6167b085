#pragma once

// Reading a JPEG 2000 codestream's own structure, before and after
// OpenJPEG: where the codestream starts (bare, or in a JP2 file's jp2c box),
// the size and tile grid its SIZ segment gives, and which tiles' data the
// file still holds (the tile-parts its SOT segments chain together).
#include "byte_reader.h"

#include <QVector>

struct Jp2TileGrid
{
    bool valid = false;
    qint64 codestream = -1; // where SOC is
    qint64 x0 = 0, y0 = 0, x1 = 0, y1 = 0;       // the picture on the reference grid
    qint64 tileX0 = 0, tileY0 = 0, tileWidth = 0, tileHeight = 0;
    int components = 0;
    qint64 tilesAcross = 0, tilesDown = 0;

    qint64 width() const { return x1 - x0; }
    qint64 height() const { return y1 - y0; }
    qint64 tileCount() const { return saturatingProduct(tilesAcross, tilesDown); }
    // The part of the picture tile `index` covers, in picture coordinates.
    void tileArea(qint64 index, qint64& left, qint64& top, qint64& right, qint64& bottom) const;
};

Jp2TileGrid readJp2TileGrid(const ByteReader& r);

struct Jp2Arrival
{
    QVector<double> tiles; // per tile: the share of its coded bytes the file holds (0: none)
    bool cut = false;      // a tile-part runs past the end, or the end-of-codestream marker is missing
};

// How much of each tile's data is in the file (codestreams of at most 65535 tiles).
Jp2Arrival readJp2Arrival(const ByteReader& r, const Jp2TileGrid& grid);

// Where the first tile-part starts (its SOT marker), or -1 when the main
// header's segments do not lead to one inside the file: the codestream was
// cut or damaged before any picture data.
qint64 findFirstJp2TilePart(const ByteReader& r, const Jp2TileGrid& grid);

// Where the first tile-part that claims to run past the end of the file
// starts (its SOT marker), or -1. A damaged length there would have the
// decoder set aside gigabytes for data the file does not hold.
qint64 findOverlongJp2TilePart(const ByteReader& r, const Jp2TileGrid& grid);
