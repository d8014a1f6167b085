#include "jpeg_scan_repair.h"

#include "byte_reader.h"
#include "jpeg_resync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// How often reading may resume after damage in one scan.
constexpr int kMaxResumes = 64;

// The next restart marker at or after `from`; -1 when none.
qint64 nextRestartMarker(const ByteReader& r, qint64 from)
{
    qint64 pos = qMax<qint64>(0, from);
    while (r.has(pos, 2)) {
        const void* hit = std::memchr(r.bytes(pos), 0xFF, size_t(r.size() - pos));
        if (hit == nullptr)
            return -1;
        pos = static_cast<const quint8*>(hit) - r.bytes(0);
        if (JpegMarker::isRestart(r.at(pos + 1)) && r.has(pos, 2))
            return pos;
        ++pos;
    }
    return -1;
}

// One restart interval of `mcus` MCUs whose blocks are all plain: DC
// difference 0 (the level resets to mid grey at a restart) and end of block.
bool writeGreyInterval(JpegBitWriter& out, const JpegEntropyLayout& layout, const JpegHuffmanSet& tables, int mcus)
{
    for (int m = 0; m < mcus; ++m) {
        for (const JpegMcuBlock& block : layout.blocks) {
            quint32 code = 0;
            int length = 0;
            if (!huffmanCode(tables.dc[block.dcTable], 0x00, code, length))
                return false;
            out.put(code, length);
            if (!huffmanCode(tables.ac[block.acTable], 0x00, code, length))
                return false;
            out.put(code, length);
        }
    }
    return true;
}

constexpr qint16 kNoLevel = -32768;

// The head of an interval read before a fill run: its MCUs whose data lies
// wholly in front of the run, their data bits, and each component's DC
// level after them.
struct IntervalHead
{
    qint64 mcus = 0;
    qint64 bits = 0;
    qint16 levels[4] = {0, 0, 0, 0};
};

class HeadSink : public JpegMcuSink
{
public:
    HeadSink(const JpegEntropyLayout& layout, IntervalHead& head) : layout(layout), head(head) {}
    bool mcu(qint64, const qint16* coefficients, qint64) override
    {
        for (int b = 0; b < layout.blocks.size(); ++b)
            head.levels[layout.blocks[b].component & 3] = coefficients[b * 64];
        return true;
    }
    bool wantsAc(qint64) const override { return false; }

private:
    const JpegEntropyLayout& layout;
    IntervalHead& head;
};

IntervalHead headBeforeRun(const char* data, qint64 intervalStart, qint64 runStart, const JpegEntropyLayout& layout)
{
    IntervalHead head;
    // The last MCU read may take bits from the run: it is left out.
    const JpegEntropyOutcome whole =
        readEntropyData(data, runStart, intervalStart, layout, layout.restartInterval - 1);
    const qint64 kept = whole.mcus - (whole.mcus < layout.restartInterval - 1 || whole.end != JpegEntropyEnd::Clean ? 1 : 0);
    if (kept <= 0)
        return head;
    HeadSink sink(layout, head);
    const JpegEntropyOutcome outcome = readEntropyData(data, runStart, intervalStart, layout, kept, &sink);
    if (outcome.mcus != kept)
        return IntervalHead();
    head.mcus = kept;
    head.bits = outcome.bits;
    return head;
}

