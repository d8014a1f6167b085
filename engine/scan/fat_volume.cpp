/*
 * Finds a FAT or exFAT volume in a source and lists its files, live and deleted. The boot sector
 * is turned into byte offsets and a cluster count, and the rest of the code works from that
 * geometry alone. FatVolume walks the directory tree with a list of pending directories: each
 * one's bytes are loaded, then parsed by the FAT or the exFAT lister, which adds files to the
 * result and subdirectories back to the list. Cluster chains are followed through the allocation
 * table, of which one window is kept in mutable members, so even const calls change state.
 */
#include "fat_volume.h"

#include "byte_reader.h"

#include <QSet>

namespace {

// Must stay a power of two: next() rounds a table position down to a window start with a bit mask.
constexpr qint64 kFatWindow = 64 * 1024;

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 12 & 11 is 8. Zero
// would pass the mask, so it is excluded first.
bool isPowerOfTwo(qint64 v) { return v > 0 && (v & (v - 1)) == 0; }

// Fills g as it goes, so after a false return g may hold part of a geometry and must not be used.
bool readExFatGeometry(const ScanSource& source, qint64 volumeOffset, const ByteReader& b, FatGeometry& g)
{
    const int sectorShift = b.at(108);
    const int clusterShift = b.at(109);
    // Both sizes are stored as shifts. Sectors may be 512 to 4096 bytes, and the two shifts
    // together may not exceed 25, which caps a cluster at 32 MiB.
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift)
        return false;
    g = FatGeometry();
    g.kind = FsKind::ExFat;
    g.volumeOffset = volumeOffset;
    g.sectorSize = qint64(1) << sectorShift;
    g.clusterSize = g.sectorSize << clusterShift;
    const qint64 fatOffset = b.u32(80, false);
    const qint64 fatLength = b.u32(84, false);
    const qint64 heapOffset = b.u32(88, false);
    g.clusterCount = b.u32(92, false);
    g.rootCluster = b.u32(96, false);
    // The table needs four bytes for each cluster and for the two reserved entries before cluster
    // 2: 1000 clusters need 4008 bytes, so 8 sectors of 512. The cluster heap may not begin before
    // the table ends.
    if (fatOffset < 24 || fatLength < 1 || heapOffset < fatOffset + fatLength || g.clusterCount < 1
        || g.clusterCount > 0xFFFFFFF5LL || fatLength * g.sectorSize < (g.clusterCount + 2) * 4)
        return false;
    g.fatOffset = volumeOffset + fatOffset * g.sectorSize;
    g.fatBytes = fatLength * g.sectorSize;
    g.dataOffset = volumeOffset + heapOffset * g.sectorSize;
    // validCluster() depends on clusterCount, so this test has to come after the count is set.
    if (!g.validCluster(g.rootCluster) || g.dataOffset >= source.size())
        return false;
    return true;
}

} // namespace

QString fsKindName(FsKind kind)
{
    switch (kind) {
    case FsKind::Fat12: return QStringLiteral("FAT12");
    case FsKind::Fat16: return QStringLiteral("FAT16");
    case FsKind::Fat32: return QStringLiteral("FAT32");
    case FsKind::ExFat: return QStringLiteral("exFAT");
    case FsKind::None: break;
    }
    return QString();
}

