#include "jpeg_scan_repair.h"

#include "byte_reader.h"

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
// Intervals at most that a damaged stretch is taken to have swallowed, and
// the MCUs behind it compared with the rows above.
constexpr qint64 kMaxLostIntervals = 1024;
constexpr qint64 kComparedMcus = 512;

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

// The interval after which the data behind the restart marker at `marker`
// belongs, the damaged stretch having started in interval `firstLost`: the
// place at which that data continues the MCU rows above it most smoothly (the
// levels start afresh at each restart, so they compare as they are). The
// marker's number would say it but for multiples of 8, yet a damaged file's
// numbering may be off (a decoder that takes the markers as they come shows
// the picture in place): it breaks ties. When nothing above can be compared,
// as many intervals as the damaged bytes would hold at the data's density so
// far. -1 when none fits.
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

    qint64 best = -1;
    double bestStep = 0;
    const qint64 keptMcus = firstLost * interval;
    for (qint64 closed = firstLost - 1; closed - firstLost < kMaxLostIntervals && (closed + 1) * interval < total;
         ++closed) {
        const qint64 first = (closed + 1) * interval;
        double step = 0;
        qint64 pairs = 0;
        for (qint64 i = 0; i < resumed.size() && resumed[int(i)] != kNoLevel; ++i) {
            const qint64 above = first + i - grid.columns;
            if (above < 0 || above >= keptMcus || above >= levels.size() || levels[int(above)] == kNoLevel)
                continue;
            step += std::abs(int(resumed[int(i)]) - int(levels[int(above)]));
            ++pairs;
        }
        if (pairs < qMax<qint64>(1, grid.columns / 8))
            continue;
        step /= double(pairs);
        // Within a hair of the best, the place the marker's number gives wins.
        const bool better = best < 0 || step < bestStep * 0.97
                            || (step < bestStep * 1.03 && numbered(closed) && !numbered(best));
        if (better) {
            best = closed;
            bestStep = step;
        }
    }
    return best >= 0 ? best : byLength;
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

// Damage found in data without restart markers: how far in front of where
// it was noticed the data is taken as damaged too (a decoder reads on through
// garbage for a while before it notices).
constexpr qint64 kSafetyBytes = 512;
// A run of this many zero bytes is no encoder's data.
constexpr qint64 kZeroRun = 64;
// Stray markers this far apart belong to one damaged stretch.
constexpr qint64 kStrayGap = 4096;
// The bits searched for the first whole MCU behind the damage.
constexpr qint64 kMinSearchBits = 16384;
constexpr qint64 kMaxSearchBits = 1 << 17;
// MCUs a resumed reading must get through: a short trial, a longer one, then
// all; and how many places may get as far as the longer and the whole reading.
constexpr qint64 kShortTrial = 8;
constexpr qint64 kLongTrial = 256;
constexpr int kMaxLongTrials = 64;
constexpr int kMaxWholeReadings = 4;

// Per MCU of a reading: where its data starts, and the DC level of each
// component's first and last block.
class TrackingSink : public JpegMcuSink
{
public:
    explicit TrackingSink(const JpegEntropyLayout& layout) : components(layout.componentCount)
    {
        for (int c = 0; c < components; ++c) {
            for (int b = 0; b < layout.blocks.size(); ++b) {
                if (layout.blocks[b].component == c) {
                    if (firstBlock[c] < 0)
                        firstBlock[c] = b;
                    lastBlock[c] = b;
                }
            }
        }
    }
    bool mcu(qint64, const qint16* coefficients, qint64 startBit) override
    {
        starts.append(startBit);
        for (int c = 0; c < components; ++c) {
            first.append(coefficients[64 * qMax(0, firstBlock[c])]);
            last.append(coefficients[64 * qMax(0, lastBlock[c])]);
        }
        return true;
    }
    bool wantsAc(qint64) const override { return false; }

    int components;
    int firstBlock[4] = {-1, -1, -1, -1};
    int lastBlock[4] = {-1, -1, -1, -1};
    QVector<qint64> starts;
    QVector<qint16> first;
    QVector<qint16> last;
};

