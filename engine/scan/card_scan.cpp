#include "card_scan.h"

#include "cluster_space.h"
#include "jpeg_follow.h"

#include <QCryptographicHash>
#include <QSet>

#include <memory>
#include <tuple>

namespace {

// Below this share of clean picture a JPEG that is not whole is left out: a
// header with no picture behind it is no photo.
constexpr double kLeastDecodedShare = 0.05;

struct Followed
{
    qint64 length = 0;
    qint64 structureEnd = 0; // where the photo's own structure ends
    bool whole = false;
    double decodedFraction = 0;
};

Followed followPhoto(PhotoKind kind, const ClusterSpace& space, ClusterChainBuffer& buffer, qint64 sizeHint,
                     bool mayJoin)
{
    Followed out;
    if (kind == PhotoKind::Jpeg) {
        JpegFollowLimits limits;
        if (!mayJoin)
            limits.maxJoins = 0;
        const FollowedJpeg jpeg = followJpeg(space, buffer, sizeHint, limits);
        out.length = jpeg.length;
        out.structureEnd = jpeg.structureEnd;
        out.whole = jpeg.whole;
        out.decodedFraction = jpeg.decodedFraction;
        return out;
    }
    PhotoExtent extent;
    if (kind == PhotoKind::Png)
        extent = followPng(buffer);
    else if (kind == PhotoKind::Tiff)
        extent = followTiff(buffer);
    else if (kind == PhotoKind::Heif)
        extent = followHeif(buffer);
    out.length = extent.length;
    out.structureEnd = extent.length;
    out.whole = extent.whole;
    if (sizeHint > 0 && extent.length > 0 && extent.length <= sizeHint) {
        out.length = sizeHint; // the file's own bytes, as long as its entry says
        out.whole = extent.whole && buffer.ensure(sizeHint);
    }
    out.decodedFraction = out.whole ? 1.0 : 0.0;
    return out;
}

// True when the JPEG that starts at `offset` lies inside the Exif block of
// another one that starts before it (a thumbnail or preview that happens to
// start on a cluster boundary): the bytes in front hold an APP1 "Exif"
// segment that reaches past `offset`.
bool insideExifBlock(const ScanSource& source, qint64 offset)
{
    const qint64 from = qMax<qint64>(0, offset - 65536);
    const QByteArray before = source.read(from, offset - from);
    qint64 at = before.size();
    while ((at = before.lastIndexOf(QByteArray("Exif\0\0", 6), int(at) - 1)) >= 4) {
        const qint64 segment = at - 4; // FF E1 and the length in front of "Exif"
        if (quint8(before.at(int(segment))) == 0xFF && quint8(before.at(int(segment + 1))) == 0xE1) {
            const qint64 length = (qint64(quint8(before.at(int(segment + 2)))) << 8) | quint8(before.at(int(segment + 3)));
            if (from + segment + 2 + length > offset)
                return true;
        }
        if (at == 0)
            break;
    }
    return false;
}

} // namespace

CardScanner::CardScanner(const ScanSource& source, const CardScanLimits& limits) : source(source), limits(limits) {}

