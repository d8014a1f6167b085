#pragma once

#include "cluster_ranges.h"
#include "scan_source.h"

#include <QString>
#include <QVector>

// The FAT12/16/32 and exFAT file systems of camera cards, read for recovery:
// the boot sector's geometry, the allocation table, and every directory entry
// that is still legible, live or deleted, with its long name. Nothing read is
// trusted: cluster numbers are range-checked, chains are cut at a loop or at
// the volume's cluster count, and directory walks are bounded.

enum class FsKind { None, Fat12, Fat16, Fat32, ExFat };

QString fsKindName(FsKind kind);

struct FatGeometry
{
    FsKind kind = FsKind::None;
    qint64 volumeOffset = 0;
    qint64 sectorSize = 512;
    qint64 clusterSize = 0;
    qint64 fatOffset = 0;     // of the first allocation table, from the start of the source
    qint64 fatBytes = 0;
    qint64 dataOffset = 0;    // of cluster 2
    qint64 clusterCount = 0;  // data clusters, numbered 2 to clusterCount + 1
    quint32 rootCluster = 0;  // FAT32 and exFAT
    qint64 rootDirOffset = 0; // FAT12/16: the fixed root directory
    qint64 rootDirBytes = 0;

    qint64 firstCluster() const { return 2; }
    qint64 endCluster() const { return clusterCount + 2; }
    bool validCluster(qint64 cluster) const { return cluster >= 2 && cluster < endCluster(); }
    qint64 clusterOffset(qint64 cluster) const { return dataOffset + (cluster - 2) * clusterSize; }
};

// Reads the boot sector at `volumeOffset`. False when it is not a FAT or
// exFAT boot sector whose numbers fit together and into the source.
bool readFatGeometry(const ScanSource& source, qint64 volumeOffset, FatGeometry& geometry);

// The volume of the source: a boot sector at its start (a card formatted
// without partitions), else in one of the partitions of a master boot
// record; a damaged FAT32 boot sector is replaced by its backup copy.
bool findFatVolume(const ScanSource& source, FatGeometry& geometry);

struct ClusterRun
{
    qint64 first = 0;
    qint64 count = 0;
};

struct FsFile
{
    QString path;              // on the card, from its root: "/DCIM/100CANON/IMG_0001.JPG"
    qint64 firstCluster = 0;
    qint64 size = 0;
    bool deleted = false;
    bool contiguous = false;   // exFAT: the file has no chain, its clusters follow one another
};

struct FsListingLimits
{
    int maxDirectories = 20000;
    int maxFiles = 200000;
    int maxDepth = 32;
    qint64 maxDirectoryBytes = 8 << 20; // of one directory
};

class FatVolume
{
public:
    FatVolume(const ScanSource& source, const FatGeometry& geometry);

    const FatGeometry& geometry() const { return geo; }

    // The allocation table's entry for `cluster` (exFAT: its FAT entry, which
    // is 0 for clusters of files without a chain); 0 when unreadable.
    quint32 next(qint64 cluster) const;
    bool isChainEnd(quint32 entry) const;

    // The runs of the chain that starts at `first`, at most `maxClusters`
    // clusters; cut at a loop, a free or bad entry or an invalid number.
    QVector<ClusterRun> chain(qint64 first, qint64 maxClusters) const;

    // Every file entry that can be read, live ones and deleted ones. The
    // clusters of the live directories read are added to `directories`.
    QVector<FsFile> files(const FsListingLimits& limits = FsListingLimits(), ClusterRanges* directories = nullptr) const;

    // The clusters of a live file: its chain, or its run when it has none.
    QVector<ClusterRun> fileClusters(const FsFile& file, qint64 maxClusters) const;

private:
    struct Directory
    {
        QString path;
        int depth = 0;
        qint64 cluster = 0; // 0: the fixed root directory of FAT12/16
        bool deleted = false;
        bool contiguous = false;
        qint64 size = 0;
    };
    QByteArray readRuns(const QVector<ClusterRun>& runs, qint64 maxBytes) const;
    void listFat(const Directory& dir, const QByteArray& bytes, QVector<Directory>& pending, QVector<FsFile>& out) const;
    void listExFat(const Directory& dir, const QByteArray& bytes, QVector<Directory>& pending, QVector<FsFile>& out) const;
    QByteArray directoryBytes(qint64 firstCluster, bool deleted, bool contiguous, qint64 size,
                              qint64 maxBytes, ClusterRanges* owned = nullptr) const;

    const ScanSource& source;
    FatGeometry geo;
    // One window of the allocation table, read on demand.
    mutable QByteArray fatWindow;
    mutable qint64 fatWindowStart = -1;
};
