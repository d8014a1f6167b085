#include "jpeg_follow.h"

#include "byte_reader.h"
#include "jpeg_markers.h"
#include "jpeg_stream.h"
#include "photo_structure.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMaxHeaderBytes = 4 << 20;
constexpr qint64 kFirstChunk = 4 << 20;
// Candidates kept at each join for going back to when a later piece cannot
// be found, and how often a photo may go back.
constexpr int kCandidatesKept = 6;
constexpr int kMaxBacktracks = 16;
// A candidate for the next piece is read on this far (through the free
// clusters that follow it) before it is judged: on a card of small clusters
// one cluster holds too few MCUs to tell data of this photo from any other.
constexpr qint64 kCandidateBytes = 4096;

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
            result.structureEnd = multiPictureEnd(d.constData(), d.size(), stream.end);
            result.length = sizeHint > 0 ? qMax(sizeHint, stream.end) : result.structureEnd;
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
            Q_UNUSED(extended);
            const QByteArray& d = buffer.data();
            const JpegRangeCheck r = checker.check(d.constData(), d.size(), point, -1, true);
            luma.resize(int(point.mcu));
            luma += r.lumaDc;
            if (r.end == JpegRangeCheck::Complete) {
                result.structureEnd = multiPictureEnd(d.constData(), d.size(), r.endPos);
                qint64 length = sizeHint > 0 ? qMax(sizeHint, r.endPos) : result.structureEnd;
                if (!buffer.ensure(length))
                    length = qMin<qint64>(length, buffer.data().size());
                result.length = qMax(length, r.endPos);
                result.whole = true;
                result.joins = joins.size();
                result.decodedFraction = 1.0;
                return result;
            }
            if (r.end == JpegRangeCheck::RanOut) {
                const qint64 had = d.size();
                const JpegResumePoint next = resumeBefore(d, r, had - 1);
                chunk *= 2;
                if (buffer.ensure(had + 1) && buffer.data().size() > had) {
                    point = next;
                    continue;
                }
                // The clusters (or the size the entry gives) ended first.
                keepBest(had);
                if (backtrack())
                    continue;
                break;
            }
            // Broken: the piece that follows the last good cluster is elsewhere.
            keepBest(qMax(point.byte, (r.endPos / space.clusterSize()) * space.clusterSize()));
            JoinState state;
            if (joins.size() < limits.maxJoins && findCandidates(d, r, state)) {
                joins.append(state);
                apply(joins.last());
                continue;
            }
            if (backtrack())
                continue;
            break;
        }
        // Not whole: the furthest any path got.
        if (!best.clusters.isEmpty()) {
            buffer.setClusters(best.clusters);
            result.length = qMin<qint64>(best.length, buffer.data().size());
        }
        result.joins = best.joins;
        result.decodedFraction = total > 0 ? double(best.mcus) / double(total) : 0.0;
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

    // `bytes` from the start of `cluster` on, through the free clusters that
    // follow it.
    QByteArray readOnward(qint64 cluster, qint64 bytes) const
    {
        QByteArray out = space.read(cluster, space.clusterSize());
        for (qint64 next = cluster + 1; out.size() < bytes && space.isFree(next); ++next) {
            const QByteArray more = space.read(next, space.clusterSize());
            if (more.isEmpty())
                break;
            out += more;
        }
        return out;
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

    // A join: where it was made, and the candidates for the piece there, best first.
    struct JoinState
    {
        int keep = 0; // clusters kept in front of the join
        JpegResumePoint from;
        QVector<qint64> candidates;
        int next = 0;
    };

    struct BestPath
    {
        QVector<qint64> clusters;
        qint64 length = 0;
        qint64 mcus = -1;
        int joins = 0;
    };

    void keepBest(qint64 length)
    {
        if (luma.size() <= best.mcus)
            return;
        best.mcus = luma.size();
        best.length = length;
        best.joins = joins.size();
        best.clusters = buffer.clusters();
        const int used = int((length + space.clusterSize() - 1) / space.clusterSize());
        if (used < best.clusters.size())
            best.clusters.resize(qMax(1, used));
    }

    void apply(JoinState& state)
    {
        buffer.replaceTail(state.keep, state.candidates.at(state.next++));
        point = state.from;
        luma.resize(int(point.mcu));
    }

    // Back to the latest join that has a candidate left.
    bool backtrack()
    {
        while (!joins.isEmpty() && backtracks < kMaxBacktracks) {
            if (joins.last().next < joins.last().candidates.size()) {
                ++backtracks;
                apply(joins.last());
                return true;
            }
            joins.removeLast();
        }
        return false;
    }

    bool findCandidates(const QByteArray& d, const JpegRangeCheck& broken, JoinState& state)
    {
        const qint64 size = space.clusterSize();
        const qint64 lastBoundary = (broken.endPos / size) * size;
        for (int back = 0; back <= limits.boundariesBack; ++back) {
            const qint64 boundary = lastBoundary - back * size;
            if (boundary <= point.byte || boundary <= 0 || boundary > d.size())
                break;
            if (candidatesAt(d, broken, boundary, state))
                return true;
        }
        return false;
    }

    bool candidatesAt(const QByteArray& d, const JpegRangeCheck& broken, qint64 boundary, JoinState& state)
    {
        const qint64 size = space.clusterSize();
        const int keep = int(boundary / size);
        if (keep < 1 || keep > buffer.clusters().size())
            return false;
        const JpegResumePoint from = resumeBefore(d, broken, boundary);
        const QByteArray prefix = d.mid(int(from.byte), int(boundary - from.byte));
        JpegResumePoint local = from;
        local.byte = 0;
        const JpegRangeCheck before = checker.check(prefix.constData(), prefix.size(), local, -1, false);
        if (before.end == JpegRangeCheck::Broken)
            return false;
        // How smooth the picture is so far, for comparison.
        const QVector<qint16> saved = luma;
        luma.resize(int(from.mcu));
        const double threshold = 2.5 * ownDiscontinuity() + 8.0;
        QSet<qint64> kept;
        for (int i = 0; i < keep; ++i)
            kept.insert(buffer.clusters().at(i));
        const qint64 lastKept = buffer.clusters().at(keep - 1);

        QVector<QPair<double, qint64>> ranked;
        int tried = 0;
        auto consider = [&](qint64 cluster) {
            if (kept.contains(cluster))
                return;
            ++tried;
            ++spent;
            const QByteArray head = space.read(cluster, limits.quickBytes);
            if (isFiller(head) || photoKindAt(head.constData(), head.size()) != PhotoKind::None)
                return;
            const QByteArray quick = prefix + head;
            if (checker.check(quick.constData(), quick.size(), local, -1, false).end == JpegRangeCheck::Broken)
                return;
            const QByteArray full = prefix + readOnward(cluster, qMax(size, kCandidateBytes));
            const JpegRangeCheck c = checker.check(full.constData(), full.size(), local, -1, false);
            if (c.end == JpegRangeCheck::Broken)
                return;
            double cost = discontinuity(from, c, before.mcus);
            if (c.end == JpegRangeCheck::Complete && cost != std::numeric_limits<double>::max())
                cost *= 0.5;
            if (cost <= threshold)
                ranked.append({cost, cluster});
        };
        // Forward from the last good cluster first, then the rest of the free space.
        qint64 cluster = space.nextFree(lastKept + 1);
        for (int n = 0; cluster >= 0 && n < limits.forwardCandidates && spent < limits.photoCandidates; ++n) {
            consider(cluster);
            cluster = space.nextFree(cluster + 1);
        }
        if (ranked.isEmpty()) {
            const qint64 forwardEnd = cluster;
            qint64 other = space.nextFree(forwardEnd >= 0 ? forwardEnd : space.first());
            bool wrapped = forwardEnd < 0;
            while (tried < limits.totalCandidates && spent < limits.photoCandidates) {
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
        luma = saved;
        if (ranked.isEmpty())
            return false;
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const QPair<double, qint64>& a, const QPair<double, qint64>& b) { return a.first < b.first; });
        state.keep = keep;
        state.from = from;
        for (int i = 0; i < ranked.size() && i < kCandidatesKept; ++i)
            state.candidates.append(ranked.at(i).second);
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
    QVector<JoinState> joins;
    int backtracks = 0;
    qint64 spent = 0; // candidates tried for this photo
    BestPath best;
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
    // A header with damage in it (a piece of it stored elsewhere) would be
    // read past into the Exif thumbnail's own frame: not followed.
    if (stream.gaps > 0 || stream.embedded)
        return FollowedJpeg();
    JpegEntropyLayout layout;
    if (!stream.frameUsable() || !stream.readableScan()
        || !entropyLayoutFor(stream, stream.frame, stream.huffman, stream.restartInterval, layout))
        return followByMarkers(buffer, sizeHint);
    const JpegMcuGrid grid = mcuGridOf(stream.frame);
    if (grid.count() <= 0)
        return FollowedJpeg();
    return Follower(space, buffer, sizeHint, limits, stream, layout, grid).run();
}
