#include "jpeg_resync.h"

#include "byte_reader.h"
#include "jpeg_markers.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A run of this many zero bytes is no encoder's data: the data was
// overwritten there.
constexpr qint64 kZeroRun = 64;
// Data in front of where reading failed is taken as damaged too: a decoder
// reads on through garbage for a while before it notices.
constexpr qint64 kSafetyBytes = 512;
// Readings at most in one scan, and full readings tried behind one stretch.
constexpr int kMaxReadings = 48;
constexpr int kMaxFullReadings = 6;
// The bits searched for the first whole MCU behind a stretch.
constexpr qint64 kMinSearchBits = 8 * 8192;
constexpr qint64 kMaxSearchBits = 8 * 65536;
// MCUs a resumed reading must get through: a short trial, then a longer one
// (or to the scan's end, or to the next run of zeros with kMinReading MCUs).
constexpr qint64 kShortTrial = 16;
constexpr qint64 kLongTrial = 256;
constexpr qint64 kMinReading = 32;
// MCUs the longer trials of one search may read in all: this many, or so
// many times the picture's MCUs when that is more.
constexpr qint64 kLongTrialBudget = 64 * 256;
constexpr qint64 kLongTrialPictures = 64;
// The MCUs of a longer trial whose blocks are remembered when it fails:
// where later starts fall in step with it.
constexpr qint64 kRememberedMcus = 32;
// Room made at once for the blocks a search remembers.
constexpr int kRememberedBlocks = 1 << 16;
// MCUs at the start of a resumed reading that may still be out of step with
// the data, and MCUs in front of a break the DC levels show, taken as lost.
constexpr qint64 kLeadMcus = 1;
constexpr qint64 kTrailMcus = 2;
// A break the DC levels show: its row's mean step at least this many times
// the picture's usual one, and at least this many levels.
constexpr double kBreakFactor = 3.0;
constexpr double kBreakLevels = 3.0;
// A break that costs no MCUs must fit the preview this much better than none.
constexpr double kClearBreak = 0.8;
// Rows of large steps examined as the place of a break.
constexpr int kBreakCandidates = 12;
// Places compared when a reading between two stretches is placed.
constexpr qint64 kMaxPlaces = 60000;
// How far back a resumed reading's start is moved, in steps of bytes, and
// the MCUs within which a reading must fall in step with another.
constexpr qint64 kExtendBytes = 4096;
constexpr qint64 kExtendStep = 16;
constexpr qint64 kStepMcus = 24;
// A reading's levels are set from a preview's when it has this many MCUs,
// compared at up to so many of them.
constexpr qint64 kExpectedMcus = 16;
constexpr qint64 kExpectedSamples = 4096;
// Rows of a reading compared with the preview's levels to place it.
constexpr qint64 kPreviewRows = 4;
// Rows looked up for the MCUs placed above a reading.
constexpr int kRowsLookedUp = 3;
// The largest DC level written back.
constexpr int kMaxLevel = 1040;
constexpr qint16 kNoLevel = -32768;

// One reading of consecutive MCUs from one start, and what is kept of it.
struct Reading
{
    JpegEntropyStart start;
    JpegEntropyOutcome outcome;
    qint64 limit = 0;            // the end of the data it was read against
    QVector<qint64> starts;      // data bit (from `start`) where each MCU starts
    QVector<qint16> first, last; // per MCU and component: the DC level of its first and last block
    bool toEnd = false;          // ends cleanly at the scan's EOI
    bool absolute = false;       // levels as coded from the scan's start
    qint64 keepFrom = 0, keepTo = 0;
    qint64 place = -1;           // picture MCU of MCU keepFrom
    int offsets[4] = {0, 0, 0, 0};

    qint64 count() const { return qMax<qint64>(0, keepTo - keepFrom); }
    qint64 bitAt(qint64 m) const { return m < starts.size() ? starts[int(m)] : outcome.bits; }
};

class TrackingSink : public JpegMcuSink
{
public:
    TrackingSink(const JpegEntropyLayout& layout, Reading& reading) : reading(reading), components(layout.componentCount)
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
        reading.starts.append(startBit);
        for (int c = 0; c < components; ++c) {
            reading.first.append(coefficients[64 * qMax(0, firstBlock[c])]);
            reading.last.append(coefficients[64 * qMax(0, lastBlock[c])]);
        }
        return true;
    }
    bool wantsAc(qint64) const override { return false; }

private:
    Reading& reading;
    int components;
    int firstBlock[4] = {-1, -1, -1, -1};
    int lastBlock[4] = {-1, -1, -1, -1};
};

// The coefficients of one MCU of a reading.
class CaptureSink : public JpegMcuSink
{
public:
    explicit CaptureSink(qint64 index) : index(index) {}
    bool mcu(qint64 i, const qint16* coefficients, qint64) override
    {
        if (i == index) {
            captured = QVector<qint16>(coefficients, coefficients + 64 * blocks);
            return false;
        }
        return true;
    }
    bool wantsAc(qint64 i) const override { return i == index; }
    qint64 index;
    int blocks = 1;
    QVector<qint16> captured;
};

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

// Data bits in the bytes [from, to): a stuffed FF 00 counts 8.
qint64 dataBitsBetween(const ByteReader& r, qint64 from, qint64 to)
{
    qint64 stuffed = 0;
    for (qint64 pos = from; pos + 1 < to;) {
        const void* hit = std::memchr(r.bytes(pos), 0xFF, size_t(to - pos));
        if (hit == nullptr)
            break;
        pos = static_cast<const quint8*>(hit) - r.bytes(0);
        if (pos + 1 < to && r.at(pos + 1) == 0x00)
            ++stuffed;
        ++pos;
    }
    return (qMax<qint64>(0, to - from) - stuffed) * 8;
}

