/*
 * Tells a photo's kind from its first bytes and finds where a PNG, TIFF or HEIF file ends by
 * walking its own structure. The walkers call `ensure` on the cluster buffer before they read, and
 * take a fresh reader on its data afterwards, since the bytes may have grown. Where the structure
 * makes no sense they return the extent with its length unset; otherwise the length is the
 * furthest byte the structure claims, and `whole` says whether the checks made up to there held.
 * For JPEGs, the last function extends a known end over the further images of a multi-picture
 * file.
 */
#include "photo_structure.h"

#include "byte_reader.h"
#include "heif_boxes.h"
#include "hevc_nal.h"
#include "jpeg_markers.h"

#include <QVector>

#include <algorithm>

namespace {

// The space is allowed because box types shorter than four letters are padded with it.
bool isBoxTypeChar(quint8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '; }

bool isHeifBrand(const ByteReader& b, qint64 at)
{
    // Only the major brand is compared; the compatible brands later in the box are not looked at.
    static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "MiHE"};
    for (const char* brand : brands) {
        if (b.matches(at, brand, 4))
            return true;
    }
    return false;
}

} // namespace

PhotoKind photoKindAt(const char* data, qint64 size)
{
    const ByteReader b(data, size);
    // Sixteen bytes cover the furthest fixed field read below, IHDR at 12 to 15.
    if (!b.has(0, 16))
        return PhotoKind::None;
    // The fourth byte has to be a marker code: FF D8 FF E1 passes, while FF D8 followed by a run
    // of FF does not.
    if (b.at(0) == 0xFF && b.at(1) == JpegMarker::SOI && b.at(2) == 0xFF && b.at(3) >= 0xC0 && b.at(3) != 0xFF)
        return PhotoKind::Jpeg;
    if (b.matches(0, "\x89PNG\r\n\x1a\n", 8) && b.matches(12, "IHDR", 4))
        return PhotoKind::Png;
    const bool little = b.matches(0, "II", 2);
    const bool big = b.matches(0, "MM", 2);
    if (little || big) {
        const quint32 magic = b.u16(2, big);
        // 42 holds in either byte order. The others are the little-endian readings of "RO", "RS"
        // and "U\0", the same bytes photoKindSuffix looks for after "II".
        const bool known = magic == 42 || (little && (magic == 0x4F52 || magic == 0x5352 || magic == 0x55));
        const quint32 ifd = b.u32(4, big);
        // The header itself takes 8 bytes, so no directory can start earlier; the upper bound
        // turns away chance matches.
        if (known && ifd >= 8 && ifd < (64u << 20))
            return PhotoKind::Tiff;
    }
    // Size, type, major brand and minor version take 4 bytes each, hence the minimum of 16.
    const quint32 ftypSize = b.u32(0);
    if (b.matches(4, "ftyp", 4) && ftypSize >= 16 && ftypSize <= 1024 && isHeifBrand(b, 8))
        return PhotoKind::Heif;
    return PhotoKind::None;
}

// Expects the kind already found by photoKindAt. For TIFF the order matters: signatures at fixed
// places come first, then searches through all the bytes given, so the answer can depend on how
// much of the file is passed in.
QString photoKindSuffix(PhotoKind kind, const char* data, qint64 size)
{
    const ByteReader b(data, size);
    switch (kind) {
    case PhotoKind::Jpeg: return QStringLiteral("jpg");
    case PhotoKind::Png: return QStringLiteral("png");
    case PhotoKind::Heif: return b.matches(8, "avif", 4) ? QStringLiteral("avif") : QStringLiteral("heic");
    case PhotoKind::Tiff:
        if (b.matches(8, "CR", 2))
            return QStringLiteral("cr2");
        if (b.matches(0, "IIRO", 4) || b.matches(0, "IIRS", 4) || b.matches(0, "MMOR", 4))
            return QStringLiteral("orf");
        if (b.matches(0, "IIU\0", 4))
            return QStringLiteral("rw2");
        // NEF, ARW, DNG and plain TIFF share the header; the make tells.
        if (b.find("NIKON", 5) >= 0)
            return QStringLiteral("nef");
        if (b.find("SONY", 4) >= 0)
            return QStringLiteral("arw");
        if (b.find("\x12\xc6", 2) >= 0 || b.find("\xc6\x12", 2) >= 0) // the DNGVersion tag
            return QStringLiteral("dng");
        return QStringLiteral("tif");
    case PhotoKind::None: break;
    }
    return QString();
}