// A reading resumed behind damage: the first MCU whole, where the second
// starts, and the first block levels of the first MCUs.
class ResumeSink : public TrackingSink
{
public:
    ResumeSink(const JpegEntropyLayout& layout, qint64 keep)
        : TrackingSink(layout), keep(keep), blockCount(layout.blocks.size())
    {
    }
    bool mcu(qint64 index, const qint16* coefficients, qint64 startBit) override
    {
        if (index == 0)
            firstMcu = QVector<qint16>(coefficients, coefficients + 64 * blockCount);
        if (index < keep)
            TrackingSink::mcu(index, coefficients, startBit);
        else if (index == keep)
            starts.append(startBit);
        return true;
    }
    bool wantsAc(qint64 index) const override { return index == 0; }
    void reset()
    {
        firstMcu.clear();
        starts.clear();
        first.clear();
        last.clear();
    }
    QVector<qint16> firstMcu;

private:
    qint64 keep;
    int blockCount;
};

// Data bits in the file bytes [from, to): stuffed FF 00 pairs count 8.
qint64 dataBits(const ByteReader& r, qint64 from, qint64 to)
{
    qint64 stuffed = 0;
    for (qint64 pos = from; pos + 1 < to; ++pos) {
        const void* hit = std::memchr(r.bytes(pos), 0xFF, size_t(to - pos));
        if (hit == nullptr)
            break;
        pos = static_cast<const quint8*>(hit) - r.bytes(0);
        if (r.at(pos + 1) == 0x00 && pos + 1 < to)
            ++stuffed;
    }
    return (to - from - stuffed) * 8;
}

// The first run of kZeroRun zero bytes in [from, to); {-1, -1} when none.
QPair<qint64, qint64> zeroRun(const ByteReader& r, qint64 from, qint64 to)
{
    for (qint64 p = from + kZeroRun / 2; p < to; p += kZeroRun / 2) {
        if (r.at(p) != 0)
            continue;
        qint64 first = p, last = p;
        while (first > from && r.at(first - 1) == 0)
            --first;
        while (last < to && r.at(last) == 0)
            ++last;
        if (last - first >= kZeroRun)
            return {first, last};
        p = last;
    }
    return {-1, -1};
}

// A marker that has no place in entropy-coded data.
bool strayMarker(quint8 code)
{
    return code != 0x00 && code != 0xFF && code != JpegMarker::EOI && !JpegMarker::isRestart(code);
}

// The damaged stretch of bytes [from, to) around where reading failed at
// `failed`: a run of zeros, a cluster of stray markers, or the data just in
// front of the failure.
QPair<qint64, qint64> damagedStretch(const ByteReader& r, qint64 entropyPos, qint64 failed)
{
    const QPair<qint64, qint64> zeros = zeroRun(r, entropyPos, qMin(r.size(), failed + 65536));
    if (zeros.first >= 0)
        return zeros;
    qint64 firstStray = -1, lastStray = -1;
    for (qint64 pos = entropyPos; r.has(pos, 2);) {
        const void* hit = std::memchr(r.bytes(pos), 0xFF, size_t(r.size() - pos));
        if (hit == nullptr)
            break;
        pos = static_cast<const quint8*>(hit) - r.bytes(0);
        if (lastStray >= 0 && pos - lastStray > kStrayGap)
            break;
        if (strayMarker(r.at(pos + 1))) {
            if (firstStray < 0)
                firstStray = pos;
            lastStray = pos;
        }
        ++pos;
    }
    if (firstStray >= 0 && firstStray < failed + kStrayGap)
        return {qMax(entropyPos, qMin(failed, firstStray) - kSafetyBytes), lastStray + 2};
    return {qMax(entropyPos, failed - kSafetyBytes), failed};
}

// The number of bits of a value's category.
int category(int value)
{
    int magnitude = value < 0 ? -value : value;
    int bits = 0;
    while (magnitude > 0) {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}

bool putSymbol(JpegBitWriter& out, const JpegHuffmanEncoder& table, int symbol)
{
    if (symbol < 0 || symbol > 255 || table.length[symbol] == 0)
        return false;
    out.put(table.code[symbol], table.length[symbol]);
    return true;
}

void putValue(JpegBitWriter& out, int value, int bits)
{
    if (bits > 0)
        out.put(quint32(value < 0 ? value - 1 : value), bits);
}

// One block: its DC difference, then its AC coefficients (natural order).
bool writeBlock(JpegBitWriter& out, const JpegHuffmanEncoder& dc, const JpegHuffmanEncoder& ac, int difference,
                const qint16* coefficients)
{
    const int dcBits = category(difference);
    if (dcBits > 11 || !putSymbol(out, dc, dcBits))
        return false;
    putValue(out, difference, dcBits);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int value = coefficients[kJpegZigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) {
            if (!putSymbol(out, ac, 0xF0))
                return false;
        }
        const int bits = category(value);
        if (bits > 10 || !putSymbol(out, ac, (run << 4) | bits))
            return false;
        putValue(out, value, bits);
        run = 0;
    }
    return run == 0 || putSymbol(out, ac, 0x00);
}