// Records where each MCU starts, in data bits from where reading started.
class BoundarySink : public JpegMcuSink
{
public:
    bool mcu(qint64, const qint16*, qint64 startBit) override
    {
        starts.append(startBit);
        return true;
    }
    bool wantsAc(qint64) const override { return false; }
    QVector<qint64> starts;
};

int medianOf(QVector<int>& values)
{
    if (values.isEmpty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double meanDeviation(const QVector<int>& values, int centre)
{
    if (values.isEmpty())
        return 0.0;
    double sum = 0;
    for (int v : values)
        sum += std::abs(v - centre);
    return sum / values.size();
}

// What the trials of one search for a start met: from the start of a block
// of an MCU (where in data bits from the search's first byte, and which
// block), the data reads so many more whole MCUs and fails at `endPos`,
// whatever came before. A DC level out of range is not kept: it depends on
// where a trial began. A later start that falls in step with an earlier
// trial meets one of its blocks within a few codes, and need not read on.
struct TrialFailure
{
    qint64 mcus = 0;
    qint64 endPos = 0;
    JpegEntropyEnd end = JpegEntropyEnd::BadCode;
};
using TrialMemory = QHash<qint64, TrialFailure>;

// Follows one trial block by block: stops it where it meets a remembered
// block from which the data fails before `needed` MCUs, and remembers the
// blocks of a trial that failed (those of its first `kept` MCUs).
class TrialSink : public JpegMcuSink
{
public:
    TrialSink(TrialMemory* memory, qint64 needed, qint64 kept) : memory(memory), needed(needed), kept(kept) {}

    // Ready for a trial from `dataBit` against data that ends at `limit`.
    void begin(qint64 dataBit, qint64 limit)
    {
        this->dataBit = dataBit;
        this->limit = limit;
        passed.resize(0);
        met = false;
    }
    bool mcu(qint64, const qint16*, qint64) override { return true; }
    bool wantsAc(qint64) const override { return false; }
    bool followsBlocks() const override { return memory != nullptr; }
    bool block(qint64 mcuIndex, int blockIndex, qint64 startBit) override
    {
        const qint64 key = (dataBit + startBit) * 16 + blockIndex;
        const auto known = memory->constFind(key);
        if (known != memory->constEnd() && known->endPos < limit && mcuIndex + known->mcus < needed) {
            predicted = {mcuIndex + known->mcus, known->endPos, known->end};
            met = true;
            return false;
        }
        if (mcuIndex < kept)
            passed.append({key, mcuIndex});
        return true;
    }

    // Whether the trial met a remembered block from which the data fails
    // before `needed` MCUs.
    bool metFailure() const { return met; }

    // The outcome as the trial would have ended, and what it teaches.
    // Returns the MCUs it did read.
    qint64 settle(JpegEntropyOutcome& outcome) const
    {
        const qint64 read = outcome.mcus;
        if (met) {
            outcome.mcus = predicted.mcus;
            outcome.endPos = predicted.endPos;
            outcome.end = predicted.end;
        }
        const bool failed = outcome.end == JpegEntropyEnd::BadCode || outcome.end == JpegEntropyEnd::BadValue
                            || outcome.end == JpegEntropyEnd::MarkerInMcu;
        if (memory == nullptr || !failed || outcome.levelFailure)
            return read;
        for (const QPair<qint64, qint64>& block : passed)
            memory->insert(block.first, {outcome.mcus - block.second, outcome.endPos, outcome.end});
        return read;
    }

private:
    TrialMemory* memory;
    qint64 needed, kept;
    qint64 dataBit = 0, limit = 0;
    QVector<QPair<qint64, qint64>> passed; // the blocks read: key, and the MCUs whole before it
    TrialFailure predicted;
    bool met = false;
};

class Resync
{
public:
    Resync(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
           const JpegHuffmanSet& tables, const JpegMcuGrid& grid)
        : data(data), size(size), r(data, size), entropyPos(entropyPos), layout(layout), tables(tables),
          grid(grid), total(grid.count()), components(layout.componentCount)
    {
        const qint64 dataEnd = entropyDataEnd(data, size, entropyPos);
        findZeroRuns(entropyPos, qMin(size, dataEnd));
    }

    bool run(bool suspect, JpegScanRepair& repair);
    JpegExpectedLevels expectedLevels;
    JpegSeamScores seamScores;
    // Without a preview: the MCU where a row's worth of top edges stands out
    // of the picture as it decodes, if one plainly does; -1 otherwise.
    qint64 breakBySeams(qint64 mcus) const;

private:
    void findZeroRuns(qint64 from, qint64 to);
    qint64 limitFor(qint64 pos) const;
    qint64 zeroRunEnd(qint64 runStart) const;
    bool atEoi(qint64 pos) const { return r.at(pos) == 0xFF && r.at(pos + 1) == JpegMarker::EOI; }
    Reading read(const JpegEntropyStart& start, bool absolute) const;
    bool findStart(qint64 fromByte, qint64 pastByte, JpegEntropyStart& found) const;
    void chooseKept(Reading& reading) const;
    qint64 absoluteBit(const Reading& reading, qint64 m) const;
    bool inStepWith(const JpegEntropyStart& start, const Reading& reading) const;
    void extendBack(Reading& resumed, Reading& failed) const;
    bool splitAtBreak(QVector<Reading>& readings, bool suspect);
    bool splitAt(QVector<Reading>& readings, qint64 at, qint64 shift) const;
    // True when the levels come from the rows above alone, with the spread
    // of the differences they were set by in `spread`.
    bool setOffsets(Reading& reading, QVector<int>* spread = nullptr) const;
    qint64 bestPlace(const Reading& reading, qint64 lowest, qint64 highest, qint64 estimate,
                     const Reading* below) const;
    void record(const Reading& reading);
    qint16 levelAbove(qint64 picture, int component) const;
    bool rebuild(const QVector<Reading>& readings, JpegScanRepair& repair) const;
    qint64 averageBits() const { return averageMcuBits; }

    const char* data;
    qint64 size;
    ByteReader r;
    qint64 entropyPos;
    const JpegEntropyLayout& layout;
    const JpegHuffmanSet& tables;
    const JpegMcuGrid& grid;
    qint64 total;
    int components;
    QVector<QPair<qint64, qint64>> zeroRuns;
    qint64 averageMcuBits = 512;
    QVector<qint16> pictureFirst; // per picture MCU and component, absolute, as placed
    QVector<qint16> pictureLast;
    QVector<qint16> expected; // per picture MCU and component; empty when unknown
};

void Resync::findZeroRuns(qint64 from, qint64 to)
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
            zeroRuns.append({first, last});
        p = last;
    }
}