PhotoExtent followPng(ClusterChainBuffer& buffer)
{
    PhotoExtent extent;
    // The first chunk starts after the 8-byte signature, which is not checked again here.
    qint64 pos = 8;
    for (int chunks = 0; chunks < 100000; ++chunks) {
        if (!buffer.ensure(pos + 12))
            return extent;
        const ByteReader b(buffer.data().constData(), buffer.data().size());
        const qint64 length = b.u32(pos);
        // Chunk types are letters only, so a walk that has landed on foreign data usually stops
        // here. Checksums are not compared.
        for (int i = 4; i < 8; ++i) {
            const quint8 c = b.at(pos + i);
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return extent;
        }
        if (length > 0x7FFFFFFF)
            return extent;
        const bool end = b.matches(pos + 4, "IEND", 4);
        // Length, type and checksum make 12 bytes around the data: an IHDR of 13 bytes at 8 puts
        // the next chunk at 33.
        pos += 12 + length;
        if (end) {
            extent.length = pos;
            extent.whole = buffer.ensure(pos);
            return extent;
        }
        if (pos > buffer.limit())
            return extent;
    }
    return extent;
}

namespace {

// The TIFF directories of a file and everything they point at.
class TiffWalk
{
public:
    explicit TiffWalk(ClusterChainBuffer& buffer) : buffer(buffer) {}

    // Works through a queue of directories, each adding those it points to. `seen` and the cap of
    // 256 stop directories that point back at one another from looping forever.
    PhotoExtent run()
    {
        PhotoExtent extent;
        if (!buffer.ensure(16))
            return extent;
        // Must be set before the next line, whose u32 already reads in this byte order.
        big = buffer.data().at(0) == 'M';
        QVector<qint64> pending{u32(4)};
        QVector<qint64> seen;
        while (!pending.isEmpty() && seen.size() < 256 && ok) {
            const qint64 ifd = pending.takeFirst();
            if (ifd < 8 || ifd > buffer.limit() || seen.contains(ifd))
                continue;
            seen.append(ifd);
            readDirectory(ifd, pending);
        }
        if (!ok || end <= 8)
            return extent;
        extent.length = end;
        extent.whole = buffer.ensure(end);
        return extent;
    }

private:
    // A failed read gives 0 and clears `ok`, which is never set again; callers may finish a step
    // on zeros, but run() then drops the result.
    quint32 u16(qint64 pos)
    {
        if (!buffer.ensure(pos + 2)) {
            ok = false;
            return 0;
        }
        return ByteReader(buffer.data().constData(), buffer.data().size()).u16(pos, big);
    }
    quint32 u32(qint64 pos)
    {
        if (!buffer.ensure(pos + 4)) {
            ok = false;
            return 0;
        }
        return ByteReader(buffer.data().constData(), buffer.data().size()).u32(pos, big);
    }
    // A range past the buffer's limit fails the whole walk instead of being cut short.
    void reach(qint64 to)
    {
        if (to > buffer.limit())
            ok = false;
        else
            end = qMax(end, to);
    }
    quint32 value(int type, qint64 at) { return type == 3 ? u16(at) : u32(at); }

