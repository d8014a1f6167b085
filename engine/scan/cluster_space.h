#pragma once

#include "cluster_ranges.h"
#include "scan_source.h"

#include <QByteArray>
#include <QSet>
#include <QVector>

// The clusters of a volume as the search sees them: where each one is, and
// which ones are still free to belong to a photo (not owned by a live file,
// not yet given to a photo found). Without a file system, a "cluster" is a
// 512-byte sector of the whole source.
class ClusterSpace
{
public:
    ClusterSpace(const ScanSource& source, qint64 dataOffset, qint64 clusterSize, qint64 first, qint64 end)
        : source(source), dataOffset(dataOffset), size(clusterSize), firstCluster(first), endCluster(end)
    {
    }

    qint64 clusterSize() const { return size; }
    qint64 first() const { return firstCluster; }
    qint64 end() const { return endCluster; }
    qint64 offsetOf(qint64 cluster) const { return dataOffset + (cluster - firstCluster) * size; }
    // The cluster that holds source offset `offset`.
    qint64 clusterAt(qint64 offset) const { return firstCluster + (offset - dataOffset) / size; }
    const ScanSource& bytes() const { return source; }

    bool isFree(qint64 cluster) const { return cluster >= firstCluster && cluster < endCluster && !used.contains(cluster); }
    // The first free cluster at or after `cluster`; -1 when none.
    qint64 nextFree(qint64 cluster) const
    {
        cluster = qMax(cluster, firstCluster);
        const qint64 next = used.nextOutside(cluster);
        return next < endCluster ? next : -1;
    }
    void markUsed(qint64 cluster, qint64 count = 1) { used.add(cluster, count); }
    void setUsed(const ClusterRanges& ranges) { used = ranges; }
    const ClusterRanges& usedClusters() const { return used; }

    QByteArray read(qint64 cluster, qint64 length) const { return source.read(offsetOf(cluster), qMin(length, size)); }

private:
    const ScanSource& source;
    qint64 dataOffset;
    qint64 size;
    qint64 firstCluster;
    qint64 endCluster;
    ClusterRanges used;
};

// The bytes of one file being followed cluster by cluster: a given chain, or
// from a first cluster on through the free clusters that follow it, skipping
// clusters that are not free (a live file in the way).
class ClusterChainBuffer
{
public:
    ClusterChainBuffer(const ClusterSpace& space, qint64 firstCluster, qint64 limitBytes);
    // Follows `chain` (a live file's clusters) instead of the free ones.
    void setChain(const QVector<qint64>& chain) { fixedChain = chain; }

    // At least `length` bytes read (false when the clusters or the limit end first).
    bool ensure(qint64 length);
    const QByteArray& data() const { return buffer; }
    const QVector<qint64>& clusters() const { return chainClusters; }
    qint64 limit() const { return limitBytes; }

    // Keeps the first `count` clusters and continues with `cluster` and the
    // free clusters after it.
    void replaceTail(int count, qint64 cluster);
    bool owns(qint64 cluster) const { return own.contains(cluster); }
    // Holds exactly `clusters`, read again.
    void setClusters(const QVector<qint64>& clusters);

private:
    qint64 nextCluster() const;

    const ClusterSpace& space;
    qint64 limitBytes;
    QVector<qint64> fixedChain;
    QVector<qint64> chainClusters;
    QSet<qint64> own;
    QByteArray buffer;
};
