/*
 * Reads the marker structure of a JPEG 2000 codestream without decoding any samples.
 * readJp2TileGrid locates the codestream and its tile grid, and the other functions need that grid
 * to find the first tile-part. From there they follow the chain by adding each tile-part's length
 * to its position, either to find one that overruns the file or to total the bytes held per tile.
 * Nothing is kept between calls.
 */
#include "jp2_codestream.h"

namespace {

const char kJp2Signature[] = "\x00\x00\x00\x0CjP  \x0D\x0A\x87\x0A";
const char kCodestreamStart[] = "\xFF\x4F\xFF\x51"; // SOC, then SIZ

// Walks the top-level boxes and returns where the contents of the first jp2c box begin, or -1. A
// size of 1 means a 64-bit size follows the type, and 0 means the box runs to the end of the file.
qint64 codestreamBox(const ByteReader& r)
{
    qint64 pos = 0;
    for (int boxes = 0; boxes < 64 && r.has(pos, 8); ++boxes) {
        quint64 size = r.u32(pos);
        qint64 header = 8;
        if (size == 1) {
            size = r.u64(pos + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(r.size() - pos);
        }
        // Tested before the size check, so a codestream box cut short by the end of the file is
        // still found.
        if (r.matches(pos + 4, "jp2c"))
            return pos + header;
        // A size smaller than its own header would stall the walk or land it inside the same box.
        if (size < quint64(header) || size > quint64(r.size() - pos))
            return -1;
        pos += qint64(size);
    }
    return -1;
}

// Rounds up for non-negative `a`: 1000 over 256 gives 1255 / 256 = 4. A divisor of 0 or less gives
// 0.
qint64 ceilDiv(qint64 a, qint64 b)
{
    return b <= 0 ? 0 : (a + b - 1) / b;
}

} // namespace

// Tiles are numbered row by row. The area is clipped to the picture and moved to its origin: with
// 256-wide tiles on a picture 1000 wide, tile 3 runs from 768 to 1000, not 1024.
void Jp2TileGrid::tileArea(qint64 index, qint64& left, qint64& top, qint64& right, qint64& bottom) const
{
    const qint64 p = tilesAcross > 0 ? index % tilesAcross : 0;
    const qint64 q = tilesAcross > 0 ? index / tilesAcross : 0;
    left = qMax(tileX0 + p * tileWidth, x0) - x0;
    top = qMax(tileY0 + q * tileHeight, y0) - y0;
    right = qMin(tileX0 + (p + 1) * tileWidth, x1) - x0;
    bottom = qMin(tileY0 + (q + 1) * tileHeight, y1) - y0;
}

Jp2TileGrid readJp2TileGrid(const ByteReader& r)
{
    Jp2TileGrid grid;
    if (r.startsWith(kCodestreamStart, 4))
        grid.codestream = 0;
    else if (r.startsWith(kJp2Signature, 12))
        grid.codestream = codestreamBox(r);
    const qint64 siz = grid.codestream + 2; // FF 51, Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz
    // The 40 bytes cover everything up to and including the component count at offset 38, so the
    // reads below stay inside the data.
    if (grid.codestream < 0 || !r.matches(grid.codestream, kCodestreamStart, 4) || !r.has(siz, 40))
        return grid;
    grid.x1 = r.u32(siz + 6);
    grid.y1 = r.u32(siz + 10);
    grid.x0 = r.u32(siz + 14);
    grid.y0 = r.u32(siz + 18);
    grid.tileWidth = r.u32(siz + 22);
    grid.tileHeight = r.u32(siz + 26);
    grid.tileX0 = r.u32(siz + 30);
    grid.tileY0 = r.u32(siz + 34);
    grid.components = int(r.u16(siz + 38));
    // The first tile must overlap the picture: it starts at or before the picture's origin and
    // ends after it. Otherwise tileArea would give empty or negative areas.
    if (grid.x0 >= grid.x1 || grid.y0 >= grid.y1 || grid.components == 0 || grid.tileWidth == 0
        || grid.tileHeight == 0 || grid.tileX0 > grid.x0 || grid.tileY0 > grid.y0
        || grid.tileX0 + grid.tileWidth <= grid.x0 || grid.tileY0 + grid.tileHeight <= grid.y0)
        return grid;
    grid.tilesAcross = ceilDiv(grid.x1 - grid.tileX0, grid.tileWidth);
    grid.tilesDown = ceilDiv(grid.y1 - grid.tileY0, grid.tileHeight);
    grid.valid = true;
    return grid;
}

namespace {

// The first tile-part's SOT marker, after the main header's segments.
qint64 firstTilePart(const ByteReader& r, const Jp2TileGrid& grid)
{
    qint64 pos = grid.codestream + 2;
    // A segment's length counts itself but not its 2-byte marker, so a length of 41 advances 43
    // bytes. The walk also stops at bad markers or the end of the data, so callers must confirm
    // the result with isTilePart.
    for (int segments = 0; segments < 4096 && r.has(pos, 4) && r.at(pos) == 0xFF && r.at(pos + 1) != 0x90; ++segments)
        pos += 2 + r.u16(pos + 2);
    return pos;
}

// Requires the whole 12-byte SOT segment, so callers can read the tile index at 4 and the length
// at 6.
bool isTilePart(const ByteReader& r, qint64 pos)
{
    return r.has(pos, 12) && r.at(pos) == 0xFF && r.at(pos + 1) == 0x90;
}

} // namespace

qint64 findFirstJp2TilePart(const ByteReader& r, const Jp2TileGrid& grid)
{
    if (!grid.valid)
        return -1;
    const qint64 pos = firstTilePart(r, grid);
    return isTilePart(r, pos) ? pos : -1;
}

qint64 findOverlongJp2TilePart(const ByteReader& r, const Jp2TileGrid& grid)
{
    if (!grid.valid)
        return -1;
    qint64 pos = firstTilePart(r, grid);
    for (int parts = 0; parts < 1 << 20 && isTilePart(r, pos); ++parts) {
        const qint64 length = r.u32(pos + 6);
        // A length of 0 means "to the end" and cannot overrun. Below 14 there is no room for the
        // 12-byte SOT segment and the 2-byte SOD marker, so the chain cannot be followed.
        if (length == 0 || length < 14)
            return -1;
        if (length > r.size() - pos)
            return pos;
        pos += length;
    }
    return -1;
}

Jp2Arrival readJp2Arrival(const ByteReader& r, const Jp2TileGrid& grid)
{
    Jp2Arrival arrival;
    // Starts as cut, so the early returns report a cut unless they change it.
    arrival.cut = true;
    if (!grid.valid || grid.tileCount() > 65535)
        return arrival;
    const int tiles = int(grid.tileCount());
    QVector<qint64> total(tiles, 0), present(tiles, 0);
    auto shares = [&] {
        arrival.tiles.fill(0.0, tiles);
        for (int i = 0; i < tiles; ++i)
            arrival.tiles[i] = total[i] > 0 ? double(present[i]) / double(total[i]) : 0.0;
        return arrival;
    };
    const bool endsWithEoc = r.size() >= 2 && r.at(r.size() - 2) == 0xFF && r.at(r.size() - 1) == 0xD9;
    // Tile-parts: SOT, Lsot, Isot, Psot, TPsot, TNsot; Psot 0 runs to the end.
    qint64 pos = firstTilePart(r, grid);
    for (int parts = 0; parts < 1 << 20 && isTilePart(r, pos); ++parts) {
        const qint64 index = r.u16(pos + 4);
        qint64 length = r.u32(pos + 6);
        // A length past the end of a codestream that still ends in EOC is a
        // damaged length, not a cut: the tile-part runs to the end.
        const bool toTheEnd = length == 0 || (length > r.size() - pos && endsWithEoc);
        if (toTheEnd)
            length = r.size() - pos;
        if (length < 14)
            return shares();
        const qint64 held = qMin(length, r.size() - pos);
        // Bytes add up over all tile-parts of a tile, without the 14 bytes of markers. A claimed
        // length of 1014 with 514 bytes left counts 500 of 1000, a share of 0.5. Indexes outside
        // the grid are not counted, but the chain goes on.
        if (index < tiles) {
            total[int(index)] += length - 14;
            present[int(index)] += qMax<qint64>(0, held - 14);
        }
        if (toTheEnd) {
            arrival.cut = !endsWithEoc;
            return shares();
        }
        if (held < length)
            return shares();
        pos += length;
    }
    // An intact chain ends exactly at the end-of-codestream marker.
    arrival.cut = !(r.has(pos, 2) && r.at(pos) == 0xFF && r.at(pos + 1) == 0xD9);
    return shares();
}