    void readDirectory(qint64 ifd, QVector<qint64>& pending)
    {
        const qint64 count = u16(ifd);
        if (!ok || count == 0 || count > 4096) {
            ok = ok && count != 0;
            return;
        }
        // 2 bytes of count, 12 per entry and 4 for the next directory's offset: 10 entries take
        // 126 bytes.
        reach(ifd + 2 + 12 * count + 4);
        QVector<quint32> offsets[3], lengths[3]; // strips, tiles, the JPEG preview
        // Bytes per value, indexed by TIFF type; the check for 1 to 13 below keeps the index
        // inside.
        static const int typeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        for (qint64 i = 0; i < count && ok; ++i) {
            const qint64 entry = ifd + 2 + 12 * i;
            const quint32 tag = u16(entry);
            const int type = int(u16(entry + 2));
            const qint64 n = u32(entry + 4);
            if (type < 1 || type > 13)
                continue;
            const qint64 bytes = n * typeSizes[type];
            if (n > (64 << 20) || bytes > buffer.limit()) {
                ok = false;
                return;
            }
            // Values of up to 4 bytes sit in the entry itself: two SHORTs are read at entry + 8,
            // three (6 bytes) at the offset stored there.
            const qint64 valueAt = bytes > 4 ? qint64(u32(entry + 8)) : entry + 8;
            if (bytes > 4)
                reach(valueAt + bytes);
            const int slot = tag == 273 || tag == 279 ? 0 : tag == 324 || tag == 325 ? 1 : tag == 513 || tag == 514 ? 2 : -1;
            if (slot >= 0 && (type == 3 || type == 4) && n <= 65536) {
                QVector<quint32>& into = tag == 273 || tag == 324 || tag == 513 ? offsets[slot] : lengths[slot];
                for (qint64 k = 0; k < n && ok; ++k)
                    into.append(value(type, valueAt + k * typeSizes[type]));
            }
            // SubIFDs, the Exif directory: more directories to read.
            if ((tag == 330 || tag == 34665) && (type == 4 || type == 13) && n <= 64) {
                for (qint64 k = 0; k < n && ok; ++k)
                    pending.append(u32(valueAt + 4 * k));
            }
        }
        // Offsets and lengths come from separate entries, so they can be paired only once the
        // whole directory is read. The sum is made in 64 bits so that it cannot wrap.
        for (int slot = 0; slot < 3 && ok; ++slot) {
            const int pairs = qMin(offsets[slot].size(), lengths[slot].size());
            for (int k = 0; k < pairs; ++k)
                reach(qint64(offsets[slot].at(k)) + lengths[slot].at(k));
        }
        const qint64 nextIfd = u32(ifd + 2 + 12 * count);
        if (nextIfd != 0)
            pending.append(nextIfd);
    }

    ClusterChainBuffer& buffer;
    bool big = false;
    bool ok = true;
    qint64 end = 0;
};

} // namespace

PhotoExtent followTiff(ClusterChainBuffer& buffer) { return TiffWalk(buffer).run(); }

