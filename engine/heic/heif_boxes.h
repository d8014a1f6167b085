#pragma once

#include <QByteArray>
#include <QVector>

// The structure of a HEIC/HEIF file read from its boxes, tolerating damage:
// when the top-level walk breaks, the meta box is found by its type and its
// handler box; a child box whose header is lost is found by its type inside
// the meta box. Nothing read here is trusted beyond the bounds of the bytes.

struct HeifExtent
{
    qint64 offset = 0;
    qint64 length = 0;
};

// The colour description of a colr box of type nclx.
struct HeifColour
{
    bool known = false;
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    bool fullRange = false;
};

// One geometric step of the display transformation, in file order.
struct HeifTransform
{
    enum Kind { Rotate, Mirror } kind = Rotate;
    int value = 0; // Rotate: anti-clockwise quarter turns (0-3); Mirror: 0 = about the vertical axis, 1 = horizontal
};

struct HeifItem
{
    quint32 id = 0;
    QByteArray type;              // "hvc1", "grid", "Exif", ...
    bool listed = false;          // has an infe entry
    bool located = false;         // has an iloc entry
    int constructionMethod = 0;   // 0: file offsets, 1: the meta box's idat
    QVector<HeifExtent> extents;
    QByteArray hvcC;              // the decoder configuration's payload, when associated
    int width = -1;               // ispe
    int height = -1;
    HeifColour colour;
    QVector<HeifTransform> transforms;
    bool cleanAperture = false;   // a clap box crops the picture
    QVector<quint32> tiles;       // dimg references, in grid order
    quint32 thumbnailOf = 0;      // thmb reference
    quint32 auxiliaryOf = 0;      // auxl reference
};

struct HeifLayout
{
    bool ftypFound = false;
    bool metaFound = false;
    bool metaFoundBySearch = false; // the top-level walk broke before the meta box
    bool ilocFound = false;
    quint32 primary = 0;
    QVector<HeifItem> items;
    QByteArray idat;
    HeifExtent mdat;               // the media data's payload, clipped to the bytes; length 0 when none
    bool mdatFound = false;

    const HeifItem* item(quint32 id) const;
    HeifItem* item(quint32 id);
};

// The grid of a grid item's data: rows, columns and the output size.
struct HeifGrid
{
    int rows = 0;
    int columns = 0;
    qint64 width = 0;
    qint64 height = 0;
    bool valid() const { return rows > 0 && columns > 0 && width > 0 && height > 0; }
};

// The layout of the `size` bytes at `data`. Never throws; what cannot be read
// is left at its defaults.
HeifLayout readHeifLayout(const char* data, qint64 size);

// The data of `item` (its extents joined, from the file or the idat); empty
// when an extent leaves the bytes. At most `limit` bytes.
QByteArray heifItemData(const char* data, qint64 size, const HeifLayout& layout, const HeifItem& item,
                        qint64 limit = 1 << 20);

// The grid described by a grid item's data; invalid when it cannot be read.
HeifGrid readHeifGrid(const QByteArray& gridData);