qint16 median(QVector<int> values)
{
    if (values.isEmpty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return qint16(qBound(-2 * 1040, values[values.size() / 2], 2 * 1040));
}

// Reading resumed at every bit behind the damage, the first place from which
// the data reads to the scan's EOI with no error. `found` receives where, how
// many MCUs follow, and the resumed reading.
bool findResumption(const char* data, qint64 size, const JpegEntropyLayout& layout, qint64 fromByte,
                    qint64 searchBits, qint64 total, JpegEntropyStart& found, JpegEntropyOutcome& outcome,
                    ResumeSink& sink)
{
    const ByteReader r(data, size);
    int longTrials = 0, wholeReadings = 0;
    for (qint64 bit = 0; bit < searchBits && longTrials < kMaxLongTrials && wholeReadings < kMaxWholeReadings;
         ++bit) {
        JpegEntropyStart start;
        start.byte = fromByte + bit / 8;
        start.bit = int(bit % 8);
        start.relativeLevels = true;
        if (!r.has(start.byte, 1))
            break;
        if (r.at(start.byte) == 0x00 && r.at(start.byte - 1) == 0xFF)
            continue; // the stuffed zero of an FF 00 holds no data bits
        if (readEntropyData(data, size, start, layout, kShortTrial).mcus < kShortTrial)
            continue;
        ++longTrials;
        const JpegEntropyOutcome longer = readEntropyData(data, size, start, layout, kLongTrial);
        if (longer.mcus < kLongTrial && !longer.clean())
            continue;
        ++wholeReadings;
        const JpegEntropyOutcome whole = readEntropyData(data, size, start, layout, total, &sink);
        if (!whole.clean() || r.at(whole.endPos + 1) != JpegMarker::EOI || whole.mcus >= total) {
            sink.reset();
            continue;
        }
        found = start;
        outcome = whole;
        return true;
    }
    return false;
}

// Data without restart markers, damaged in the middle: the MCUs before the
// damage are kept, reading resumes at the first bit behind it from which the
// data reads cleanly to its end (which tells how many MCUs were lost), the
// resumed part's DC levels are set to continue the rows above it, and the
// data is rebuilt with the lost MCUs as plain ones between the two parts.
bool resumeBehindDamage(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                        const JpegHuffmanSet& tables, const JpegMcuGrid& grid, const JpegEntropyOutcome& first,
                        const TrackingSink& track, JpegScanRepair& repair)
{
    const ByteReader r(data, size);
    const qint64 total = grid.count();
    const int components = layout.componentCount;
    const QPair<qint64, qint64> damage = damagedStretch(r, entropyPos, first.endPos);

    // The MCUs whose data ends before the damage starts.
    const qint64 damageBits = dataBits(r, entropyPos, damage.first);
    qint64 trusted = 0;
    while (trusted < track.starts.size()
           && (trusted + 1 < track.starts.size() ? track.starts[int(trusted + 1)] : first.bits) <= damageBits)
        ++trusted;

    const qint64 averageBits = first.mcus > 0 ? qMax<qint64>(8, first.bits / first.mcus) : 512;
    const qint64 searchBits = qBound(kMinSearchBits, 8 * averageBits, kMaxSearchBits);
    ResumeSink resumed(layout, qMax(1, grid.columns));
    JpegEntropyStart start;
    JpegEntropyOutcome rest;
    if (!findResumption(data, size, layout, qMax(entropyPos, damage.second - 8), searchBits, total, start, rest,
                        resumed))
        return false;
    const qint64 resumedAt = total - rest.mcus;
    if (resumedAt < trusted || resumed.firstMcu.size() != 64 * layout.blocks.size() || resumed.starts.size() < 2)
        return false;

    // DC offsets: the resumed MCU row against the nearest kept row above it,
    // else the kept MCU to its left.
    QVector<int> differences[4];
    for (qint64 i = 0; i < qMin<qint64>(grid.columns, rest.mcus) && i < resumed.starts.size() - 1; ++i) {
        qint64 above = resumedAt + i - grid.columns;
        while (above >= trusted)
            above -= grid.columns;
        if (above < 0)
            continue;
        for (int c = 0; c < components; ++c)
            differences[c].append(track.first[int(above * components + c)] - resumed.first[int(i * components + c)]);
    }
    qint16 offsets[4] = {0, 0, 0, 0};
    for (int c = 0; c < components; ++c) {
        if (!differences[c].isEmpty())
            offsets[c] = median(differences[c]);
        else if (trusted > 0)
            offsets[c] = qint16(track.last[int((trusted - 1) * components + c)] - resumed.first[c]);
    }

    // The kept MCUs as they are, the lost ones plain (DC difference 0, end of
    // block), the first resumed MCU written anew with its levels moved, the
    // rest of the data as it is.
    JpegBitWriter out;
    JpegEntropyStart begin;
    begin.byte = entropyPos;
    const qint64 keptBits = trusted < track.starts.size() ? track.starts[int(trusted)] : first.bits;
    if (!copyEntropyBits(data, size, begin, 0, keptBits, out))
        return false;
    QVector<JpegHuffmanEncoder> dc, ac;
    for (int id = 0; id < 4; ++id) {
        dc.append(JpegHuffmanEncoder(tables.dc[id]));
        ac.append(JpegHuffmanEncoder(tables.ac[id]));
    }
    int predictors[4] = {0, 0, 0, 0};
    for (int c = 0; c < components && trusted > 0; ++c)
        predictors[c] = track.last[int((trusted - 1) * components + c)];
    static const qint16 plain[64] = {};
    for (qint64 m = trusted; m < resumedAt; ++m) {
        for (const JpegMcuBlock& block : layout.blocks) {
            if (!writeBlock(out, dc[block.dcTable], ac[block.acTable], 0, plain))
                return false;
        }
    }
    for (int b = 0; b < layout.blocks.size(); ++b) {
        const JpegMcuBlock& block = layout.blocks[b];
        const qint16* coefficients = resumed.firstMcu.constData() + 64 * b;
        const int level = coefficients[0] + offsets[block.component];
        if (!writeBlock(out, dc[block.dcTable], ac[block.acTable], level - predictors[block.component], coefficients))
            return false;
        predictors[block.component] = level;
    }
    if (!copyEntropyBits(data, size, start, resumed.starts[1], rest.bits - resumed.starts[1], out))
        return false;
    out.flush();
    out.bytes().append(char(0xFF)).append(char(JpegMarker::EOI));
    repair.lost.clear();
    if (resumedAt > trusted)
        repair.lost.append({trusted, resumedAt});
    repair.rebuiltData = out.bytes();
    return true;
}

} // namespace

