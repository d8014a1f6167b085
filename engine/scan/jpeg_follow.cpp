#include "jpeg_follow.h"

#include "byte_reader.h"
#include "jpeg_markers.h"
#include "jpeg_stream.h"
#include "photo_structure.h"

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMaxHeaderBytes = 4 << 20;
constexpr qint64 kFirstChunk = 4 << 20;

bool isFiller(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    const char first = bytes.at(0);
    if (first != 0 && first != char(0xFF))
        return false;
    for (const char c : bytes) {
        if (c != first)
            return false;
    }
    return true;
}

// The end of a stream that our entropy reader cannot follow (progressive
// data): its marker structure, cluster after cluster, to the end marker.
FollowedJpeg followByMarkers(ClusterChainBuffer& buffer, qint64 sizeHint)
{
    FollowedJpeg result;
    qint64 want = qMax<qint64>(sizeHint, kFirstChunk);
    for (;;) {
        const bool more = buffer.ensure(want);
        const QByteArray& d = buffer.data();
        JpegStream stream;
        if (readJpegStream(d.constData(), d.size(), 0, true, stream) && stream.endsWithEoi) {
            result.length = sizeHint > 0 ? qMax(sizeHint, stream.end) : multiPictureEnd(d.constData(), d.size(), stream.end);
            result.whole = buffer.ensure(result.length);
            result.length = qMin<qint64>(result.length, buffer.data().size());
            result.decodedFraction = result.whole ? 1.0 : 0.0;
            return result;
        }
        if (!more || want >= buffer.limit())
            return result;
        want *= 2;
    }
}

class Follower
{
public:
    Follower(const ClusterSpace& space, ClusterChainBuffer& buffer, qint64 sizeHint, const JpegFollowLimits& limits,
             const JpegStream& stream, const JpegEntropyLayout& layout, const JpegMcuGrid& grid)
        : space(space), buffer(buffer), sizeHint(sizeHint), limits(limits), checker(layout, grid.count()),
          total(grid.count()), columns(qMax(1, grid.columns)), interval(layout.restartInterval)
    {
        point.byte = stream.entropyPos;
    }

    FollowedJpeg run()
    {
        FollowedJpeg result;
        qint64 chunk = kFirstChunk;
        for (int round = 0; round < 100000; ++round) {
            const bool extended = buffer.ensure(qMax(point.byte + chunk, sizeHint));
            const QByteArray& d = buffer.data();
            const JpegRangeCheck r = checker.check(d.constData(), d.size(), point, -1, true);
            luma.resize(int(point.mcu));
            luma += r.lumaDc;
            if (r.end == JpegRangeCheck::Complete) {
                qint64 length = sizeHint > 0 ? qMax(sizeHint, r.endPos) : multiPictureEnd(d.constData(), d.size(), r.endPos);
                if (!buffer.ensure(length))
                    length = qMin<qint64>(length, buffer.data().size());
                result.length = qMax(length, r.endPos);
                result.whole = true;
                result.decodedFraction = 1.0;
                return result;
            }
            if (r.end == JpegRangeCheck::RanOut) {
                const qint64 had = d.size();
                point = resumeBefore(d, r, had - 1);
                chunk *= 2;
                if (!extended && !buffer.ensure(had + 1)) {
                    result.length = had;
                    break; // the clusters (or the limit) ended first
                }
                continue;
            }
            // Broken: the piece that follows the last good cluster is elsewhere.
            if (result.joins >= limits.maxJoins || !join(d, r)) {
                result.length = qMin<qint64>(d.size(), (r.endPos / space.clusterSize()) * space.clusterSize());
                result.length = qMax(result.length, point.byte);
                break;
            }
            ++result.joins;
        }
        result.decodedFraction = total > 0 ? double(luma.size()) / double(total) : 0.0;
        return result;
    }

private:
    // The last place before byte `limit` where reading can resume: an MCU
    // start (data without restart markers) or just past a restart marker.
    JpegResumePoint resumeBefore(const QByteArray& d, const JpegRangeCheck& r, qint64 limit) const
    {
        const ByteReader b(d.constData(), d.size());
        if (interval > 0) {
            qint64 markers = 0;
            qint64 last = -1;
            for (qint64 pos = point.byte; pos + 1 < limit && pos + 1 < d.size(); ++pos) {
                if (b.at(pos) == 0xFF && JpegMarker::isRestart(b.at(pos + 1))) {
                    ++markers;
                    last = pos + 2;
                    ++pos;
                }
            }
            if (last < 0)
                return point;
            JpegResumePoint p;
            p.mcu = point.mcu + markers * interval;
            if (p.mcu >= point.mcu + r.mcus + 1)
                return point; // markers beyond what was decoded: not to be trusted
            p.byte = last;
            p.nextRestart = (point.nextRestart + int(markers)) & 7;
            p.atIntervalStart = true;
            return p;
        }
        const qint64 bitsToLimit = entropyBitsBetween(d.constData(), d.size(), point.byte, limit) - point.bit;
        int i = int(r.startBits.size()) - 1;
        while (i >= 0 && r.startBits.at(i) >= bitsToLimit)
            --i;
        if (i <= 0)
            return point;
        JpegResumePoint p;
        p.mcu = point.mcu + i;
        int bit = 0;
        p.byte = entropyBitToByte(d.constData(), d.size(), point.byte, point.bit + r.startBits.at(i), &bit);
        p.bit = bit;
        p.predictors = r.predictorsAfter.at(i - 1);
        p.atIntervalStart = false;
        return p;
    }

