/*
 * Turns the bytes of a HEIC/HEIF file into a HeifLayout. The meta box is located first, by the
 * top-level walk or by searching, and its children then fill the items through one shared index
 * from item id to position, so that what iinf, iloc, iref and iprp say about an id ends up in the
 * same item. The layout records where the media data lies but does not copy it, so heifItemData
 * needs the same file bytes again together with the layout. readHeifGrid works on the data of a
 * grid item alone.
 */
#include "heif_boxes.h"

#include "byte_reader.h"

#include <QHash>

namespace {

// Bounds on what a file may make us do.
constexpr int kMaxItems = 4096;
// Per item. Further extents are still parsed, so that the next item's entry starts at the right
// byte, but they are not kept.
constexpr int kMaxExtents = 64;
constexpr int kMaxProperties = 1024;
// Counts the referenced ids over the whole iref box, not per reference box.
constexpr int kMaxReferences = 4096;
// The entries of iinf and the properties of ipco are walked as boxes too, so this limit applies to
// them as well.
constexpr int kMaxBoxesPerLevel = 4096;

// Positions are absolute offsets into the reader's bytes, so a box can be used without knowing its
// parent.
struct Box
{
    qint64 start = 0;   // of the header
    qint64 payload = 0; // first byte after the header
    qint64 end = 0;     // one past the last byte, clipped to the region
    QByteArray type;
    bool sizeValid = true; // the header's size fits the region
};

// Zeros or other non-printable bytes in the type end the walk in children(), which keeps it from
// running on through binary data.
bool plausibleType(const ByteReader& bytes, qint64 pos)
{
    for (int i = 0; i < 4; ++i) {
        const quint8 c = bytes.at(pos + i);
        if (!bytes.has(pos + i, 1) || c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// The box whose header starts at `pos`, inside [pos, regionEnd). False when no
// header with a printable type fits there.
bool readBox(const ByteReader& bytes, qint64 pos, qint64 regionEnd, Box& box)
{
    if (!bytes.has(pos, 8) || pos + 8 > regionEnd || !plausibleType(bytes, pos + 4))
        return false;
    quint64 size = bytes.u32(pos);
    qint64 header = 8;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, so the payload
    // starts 16 bytes after the header's start instead of 8.
    if (size == 1) {
        if (!bytes.has(pos, 16) || pos + 16 > regionEnd)
            return false;
        size = bytes.u64(pos + 8);
        header = 16;
    } else if (size == 0) {
        // "To the end of the file" suits only the media data, the last box;
        // a zeroed size anywhere else is a lost one.
        if (!bytes.matches(pos + 4, "mdat")) {
            // Returning true with sizeValid false keeps the box usable: its payload can still be
            // read, up to the end of the region.
            box.start = pos;
            box.payload = pos + header;
            box.type = QByteArray(reinterpret_cast<const char*>(bytes.bytes(pos + 4)), 4);
            box.sizeValid = false;
            box.end = regionEnd;
            return true;
        }
        size = quint64(regionEnd - pos);
    }
    box.start = pos;
    box.payload = pos + header;
    box.type = QByteArray(reinterpret_cast<const char*>(bytes.bytes(pos + 4)), 4);
    // The size includes the header. For a box at 100 in a region ending at 200, a size of 24 gives
    // end 124, while 4 (less than the header) or 300 gives end 200 and sizeValid false. Comparing
    // before adding keeps a huge 64-bit size from overflowing the sum.
    box.sizeValid = size >= quint64(header) && size <= quint64(regionEnd - pos);
    box.end = box.sizeValid ? pos + qint64(size) : regionEnd;
    return true;
}

// The children of the box region [from, to), walked in order; a child whose
// size does not fit ends the walk (the rest is searched for by type).
QVector<Box> children(const ByteReader& bytes, qint64 from, qint64 to)
{
    QVector<Box> boxes;
    qint64 pos = from;
    Box box;
    while (boxes.size() < kMaxBoxesPerLevel && readBox(bytes, pos, to, box)) {
        boxes.append(box);
        // The box was appended before this test, so the last box of the result may have sizeValid
        // false; those before it have valid sizes.
        if (!box.sizeValid || box.end <= pos)
            break;
        pos = box.end;
    }
    return boxes;
}

// The child of type `type`: from the walk, else found by its type inside the
// region, its size trusted only when it fits.
bool findChild(const ByteReader& bytes, const QVector<Box>& walked, qint64 from, qint64 to, const char* type,
               Box& found)
{
    for (const Box& box : walked) {
        // A walked box with a bad size is passed over here; the search below can find it again and
        // then lets it reach to the end of the region.
        if (box.type == type && box.sizeValid) {
            found = box;
            return true;
        }
    }
    // The search hits the type, which lies four bytes after the start of the box, hence from + 4
    // here and pos - 4 below. It moves byte by byte and so also looks inside other boxes; the
    // first hit with a readable header wins.
    for (qint64 pos = bytes.find(type, 4, from + 4); pos >= 0 && pos + 4 <= to; pos = bytes.find(type, 4, pos + 1)) {
        if (readBox(bytes, pos - 4, to, found))
            return true;
    }
    return false;
}

// A box of type `type` with a full-box header: version and flags.
struct FullBox
{
    int version = 0;
    quint32 flags = 0;
    qint64 pos = 0; // after version and flags
};

// The first payload word holds the version in its top 8 bits and the flags in the other 24:
// 0x02000001 is version 2 with flags 1.
FullBox fullBox(const ByteReader& bytes, const Box& box)
{
    FullBox full;
    full.version = bytes.at(box.payload);
    full.flags = bytes.u32(box.payload) & 0xFFFFFF;
    full.pos = box.payload + 4;
    return full;
}

// Reads an unsigned number of `n` bytes (0, 2, 4 or 8) and advances; false
// when it leaves the box.
bool readSized(const ByteReader& bytes, qint64& pos, qint64 end, int n, quint64& value)
{
    // A width of 0 means that the field is absent, which is a success: the value is 0 and the
    // position stays.
    if (n == 0) {
        value = 0;
        return true;
    }
    if (pos + n > end || !bytes.has(pos, n))
        return false;
    value = n == 2 ? bytes.u16(pos) : n == 4 ? bytes.u32(pos) : n == 8 ? bytes.u64(pos) : 0;
    // iloc takes its widths from four-bit fields, so 3 or 15 can arrive here. Such a width is
    // refused with the position unmoved.
    if (n != 2 && n != 4 && n != 8)
        return false;
    pos += n;
    return true;
}

// Finds the item or appends a new one, so an id that iinf never listed still gets an item, with
// `listed` false. The reference holds only until the next append, so callers fetch it anew for
// each entry; the index stores positions for the same reason.
HeifItem& itemFor(HeifLayout& layout, QHash<quint32, int>& index, quint32 id)
{
    auto it = index.find(id);
    if (it != index.end())
        return layout.items[*it];
    index.insert(id, layout.items.size());
    HeifItem item;
    item.id = id;
    layout.items.append(item);
    return layout.items.last();
}

// Version 0 stores a 16-bit id, later versions a 32-bit one. The primary id stays 0 when the box
// is too short.
void readPitm(const ByteReader& bytes, const Box& box, HeifLayout& layout)
{
    const FullBox full = fullBox(bytes, box);
    if (full.version == 0 && full.pos + 2 <= box.end)
        layout.primary = bytes.u16(full.pos);
    else if (full.pos + 4 <= box.end)
        layout.primary = bytes.u32(full.pos);
}

void readIinf(const ByteReader& bytes, const Box& box, HeifLayout& layout, QHash<quint32, int>& index)
{
    const FullBox full = fullBox(bytes, box);
    // The entry count is stepped over and not used: the entries are found by walking, so a wrong
    // count loses none of them.
    const qint64 first = full.pos + (full.version == 0 ? 2 : 4);
    for (const Box& infe : children(bytes, first, box.end)) {
        if (infe.type != "infe" || layout.items.size() >= kMaxItems)
            continue;
        const FullBox entry = fullBox(bytes, infe);
        // Entries before version 2 have no four-character item type.
        if (entry.version < 2)
            continue;
        qint64 pos = entry.pos;
        const int idSize = entry.version == 2 ? 2 : 4;
        quint64 id = 0;
        // After the id there must be room for six bytes: two of protection index and four of type.
        if (!readSized(bytes, pos, infe.end, idSize, id) || pos + 6 > infe.end)
            continue;
        pos += 2; // protection index
        HeifItem& item = itemFor(layout, index, quint32(id));
        item.listed = true;
        item.type = QByteArray(reinterpret_cast<const char*>(bytes.bytes(pos)), 4);
    }
}

void readIloc(const ByteReader& bytes, const Box& box, HeifLayout& layout, QHash<quint32, int>& index)
{
    const FullBox full = fullBox(bytes, box);
    if (full.version > 2)
        return;
    qint64 pos = full.pos;
    if (pos + 2 > box.end)
        return;
    // Each width is half a byte. The bytes 0x44 0x40 mean offsets, lengths and base offsets of 4
    // bytes each and no extent index.
    const int offsetSize = bytes.at(pos) >> 4;
    const int lengthSize = bytes.at(pos) & 15;
    const int baseSize = bytes.at(pos + 1) >> 4;
    const int indexSize = full.version >= 1 ? (bytes.at(pos + 1) & 15) : 0;
    pos += 2;
    quint64 count = 0;
    if (!readSized(bytes, pos, box.end, full.version < 2 ? 2 : 4, count))
        return;
    layout.ilocFound = true;
    for (quint64 i = 0; i < count && i < quint64(kMaxItems); ++i) {
        quint64 id = 0;
        quint64 method = 0;
        quint64 reference = 0;
        quint64 base = 0;
        quint64 extentCount = 0;
        // An entry carries no size of its own, so once a field cannot be read the next entry
        // cannot be found either. The items read so far are kept.
        if (!readSized(bytes, pos, box.end, full.version < 2 ? 2 : 4, id))
            return;
        if (full.version >= 1 && !readSized(bytes, pos, box.end, 2, method))
            return;
        if (!readSized(bytes, pos, box.end, 2, reference) || !readSized(bytes, pos, box.end, baseSize, base)
            || !readSized(bytes, pos, box.end, 2, extentCount))
            return;
        QVector<HeifExtent> extents;
        for (quint64 e = 0; e < extentCount; ++e) {
            quint64 extentIndex = 0;
            quint64 offset = 0;
            quint64 length = 0;
            if (!readSized(bytes, pos, box.end, indexSize, extentIndex)
                || !readSized(bytes, pos, box.end, offsetSize, offset)
                || !readSized(bytes, pos, box.end, lengthSize, length))
                return;
            if (e < quint64(kMaxExtents) && base <= quint64(1) << 62 && offset <= quint64(1) << 62
                && length <= quint64(1) << 62)
                extents.append({qint64(base + offset), qint64(length)});
        }
        // The item is touched only after its whole entry was read, so a cut entry leaves no
        // half-filled item. A repeated id replaces the earlier extents.
        HeifItem& item = itemFor(layout, index, quint32(id));
        item.located = true;
        item.constructionMethod = int(method & 15);
        item.extents = extents;
    }
}

void readIref(const ByteReader& bytes, const Box& box, HeifLayout& layout, QHash<quint32, int>& index)
{
    const FullBox full = fullBox(bytes, box);
    const int idSize = full.version == 0 ? 2 : 4;
    int references = 0;
    for (const Box& ref : children(bytes, full.pos, box.end)) {
        // Unlike infe, a reference box has no version and flags; the ids start right at its
        // payload. Their width comes from the version of iref.
        qint64 pos = ref.payload;
        quint64 from = 0;
        quint64 count = 0;
        // Each reference box has its own size, so a broken one is skipped alone, unlike an entry
        // of iloc.
        if (!readSized(bytes, pos, ref.end, idSize, from) || !readSized(bytes, pos, ref.end, 2, count))
            continue;
        for (quint64 i = 0; i < count && references < kMaxReferences; ++i, ++references) {
            quint64 to = 0;
            if (!readSized(bytes, pos, ref.end, idSize, to))
                break;
            // The item changed is the one that refers: a grid lists its tiles, a thumbnail names
            // its picture. dimg ids are collected in order, repeats included, while for thmb and
            // auxl the last id wins.
            HeifItem& item = itemFor(layout, index, quint32(from));
            if (ref.type == "dimg")
                item.tiles.append(quint32(to));
            else if (ref.type == "thmb")
                item.thumbnailOf = quint32(to);
            else if (ref.type == "auxl")
                item.auxiliaryOf = quint32(to);
        }
    }
}

// One property of the ipco box, applied to an item.
void applyProperty(const ByteReader& bytes, const Box& property, HeifItem& item)
{
    // The cap of 65536 bytes also matters when the property's size was lost, since the box then
    // reaches to the end of ipco.
    if (property.type == "hvcC") {
        item.hvcC = QByteArray(reinterpret_cast<const char*>(bytes.bytes(property.payload)),
                               int(qMin<qint64>(property.end - property.payload, 1 << 16)));
    } else if (property.type == "ispe") {
        const FullBox full = fullBox(bytes, property);
        if (full.pos + 8 <= property.end) {
            const quint32 width = bytes.u32(full.pos);
            const quint32 height = bytes.u32(full.pos + 4);
            // The upper bound keeps the casts to int in range. A size outside the bounds leaves
            // the item's width and height as they were.
            if (width > 0 && height > 0 && width <= (1u << 30) && height <= (1u << 30)) {
                item.width = int(width);
                item.height = int(height);
            }
        }
    } else if (property.type == "colr") {
        // Eleven bytes are needed: the four of "nclx", three 16-bit numbers, and one byte whose
        // top bit is the full-range flag. A colr box of another kind leaves the colour unknown.
        if (bytes.matches(property.payload, "nclx") && property.payload + 11 <= property.end) {
            item.colour.known = true;
            item.colour.primaries = int(bytes.u16(property.payload + 4));
            item.colour.transfer = int(bytes.u16(property.payload + 6));
            item.colour.matrix = int(bytes.u16(property.payload + 8));
            item.colour.fullRange = (bytes.at(property.payload + 10) & 0x80) != 0;
        }
    } else if (property.type == "irot" && property.payload < property.end) {
        // Steps are appended in the order in which ipma associates them. That order must be kept,
        // because rotating and then mirroring differs from the reverse.
        item.transforms.append({HeifTransform::Rotate, bytes.at(property.payload) & 3});
    } else if (property.type == "clap") {
        item.cleanAperture = true;
    } else if (property.type == "imir" && property.payload < property.end) {
        item.transforms.append({HeifTransform::Mirror, bytes.at(property.payload) & 1});
    }
}

void readIprp(const ByteReader& bytes, const Box& iprp, HeifLayout& layout, QHash<quint32, int>& index)
{
    const QVector<Box> walked = children(bytes, iprp.payload, iprp.end);
    Box ipco;
    Box ipma;
    if (!findChild(bytes, walked, iprp.payload, iprp.end, "ipco", ipco)
        || !findChild(bytes, walked, iprp.payload, iprp.end, "ipma", ipma))
        return;
    // Properties of unknown kinds stay in the list, because ipma refers to them by position and
    // dropping one would shift all that follow.
    QVector<Box> properties = children(bytes, ipco.payload, ipco.end);
    if (properties.size() > kMaxProperties)
        properties.resize(kMaxProperties);
    const FullBox full = fullBox(bytes, ipma);
    qint64 pos = full.pos;
    quint64 count = 0;
    if (!readSized(bytes, pos, ipma.end, 4, count))
        return;
    for (quint64 i = 0; i < count && i < quint64(kMaxItems); ++i) {
        quint64 id = 0;
        if (!readSized(bytes, pos, ipma.end, full.version < 1 ? 2 : 4, id) || pos >= ipma.end)
            return;
        const int associations = bytes.at(pos++);
        HeifItem& item = itemFor(layout, index, quint32(id));
        for (int a = 0; a < associations; ++a) {
            quint64 entry = 0;
            // Only wide entries are read here. For narrow ones the width 0 makes this call do
            // nothing, and the single byte is read below, since readSized does not take a width of
            // 1.
            if (!readSized(bytes, pos, ipma.end, (full.flags & 1) ? 2 : 0, entry))
                return;
            if (!(full.flags & 1)) {
                if (pos >= ipma.end)
                    return;
                entry = bytes.at(pos++);
            }
            // The top bit marks the property as essential and is masked off. Indices count from 1:
            // a narrow entry of 0x83 gives 3, which is properties[2], and 0 stands for no
            // property.
            const int propertyIndex = int(entry & ((full.flags & 1) ? 0x7FFF : 0x7F));
            if (propertyIndex >= 1 && propertyIndex <= properties.size())
                applyProperty(bytes, properties[propertyIndex - 1], item);
        }
    }
}

// The meta box: from the top-level walk, else a "meta" type whose handler
// box follows its full-box header.
bool findMeta(const ByteReader& bytes, const QVector<Box>& top, Box& meta, bool& bySearch)
{
    for (const Box& box : top) {
        if (box.type == "meta") {
            meta = box;
            bySearch = false;
            return true;
        }
    }
    for (qint64 pos = bytes.find("meta", 4, 4); pos >= 0; pos = bytes.find("meta", 4, pos + 1)) {
        // Counted from the type: version and flags at 4, the size of the first child at 8, its
        // type at 12.
        if (bytes.matches(pos + 12, "hdlr") && readBox(bytes, pos - 4, bytes.size(), meta)) {
            bySearch = true;
            return true;
        }
    }
    return false;
}

// The meta box's children when its own header is lost (zeroed, or an
// implausible size or type): the handler box of a picture file ("hdlr" with
// handler type "pict"), else the first of the boxes only a meta box holds.
// The region runs from there to the media data.
bool findMetaChildren(const ByteReader& bytes, Box& meta)
{
    static const char* const kChildren[] = {"hdlr", "pitm", "iinf", "iloc", "iprp", "iref"};
    qint64 first = -1;
    for (qint64 pos = bytes.find("hdlr", 4, 4); pos >= 0; pos = bytes.find("hdlr", 4, pos + 1)) {
        // The handler type follows the box type, the version and flags, and one more four-byte
        // field.
        if (bytes.matches(pos + 12, "pict")) {
            first = pos - 4;
            break;
        }
    }
    if (first < 0) {
        for (const char* type : kChildren) {
            for (qint64 pos = bytes.find(type, 4, 4); pos >= 0; pos = bytes.find(type, 4, pos + 1)) {
                Box child;
                // For each type the first hit with a fitting size and room for version and flags
                // counts. The lowest start over all types is taken, since the children may come in
                // any order.
                if (readBox(bytes, pos - 4, bytes.size(), child) && child.sizeValid && child.end - child.start >= 12) {
                    if (first < 0 || pos - 4 < first)
                        first = pos - 4;
                    break;
                }
            }
        }
    }
    if (first < 0)
        return false;
    // A pseudo box whose payload (after the full-box header) begins at the
    // first child found.
    meta.start = qMax<qint64>(0, first - 12);
    // readHeifLayout skips four bytes of version and flags from here. With "hdlr" found at 52, the
    // first child starts at 48, the payload is 44, and the walk begins at 48 again.
    meta.payload = first - 4;
    meta.type = "meta";
    meta.sizeValid = false;
    meta.end = bytes.size();
    return true;
}

void findMdat(const ByteReader& bytes, const QVector<Box>& top, qint64 from, HeifLayout& layout)
{
    for (const Box& box : top) {
        if (box.type == "mdat") {
            layout.mdat = {box.payload, box.end - box.payload};
            layout.mdatFound = true;
            return;
        }
    }
    // In this fallback the size field is ignored and the payload reaches to the end of the bytes.
    // Starting at 4 or later leaves room for the size before the type.
    const qint64 pos = bytes.find("mdat", 4, qMax<qint64>(from, 4));
    if (pos >= 0) {
        layout.mdat = {pos + 4, bytes.size() - pos - 4};
        layout.mdatFound = true;
    }
}

} // namespace

// Returns null for an unknown id. The pointer leads into `items` and must not be kept across
// changes to that list.
const HeifItem* HeifLayout::item(quint32 id) const
{
    for (const HeifItem& candidate : items) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

HeifItem* HeifLayout::item(quint32 id)
{
    for (HeifItem& candidate : items) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

HeifLayout readHeifLayout(const char* data, qint64 size)
{
    HeifLayout layout;
    const ByteReader bytes(data, size);
    const QVector<Box> top = children(bytes, 0, bytes.size());
    for (const Box& box : top)
        layout.ftypFound = layout.ftypFound || box.type == "ftyp";
    Box meta;
    if (!findMeta(bytes, top, meta, layout.metaFoundBySearch)) {
        if (!findMetaChildren(bytes, meta)) {
            findMdat(bytes, top, 0, layout);
            return layout;
        }
        layout.metaFoundBySearch = true;
    }
    layout.metaFound = true;
    // A meta box whose size was lost reaches up to the media data.
    qint64 metaEnd = meta.end;
    if (!meta.sizeValid) {
        const qint64 mdatPos = bytes.find("mdat", 4, meta.payload);
        metaEnd = mdatPos >= 0 ? mdatPos - 4 : bytes.size();
    }
    findMdat(bytes, top, metaEnd, layout);
    // Skips the version and flags of the meta box, which come before its first child.
    const qint64 first = meta.payload + 4;
    const QVector<Box> walked = children(bytes, first, metaEnd);
    QHash<quint32, int> index;
    Box box;
    if (findChild(bytes, walked, first, metaEnd, "pitm", box))
        readPitm(bytes, box, layout);
    // Read before the other item boxes, so that the items start out in the order of their infe
    // entries; ids first met later are appended after them.
    if (findChild(bytes, walked, first, metaEnd, "iinf", box))
        readIinf(bytes, box, layout, index);
    if (findChild(bytes, walked, first, metaEnd, "iloc", box))
        readIloc(bytes, box, layout, index);
    if (findChild(bytes, walked, first, metaEnd, "iref", box))
        readIref(bytes, box, layout, index);
    if (findChild(bytes, walked, first, metaEnd, "iprp", box))
        readIprp(bytes, box, layout, index);
    // Copied because items with construction method 1 have their extents here. Past 1 MiB it is
    // cut, and extents beyond the cut then fail the range check in heifItemData.
    if (findChild(bytes, walked, first, metaEnd, "idat", box))
        layout.idat = QByteArray(reinterpret_cast<const char*>(bytes.bytes(box.payload)),
                                 int(qMin<qint64>(box.end - box.payload, 1 << 20)));
    return layout;
}

QByteArray heifItemData(const char* data, qint64 size, const HeifLayout& layout, const HeifItem& item, qint64 limit)
{
    QByteArray joined;
    const ByteReader file(data, size);
    const ByteReader idat(layout.idat.constData(), layout.idat.size());
    const ByteReader& source = item.constructionMethod == 1 ? idat : file;
    if (item.constructionMethod > 1)
        return QByteArray();
    for (const HeifExtent& extent : item.extents) {
        // A length of 0 stands for everything from the offset to the end of the source.
        const qint64 length = extent.length == 0 ? source.size() - extent.offset : extent.length;
        // One bad extent, or going over `limit`, drops the whole result instead of shortening it,
        // so callers never get data with a gap. An item without extents gives an empty result too.
        if (!source.has(extent.offset, length) || joined.size() + length > limit)
            return QByteArray();
        joined.append(reinterpret_cast<const char*>(source.bytes(extent.offset)), int(length));
    }
    return joined;
}

HeifGrid readHeifGrid(const QByteArray& gridData)
{
    HeifGrid grid;
    const ByteReader bytes(gridData.constData(), gridData.size());
    // The lowest flag bit selects 32-bit output sizes: four bytes of header and two sizes make 12
    // bytes then, and 8 otherwise.
    const bool wide = (bytes.at(1) & 1) != 0;
    if (bytes.at(0) != 0 || !bytes.has(0, wide ? 12 : 8))
        return grid;
    // Both counts are stored less one: the bytes 7 and 5 mean 8 rows and 6 columns, so a grid that
    // was read has at least one cell.
    grid.rows = bytes.at(2) + 1;
    grid.columns = bytes.at(3) + 1;
    grid.width = wide ? bytes.u32(4) : bytes.u16(4);
    grid.height = wide ? bytes.u32(8) : bytes.u16(6);
    return grid;
}