bool readFatGeometry(const ScanSource& source, qint64 volumeOffset, FatGeometry& geometry)
{
    const QByteArray sector = source.read(volumeOffset, 512);
    const ByteReader b(sector.constData(), sector.size());
    if (!b.has(0, 512))
        return false;
    // exFAT is told apart first because its numbers stand at other offsets than the FAT fields
    // read below.
    if (b.matches(3, "EXFAT   ", 8))
        return readExFatGeometry(source, volumeOffset, b, geometry);
    const bool jump = b.at(0) == 0xEB || b.at(0) == 0xE9;
    const bool signature = b.at(510) == 0x55 && b.at(511) == 0xAA;
    // Either mark is enough to go on, so a sector that lost one of them is still judged by its
    // numbers.
    if (!jump && !signature)
        return false;
    const qint64 bytesPerSector = b.u16(11, false);
    const qint64 sectorsPerCluster = b.at(13);
    const qint64 reserved = b.u16(14, false);
    const qint64 fats = b.at(16);
    const qint64 rootEntries = b.u16(17, false);
    const qint64 total16 = b.u16(19, false);
    const qint64 fat16 = b.u16(22, false);
    const qint64 total32 = b.u32(32, false);
    const qint64 fat32 = b.u32(36, false);
    if (!isPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096
        || !isPowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128 || reserved < 1 || fats < 1 || fats > 4)
        return false;
    // The 16-bit fields take precedence; the 32-bit ones count only where the 16-bit field is 0.
    const qint64 fatSectors = fat16 != 0 ? fat16 : fat32;
    const qint64 totalSectors = total16 != 0 ? total16 : total32;
    // Entries of 32 bytes, rounded up to whole sectors: 512 entries take 16384 bytes, or 32
    // sectors of 512. FAT32 has 0 entries here, so its data starts right after the tables.
    const qint64 rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    const qint64 dataStart = reserved + fats * fatSectors + rootSectors;
    if (fatSectors < 1 || totalSectors <= dataStart)
        return false;
    FatGeometry g;
    g.volumeOffset = volumeOffset;
    g.sectorSize = bytesPerSector;
    g.clusterSize = bytesPerSector * sectorsPerCluster;
    g.clusterCount = (totalSectors - dataStart) / sectorsPerCluster;
    if (g.clusterCount < 1)
        return false;
    // The cluster count alone decides the kind: 4084 clusters are FAT12, 4085 are FAT16 and 65525
    // are FAT32. The entry width used everywhere below depends on it.
    g.kind = g.clusterCount < 4085 ? FsKind::Fat12 : g.clusterCount < 65525 ? FsKind::Fat16 : FsKind::Fat32;
    if (g.kind == FsKind::Fat32) {
        // FAT32 keeps its root directory in clusters and its table size in the 32-bit field, so a
        // value in either older field contradicts the kind.
        if (rootEntries != 0 || fat16 != 0)
            return false;
        g.rootCluster = b.u32(44, false);
    } else if (rootEntries == 0) {
        return false;
    }
    const qint64 entryBits = g.kind == FsKind::Fat12 ? 12 : g.kind == FsKind::Fat16 ? 16 : 32;
    g.fatOffset = volumeOffset + reserved * bytesPerSector;
    g.fatBytes = fatSectors * bytesPerSector;
    // Compared in bits because FAT12 entries are one and a half bytes: 2000 clusters need 2002 *
    // 12 = 24024 bits, which 6 sectors of 512 bytes hold.
    if (g.fatBytes * 8 < (g.clusterCount + 2) * entryBits) // the table must hold every cluster
        return false;
    g.rootDirOffset = volumeOffset + (reserved + fats * fatSectors) * bytesPerSector;
    g.rootDirBytes = rootSectors * bytesPerSector;
    g.dataOffset = volumeOffset + dataStart * bytesPerSector;
    if (g.kind == FsKind::Fat32 && !g.validCluster(g.rootCluster))
        return false;
    if (g.fatOffset >= source.size())
        return false;
    // Copied only once every check has passed; a FAT sector that fails leaves the caller's
    // geometry as it was.
    geometry = g;
    return true;
}

bool findFatVolume(const ScanSource& source, FatGeometry& geometry)
{
    QVector<qint64> starts{0};
    const QByteArray mbr = source.read(0, 512);
    const ByteReader b(mbr.constData(), mbr.size());
    if (b.has(0, 512) && b.at(510) == 0x55 && b.at(511) == 0xAA) {
        for (int i = 0; i < 4; ++i) {
            // The four partition entries are 16 bytes each from byte 446, with the type at +4 and
            // the first sector at +8; the third one starts at 478.
            const qint64 entry = 446 + 16 * i;
            const quint8 type = b.at(entry + 4);
            const qint64 lba = b.u32(entry + 8, false);
            // Type 0 is an unused entry, and 0xEE only covers a GPT disk, so neither names a
            // volume to try.
            if (type != 0 && type != 0xEE && lba > 0 && lba * 512 < source.size())
                starts.append(lba * 512);
        }
    }
    for (const qint64 start : starts) {
        if (readFatGeometry(source, start, geometry))
            return true;
        // The backup boot sectors: FAT32 keeps one in sector 6, exFAT its
        // whole boot region again from sector 12. Offsets read from a copy
        // count from the volume's start.
        for (const qint64 backup : {qint64(6), qint64(12)}) {
            FatGeometry copy;
            // An exFAT result counts only from sector 12 and any other kind only from sector 6.
            if (!readFatGeometry(source, start + backup * 512, copy)
                || (copy.kind == FsKind::ExFat) != (backup == 12))
                continue;
            // readFatGeometry() added the copy's own position to each offset. For sector 6 that is
            // 3072 bytes too many: a table 32 sectors into the volume came out at start + 19456
            // and goes back to start + 16384.
            const qint64 shift = backup * 512;
            copy.volumeOffset = start;
            copy.fatOffset -= shift;
            copy.dataOffset -= shift;
            copy.rootDirOffset -= shift;
            geometry = copy;
            return true;
        }
    }
    // A failed attempt may have left numbers behind, so the caller gets an empty geometry of kind
    // None.
    geometry = FatGeometry();
    return false;
}