qint64 Resync::limitFor(qint64 pos) const
{
    for (const auto& run : zeroRuns) {
        if (run.first >= pos)
            return run.first;
    }
    return size;
}

qint64 Resync::zeroRunEnd(qint64 runStart) const
{
    for (const auto& run : zeroRuns) {
        if (run.first == runStart)
            return run.second;
    }
    return runStart;
}

Reading Resync::read(const JpegEntropyStart& start, bool absolute) const
{
    Reading reading;
    reading.start = start;
    reading.absolute = absolute;
    reading.limit = limitFor(start.byte);
    TrackingSink sink(layout, reading);
    reading.outcome = readEntropyData(data, reading.limit, start, layout, 2 * total + 16, &sink);
    reading.toEnd = reading.outcome.clean() && atEoi(reading.outcome.endPos);
    return reading;
}

// The first bit from `fromByte` on from which the data reads cleanly for a
// good distance, reaching past `pastByte` (where the reading before failed).
bool Resync::findStart(qint64 fromByte, qint64 pastByte, JpegEntropyStart& found) const
{
    const qint64 searchBits = qBound(kMinSearchBits, 64 * averageBits(), kMaxSearchBits);
    qint64 longTrials = 0; // MCUs they read
    const qint64 budget = qMax(kLongTrialBudget, kLongTrialPictures * total);
    // Restart markers would make data bits and bytes part ways differently
    // for different starts: the memory of failures is for plain data only.
    TrialMemory memory;
    const bool remember = layout.restartInterval == 0;
    qint64 stuffed = 0; // bytes in front of the start that hold no data bits
    if (remember)
        memory.reserve(kRememberedBlocks);
    TrialSink shortSink(remember ? &memory : nullptr, kLongTrial, kShortTrial);
    TrialSink longSink(remember ? &memory : nullptr, kLongTrial, kRememberedMcus);
    for (qint64 bit = 0; bit < searchBits && longTrials < budget; ++bit) {
        JpegEntropyStart start;
        start.byte = fromByte + bit / 8;
        start.bit = int(bit % 8);
        start.relativeLevels = true;
        if (!r.has(start.byte, 1))
            return false;
        if (start.bit == 0 && start.byte > fromByte) {
            // The byte passed: a stuffed zero, or an FF that fill bytes
            // follow (the reader takes FF FF 00 as one FF).
            const qint64 passed = start.byte - 1;
            if ((r.at(passed) == 0x00 && passed > fromByte && r.at(passed - 1) == 0xFF)
                || (r.at(passed) == 0xFF && r.at(start.byte) == 0xFF))
                ++stuffed;
        }
        if (r.at(start.byte) == 0x00 && start.byte > 0 && r.at(start.byte - 1) == 0xFF)
            continue; // the stuffed zero of an FF 00 holds no data bits
        const qint64 limit = limitFor(start.byte);
        const qint64 dataBit = 8 * (start.byte - fromByte - stuffed) + start.bit;
        // A start whose reading is remembered to fail before the longer
        // trial's end is passed over at once: the longer trial would fail.
        shortSink.begin(dataBit, limit);
        JpegEntropyOutcome trial = readEntropyData(data, limit, start, layout, kShortTrial, &shortSink);
        shortSink.settle(trial);
        if (shortSink.metFailure())
            continue;
        if (trial.mcus < kShortTrial && !(trial.clean() && atEoi(trial.endPos) && trial.mcus > 0))
            continue;
        longSink.begin(dataBit, limit);
        JpegEntropyOutcome longer = readEntropyData(data, limit, start, layout, kLongTrial, &longSink);
        const qint64 longRead = longSink.settle(longer);
        const bool toEnd = longer.clean() && atEoi(longer.endPos);
        const bool toZeros = longer.end == JpegEntropyEnd::DataEnded && longer.endPos >= limit && limit < size
                             && longer.mcus >= kMinReading;
        // In step with the reading that failed, it fails where that did: such
        // starts (every one in front of the failure, short to read) do not
        // count against the trials.
        if (!toEnd && longer.endPos <= pastByte && longer.mcus < kLongTrial)
            continue;
        longTrials += longRead; // the work done: a remembered failure saves its reading
        if (longer.mcus < kLongTrial && !toEnd && !toZeros)
            continue;
        if (!toEnd && longer.endPos <= pastByte)
            continue;
        found = start;
        return true;
    }
    return false;
}