    double lumaAt(qint64 mcu, qint64 from, const QVector<qint16>& fresh) const
    {
        if (mcu < 0)
            return 0;
        return mcu < from ? luma.value(int(mcu)) : fresh.value(int(mcu - from));
    }

    // How well the MCUs decoded after `firstNew` continue the picture: the
    // mean step of the DC level down from the row above (across from the
    // MCU before, on the first row).
    double discontinuity(const JpegResumePoint& from, const JpegRangeCheck& c, qint64 firstNew) const
    {
        double sum = 0;
        int count = 0;
        for (qint64 local = firstNew; local < c.mcus && count < columns; ++local) {
            const qint64 m = from.mcu + local;
            const qint64 neighbour = m >= columns ? m - columns : m - 1;
            if (neighbour < 0)
                continue;
            sum += std::abs(lumaAt(m, from.mcu, c.lumaDc) - lumaAt(neighbour, from.mcu, c.lumaDc));
            ++count;
        }
        return count == 0 ? std::numeric_limits<double>::max() : sum / count;
    }

    double ownDiscontinuity() const
    {
        double sum = 0;
        qint64 count = 0;
        for (qint64 m = columns; m < luma.size(); ++m) {
            sum += std::abs(luma.at(int(m)) - luma.at(int(m - columns)));
            ++count;
        }
        return count == 0 ? 16.0 : sum / double(count);
    }

    bool join(const QByteArray& d, const JpegRangeCheck& broken)
    {
        const qint64 size = space.clusterSize();
        const qint64 lastBoundary = (broken.endPos / size) * size;
        for (int back = 0; back <= limits.boundariesBack; ++back) {
            const qint64 boundary = lastBoundary - back * size;
            if (boundary <= point.byte || boundary <= 0 || boundary > d.size())
                break;
            if (tryBoundary(d, broken, boundary))
                return true;
        }
        return false;
    }