// The source is held by reference and must outlive the volume; the geometry is a copy, adjusted
// here.
FatVolume::FatVolume(const ScanSource& source, const FatGeometry& geometry) : source(source), geo(geometry)
{
    // A truncated image: only the clusters that are there.
    const qint64 present = geo.clusterSize > 0 ? (source.size() - geo.dataOffset) / geo.clusterSize : 0;
    // A data area that starts beyond the end of the source gives a negative number, which becomes
    // 0. With the smaller count, validCluster() rejects the clusters that are cut off.
    geo.clusterCount = qBound<qint64>(0, present, geo.clusterCount);
}

quint32 FatVolume::next(qint64 cluster) const
{
    if (cluster < 0 || cluster >= geo.endCluster())
        return 0;
    // FAT12 packs two entries into three bytes: entry 4 starts at byte 6 and entry 5 at byte 7, in
    // the middle of that byte.
    const qint64 pos = geo.kind == FsKind::Fat12 ? cluster * 3 / 2 : geo.kind == FsKind::Fat16 ? cluster * 2 : cluster * 4;
    const int width = geo.kind == FsKind::Fat16 || geo.kind == FsKind::Fat12 ? 2 : 4;
    if (pos + width > geo.fatBytes)
        return 0;
    // The window is reloaded only when the entry lies outside it, so a chain of nearby clusters
    // costs few reads. FAT32 cluster 20000 is at byte 80000: the window starts at 65536 and the
    // entry is 14464 bytes into it.
    if (fatWindowStart < 0 || pos < fatWindowStart || pos + width > fatWindowStart + fatWindow.size()) {
        fatWindowStart = pos & ~(kFatWindow - 1);
        fatWindow = source.read(geo.fatOffset + fatWindowStart, qMin(kFatWindow + 4, geo.fatBytes - fatWindowStart));
    }
    const ByteReader b(fatWindow.constData(), fatWindow.size());
    const qint64 at = pos - fatWindowStart;
    if (!b.has(at, width))
        return 0;
    switch (geo.kind) {
    case FsKind::Fat12: {
        const quint32 v = b.u16(at, false);
        // Of the 16 bits read, an odd entry is the upper 12 and an even one the lower 12.
        return (cluster & 1) != 0 ? v >> 4 : v & 0xFFF;
    }
    case FsKind::Fat16: return b.u16(at, false);
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number;
    // isChainEnd() compares against the masked value.
    case FsKind::Fat32: return b.u32(at, false) & 0x0FFFFFFF;
    default: return b.u32(at, false);
    }
}

bool FatVolume::isChainEnd(quint32 entry) const
{
    switch (geo.kind) {
    case FsKind::Fat12: return entry >= 0xFF8;
    case FsKind::Fat16: return entry >= 0xFFF8;
    case FsKind::Fat32: return entry >= 0x0FFFFFF8;
    default: return entry >= 0xFFFFFFF8u;
    }
}

// Neighbouring clusters are merged as they come: a chain 5, 6, 7, 12 gives the runs {5, 3} and
// {12, 1}. The visited set stops a chain that leads back into itself.
QVector<ClusterRun> FatVolume::chain(qint64 first, qint64 maxClusters) const
{
    QVector<ClusterRun> runs;
    ClusterRanges visited;
    qint64 cluster = first;
    qint64 count = 0;
    while (geo.validCluster(cluster) && count < maxClusters && !visited.contains(cluster)) {
        visited.add(cluster, 1);
        if (!runs.isEmpty() && runs.last().first + runs.last().count == cluster)
            ++runs.last().count;
        else
            runs.append({cluster, 1});
        // A cluster counts before its entry is looked up, so one whose entry is 0, as after a
        // deletion, is still returned as the last of the chain.
        ++count;
        const quint32 entry = next(cluster);
        if (isChainEnd(entry) || entry < 2)
            break;
        cluster = entry;
    }
    return runs;
}