// Where MCU `m` of a reading starts, in data bits from the scan's start.
qint64 Resync::absoluteBit(const Reading& reading, qint64 m) const
{
    return dataBitsBetween(r, entropyPos, reading.start.byte) + reading.start.bit + reading.bitAt(m);
}

// Whether reading from `start` falls in step with `reading` (meets the start
// of one of its first MCUs) within a few MCUs and without an error.
bool Resync::inStepWith(const JpegEntropyStart& start, const Reading& reading) const
{
    const qint64 offset = dataBitsBetween(r, entropyPos, start.byte) + start.bit;
    const qint64 target = absoluteBit(reading, 0) - offset;
    if (target < 0)
        return false;
    BoundarySink sink;
    const qint64 limit = qMin(reading.limit, size);
    const JpegEntropyOutcome outcome =
        readEntropyData(data, limit, start, layout, kStepMcus + target / qMax<qint64>(8, averageBits()) + 2, &sink);
    const qint64 base = reading.bitAt(0);
    for (qint64 bit : sink.starts) {
        const qint64 inReading = bit - target + base; // the same place, in the reading's own bits
        if (inReading < base)
            continue;
        if (inReading > reading.bitAt(qMin<qint64>(reading.starts.size(), kStepMcus)))
            return false;
        if (std::binary_search(reading.starts.begin(), reading.starts.end(), inReading))
            return true;
    }
    Q_UNUSED(outcome);
    return false;
}

// A reading resumed behind a failure starts where a search found it first;
// the data it continues may start earlier, where the reading that failed was
// already out of step. Its start is moved back as far as reading from there
// still falls in step with it, and what the failed reading kept from there
// on is given up.
void Resync::extendBack(Reading& resumed, Reading& failed) const
{
    qint64 earliest = resumed.start.byte;
    const qint64 floor = qMax(failed.start.byte + 1, resumed.start.byte - kExtendBytes);
    for (qint64 byte = resumed.start.byte - kExtendStep; byte >= floor; byte -= kExtendStep) {
        JpegEntropyStart start;
        start.byte = byte;
        start.relativeLevels = true;
        if (!inStepWith(start, resumed))
            break;
        earliest = byte;
    }
    if (earliest == resumed.start.byte)
        return;
    JpegEntropyStart start;
    start.byte = earliest;
    start.relativeLevels = true;
    Reading longer = read(start, false);
    if (!(longer.toEnd == resumed.toEnd && longer.outcome.endPos == resumed.outcome.endPos))
        return;
    resumed = longer;
    chooseKept(resumed); // what it keeps, chosen anew for the longer reading
    // The failed reading keeps what lies wholly in front of the new start.
    const qint64 startBit = dataBitsBetween(r, entropyPos, earliest) - dataBitsBetween(r, entropyPos, failed.start.byte)
                            - failed.start.bit;
    qint64 keep = failed.keepTo;
    while (keep > failed.keepFrom && failed.bitAt(keep) > startBit)
        --keep;
    failed.keepTo = qMax(failed.keepFrom, keep - kTrailMcus);
}

void Resync::chooseKept(Reading& reading) const
{
    const qint64 mcus = reading.outcome.mcus;
    reading.keepFrom = reading.absolute ? 0 : qMin(mcus, kLeadMcus);
    const bool stoppedAtZeros = reading.outcome.end == JpegEntropyEnd::DataEnded && reading.outcome.endPos >= reading.limit
                                && reading.limit < size;
    const bool dataEnded = (reading.outcome.end == JpegEntropyEnd::DataEnded || reading.outcome.clean())
                           && reading.outcome.endPos >= size;
    if (reading.toEnd || stoppedAtZeros || dataEnded) {
        reading.keepTo = mcus;
    } else {
        const qint64 trusted = reading.outcome.bits - 8 * kSafetyBytes;
        qint64 keep = mcus;
        while (keep > reading.keepFrom && reading.bitAt(keep) > trusted)
            --keep;
        reading.keepTo = keep;
    }
    if (!reading.absolute && !reading.toEnd && reading.count() < kMinReading)
        reading.keepTo = reading.keepFrom;
}

qint64 Resync::breakBySeams(qint64 mcus) const
{
    // A row's worth of top edges at least this many times as marked as the
    // rows beside them, and this many times the picture's usual row's worth.
    constexpr double kStandsOut = 2.0;
    constexpr double kOverUsual = 2.0;
    const qint64 cols = grid.columns;
    if (!seamScores || cols < 4)
        return -1;
    const QVector<float> scores = seamScores();
    const qint64 count = qMin<qint64>(mcus, scores.size());
    if (count < 3 * cols)
        return -1;
    QVector<double> sums(int(count) + 1, 0.0);
    for (qint64 m = 0; m < count; ++m)
        sums[int(m + 1)] = sums[int(m)] + double(scores[int(m)]);
    const auto run = [&](qint64 from) { return (sums[int(from + cols)] - sums[int(from)]) / double(cols); };
    qint64 best = -1;
    double bestRun = 0.0;
    QVector<int> runs;
    for (qint64 s = cols; s + cols <= count; ++s) {
        const double r = run(s);
        runs.append(int(r * 1000.0));
        if (r > bestRun) {
            bestRun = r;
            best = s;
        }
    }
    if (best < 0 || runs.isEmpty())
        return -1;
    const double usual = medianOf(runs) / 1000.0;
    // The best run's neighbours a row away do not stand out so.
    double beside = 0.0;
    if (best - cols >= cols)
        beside = qMax(beside, run(best - cols));
    if (best + 2 * cols <= count)
        beside = qMax(beside, run(best + cols));
    if (bestRun < kStandsOut || bestRun < kOverUsual * usual || bestRun < kOverUsual * beside)
        return -1;
    return best;
}