bool CardScanner::run(const std::function<void(const FoundPhoto&)>& found,
                      const std::function<bool(const CardScanProgress&)>& progress)
{
    FatGeometry geometry;
    std::unique_ptr<FatVolume> volume;
    std::unique_ptr<ClusterSpace> space;
    if (findFatVolume(source, geometry) && geometry.clusterSize > 0) {
        volume = std::make_unique<FatVolume>(source, geometry);
        const FatGeometry& g = volume->geometry();
        fsName = fsKindName(g.kind);
        space = std::make_unique<ClusterSpace>(source, g.dataOffset, g.clusterSize, g.firstCluster(), g.endCluster());
    } else {
        space = std::make_unique<ClusterSpace>(source, 0, 512, 0, source.size() / 512);
    }
    const qint64 clusterSize = space->clusterSize();
    CardScanProgress state;
    state.total = source.size();
    QSet<QByteArray> seen;

    auto hand = [&](FoundPhoto& photo, const ClusterChainBuffer& buffer, const Followed& followed) {
        if (followed.length <= 0 || buffer.data().size() < 16)
            return;
        if (!photo.whole && photo.kind == PhotoKind::Jpeg && followed.decodedFraction < kLeastDecodedShare)
            return;
        const qint64 length = qMin<qint64>(followed.length, buffer.data().size());
        photo.bytes = buffer.data().left(int(length));
        qint64 left = length;
        for (const qint64 cluster : buffer.clusters()) {
            if (left <= 0)
                break;
            const qint64 start = space->offsetOf(cluster);
            const qint64 piece = qMin(left, clusterSize);
            if (!photo.fragments.isEmpty() && photo.fragments.last().second == start)
                photo.fragments.last().second += piece;
            else
                photo.fragments.append({start, start + piece});
            space->markUsed(cluster);
            left -= piece;
        }
        photo.offset = photo.fragments.isEmpty() ? 0 : photo.fragments.first().first;
        const QByteArray hash = QCryptographicHash::hash(photo.bytes, QCryptographicHash::Sha256);
        if (seen.contains(hash))
            return;
        seen.insert(hash);
        ++state.found;
        found(photo);
    };

    if (volume) {
        // Clusters of live directories and of live files that are no photo
        // stay theirs; live photos are claimed as they are found.
        ClusterRanges owned;
        const QVector<FsFile> files = volume->files(FsListingLimits(), &owned);
        QVector<FsFile> livePhotos;
        for (const FsFile& file : files) {
            if (file.deleted || file.size <= 0)
                continue;
            const qint64 clusters = (file.size + clusterSize - 1) / clusterSize;
            const QByteArray head = source.read(space->offsetOf(file.firstCluster), 64);
            if (file.size <= limits.maxPhotoBytes && geometry.validCluster(file.firstCluster)
                && photoKindAt(head.constData(), head.size()) != PhotoKind::None) {
                livePhotos.append(file);
                continue;
            }
            for (const ClusterRun& run : volume->fileClusters(file, clusters))
                owned.add(run.first, run.count);
        }
        space->setUsed(owned);

        auto follow = [&](const FsFile& file, bool asStored) {
            const qint64 clusters = (file.size + clusterSize - 1) / clusterSize;
            auto buffer = std::make_unique<ClusterChainBuffer>(*space, file.firstCluster, clusters * clusterSize);
            if (asStored) {
                QVector<qint64> chain;
                for (const ClusterRun& run : volume->fileClusters(file, clusters)) {
                    for (qint64 i = 0; i < run.count; ++i)
                        chain.append(run.first + i);
                }
                buffer->setChain(chain);
            }
            FoundPhoto photo;
            photo.sourcePath = file.path;
            photo.deleted = file.deleted;
            photo.kind = photoKindAt(buffer->data().constData(), buffer->data().size());
            photo.suffix = photoKindSuffix(photo.kind, buffer->data().constData(), buffer->data().size());
            Followed followed;
            if (photo.kind != PhotoKind::None)
                followed = followPhoto(photo.kind, *space, *buffer, file.size, !asStored);
            if (asStored) {
                // A live file is its bytes as the file system holds them.
                followed.whole = followed.whole && buffer->ensure(file.size);
                followed.length = qMin<qint64>(file.size, buffer->data().size());
            }
            photo.whole = followed.whole;
            photo.decodedFraction = followed.decodedFraction;
            return std::make_tuple(std::move(photo), std::move(buffer), followed);
        };

        for (const FsFile& file : livePhotos) {
            auto [photo, buffer, followed] = follow(file, true);
            if (!photo.whole) {
                // A broken chain (a damaged table): the clusters after the
                // first, as a deleted file's, may still hold it.
                auto [again, againBuffer, againFollowed] = follow(file, false);
                if (again.whole) {
                    again.deleted = false;
                    hand(again, *againBuffer, againFollowed);
                    continue;
                }
            }
            hand(photo, *buffer, followed);
            if (progress && !progress(state))
                return false;
        }
        // Deleted files, whose chains are gone: from their first cluster
        // through the free clusters after it.
        for (const FsFile& file : files) {
            if (!file.deleted || file.size < 16 || file.size > limits.maxPhotoBytes
                || !space->isFree(file.firstCluster))
                continue;
            auto [photo, buffer, followed] = follow(file, false);
            if (photo.kind == PhotoKind::None)
                continue;
            // An entry left from a file that was here before the photo: its
            // size does not end where the photo does. The search of the free
            // space finds the photo on its own.
            if (followed.whole && (followed.structureEnd <= file.size - clusterSize || followed.structureEnd > file.size))
                continue;
            hand(photo, *buffer, followed);
            if (progress && !progress(state))
                return false;
        }
    }

    // The rest of the space, cluster by cluster: a photo starts at the start of one.
    const qint64 perBlock = qMax<qint64>(1, limits.readBlock / clusterSize);
    const qint64 headBytes = 64;
    QByteArray block;
    qint64 cluster = space->first();
    while (cluster < space->end()) {
        cluster = space->nextFree(cluster);
        if (cluster < 0)
            break;
        const qint64 offset = space->offsetOf(cluster);
        const qint64 data = source.nextData(offset);
        if (data > offset) { // a hole of a sparse image: zeros, no photo starts there
            cluster = space->clusterAt(data) + ((data - space->offsetOf(space->clusterAt(data))) > 0 ? 1 : 0);
            continue;
        }
        const qint64 count = qMin(perBlock, space->end() - cluster);
        const bool whole = clusterSize <= 64 * 1024;
        if (whole)
            block = source.read(offset, count * clusterSize);
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = cluster + i;
            if (!space->isFree(at))
                continue;
            QByteArray head;
            const char* start = nullptr;
            qint64 available = 0;
            if (whole) {
                if (i * clusterSize >= block.size())
                    break;
                start = block.constData() + i * clusterSize;
                available = qMin<qint64>(headBytes, block.size() - i * clusterSize);
            } else {
                head = source.read(space->offsetOf(at), headBytes);
                start = head.constData();
                available = head.size();
            }
            const PhotoKind kind = photoKindAt(start, available);
            if (kind == PhotoKind::None || (kind == PhotoKind::Jpeg && insideExifBlock(source, space->offsetOf(at))))
                continue;
            ClusterChainBuffer buffer(*space, at, limits.maxPhotoBytes);
            FoundPhoto photo;
            photo.kind = kind;
            photo.suffix = photoKindSuffix(kind, buffer.data().constData(), buffer.data().size());
            photo.deleted = volume != nullptr;
            const Followed followed = followPhoto(kind, *space, buffer, 0, true);
            photo.whole = followed.whole;
            photo.decodedFraction = followed.decodedFraction;
            hand(photo, buffer, followed);
        }
        cluster += count;
        state.scanned = qMin(source.size(), space->offsetOf(cluster));
        if (progress && !progress(state))
            return false;
    }
    state.scanned = state.total;
    if (progress)
        progress(state);
    return true;
}