    bool tryBoundary(const QByteArray& d, const JpegRangeCheck& broken, qint64 boundary)
    {
        const qint64 size = space.clusterSize();
        const int keep = int(boundary / size);
        if (keep < 1 || keep > buffer.clusters().size())
            return false;
        JpegResumePoint from = resumeBefore(d, broken, boundary);
        const QByteArray prefix = d.mid(int(from.byte), int(boundary - from.byte));
        JpegResumePoint local = from;
        local.byte = 0;
        const JpegRangeCheck before = checker.check(prefix.constData(), prefix.size(), local, -1, false);
        if (before.end == JpegRangeCheck::Broken)
            return false;
        // The luminance the rows so far have, for comparison.
        QVector<qint16> saved = luma;
        luma.resize(int(from.mcu));
        const double own = ownDiscontinuity();
        const double threshold = 2.5 * own + 8.0;
        QSet<qint64> kept;
        for (int i = 0; i < keep; ++i)
            kept.insert(buffer.clusters().at(i));
        const qint64 lastKept = buffer.clusters().at(keep - 1);

        qint64 best = -1;
        double bestCost = std::numeric_limits<double>::max();
        int tried = 0;
        auto consider = [&](qint64 cluster) {
            if (kept.contains(cluster))
                return;
            ++tried;
            const QByteArray head = space.read(cluster, limits.quickBytes);
            if (isFiller(head) || photoKindAt(head.constData(), head.size()) != PhotoKind::None)
                return;
            const QByteArray quick = prefix + head;
            if (checker.check(quick.constData(), quick.size(), local, -1, false).end == JpegRangeCheck::Broken)
                return;
            const QByteArray full = prefix + space.read(cluster, size);
            const JpegRangeCheck c = checker.check(full.constData(), full.size(), local, -1, false);
            if (c.end == JpegRangeCheck::Broken)
                return;
            double cost = discontinuity(from, c, before.mcus);
            if (c.end == JpegRangeCheck::Complete && cost != std::numeric_limits<double>::max())
                cost *= 0.5;
            if (cost < bestCost) {
                bestCost = cost;
                best = cluster;
            }
        };
        // Forward from the last good cluster first, then the rest of the free space.
        qint64 cluster = space.nextFree(lastKept + 1);
        for (int n = 0; cluster >= 0 && n < limits.forwardCandidates; ++n) {
            consider(cluster);
            cluster = space.nextFree(cluster + 1);
        }
        const qint64 forwardEnd = cluster;
        if (best < 0 || bestCost > threshold) {
            qint64 other = space.nextFree(forwardEnd >= 0 ? forwardEnd : space.first());
            bool wrapped = forwardEnd < 0;
            while (tried < limits.totalCandidates) {
                if (other < 0) {
                    if (wrapped)
                        break;
                    wrapped = true;
                    other = space.nextFree(space.first());
                    continue;
                }
                if (wrapped && other > lastKept)
                    break;
                consider(other);
                other = space.nextFree(other + 1);
            }
        }
        if (best < 0 || bestCost > threshold) {
            luma = saved;
            return false;
        }
        buffer.replaceTail(keep, best);
        point = from;
        return true;
    }

    const ClusterSpace& space;
    ClusterChainBuffer& buffer;
    qint64 sizeHint;
    JpegFollowLimits limits;
    EntropyContinuationCheck checker;
    qint64 total;
    qint64 columns;
    int interval;
    JpegResumePoint point;
    QVector<qint16> luma; // the first component's DC level of every MCU decoded so far
};

} // namespace

FollowedJpeg followJpeg(const ClusterSpace& space, ClusterChainBuffer& buffer, qint64 sizeHint,
                        const JpegFollowLimits& limits)
{
    JpegStream stream;
    qint64 want = 64 * 1024;
    for (;;) {
        const bool more = buffer.ensure(want);
        const QByteArray& d = buffer.data();
        if (readJpegStream(d.constData(), d.size(), 0, true, stream) && stream.entropyPos > 0
            && stream.entropyPos < d.size())
            break;
        if (!more || want >= kMaxHeaderBytes)
            return FollowedJpeg();
        want *= 4;
    }
    JpegEntropyLayout layout;
    if (!stream.frameUsable() || !stream.readableScan()
        || !entropyLayoutFor(stream, stream.frame, stream.huffman, stream.restartInterval, layout))
        return followByMarkers(buffer, sizeHint);
    const JpegMcuGrid grid = mcuGridOf(stream.frame);
    if (grid.count() <= 0)
        return FollowedJpeg();
    return Follower(space, buffer, sizeHint, limits, stream, layout, grid).run();
}