// A reading that went through damage without an error: the place where its
// MCUs stop continuing the rows above them (a stretch that cost or added
// MCUs, or moved the DC levels) is found from the DC levels, and the reading
// is split there: what follows is placed `shift` MCUs further on, with its
// levels set anew. Only the first reading, read from the scan's start, is
// examined, and only when it reaches the scan's end.
bool Resync::splitAtBreak(QVector<Reading>& readings, bool suspect)
{
    Reading& head = readings.first();
    const qint64 mcus = head.outcome.mcus;
    const qint64 cols = grid.columns;
    if (readings.size() != 1 || !head.toEnd || cols < 4 || mcus < 3 * cols)
        return false;
    const qint64 shift = total - mcus;
    if (shift == 0 && !suspect)
        return false;
    if (expectedLevels && expected.isEmpty())
        expected = expectedLevels(qMin(mcus, total) / 4);
    // With a preview: the MCUs in front of the break match the preview's
    // levels where they are, those behind it `shift` further on (and moved by
    // one amount). The break is where the two fit best together.
    if (expected.size() == total * components && mcus > 16) {
        QVector<int> tailDifferences;
        for (qint64 m = mcus - qMax<qint64>(8, mcus / 10); m < mcus; ++m) {
            if (m + shift >= 0 && m + shift < total)
                tailDifferences.append(int(expected[int((m + shift) * components)]) - int(head.first[int(m * components)]));
        }
        const int offset = medianOf(tailDifferences);
        // The preview's own bias, from the start of the reading.
        QVector<int> headDifferences;
        for (qint64 m = 0; m < qMax<qint64>(8, mcus / 10) && m < qMin(mcus, total); ++m)
            headDifferences.append(int(expected[int(m * components)]) - int(head.first[int(m * components)]));
        const int bias = medianOf(headDifferences);
        QVector<qint64> before(int(mcus) + 1, 0), after(int(mcus) + 1, 0);
        for (qint64 m = 0; m < mcus; ++m) {
            const qint64 level = head.first[int(m * components)];
            before[int(m + 1)] = before[int(m)]
                                 + (m < total ? std::abs(int(expected[int(m * components)]) - int(level) - bias)
                                              : kMaxLevel);
            const qint64 placed = m + shift;
            after[int(m + 1)] = after[int(m)]
                                + (placed >= 0 && placed < total
                                       ? std::abs(int(expected[int(placed * components)]) - int(level) - offset)
                                       : kMaxLevel);
        }
        qint64 best = -1, bestCost = 0;
        // With MCUs gained (a negative shift), those behind the break start
        // that many further on: the break leaves room for them.
        for (qint64 s = 1; s < mcus && s + qMax<qint64>(0, -shift) <= mcus; ++s) {
            const qint64 cost = before[int(s)] + after[int(mcus)] - after[int(s + qMax<qint64>(0, -shift))];
            if (best < 0 || cost < bestCost) {
                best = s;
                bestCost = cost;
            }
        }
        // Without MCUs lost or gained, only a clear move of the levels is a break.
        const bool clear = shift != 0
                           || (std::abs(offset - bias) >= kBreakLevels && bestCost < kClearBreak * before[int(mcus)]);
        if (best > 0 && clear)
            return splitAt(readings, best, shift);
        if (shift == 0)
            return false;
    }

    // Without a preview, the pixels: where data out of place begins, the top
    // edges of a row's worth of MCUs stand out.
    if (shift != 0 && expected.size() != total * components) {
        const qint64 seam = breakBySeams(mcus);
        if (seam > 0 && seam + qMax<qint64>(0, -shift) <= mcus)
            return splitAt(readings, seam, shift);
    }

    // The step of each MCU's luma level from the one above, in the reading's
    // own order; a break shows as a row of large steps.
    QVector<int> step(int(mcus), 0);
    for (qint64 m = cols; m < mcus; ++m)
        step[int(m)] = std::abs(int(head.first[int(m * components)]) - int(head.first[int((m - cols) * components)]));
    QVector<qint64> sums(int(mcus), 0);
    qint64 sum = 0;
    for (qint64 m = cols; m < mcus; ++m) {
        sum += step[int(m)];
        if (m - cols >= cols)
            sum -= step[int(m - cols)];
        if (m >= 2 * cols - 1)
            sums[int(m - cols + 1)] = sum; // the row of steps starting at m - cols + 1
    }
    // The rows of large steps: the damage, and the picture's own edges.
    QVector<int> rowSums;
    QVector<QPair<qint64, qint64>> peaks; // (sum, start)
    for (qint64 s = cols; s + cols <= mcus; ++s) {
        if (s % cols == 0)
            rowSums.append(int(qMin<qint64>(sums[int(s)], INT_MAX)));
        peaks.append({sums[int(s)], s});
    }
    if (peaks.isEmpty() || rowSums.isEmpty())
        return false;
    std::sort(peaks.begin(), peaks.end(), [](const QPair<qint64, qint64>& a, const QPair<qint64, qint64>& b) {
        return a.first > b.first;
    });
    QVector<qint64> candidates;
    for (const auto& peak : peaks) {
        bool near = false;
        for (qint64 c : candidates)
            near = near || std::abs(c - peak.second) < cols;
        if (!near)
            candidates.append(peak.second);
        if (candidates.size() >= kBreakCandidates)
            break;
    }
    const double usual = double(medianOf(rowSums)) / cols;

    // Each refined where the MCUs behind it, moved by `shift`, continue the
    // rows above best; the break is the candidate that does so best.
    qint64 best = -1;
    double bestCost = -1, bestPeak = 0;
    for (qint64 candidate : candidates) {
        for (qint64 s = qMax<qint64>(cols, candidate - cols / 2); s <= qMin<qint64>(mcus - cols, candidate + cols / 2);
             ++s) {
            QVector<int> differences;
            const qint64 resumedAt = s + qMax<qint64>(0, -shift); // behind the MCUs that are not the photo's
            for (qint64 m = resumedAt; m < qMin(mcus, resumedAt + cols); ++m) {
                // The nearest row above that was read before the break.
                qint64 above = m + shift - cols;
                while (above >= s)
                    above -= cols;
                if (above < 0)
                    continue;
                differences.append(int(head.first[int(above * components)]) - int(head.first[int(m * components)]));
            }
            if (differences.size() < cols / 2)
                continue;
            QVector<int> sorted = differences;
            const double cost = meanDeviation(differences, medianOf(sorted));
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                best = s;
                bestPeak = double(sums[int(candidate)]) / cols;
            }
        }
    }
    if (best < 0)
        return false;
    if (shift == 0 && (bestPeak < kBreakFactor * usual || bestPeak < kBreakLevels || best % cols == 0))
        return false;
    return splitAt(readings, best, shift);
}