// The file's size is not consulted here: for a contiguous file the run is as long as maxClusters
// allows, up to the volume's end, so the caller has to pass the number of clusters it wants.
QVector<ClusterRun> FatVolume::fileClusters(const FsFile& file, qint64 maxClusters) const
{
    if (!file.contiguous)
        return chain(file.firstCluster, maxClusters);
    if (!geo.validCluster(file.firstCluster))
        return {};
    return {{file.firstCluster, qMin(maxClusters, geo.endCluster() - file.firstCluster)}};
}

// The last run is shortened so that the result never exceeds maxBytes, even in the middle of a
// cluster.
QByteArray FatVolume::readRuns(const QVector<ClusterRun>& runs, qint64 maxBytes) const
{
    QByteArray bytes;
    for (const ClusterRun& run : runs) {
        if (bytes.size() >= maxBytes)
            break;
        const qint64 want = qMin(run.count * geo.clusterSize, maxBytes - bytes.size());
        bytes += source.read(geo.clusterOffset(run.first), want);
    }
    return bytes;
}

QByteArray FatVolume::directoryBytes(qint64 firstCluster, bool deleted, bool contiguous, qint64 size,
                                     qint64 maxBytes, ClusterRanges* owned) const
{
    if (!geo.validCluster(firstCluster))
        return QByteArray();
    // The size is rounded up to clusters: 40000 bytes in clusters of 16384 make 3. Without a
    // usable size, one cluster is read.
    if (deleted || contiguous) {
        // A deleted directory's chain is gone: its first cluster, or the run its size gives.
        const qint64 clusters = contiguous && size > 0 ? (size + geo.clusterSize - 1) / geo.clusterSize : 1;
        const qint64 count = qMin(clusters, geo.endCluster() - firstCluster);
        // A deleted directory's clusters may belong to something else by now, so they are not
        // reported as owned.
        if (owned != nullptr && !deleted)
            owned->add(firstCluster, count);
        return readRuns({{firstCluster, count}}, maxBytes);
    }
    // One cluster more than the whole ones in maxBytes covers a remainder; readRuns() then cuts at
    // the exact byte.
    const QVector<ClusterRun> runs = chain(firstCluster, maxBytes / geo.clusterSize + 1);
    for (const ClusterRun& run : runs) {
        if (owned != nullptr)
            owned->add(run.first, run.count);
    }
    return readRuns(runs, maxBytes);
}

namespace {

// Builds the 8.3 name from its padded fields; the caller has checked that the whole entry is
// there. Deletion overwrote the first character, so '_' takes its place: "IMG_0001.JPG" comes back
// as "_MG_0001.JPG". In a live entry 0x05 stands for a real 0xE5, which would otherwise read as
// the deletion mark.
QString shortName(const ByteReader& b, qint64 at, bool deleted)
{
    QByteArray base(reinterpret_cast<const char*>(b.bytes(at)), 8);
    QByteArray ext(reinterpret_cast<const char*>(b.bytes(at + 8)), 3);
    if (deleted)
        base[0] = '_';
    else if (quint8(base.at(0)) == 0x05)
        base[0] = char(0xE5);
    const quint8 caseFlags = b.at(at + 12);
    QString name = QString::fromLatin1(base).trimmed();
    QString suffix = QString::fromLatin1(ext).trimmed();
    // These two flags record a base or an extension that was all lower case, which the upper-case
    // fields can't show.
    if (caseFlags & 0x08)
        name = name.toLower();
    if (caseFlags & 0x10)
        suffix = suffix.toLower();
    return suffix.isEmpty() ? name : name + '.' + suffix;
}

// Rotates the sum right by one bit and adds the next byte: 0x03 turns into 0x81 before the
// addition. The first byte is passed apart from the rest so that a caller can try values for one
// that was overwritten.
quint8 shortNameChecksum(const quint8* name, quint8 first)
{
    quint8 sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = quint8(((sum & 1) << 7) + (sum >> 1) + (i == 0 ? first : name[i]));
    return sum;
}

// A file name from UTF-16LE units, stopped at the first 0000.
void appendUnits(const ByteReader& b, qint64 at, int units, QString& out, bool& ended)
{
    // The caller hands the same flag to each piece of a name, so padding after the terminator is
    // skipped in later pieces too.
    for (int i = 0; i < units && !ended; ++i) {
        const ushort u = ushort(b.u16(at + 2 * i, false));
        if (u == 0) {
            ended = true;
            return;
        }
        out += QChar(u);
    }
}

// "." and ".." would lead the walk back to the directory itself or its parent. Separators are
// refused because names are joined into paths with '/'.
bool isUsableName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

} // namespace