// Grey MCUs from a head on: each component's level brought back to mid grey
// in its first block, then plain blocks.
bool writeGreyMcus(JpegBitWriter& out, const JpegEntropyLayout& layout, const JpegHuffmanSet& tables, int mcus,
                   qint16 levels[4])
{
    for (int m = 0; m < mcus; ++m) {
        for (const JpegMcuBlock& block : layout.blocks) {
            const int difference = -levels[block.component & 3];
            levels[block.component & 3] = 0;
            int bits = 0;
            for (int magnitude = std::abs(difference); magnitude > 0; magnitude >>= 1)
                ++bits;
            quint32 code = 0;
            int length = 0;
            if (bits > 11 || !huffmanCode(tables.dc[block.dcTable], quint8(bits), code, length))
                return false;
            out.put(code, length);
            if (bits > 0)
                out.put(quint32(difference < 0 ? difference - 1 : difference), bits);
            if (!huffmanCode(tables.ac[block.acTable], 0x00, code, length))
                return false;
            out.put(code, length);
        }
    }
    return true;
}
// Intervals at most that a damaged stretch is taken to have swallowed, and
// the MCUs behind it compared with the rows above.
constexpr qint64 kMaxLostIntervals = 1024;
constexpr qint64 kComparedMcus = 512;
// MCUs fewer than this (or than half a row) compared tell nothing: a few
// flat blocks match anywhere.
constexpr qint64 kComparedPairs = 48;
// Another place than the one the data's length gives wins only with levels
// this much smoother.
constexpr double kLengthWins = 0.75;

// Writes the first component's first DC level of each MCU into `levels`,
// from MCU `base` on.
class LevelSink : public JpegMcuSink
{
public:
    LevelSink(QVector<qint16>& levels, qint64 base) : levels(levels), base(base) {}
    bool mcu(qint64 index, const qint16* coefficients, qint64) override
    {
        if (base + index < levels.size())
            levels[int(base + index)] = coefficients[0];
        return true;
    }
    bool wantsAc(qint64) const override { return false; }

private:
    QVector<qint16>& levels;
    qint64 base;
};

// How many restart intervals the data behind the restart marker at `marker`
// holds, up to the end of the scan.
qint64 intervalsBehind(const char* data, qint64 size, qint64 marker)
{
    const ByteReader r(data, size);
    const qint64 end = entropyDataEnd(data, size, marker + 2);
    qint64 count = 1;
    for (qint64 pos = nextRestartMarker(r, marker + 2); pos >= 0 && pos < end; pos = nextRestartMarker(r, pos + 2))
        ++count;
    return count;
}