// The first reading split at MCU `at`: what follows is placed `shift` MCUs
// further on.
bool Resync::splitAt(QVector<Reading>& readings, qint64 at, qint64 shift) const
{
    Reading& head = readings.first();
    const qint64 mcus = head.outcome.mcus;
    const qint64 best = at;
    Reading tail = head;
    tail.absolute = false;
    tail.toEnd = true;
    tail.keepFrom = qMin(mcus, qMax(best, best - shift) + kLeadMcus);
    tail.keepTo = mcus;
    head.toEnd = false;
    head.keepFrom = 0;
    head.keepTo = qMax<qint64>(0, best - kTrailMcus);
    readings.append(tail);
    return true;
}

// The level of the nearest MCU placed above a picture MCU (within a few
// rows), kNoLevel when none is.
qint16 Resync::levelAbove(qint64 picture, int component) const
{
    for (int k = 1; k <= kRowsLookedUp; ++k) {
        const qint64 above = picture - k * qint64(grid.columns);
        if (above < 0)
            break;
        const qint16 level = pictureFirst[int(above * components + component)];
        if (level != kNoLevel)
            return level;
    }
    return kNoLevel;
}

// The levels of a resumed reading moved to continue the MCUs placed above
// it (the median difference along its first row), else the one to its left.
bool Resync::setOffsets(Reading& reading, QVector<int>* spread) const
{
    const qint64 cols = grid.columns;
    if (expected.size() == total * components && reading.count() >= kExpectedMcus) {
        // The preview's levels over the whole reading: robust across any gap.
        const qint64 step = qMax<qint64>(1, reading.count() / kExpectedSamples);
        for (int c = 0; c < components; ++c) {
            QVector<int> differences;
            for (qint64 j = 0; j < reading.count(); j += step) {
                const qint64 picture = reading.place + j;
                if (picture >= total)
                    break;
                differences.append(int(expected[int(picture * components + c)])
                                   - int(reading.first[int((reading.keepFrom + j) * components + c)]));
            }
            reading.offsets[c] = medianOf(differences);
        }
        return false;
    }
    for (int c = 0; c < components; ++c) {
        QVector<int> differences;
        for (qint64 j = 0; j < qMin<qint64>(reading.count(), cols); ++j) {
            const qint16 above = levelAbove(reading.place + j, c);
            if (above == kNoLevel)
                continue;
            differences.append(int(above) - int(reading.first[int((reading.keepFrom + j) * components + c)]));
        }
        if (!differences.isEmpty()) {
            reading.offsets[c] = medianOf(differences);
            if (spread != nullptr) {
                QVector<int> distances;
                for (int d : differences)
                    distances.append(std::abs(d - reading.offsets[c]));
                spread->append(medianOf(distances));
            }
        } else {
            if (spread != nullptr)
                spread->append(kMaxLevel); // set by one MCU to its left: anything
            qint64 left = reading.place - 1;
            while (left >= 0 && pictureLast[int(left * components + c)] == kNoLevel)
                --left;
            reading.offsets[c] = left >= 0 ? int(pictureLast[int(left * components + c)])
                                                 - int(reading.first[int(reading.keepFrom * components + c)])
                                           : 0;
        }
    }
    return true;
}