JpegScanRepair repairScan(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                          const JpegHuffmanSet& tables, const JpegMcuGrid& grid)
{
    JpegScanRepair repair;
    const qint64 total = grid.count();
    const qint64 interval = layout.restartInterval > 0 ? layout.restartInterval : 0;
    const ByteReader r(data, size);
    if (interval == 0) {
        // A run of zeros reads as valid data: it is damage wherever it lies,
        // and the data is read up to it.
        const qint64 dataEnd = entropyDataEnd(data, size, entropyPos);
        const qint64 zerosAt = zeroRun(r, entropyPos, dataEnd).first;
        const bool zeros = zerosAt >= 0;
        TrackingSink track(layout);
        const JpegEntropyOutcome first =
            readEntropyData(data, zeros ? zerosAt : size, entropyPos, layout, total, &track);
        if (first.mcus >= total && !zeros)
            return repair;
        // Data that simply ends (a cut file, or an EOI in place of the rest)
        // holds nothing more; anything else is damage that may be read past.
        const bool ended = (first.end == JpegEntropyEnd::DataEnded && first.endPos >= size)
                           || (r.at(first.endPos) == 0xFF && r.at(first.endPos + 1) == JpegMarker::EOI);
        const bool damaged = zeros || !ended;
        if (!damaged || !resumeBehindDamage(data, size, entropyPos, layout, tables, grid, first, track, repair))
            repair.lost = {{qMin(first.mcus, total), total}};
        if (repair.lost.size() == 1 && repair.lost.first().first >= total)
            repair.lost.clear();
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
        if (closed >= firstLost)
            repair.lost.append({firstLost * interval, (closed + 1) * interval});
        for (qint64 i = firstLost; i <= closed; ++i) {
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
    if (changed) {
        rebuilt.bytes().append(char(0xFF)).append(char(JpegMarker::EOI));
        repair.rebuiltData = rebuilt.bytes();
    }
    return repair;
}