// Long-name parts stand before the short entry they belong to, so they are collected until that
// entry arrives and takes or drops them.
void FatVolume::listFat(const Directory& dir, const QByteArray& bytes, QVector<Directory>& pending,
                        QVector<FsFile>& out) const
{
    const ByteReader b(bytes.constData(), bytes.size());
    QVector<QString> lfnParts; // in the order they stand: the last part of the name first
    QVector<quint8> lfnSums;
    for (qint64 at = 0; b.has(at, 32); at += 32) {
        const quint8 first = b.at(at);
        if (first == 0x00)
            break; // the end of the directory
        const quint8 attr = b.at(at + 11);
        const bool deleted = first == 0xE5;
        // A part holds 13 units in three pieces, 5, 6 and 2, with other fields between them.
        if (attr == 0x0F) {
            QString part;
            bool ended = false;
            appendUnits(b, at + 1, 5, part, ended);
            appendUnits(b, at + 14, 6, part, ended);
            appendUnits(b, at + 28, 2, part, ended);
            // The 0x40 bit marks the first part of a new name, so leftovers are dropped. In a
            // deleted part this byte was overwritten with 0xE5 and says nothing; there the
            // checksum has to decide.
            if (!deleted && (first & 0x40) != 0) {
                lfnParts.clear();
                lfnSums.clear();
            }
            lfnParts.append(part);
            lfnSums.append(b.at(at + 13));
            continue;
        }
        if ((attr & 0x08) != 0) { // volume label
            lfnParts.clear();
            lfnSums.clear();
            continue;
        }
        // The long name belongs to this entry when every part carries the
        // checksum of its short name. A deleted entry lost the short name's
        // first byte: the checksum tells it too.
        QString name;
        const quint8* raw = b.bytes(at);
        if (!lfnParts.isEmpty()) {
            bool same = true;
            for (const quint8 s : lfnSums)
                same = same && s == lfnSums.first();
            bool matches = same && shortNameChecksum(raw, raw[0]) == lfnSums.first();
            for (int c = 0x20; same && deleted && !matches && c < 0x100; ++c)
                matches = shortNameChecksum(raw, quint8(c)) == lfnSums.first();
            if (matches) {
                // Joined backwards: a name of 20 characters has its last 7 in the first part met
                // and its first 13 in the second.
                for (int i = lfnParts.size() - 1; i >= 0; --i)
                    name += lfnParts.at(i);
            }
        }
        // Cleared whether or not they matched, so that they can't attach to a later entry.
        lfnParts.clear();
        lfnSums.clear();
        if (name.isEmpty())
            name = shortName(b, at, deleted);
        if (!isUsableName(name))
            continue;
        qint64 cluster = b.u16(at + 26, false);
        // FAT32 splits the number in two: a high half of 0x0002 and a low half of 0x1234 make
        // cluster 0x21234.
        if (geo.kind == FsKind::Fat32)
            cluster |= qint64(b.u16(at + 20, false)) << 16;
        const qint64 size = b.u32(at + 28, false);
        const QString path = dir.path + '/' + name;
        if ((attr & 0x10) != 0) {
            if (geo.validCluster(cluster))
                pending.append({path, dir.depth + 1, cluster, deleted, false, 0});
            continue;
        }
        // The first cluster is passed on unchecked, and may be 0 for an empty file; chain()
        // returns no runs for it.
        FsFile file;
        file.path = path;
        file.firstCluster = cluster;
        file.size = size;
        file.deleted = deleted;
        out.append(file);
    }
}