// Where a reading between two stretches continues the picture best: the
// place in [lowest, highest] whose row above differs from its first row by
// the most even amount, and (when `below` is already placed) whose last rows
// differ so from the first row of `below`. `estimate` when nothing can be
// compared.
qint64 Resync::bestPlace(const Reading& reading, qint64 lowest, qint64 highest, qint64 estimate,
                         const Reading* below) const
{
    const qint64 cols = grid.columns;
    qint64 from = lowest, to = highest;
    if (to - from > kMaxPlaces) {
        from = qBound(lowest, estimate - kMaxPlaces / 2, highest);
        to = qMin(highest, from + kMaxPlaces);
    }
    const qint64 width = qMin<qint64>(reading.count(), cols);
    const bool withPreview = expected.size() == total * components;
    const qint64 previewWidth = qMin<qint64>(reading.count(), kPreviewRows * cols);
    qint64 best = -1;
    double bestCost = 0;
    QVector<int> top, bottom, sorted, previewSide;
    for (qint64 p = from; p <= to; ++p) {
        top.clear();
        bottom.clear();
        for (qint64 j = 0; j < width; ++j) {
            const qint16 above = levelAbove(p + j, 0);
            if (above != kNoLevel)
                top.append(int(above) - int(reading.first[int((reading.keepFrom + j) * components)]));
        }
        if (below != nullptr && below->count() > 0) {
            for (qint64 i = 0; i < qMin<qint64>(below->count(), cols); ++i) {
                for (int k = 1; k <= kRowsLookedUp; ++k) {
                    const qint64 above = below->place + i - k * cols;
                    if (above < p || above >= p + reading.count())
                        continue;
                    bottom.append(int(below->first[int((below->keepFrom + i) * components)])
                                  - int(reading.first[int((above - p + reading.keepFrom) * components)]));
                    break;
                }
            }
        }
        const int pairs = top.size() + bottom.size();
        if (pairs < qMax<qint64>(2, width / 2) && !withPreview)
            continue;
        double cost = 0;
        for (const QVector<int>* side : {&top, &bottom}) {
            if (side->isEmpty())
                continue;
            sorted = *side;
            cost += meanDeviation(*side, medianOf(sorted)) * side->size();
        }
        cost = pairs > 0 ? cost / pairs : 0.0;
        if (withPreview) {
            // The preview's levels show where the reading's rows belong
            // whatever lies between; weighed as much as the seams.
            previewSide.clear();
            for (qint64 j = 0; j < previewWidth && p + j < total; ++j)
                previewSide.append(int(expected[int((p + j) * components)])
                                   - int(reading.first[int((reading.keepFrom + j) * components)]));
            sorted = previewSide;
            cost += meanDeviation(previewSide, medianOf(sorted));
        }
        if (best < 0 || cost < bestCost) {
            best = p;
            bestCost = cost;
        }
    }
    return best >= 0 ? best : qBound(lowest, estimate, highest);
}

void Resync::record(const Reading& reading)
{
    for (qint64 j = 0; j < reading.count(); ++j) {
        const qint64 picture = reading.place + j;
        if (picture < 0 || picture >= total)
            continue;
        for (int c = 0; c < components; ++c) {
            const int index = int((reading.keepFrom + j) * components + c);
            pictureFirst[int(picture * components + c)] = qint16(qBound(-kMaxLevel, reading.first[index] + reading.offsets[c], kMaxLevel));
            pictureLast[int(picture * components + c)] = qint16(qBound(-kMaxLevel, reading.last[index] + reading.offsets[c], kMaxLevel));
        }
    }
}

bool Resync::rebuild(const QVector<Reading>& readings, JpegScanRepair& repair) const
{
    QVector<JpegHuffmanEncoder> dc, ac;
    for (int id = 0; id < 4; ++id) {
        dc.append(JpegHuffmanEncoder(tables.dc[id]));
        ac.append(JpegHuffmanEncoder(tables.ac[id]));
    }
    static const qint16 plain[64] = {};
    const auto writePlain = [&](JpegBitWriter& out, qint64 count) {
        for (qint64 m = 0; m < count; ++m) {
            for (const JpegMcuBlock& block : layout.blocks) {
                if (!writeBlock(out, dc[block.dcTable], ac[block.acTable], 0, plain))
                    return false;
            }
        }
        return true;
    };
    JpegBitWriter out;
    int predictors[4] = {0, 0, 0, 0};
    qint64 picture = 0;
    JpegLostMcus lost;
    for (const Reading& reading : readings) {
        if (reading.count() <= 0 || reading.place < picture)
            continue;
        if (reading.place > picture) {
            if (!writePlain(out, reading.place - picture))
                return false;
            lost.append({picture, reading.place});
        }
        qint64 copyFrom = reading.keepFrom;
        if (!(reading.absolute && reading.keepFrom == 0 && reading.place == 0)) {
            // The first kept MCU written anew with its levels moved.
            CaptureSink capture(reading.keepFrom);
            capture.blocks = layout.blocks.size();
            readEntropyData(data, reading.limit, reading.start, layout, reading.keepFrom + 1, &capture);
            if (capture.captured.size() != 64 * layout.blocks.size())
                return false;
            for (int b = 0; b < layout.blocks.size(); ++b) {
                const JpegMcuBlock& block = layout.blocks[b];
                const qint16* coefficients = capture.captured.constData() + 64 * b;
                const int level = qBound(-kMaxLevel, coefficients[0] + reading.offsets[block.component], kMaxLevel);
                if (!writeBlock(out, dc[block.dcTable], ac[block.acTable], level - predictors[block.component],
                                coefficients))
                    return false;
                predictors[block.component] = level;
            }
            copyFrom = reading.keepFrom + 1;
        }
        const qint64 fromBit = reading.bitAt(copyFrom);
        const qint64 toBit = reading.bitAt(reading.keepTo);
        if (toBit > fromBit && !copyEntropyBits(data, reading.limit, reading.start, fromBit, toBit - fromBit, out))
            return false;
        for (int c = 0; c < components; ++c)
            predictors[c] = qBound(-kMaxLevel,
                                   reading.last[int((reading.keepTo - 1) * components + c)] + reading.offsets[c],
                                   kMaxLevel);
        picture = reading.place + reading.count();
    }
    if (picture < total) {
        if (!writePlain(out, total - picture))
            return false;
        lost.append({picture, total});
    }
    out.flush();
    out.bytes().append(char(0xFF)).append(char(JpegMarker::EOI));
    repair.lost = lost;
    repair.firstRebuilt = readings.first().count();
    repair.resumed = std::any_of(readings.begin() + 1, readings.end(), [](const Reading& r) { return r.count() > 0; });
    repair.rebuiltData = lost.isEmpty() && readings.size() == 1 ? QByteArray() : out.bytes();
    return true;
}