// The interval after which the data behind the restart marker at `marker`
// belongs, the damaged stretch having started in interval `firstLost`.
// Three things tell it:
// - the damaged bytes' length at the data's density so far (exact where the
//   damage kept the length: bytes overwritten or zeroed);
// - the marker's own number, up to whole turns of eight intervals;
// - the place at which that data continues the MCU rows above it most
//   smoothly (the levels start afresh at each restart, so they compare as
//   they are).
// The length's place stands unless the levels plainly say otherwise (bytes
// lost, or foreign bytes put in). Where the length puts the data too far on
// for anything above to compare, it stands unless the data behind the marker
// would then run past the picture's end. A damaged file's numbering may be
// off as well (a decoder that takes the markers as they come shows the
// picture in place): a place against the numbering wins only with levels
// plainly smoother than every numbered one. -1 when none fits.
qint64 placeResumedData(const char* data, qint64 size, const JpegEntropyLayout& layout, const JpegMcuGrid& grid,
                        const QVector<qint16>& levels, qint64 firstLost, qint64 goodBytes, qint64 damagedBytes,
                        qint64 marker)
{
    const qint64 interval = layout.restartInterval;
    const qint64 total = grid.count();
    const int number = quint8(data[marker + 1]) - JpegMarker::RST0;
    if (firstLost * interval >= total)
        return -1;

    // The data behind the marker: the levels of two MCU rows' worth.
    const qint64 wanted = qMin<qint64>(total - firstLost * interval, qMin<qint64>(kComparedMcus, 2 * qint64(grid.columns)));
    QVector<qint16> resumed(int(wanted), kNoLevel);
    LevelSink sink(resumed, 0);
    readEntropyData(data, size, marker + 2, layout, wanted, &sink, (number + 1) % 8);

    const auto numbered = [&](qint64 closed) { return ((closed - number) % 8 + 8) % 8 == 0; };
    const double perInterval = firstLost > 0 ? double(goodBytes) / double(firstLost) : 0.0;
    const double estimate = perInterval > 0 ? double(firstLost) + double(damagedBytes) / perInterval - 1.0 : -1.0;
    qint64 byLength = firstLost + ((number - firstLost) % 8 + 8) % 8;
    while (estimate >= 0 && byLength + 8 <= estimate + 4.0 && (byLength + 9) * interval < total)
        byLength += 8;

    struct Place
    {
        qint64 closed = -1;
        double step = 0;
        bool found() const { return closed >= 0; }
    };
    Place numberedBest, anyBest;
    double lengthStep = -1;
    const qint64 keptMcus = firstLost * interval;
    for (qint64 closed = firstLost - 1; closed - firstLost < kMaxLostIntervals && (closed + 1) * interval < total;
         ++closed) {
        const qint64 first = (closed + 1) * interval;
        if (first - grid.columns >= keptMcus)
            break; // nothing above is left to compare with
        double step = 0;
        qint64 pairs = 0;
        for (qint64 i = 0; i < resumed.size() && resumed[int(i)] != kNoLevel; ++i) {
            const qint64 above = first + i - grid.columns;
            if (above < 0 || above >= keptMcus || above >= levels.size() || levels[int(above)] == kNoLevel)
                continue;
            step += std::abs(int(resumed[int(i)]) - int(levels[int(above)]));
            ++pairs;
        }
        if (pairs < qMin<qint64>(kComparedPairs, qMax(1, grid.columns / 2)))
            continue;
        step /= double(pairs);
        if (closed == byLength)
            lengthStep = step;
        if (numbered(closed) && (!numberedBest.found() || step < numberedBest.step))
            numberedBest = {closed, step};
        if (!anyBest.found() || step < anyBest.step)
            anyBest = {closed, step};
    }
    Place levelled = numberedBest;
    if (numberedBest.found() && anyBest.step < kLengthWins * numberedBest.step)
        levelled = anyBest;
    if (estimate < 0)
        return levelled.found() ? levelled.closed : byLength;
    if (levelled.found() && lengthStep >= 0)
        return levelled.step <= kLengthWins * lengthStep ? levelled.closed : byLength;
    // Nothing above reaches the length's place. The data behind the marker
    // must still fit in what is left of the picture: where the length's
    // place leaves it no room, bytes were put in rather than lost, and the
    // levels' place stands, or failing that the latest numbered place that
    // leaves room.
    const qint64 latest = (total + interval - 1) / interval - 1 - intervalsBehind(data, size, marker);
    if (byLength <= latest || latest < firstLost - 1)
        return byLength;
    if (levelled.found() && levelled.closed <= latest)
        return levelled.closed;
    while (byLength > latest && byLength - 8 >= firstLost - 1)
        byLength -= 8;
    return byLength;
}

// Appends the entropy-coded bytes [from, to) with their restart markers
// renumbered by `shift`.
void appendRenumbered(QByteArray& out, const char* data, qint64 from, qint64 to, int shift)
{
    const int start = out.size();
    out.append(data + from, int(to - from));
    if (shift % 8 == 0)
        return;
    for (int i = start; i + 1 < out.size(); ++i) {
        if (quint8(out[i]) == 0xFF && JpegMarker::isRestart(quint8(out[i + 1]))) {
            out[i + 1] = char(JpegMarker::RST0 + ((quint8(out[i + 1]) - JpegMarker::RST0 + shift) % 8 + 8) % 8);
            ++i;
        }
    }
}

} // namespace

