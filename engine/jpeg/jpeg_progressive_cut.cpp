#include "jpeg_progressive_cut.h"

#include "jpeg_markers.h"

#include <QVector>

#include <algorithm>
#include <functional>

namespace {

// A refinement of a cut scan is ended this much of its length before the
// share of blocks the cut scan reached: its bytes are spread over the blocks
// only about as the cut scan's were.
constexpr double kRefinementMargin = 0.03;

struct Scan
{
    qint64 start = 0;   // its SOS marker
    qint64 dataStart = 0;
    qint64 dataEnd = 0; // the next table, scan or end marker
    quint32 components = 0; // one bit per component id (mod 32)
    int spectralStart = 0;
    int spectralEnd = 0;
    int approximationHigh = 0;
    qint64 damage = -1; // where its first fill run starts
    qint64 end = -1;    // where it is ended: at its damage, or where the scans it refines were
};

quint8 at(const QByteArray& bytes, qint64 pos)
{
    return quint8(bytes[int(pos)]);
}

int lengthAt(const QByteArray& bytes, qint64 pos)
{
    return pos + 3 < bytes.size() ? (at(bytes, pos + 2) << 8) | at(bytes, pos + 3) : -1;
}

// The next marker that begins a table, a scan or the end: where a scan's
// data ends even when damage inside it looks like markers.
qint64 nextSegment(const QByteArray& bytes, qint64 from)
{
    for (qint64 pos = from; pos + 1 < bytes.size(); ++pos) {
        if (at(bytes, pos) != 0xFF)
            continue;
        const quint8 code = at(bytes, pos + 1);
        if (code == 0xD9)
            return pos;
        if (code == 0xC4 || code == 0xDA || code == 0xDB || code == 0xDD) {
            const int length = lengthAt(bytes, pos);
            if (length >= 4 && pos + 2 + length <= bytes.size())
                return pos;
        }
    }
    return bytes.size();
}

// The scans of a progressive Huffman stream that starts at 0; empty for any
// other stream, or one whose segments do not follow each other.
QVector<Scan> progressiveScans(const QByteArray& bytes)
{
    QVector<Scan> scans;
    if (bytes.size() < 4 || at(bytes, 0) != 0xFF || at(bytes, 1) != 0xD8)
        return scans;
    bool progressive = false;
    qint64 pos = 2;
    while (pos + 3 < bytes.size()) {
        if (at(bytes, pos) != 0xFF)
            return {};
        const quint8 code = at(bytes, pos + 1);
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        if (code == 0xD9)
            break;
        const int length = lengthAt(bytes, pos);
        if (length < 2 || pos + 2 + length > bytes.size())
            return {};
        if (code == 0xC2)
            progressive = true;
        else if ((code & 0xF0) == 0xC0 && code != 0xC4 && code != 0xC8 && code != 0xCC)
            return {}; // not a progressive Huffman stream
        const qint64 segmentEnd = pos + 2 + length;
        if (code != 0xDA) {
            pos = segmentEnd;
            continue;
        }
        const int count = length >= 6 ? at(bytes, pos + 4) : 0;
        if (!progressive || count == 0 || length != 6 + 2 * count)
            return {};
        Scan scan;
        scan.start = pos;
        scan.dataStart = segmentEnd;
        scan.dataEnd = nextSegment(bytes, segmentEnd);
        for (int c = 0; c < count; ++c)
            scan.components |= 1u << (at(bytes, pos + 5 + 2 * c) % 32);
        scan.spectralStart = at(bytes, segmentEnd - 3);
        scan.spectralEnd = at(bytes, segmentEnd - 2);
        scan.approximationHigh = at(bytes, segmentEnd - 1) >> 4;
        scan.damage = fillRunStart(bytes.constData(), scan.dataStart, scan.dataEnd);
        // Fill bytes that run on to the next marker are padding a writer may
        // put in front of any marker, not damage.
        if (scan.damage >= 0
            && std::all_of(bytes.constData() + scan.damage, bytes.constData() + scan.dataEnd,
                           [](char byte) { return quint8(byte) == 0xFF; }))
            scan.damage = -1;
        scans.append(scan);
        pos = scan.dataEnd;
    }
    return scans;
}

} // namespace

ProgressiveCut cutDamagedProgressiveScans(const QByteArray& bytes)
{
    ProgressiveCut cut;
    QVector<Scan> scans = progressiveScans(bytes);
    // For each component and coefficient: the share of blocks whose earlier
    // scans of it arrived in step (0 before its first scan).
    QVector<double> reach(32 * 64, 0.0);
    const auto bandsOf = [](const Scan& scan, const std::function<void(int)>& each) {
        for (int c = 0; c < 32; ++c) {
            if ((scan.components & (1u << c)) == 0)
                continue;
            for (int k = scan.spectralStart; k <= qMin(63, scan.spectralEnd); ++k)
                each(c * 64 + k);
        }
    };
    for (Scan& scan : scans) {
        const qint64 length = qMax<qint64>(1, scan.dataEnd - scan.dataStart);
        const double own = scan.damage >= 0 ? double(scan.damage - scan.dataStart) / double(length) : 1.0;
        double share = own;
        if (scan.spectralStart > 0 && scan.approximationHigh > 0) {
            // An AC refinement reads its bits by what the scans before it
            // left in each block: where they stopped, it would go out of step.
            double history = 1.0;
            bandsOf(scan, [&](int index) { history = qMin(history, reach[index]); });
            if (history < 1.0)
                share = qMin(share, qMax(0.0, history - kRefinementMargin));
        }
        if (scan.spectralStart > 0 || scan.approximationHigh == 0)
            bandsOf(scan, [&](int index) {
                reach[index] = scan.approximationHigh == 0 ? share : qMin(reach[index], share);
            });
        if (share >= 1.0)
            continue;
        ++cut.cutScans;
        scan.end = scan.dataStart + qint64(share * double(length));
        ProgressiveScanEnd end;
        end.componentIds = scan.components;
        end.ss = scan.spectralStart;
        end.se = qMin(63, scan.spectralEnd);
        end.ah = scan.approximationHigh;
        end.reached = share;
        cut.ended.append(end);
        if (scan.damage >= 0)
            cut.reached = std::min(cut.reached, own);
    }
    if (cut.cutScans == 0)
        return cut;
    qint64 cutCopied = 0;
    qint64 wholeCopied = 0;
    for (const Scan& scan : scans) {
        if (scan.end < 0)
            continue;
        cut.bytes.append(bytes.constData() + cutCopied, int(scan.end - cutCopied));
        cutCopied = scan.dataEnd;
        cut.withoutDamagedScans.append(bytes.constData() + wholeCopied, int(scan.start - wholeCopied));
        wholeCopied = scan.dataEnd;
    }
    cut.bytes.append(bytes.constData() + cutCopied, int(bytes.size() - cutCopied));
    cut.withoutDamagedScans.append(bytes.constData() + wholeCopied, int(bytes.size() - wholeCopied));
    return cut;
}