bool Resync::run(bool suspect, JpegScanRepair& repair)
{
    if (total <= 0 || total > (1 << 26))
        return false;
    JpegEntropyStart begin;
    begin.byte = entropyPos;
    QVector<Reading> readings{read(begin, true)};
    const Reading& head = readings.first();
    if (head.outcome.mcus > 0)
        averageMcuBits = qMax<qint64>(8, head.outcome.bits / head.outcome.mcus);
    if (head.toEnd && head.outcome.mcus == total && zeroRuns.isEmpty() && !suspect)
        return true; // whole

    // Every stretch read past, in the order of the data.
    while (!readings.last().toEnd && readings.size() < kMaxReadings) {
        const Reading& previous = readings.last();
        const qint64 failedAt = previous.outcome.endPos;
        qint64 from;
        if (previous.outcome.end == JpegEntropyEnd::DataEnded && failedAt >= previous.limit && previous.limit < size)
            from = zeroRunEnd(previous.limit);
        else if (previous.outcome.clean())
            from = failedAt + 2; // a marker that has no place here
        else
            from = qMax(previous.start.byte + 1, failedAt - kSafetyBytes);
        if (failedAt >= size || (previous.outcome.end == JpegEntropyEnd::DataEnded && previous.limit >= size))
            break; // the data simply ends
        bool resumed = false;
        for (int tries = 0; tries < kMaxFullReadings && !resumed; ++tries) {
            JpegEntropyStart start;
            if (!findStart(from, failedAt, start))
                break;
            Reading next = read(start, false);
            if (next.toEnd || next.outcome.endPos > failedAt) {
                readings.append(next);
                resumed = true;
            } else {
                from = start.byte + 1;
            }
        }
        if (!resumed)
            break;
    }
    for (Reading& reading : readings)
        chooseKept(reading);
    for (int i = 1; i < readings.size(); ++i) {
        const Reading& before = readings[i - 1];
        const bool afterZeros = before.outcome.end == JpegEntropyEnd::DataEnded && before.outcome.endPos >= before.limit
                                && before.limit < size;
        if (!afterZeros && !before.outcome.clean())
            extendBack(readings[i], readings[i - 1]);
    }
    splitAtBreak(readings, suspect);

    // Placed: the first reading at the start, one that ends with the scan by
    // counting back from its end, those between where they continue the
    // picture above them.
    pictureFirst = QVector<qint16>(int(total * components), kNoLevel);
    pictureLast = pictureFirst;
    Reading* tail = readings.size() > 1 && readings.last().toEnd ? &readings.last() : nullptr;
    qint64 upper = total;
    if (tail != nullptr) {
        tail->place = total - (tail->outcome.mcus - tail->keepFrom);
        if (tail->place < 0) {
            tail->keepFrom -= tail->place;
            tail->place = 0;
        }
        upper = tail->place;
    }
    // What the first reading kept where the count from the end puts the
    // last one was read out of step: that count is exact.
    Reading& first = readings.first();
    first.place = 0;
    first.keepTo = qMin(first.keepTo, first.keepFrom + upper);
    record(first);
    if (expectedLevels && readings.size() > 1 && expected.isEmpty())
        expected = expectedLevels(first.count());
    qint64 placedEnd = first.place + first.count();
    for (int i = 1; i < readings.size(); ++i) {
        Reading& reading = readings[i];
        if (&reading == tail || reading.count() <= 0)
            continue;
        if (placedEnd + reading.count() > upper) {
            reading.keepTo = reading.keepFrom; // no room: it cannot belong here
            continue;
        }
        const Reading& before = readings[i - 1];
        const qint64 gapBits = 8 * qMax<qint64>(0, reading.start.byte - before.outcome.endPos);
        const qint64 estimate = placedEnd + gapBits / qMax<qint64>(1, averageBits());
        const Reading* below = i + 1 < readings.size() && &readings[i + 1] == tail ? tail : nullptr;
        reading.place = bestPlace(reading, placedEnd, upper - reading.count(), estimate, below);
        QVector<int> spread;
        if (setOffsets(reading, &spread))
            repair.levelSeams.append({reading.place, reading.count(), spread});
        record(reading);
        placedEnd = reading.place + reading.count();
    }
    if (tail != nullptr && tail->count() > 0) {
        QVector<int> spread;
        if (setOffsets(*tail, &spread))
            repair.levelSeams.append({tail->place, tail->count(), spread});
        record(*tail);
    }
    return rebuild(readings, repair);
}

} // namespace

bool writeEntropyBlock(JpegBitWriter& out, const JpegHuffmanEncoder& dc, const JpegHuffmanEncoder& ac, int difference,
                       const qint16* coefficients)
{
    return writeBlock(out, dc, ac, difference, coefficients);
}

bool resynchroniseScan(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                       const JpegHuffmanSet& tables, const JpegMcuGrid& grid, bool suspect,
                       const JpegExpectedLevels& expected, JpegScanRepair& repair,
                       const JpegSeamScores& seamScores)
{
    Resync resync(data, size, entropyPos, layout, tables, grid);
    resync.expectedLevels = expected;
    resync.seamScores = seamScores;
    return resync.run(suspect, repair);
}
