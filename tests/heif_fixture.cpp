/*
 * Assembles a HEIF grid image in memory, from single bits up to whole boxes. BitWriter and escaped
 * produce the sequence parameter set, hvcC packs it with fixed VPS and PPS units, and heifGrid
 * wraps that and one pseudo-random slice per tile into ftyp, meta and mdat. Box sizes come from
 * finished payloads, so inner boxes are built first. The item location table needs file offsets
 * that depend on the size of meta, which is why meta is built twice.
 */
#include "heif_fixture.h"

#include <QtEndian>

namespace Fixtures {

namespace {

// Packs bits into bytes, highest bit first. The bits of an unfinished byte wait in `current` and
// reach `out` only with the eighth, so finish() has to come last.
class BitWriter
{
public:
    void bits(quint32 value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void bit(int b)
    {
        current = quint8((current << 1) | (b & 1));
        if (++count == 8) {
            out.append(char(current));
            current = 0;
            count = 0;
        }
    }
    // Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its first. 3
    // becomes 4, binary 100, and is written 00100; 0 is the single bit 1.
    void ue(quint32 value)
    {
        const quint32 v = value + 1;
        int length = 0;
        while ((v >> length) > 1)
            ++length;
        bits(0, length);
        bits(v, length + 1);
    }
    QByteArray finish()
    {
        bit(1);
        while (count != 0)
            bit(0);
        return out;
    }

private:
    QByteArray out;
    quint8 current = 0;
    int count = 0;
};

// Emulation prevention: 00 00 followed by 00-03 gets an 03 in between.
QByteArray escaped(const QByteArray& rbsp)
{
    QByteArray out;
    int zeros = 0;
    for (char c : rbsp) {
        const quint8 b = quint8(c);
        if (zeros >= 2 && b <= 3) {
            out.append(char(3));
            // The inserted 03 breaks the run, so counting restarts with the byte after it: 00 00
            // 00 00 becomes 00 00 03 00 00.
            zeros = 0;
        }
        out.append(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

QByteArray u16(quint32 v) { QByteArray b(2, 0); qToBigEndian(quint16(v), b.data()); return b; }
QByteArray u32(quint32 v) { QByteArray b(4, 0); qToBigEndian(v, b.data()); return b; }

// The size counts the 8 header bytes too, so an empty payload gives 8; `type` must be four
// characters.
QByteArray box(const QByteArray& type, const QByteArray& payload)
{
    return u32(quint32(payload.size() + 8)) + type + payload;
}

QByteArray fullBox(const QByteArray& type, int version, quint32 flags, const QByteArray& payload)
{
    return box(type, u32((quint32(version) << 24) | flags) + payload);
}

QByteArray hvcC(int tileSide)
{
    QByteArray config(22, 0);
    config[0] = 1;
    // The low two bits hold the length size minus one; they must agree with the u32 put in front
    // of each slice in heifGrid.
    config[21] = char(0xF0 | 3); // four-byte lengths
    const QByteArray vps = QByteArray::fromHex("40010c01ffff016000000300b0000003000003005d959809");
    const QByteArray sps = hevcSps(tileSide, tileSide);
    const QByteArray pps = QByteArray::fromHex("4401c172b46240");
    config.append(char(3));
    for (const auto& [type, unit] : {std::pair<int, QByteArray>{32, vps}, {33, sps}, {34, pps}}) {
        config.append(char(0x80 | type));
        config.append(u16(1));
        config.append(u16(quint32(unit.size())));
        config.append(unit);
    }
    return config;
}

} // namespace

QByteArray hevcSps(int width, int height)
{
    BitWriter w;
    w.bits(0, 4);      // vps id
    w.bits(0, 3);      // max sub layers - 1
    w.bits(1, 1);      // temporal id nesting
    w.bits(0x01, 8);   // profile space, tier, profile idc 1
    w.bits(0x60000000, 32);
    w.bits(0xB0, 8);
    w.bits(0, 32);
    w.bits(0, 8);      // 88 bits of general profile
    w.bits(93, 8);     // level
    w.ue(0);           // sps id
    w.ue(1);           // 4:2:0
    // The size is coded without a cropping window, so both sides should be multiples of 8, the
    // smallest coding block set below.
    w.ue(quint32(width));
    w.ue(quint32(height));
    w.bits(0, 1);      // no conformance window
    w.ue(0);
    w.ue(0);           // 8-bit
    w.ue(4);
    w.bits(1, 1);
    w.ue(0); w.ue(0); w.ue(0);
    w.ue(0); w.ue(3); w.ue(0); w.ue(3); w.ue(0); w.ue(0);
    w.bits(0, 1);      // no scaling lists
    w.bits(0, 2);      // amp, sao
    w.bits(0, 1);      // pcm
    w.ue(0);           // short-term sets
    w.bits(0, 1);      // long-term
    w.bits(0, 2);
    w.bits(0, 1);      // no VUI
    w.bits(0, 1);      // no extension
    return QByteArray::fromHex("4201") + escaped(w.finish());
}

QByteArray hevcSlice(int length, int seed)
{
    QByteArray unit = QByteArray::fromHex("2601");
    quint32 x = quint32(seed) * 2654435761u + 1;
    unit.append(char(0xA0 | (seed & 0x1F))); // first slice of its picture, pps 0
    while (unit.size() < length) {
        x = x * 1103515245u + 12345u;
        const quint8 b = quint8(x >> 24);
        unit.append(char(b == 0 ? 0x5A : b)); // no zero bytes at all: never a 00 00 0x run
    }
    return unit;
}

HeifGridFixture heifGrid(int rows, int columns, int tileSide, int width, int height, int quarterTurns,
                         const QVector<int>& storageOrder)
{
    HeifGridFixture f;
    const int tiles = rows * columns;
    QVector<int> order = storageOrder;
    // An order of the wrong length, such as the empty default, falls back to grid order. One of
    // the right length must name each cell exactly once, or a tile is left without data and
    // offset.
    if (order.size() != tiles) {
        order.clear();
        for (int i = 0; i < tiles; ++i)
            order.append(i);
    }
    QVector<QByteArray> data(tiles);
    for (int i = 0; i < tiles; ++i) {
        const QByteArray slice = hevcSlice(300 + 37 * i, i + 1);
        data[i] = u32(quint32(slice.size())) + slice;
    }
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + u32(0) + "mif1heic");
    QByteArray iinf = u16(quint32(tiles + 1));
    iinf += fullBox("infe", 2, 0, u16(1) + u16(0) + "grid" + QByteArray(1, 0));
    for (int i = 0; i < tiles; ++i)
        iinf += fullBox("infe", 2, 0, u16(quint32(i + 2)) + u16(0) + "hvc1" + QByteArray(1, 0));
    QByteArray dimg = u16(1) + u16(quint32(tiles));
    for (int i = 0; i < tiles; ++i)
        dimg += u16(quint32(i + 2));
    const QByteArray iref = fullBox("iref", 0, 0, box("dimg", dimg));
    // ipma refers to these by position, counted from 1: hvcC, tile size, output size, rotation.
    // Reordering them breaks the associations below.
    const QByteArray ipco = box("ipco", box("hvcC", hvcC(tileSide)) + fullBox("ispe", 0, 0, u32(tileSide) + u32(tileSide))
                                            + fullBox("ispe", 0, 0, u32(quint32(width)) + u32(quint32(height)))
                                            + box("irot", QByteArray(1, char(quarterTurns & 3))));
    QByteArray ipma = u32(quint32(tiles + 1));
    // The grid takes properties 3 and 4, each tile 1 and 2; the 0x80 bit marks a property as
    // essential.
    ipma += u16(1) + QByteArray(1, 2) + QByteArray(1, char(0x83)) + QByteArray(1, 4);
    for (int i = 0; i < tiles; ++i)
        ipma += u16(quint32(i + 2)) + QByteArray(1, 2) + QByteArray(1, char(0x81)) + QByteArray(1, 2);
    const QByteArray iprp = box("iprp", ipco + fullBox("ipma", 0, 0, ipma));
    // Rows and columns are stored minus one in a byte each, so 1 to 256 fit; the zero flags byte
    // selects 16-bit output sizes.
    const QByteArray grid = QByteArray(1, 0) + QByteArray(1, 0) + QByteArray(1, char(rows - 1))
                            + QByteArray(1, char(columns - 1)) + u16(quint32(width)) + u16(quint32(height));
    const QByteArray idat = box("idat", grid);
    const QByteArray hdlr = fullBox("hdlr", 0, 0, u32(0) + "pict" + QByteArray(13, 0));
    const QByteArray pitm = fullBox("pitm", 0, 0, u16(1));
    // The iloc's size does not depend on the offsets: built twice.
    auto ilocFor = [&](qint64 mdatPayload) {
        QByteArray payload;
        payload.append(char(0x44)); // offset and length: 4 bytes
        payload.append(char(0x00)); // no base offset, no index
        payload += u16(quint32(tiles + 1));
        // Construction method 1: the grid's offset counts from the start of the idat payload,
        // while the tiles below use method 0, offsets from the start of the file.
        payload += u16(1) + u16(1) + u16(0) + u16(1) + u32(0) + u32(quint32(grid.size()));
        QVector<qint64> offsets(tiles);
        qint64 pos = mdatPayload;
        for (int k = 0; k < tiles; ++k) {
            // With order {1, 0}, tile 1 lands at the payload's start and tile 0 lies 341 bytes
            // later.
            offsets[order[k]] = pos;
            pos += data[order[k]].size();
        }
        for (int i = 0; i < tiles; ++i)
            payload += u16(quint32(i + 2)) + u16(0) + u16(0) + u16(1) + u32(quint32(offsets[i]))
                       + u32(quint32(data[i].size()));
        // Overwritten on each call, so the call with the real payload position must be the last.
        f.tileOffsets = offsets;
        return fullBox("iloc", 1, 0, payload);
    };
    const QByteArray metaBefore = hdlr + pitm + fullBox("iinf", 0, 0, iinf) + iref + iprp + idat;
    QByteArray meta = fullBox("meta", 0, 0, metaBefore + ilocFor(0));
    const qint64 mdatPayload = ftyp.size() + meta.size() + 8;
    const QByteArray iloc = ilocFor(mdatPayload);
    meta = fullBox("meta", 0, 0, metaBefore + iloc);
    QByteArray mdat;
    for (int k = 0; k < tiles; ++k)
        mdat += data[order[k]];
    f.bytes = ftyp + meta + box("mdat", mdat);
    f.metaPos = ftyp.size();
    f.metaSize = meta.size();
    // 12 is meta's header with its version and flags; the sum holds only while iloc is the last
    // child of meta.
    f.ilocPos = ftyp.size() + 12 + metaBefore.size();
    f.ilocSize = iloc.size();
    f.mdatPos = ftyp.size() + meta.size();
    for (int i = 0; i < tiles; ++i)
        f.tileLengths.append(data[i].size());
    return f;
}

} // namespace Fixtures
