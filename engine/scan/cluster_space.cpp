/*
 * Gathers the bytes of one file by following its clusters, reading only as far as a caller asks.
 * ensure() gets each next cluster from the given chain or from the free ones, then records its
 * number and appends its bytes. The cluster list, the set of owned clusters and the buffer must
 * change together: buffer positions follow from the cluster count, and the set keeps the free
 * search from taking a cluster twice. replaceTail() swaps the end of the chain, and ensure() goes
 * on from there.
 */
#include "cluster_space.h"

ClusterChainBuffer::ClusterChainBuffer(const ClusterSpace& space, qint64 firstCluster, qint64 limitBytes)
    : space(space), limitBytes(limitBytes)
{
    if (firstCluster >= space.first() && firstCluster < space.end()) {
        chainClusters.append(firstCluster);
        own.insert(firstCluster);
        buffer = space.read(firstCluster, space.clusterSize());
    }
}

qint64 ClusterChainBuffer::nextCluster() const
{
    // The number of clusters taken so far is the index of the next one in the given chain, so the
    // first cluster counts as its entry 0.
    if (!fixedChain.isEmpty())
        return chainClusters.size() < fixedChain.size() ? fixedChain.at(chainClusters.size()) : -1;
    if (chainClusters.isEmpty())
        return -1;
    qint64 next = space.nextFree(chainClusters.last() + 1);
    while (next >= 0 && own.contains(next))
        next = space.nextFree(next + 1);
    return next;
}

bool ClusterChainBuffer::ensure(qint64 length)
{
    length = qMin(length, limitBytes);
    const qint64 size = space.clusterSize();
    if (buffer.capacity() < length)
        buffer.reserve(int(qMin<qint64>(qMax(length, 2 * qint64(buffer.size())), limitBytes + size)));
    while (buffer.size() < length) {
        if (buffer.size() < chainClusters.size() * size)
            return false; // the last cluster read short: the source ended
        const qint64 first = nextCluster();
        if (first < 0)
            return false;
        // A run of clusters that follow one another is read at once.
        qint64 count = 1;
        // Rounded up to whole clusters: with 4096 of 10000 bytes read and 4096-byte clusters, two
        // more are wanted.
        const qint64 wanted = (length - buffer.size() + size - 1) / size;
        while (count < wanted && fixedChain.isEmpty() && space.isFree(first + count) && !own.contains(first + count))
            ++count;
        while (count < wanted && !fixedChain.isEmpty() && chainClusters.size() + count < fixedChain.size()
               && fixedChain.at(chainClusters.size() + int(count)) == first + count)
            ++count;
        const QByteArray bytes = space.bytes().read(space.offsetOf(first), count * size);
        for (qint64 i = 0; i < count; ++i) {
            chainClusters.append(first + i);
            own.insert(first + i);
        }
        buffer += bytes;
        if (bytes.size() < count * size)
            return buffer.size() >= length;
    }
    return true;
}

void ClusterChainBuffer::replaceTail(int count, qint64 cluster)
{
    count = qBound(0, count, chainClusters.size());
    for (int i = count; i < chainClusters.size(); ++i)
        own.remove(chainClusters.at(i));
    chainClusters.resize(count);
    buffer.truncate(int(qMin<qint64>(buffer.size(), count * space.clusterSize())));
    // Dropping the given chain makes later reads continue through free clusters after the new one.
    fixedChain.clear();
    chainClusters.append(cluster);
    own.insert(cluster);
    buffer += space.read(cluster, space.clusterSize());
}

void ClusterChainBuffer::setClusters(const QVector<qint64>& clusters)
{
    if (clusters.isEmpty())
        return;
    replaceTail(0, clusters.first());
    for (int i = 1; i < clusters.size(); ++i) {
        chainClusters.append(clusters.at(i));
        own.insert(clusters.at(i));
        buffer += space.read(clusters.at(i), space.clusterSize());
    }
}