PhotoExtent followHeif(ClusterChainBuffer& buffer)
{
    PhotoExtent extent;
    qint64 pos = 0;
    bool meta = false;
    bool mdat = false;
    for (int boxes = 0; boxes < 64; ++boxes) {
        // Enough for the longer header, with its 64-bit size.
        if (!buffer.ensure(pos + 16))
            break;
        const ByteReader b(buffer.data().constData(), buffer.data().size());
        qint64 size = b.u32(pos);
        qint64 header = 8;
        if (!(isBoxTypeChar(b.at(pos + 4)) && isBoxTypeChar(b.at(pos + 5)) && isBoxTypeChar(b.at(pos + 6))
              && isBoxTypeChar(b.at(pos + 7))))
            break;
        if (boxes == 0 && !b.matches(pos + 4, "ftyp", 4))
            return extent;
        if (size == 1) {
            // A value too large for qint64 turns negative and is caught by the size test below.
            size = qint64(b.u64(pos + 8));
            header = 16;
        }
        // Subtracting from the limit avoids overflow in pos + size.
        if (size == 0 || size < header || size > buffer.limit() - pos)
            break; // a box "to the end of the file" has no end to follow
        meta = meta || b.matches(pos + 4, "meta", 4);
        mdat = mdat || b.matches(pos + 4, "mdat", 4);
        pos += size;
        // From here on the file may be complete, and letters alone are too weak a sign that
        // another box follows. Stopping leaves `pos` at the end of the last accepted box.
        if (meta && mdat) {
            // Past both: a following box counts only when it is a known one.
            if (!buffer.ensure(pos + 8))
                break;
            const ByteReader after(buffer.data().constData(), buffer.data().size());
            static const char* const known[] = {"free", "skip", "mdat", "meta", "moov", "uuid", "idat"};
            if (std::none_of(std::begin(known), std::end(known), [&](const char* t) { return after.matches(pos + 4, t, 4); }))
                break;
        }
    }
    if (!meta || pos <= 0 || !buffer.ensure(pos))
        return extent;
    extent.length = pos;
    // Whole when every item's data lies inside and its NAL units follow one
    // another to the end of each extent without a forbidden byte run.
    const QByteArray& data = buffer.data();
    // Reading is confined to `pos`, so bytes the buffer holds beyond the last box cannot satisfy
    // an extent.
    const HeifLayout layout = readHeifLayout(data.constData(), pos);
    const ByteReader b(data.constData(), pos);
    bool whole = layout.metaFound && layout.ilocFound;
    for (const HeifItem& item : layout.items) {
        // Method 0 means the extents are offsets into the file; other items are not checked here.
        if (!item.located || item.constructionMethod != 0)
            continue;
        for (const HeifExtent& e : item.extents) {
            if (e.offset < 0 || e.length < 0 || !b.has(e.offset, e.length)) {
                whole = false;
                continue;
            }
            if (item.type == "hvc1" && !item.hvcC.isEmpty()) {
                const HevcConfig config = readHevcConfig(item.hvcC);
                const HevcPicture picture = checkExtent(b, e.offset, e.length, config.lengthSize);
                // The NAL units have to end exactly on the extent's last byte; stopping short
                // counts as not whole.
                whole = whole && !picture.damaged && picture.end() == e.offset + e.length;
            }
        }
    }
    extent.whole = whole;
    return extent;
}

// Returns `end` unchanged when there is no multi-picture index. The result may lie beyond `size`,
// so the caller still has to obtain those bytes.
qint64 multiPictureEnd(const char* data, qint64 size, qint64 end)
{
    // Starts past the 2-byte SOI and stops at SOS, as the index stands among the header segments.
    JpegMarkerReader reader(data, size, 2);
    JpegSegment segment;
    const ByteReader b(data, size);
    qint64 furthest = end;
    while (reader.next(segment) && segment.marker != JpegMarker::SOS) {
        if (segment.marker != JpegMarker::APP2 || !b.matches(segment.payloadPos, "MPF\0", 4))
            continue;
        const qint64 base = segment.payloadPos + 4; // offsets count from the TIFF header
        const bool big = b.matches(base, "MM", 2);
        const qint64 ifd = base + b.u32(base + 4, big);
        const qint64 count = b.u16(ifd, big);
        for (qint64 i = 0; i < count && i < 64; ++i) {
            const qint64 entry = ifd + 2 + 12 * i;
            if (b.u16(entry, big) != 0xB002)
                continue;
            // Each image has a 16-byte record, with its size at 4 and its offset at 8.
            const qint64 entries = b.u32(entry + 4, big) / 16;
            const qint64 at = base + b.u32(entry + 8, big);
            for (qint64 k = 0; k < entries && k < 64; ++k) {
                const qint64 imageSize = b.u32(at + 16 * k + 4, big);
                const qint64 offset = b.u32(at + 16 * k + 8, big);
                // Offset 0 marks the first image, which `end` already covers; adding `base` to it
                // would give a wrong place.
                if (offset != 0 && imageSize > 0)
                    furthest = qMax(furthest, base + offset + imageSize);
            }
        }
        break;
    }
    return furthest;
}