JpegScanRepair repairScan(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                          const JpegHuffmanSet& tables, const JpegMcuGrid& grid, bool suspect,
                          const JpegExpectedLevels& expected, const JpegSeamScores& seamScores)
{
    JpegScanRepair repair;
    const qint64 total = grid.count();
    const qint64 interval = layout.restartInterval > 0 ? layout.restartInterval : 0;
    const ByteReader r(data, size);
    if (interval == 0) {
        if (!resynchroniseScan(data, size, entropyPos, layout, tables, grid, suspect, expected, repair, seamScores)) {
            // Nothing could be rebuilt: the data is kept up to where it fails.
            const JpegEntropyOutcome first = readEntropyData(data, size, entropyPos, layout, total);
            repair.rebuiltData.clear();
            repair.lost.clear();
            if (first.mcus < total)
                repair.lost = {{first.mcus, total}};
        }
        return repair;
    }
    JpegBitWriter rebuilt;
    bool changed = false;
    qint64 pos = entropyPos;
    qint64 mcuBase = 0;
    const qint64 intervals = (total + interval - 1) / interval;
    // The first component's first DC level of every MCU read so far:
    // absolute, since every interval starts its levels afresh.
    QVector<qint16> levels(int(qMin<qint64>(total, 1 << 26)), kNoLevel);
    int firstNumber = 0; // the number the data gives the first restart marker ahead
    for (int resumes = 0; resumes < kMaxResumes; ++resumes) {
        LevelSink sink(levels, mcuBase);
        const JpegEntropyOutcome outcome = readEntropyData(data, size, pos, layout, total - mcuBase, &sink, firstNumber);
        const qint64 reached = mcuBase + outcome.mcus;
        // The markers in the data copied are renumbered to where it is placed.
        const int shift = int((mcuBase / interval) % 8) - firstNumber;
        if (reached >= total) {
            appendRenumbered(rebuilt.bytes(), data, pos, entropyDataEnd(data, size, pos), shift);
            break;
        }
        // The interval in which reading stopped is lost from its start; the
        // data resumes behind the next restart marker.
        const qint64 firstLost = mcuBase / interval + outcome.restartMarkers;
        const qint64 goodEnd = outcome.intervalStart;
        appendRenumbered(rebuilt.bytes(), data, pos, goodEnd, shift);
        const qint64 marker = nextRestartMarker(r, qMax(outcome.endPos, goodEnd));
        if (marker < 0) {
            repair.lost.append({firstLost * interval, total});
            break;
        }
        const qint64 closed = placeResumedData(data, size, layout, grid, levels, firstLost, goodEnd - entropyPos,
                                               marker - goodEnd, marker);
        if (closed < 0 || closed + 1 >= intervals) {
            repair.lost.append({firstLost * interval, total});
            break;
        }
        // Where a zeroed or erased stretch begins inside the interval, the
        // MCUs wholly in front of it are kept and the rest of the interval
        // made grey.
        IntervalHead head;
        const qint64 runStart = closed >= firstLost ? fillRunStart(data, goodEnd, marker) : -1;
        if (runStart > goodEnd)
            head = headBeforeRun(data, goodEnd, runStart, layout);
        if (head.mcus > 0) {
            JpegEntropyStart start;
            start.byte = goodEnd;
            JpegBitWriter headData;
            if (copyEntropyBits(data, runStart, start, 0, head.bits, headData)
                && writeGreyMcus(headData, layout, tables, int(interval - head.mcus), head.levels)) {
                headData.appendMarker(quint8(JpegMarker::RST0 + (firstLost % 8)));
                rebuilt.bytes().append(headData.bytes());
            } else {
                head = IntervalHead(); // the whole interval is made grey
            }
        }
        if (closed >= firstLost)
            repair.lost.append({firstLost * interval + head.mcus, (closed + 1) * interval});
        for (qint64 i = firstLost + (head.mcus > 0 ? 1 : 0); i <= closed; ++i) {
            if (!writeGreyInterval(rebuilt, layout, tables, int(interval))) {
                repair.lost.last().second = total;
                return repair; // no grey interval can be written: everything behind stays lost
            }
            rebuilt.appendMarker(quint8(JpegMarker::RST0 + (i % 8)));
        }
        changed = true;
        pos = marker + 2;
        mcuBase = (closed + 1) * interval;
        firstNumber = (quint8(data[marker + 1]) - JpegMarker::RST0 + 1) % 8;
    }
    repair.resumed = changed;
    if (!repair.lost.isEmpty())
        repair.firstRebuilt = repair.lost.first().first;
    if (changed) {
        rebuilt.bytes().append(char(0xFF)).append(char(JpegMarker::EOI));
        repair.rebuiltData = rebuilt.bytes();
    }
    return repair;
}