// A file is a set of entries here: the file entry, a stream entry with cluster and size, then the
// name entries. Deletion clears only the top bit of each type, so the set stays legible.
void FatVolume::listExFat(const Directory& dir, const QByteArray& bytes, QVector<Directory>& pending,
                          QVector<FsFile>& out) const
{
    const ByteReader b(bytes.constData(), bytes.size());
    for (qint64 at = 0; b.has(at, 32); at += 32) {
        const quint8 type = b.at(at);
        if (type == 0x00)
            break;
        if ((type == 0x81 || type == 0x82) && dir.depth == 0) {
            // The allocation bitmap and the up-case table: clusters in use.
            FsFile system;
            system.firstCluster = b.u32(at + 20, false);
            system.size = qint64(b.u64(at + 24, false) & 0xFFFFFFFFFFFFull);
            system.contiguous = true;
            system.path = type == 0x81 ? QStringLiteral("/$Bitmap") : QStringLiteral("/$UpCase");
            out.append(system);
            continue;
        }
        // Masking the top bit accepts 0x85, a live file entry, and 0x05, a deleted one.
        if ((type & 0x7F) != 0x05)
            continue;
        const bool deleted = (type & 0x80) == 0;
        const int secondary = b.at(at + 1);
        const bool directory = (b.u16(at + 4, false) & 0x10) != 0;
        const qint64 stream = at + 32;
        // One stream entry and up to 17 name entries of 15 units hold the longest name, 255 units.
        // The stream entry must be live or deleted as the file entry is, or the two don't belong
        // together. A refused set is not skipped as a whole: the scan moves on by one entry.
        if (secondary < 2 || secondary > 18 || !b.has(stream, 32) || (b.at(stream) & 0x7F) != 0x40
            || ((b.at(stream) & 0x80) == 0) != deleted)
            continue;
        const bool noChain = (b.at(stream + 1) & 0x02) != 0;
        const int nameLength = b.at(stream + 3);
        const qint64 cluster = b.u32(stream + 20, false);
        const qint64 size = qint64(b.u64(stream + 24, false) & 0x7FFFFFFFFFFFull);
        QString name;
        bool ended = false;
        // Entry 0 after the file entry is the stream itself, so names start at 1.
        for (int i = 1; i < secondary && name.size() < nameLength; ++i) {
            const qint64 part = stream + 32 * i;
            if (!b.has(part, 32) || (b.at(part) & 0x7F) != 0x41)
                break;
            appendUnits(b, part + 2, 15, name, ended);
        }
        name.truncate(nameLength);
        // Moves to the last entry of the set, and the loop's own step goes past it: a set at 0
        // with 3 secondary entries continues at 128.
        at += 32 * qint64(secondary);
        if (!isUsableName(name))
            continue;
        const QString path = dir.path + '/' + name;
        if (directory) {
            if (geo.validCluster(cluster))
                pending.append({path, dir.depth + 1, cluster, deleted, noChain, size});
            continue;
        }
        FsFile file;
        file.path = path;
        file.firstCluster = cluster;
        file.size = size;
        file.deleted = deleted;
        file.contiguous = noChain;
        out.append(file);
    }
}

QVector<FsFile> FatVolume::files(const FsListingLimits& limits, ClusterRanges* directories) const
{
    QVector<FsFile> out;
    if (geo.kind == FsKind::None || geo.clusterSize <= 0)
        return out;
    // FAT12 and FAT16 keep the root outside the clusters; cluster 0 stands for it in the list.
    // Subdirectories need a valid cluster, at least 2, so none can be mistaken for it.
    const bool fixedRoot = geo.kind == FsKind::Fat12 || geo.kind == FsKind::Fat16;
    QVector<Directory> pending;
    pending.append({QString(), 0, fixedRoot ? 0 : qint64(geo.rootCluster), false, false, 0});
    QSet<qint64> seen; // directories already read: a loop of directories ends here
    int directoriesRead = 0;
    while (!pending.isEmpty() && directoriesRead < limits.maxDirectories && out.size() < limits.maxFiles) {
        // Taking from the end makes the walk go deep first: a directory's last subdirectory is
        // read before its siblings.
        const Directory dir = pending.takeLast();
        if (dir.depth > limits.maxDepth || (dir.cluster != 0 && seen.contains(dir.cluster)))
            continue;
        seen.insert(dir.cluster);
        ++directoriesRead;
        const QByteArray bytes = dir.cluster == 0
                                     ? source.read(geo.rootDirOffset, qMin(geo.rootDirBytes, limits.maxDirectoryBytes))
                                     : directoryBytes(dir.cluster, dir.deleted, dir.contiguous, dir.size,
                                                      limits.maxDirectoryBytes, directories);
        if (geo.kind == FsKind::ExFat)
            listExFat(dir, bytes, pending, out);
        else
            listFat(dir, bytes, pending, out);
    }
    // The limit is tested between directories only, so the last one read may have gone past it.
    if (out.size() > limits.maxFiles)
        out.resize(limits.maxFiles);
    return out;
}
