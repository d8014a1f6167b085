#include "jpeg_dc_steps.h"

#include "jpeg_resync.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Steps mended in one scan at most.
constexpr int kMaxSteps = 4;
// A step stands out of the picture's own vertical changes by this much.
constexpr double kStepOverNoise = 4.0;
constexpr int kSmallestStep = 6;
// Of a row's seam at least this share steps by the amount, of the rows'
// seams before and after it at most the other.
constexpr double kSeamShare = 0.7;
constexpr double kNeighbourShare = 0.3;
constexpr double kSeamSpread = 2.0;

// Every MCU's DC levels (one per block) and, when asked, where its data
// starts (wanted only where a step is to be mended).
class LevelsSink : public JpegMcuSink
{
public:
    LevelsSink(int blocks, qint64 total, bool withStarts, const std::atomic<bool>* stop = nullptr)
        : blocks(blocks), stop(stop)
    {
        levels.resize(size_t(total) * size_t(blocks));
        if (withStarts)
            startBits.resize(size_t(total) + 1);
    }
    bool mcu(qint64 index, const qint16* coefficients, qint64 startBit) override
    {
        for (int b = 0; b < blocks; ++b)
            levels[size_t(index) * size_t(blocks) + size_t(b)] = coefficients[b * 64];
        if (!startBits.empty())
            startBits[size_t(index)] = startBit;
        return stop == nullptr || !stop->load(std::memory_order_relaxed);
    }
    bool wantsAc(qint64) const override { return false; }

    int blocks;
    const std::atomic<bool>* stop;
    std::vector<qint16> levels;
    std::vector<qint64> startBits;
};

// The coefficients of one MCU.
class OneMcuSink : public JpegMcuSink
{
public:
    OneMcuSink(qint64 wanted, int blocks) : wanted(wanted), coefficients(size_t(blocks) * 64) {}
    bool mcu(qint64 index, const qint16* values, qint64) override
    {
        if (index == wanted)
            std::copy(values, values + coefficients.size(), coefficients.begin());
        return index < wanted;
    }
    bool wantsAc(qint64 index) const override { return index == wanted; }

    qint64 wanted;
    std::vector<qint16> coefficients;
};

// The level the block `b` of MCU `mcu` is coded against: its component's
// block before it.
int previousLevel(const LevelsSink& sink, const JpegEntropyLayout& layout, qint64 mcu, int b)
{
    const int blocks = layout.blocks.size();
    const int component = layout.blocks[b].component;
    for (int p = b - 1; p >= 0; --p) {
        if (layout.blocks[p].component == component)
            return sink.levels[size_t(mcu) * size_t(blocks) + size_t(p)];
    }
    for (int p = blocks - 1; p >= 0 && mcu > 0; --p) {
        if (layout.blocks[p].component == component)
            return sink.levels[size_t(mcu - 1) * size_t(blocks) + size_t(p)];
    }
    return 0;
}

struct Step
{
    qint64 mcu = -1;
    int component = 0;
    int amount = 0;
    qint64 doubtful = 0;
};

double medianOf(std::vector<int> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// What findStep works in, kept from one search to the next: the searches of
// a camera-sized photo's components would otherwise each take fresh memory.
struct StepScratch
{
    std::vector<int> vertical;
    std::vector<qint32> magnitudeCounts;
};

bool measured(int change)
{
    return change != kUnmeasuredJump;
}

// The middle (the element at size / 2 in order) of the measured magnitudes
// of `vertical[from, to)`: counted, not sorted, where it lies below 65535.
int middleMagnitude(const std::vector<int>& vertical, qint64 from, qint64 to, std::vector<qint32>& counts)
{
    constexpr int kCounted = 65535; // and more: the last count
    counts.assign(kCounted + 1, 0);
    qint64 known = 0;
    for (qint64 m = from; m < to; ++m) {
        if (measured(vertical[size_t(m)])) {
            ++counts[size_t(qMin(kCounted, std::abs(vertical[size_t(m)])))];
            ++known;
        }
    }
    qint64 left = known / 2;
    for (int value = 0; value < kCounted; ++value) {
        if (left < counts[size_t(value)])
            return value;
        left -= counts[size_t(value)];
    }
    std::vector<int> magnitudes; // levels that far apart: only a hostile file has them
    magnitudes.reserve(size_t(to - from));
    for (qint64 m = from; m < to; ++m) {
        if (measured(vertical[size_t(m)]))
            magnitudes.push_back(std::abs(vertical[size_t(m)]));
    }
    return int(medianOf(magnitudes));
}

// The first step in `vertical` (per MCU: how far its levels lie from the
// MCU's above, or kUnmeasuredJump) that spans a row's seam, if any: the
// shares below are of the MCUs measured. `stoodOut` is set where a
// row-long stretch of changes stood out of the picture's own, step or not.
Step findStepIn(const std::vector<int>& vertical, int columns, StepScratch& scratch, bool* stoodOut = nullptr)
{
    const qint64 total = qint64(vertical.size());
    Step found;
    if (columns < 4 || total < 4 * qint64(columns))
        return found;
    const double noise = qMax(1.0, double(middleMagnitude(vertical, columns, total, scratch.magnitudeCounts)));
    // The seam that starts at `s`: how many of its MCUs step by about `amount`.
    const auto steppingIn = [&](qint64 from, qint64 to, int amount) {
        int count = 0;
        for (qint64 m = from; m < to && m < total; ++m) {
            const int change = vertical[size_t(m)];
            count += measured(change) && std::abs(change - amount) < std::abs(change) ? 1 : 0;
        }
        return count;
    };
    const auto knownIn = [&](qint64 from, qint64 to) {
        int count = 0;
        for (qint64 m = from; m < to && m < total; ++m)
            count += measured(vertical[size_t(m)]) ? 1 : 0;
        return count;
    };
    const auto stepping = [&](qint64 s, int amount) { return steppingIn(s, s + columns, amount); };
    const auto known = [&](qint64 s) { return knownIn(s, s + columns); };
    // Both parts of the seam step: the rest of the step's row and the start
    // of the next (an edge in the picture seldom turns at an MCU).
    const auto bothParts = [&](qint64 s, int amount) {
        const qint64 rowEnd = (s / columns + 1) * columns;
        return steppingIn(s, rowEnd, amount) >= kSeamShare * double(knownIn(s, rowEnd))
               && steppingIn(rowEnd, s + columns, amount) >= kSeamShare * double(knownIn(rowEnd, s + columns));
    };
    // Slide a row-long window along: where its median change stands out,
    // the step lies near; the exact MCU is where most of the seam steps.
    // A window's median is at least `least` only when its upper half is, and
    // at most -`least` only when its lower half is: counted as the window
    // slides, so that the medians are taken only where one can stand out (an
    // intact photo has none).
    const double least = qMax(double(kSmallestStep), kStepOverNoise * noise);
    const auto high = [&](qint64 m) { return measured(vertical[size_t(m)]) && vertical[size_t(m)] >= least ? 1 : 0; };
    const auto low = [&](qint64 m) { return measured(vertical[size_t(m)]) && vertical[size_t(m)] <= -least ? 1 : 0; };
    qint64 highs = 0, lows = 0, knowns = 0;         // over [countedFrom, counted)
    qint64 countedFrom = columns, counted = columns;
    std::vector<int> window;
    for (qint64 s = columns; s + 2 * columns <= total; s += qMax(1, columns / 4)) {
        // The counts over the window [s, s + columns).
        for (; countedFrom < s; ++countedFrom) {
            highs -= high(countedFrom);
            lows -= low(countedFrom);
            knowns -= measured(vertical[size_t(countedFrom)]) ? 1 : 0;
        }
        for (; counted < s + columns; ++counted) {
            highs += high(counted);
            lows += low(counted);
            knowns += measured(vertical[size_t(counted)]) ? 1 : 0;
        }
        // Half a row measured at least.
        if (knowns * 2 < columns || (highs < knowns - knowns / 2 && lows < knowns / 2 + 1))
            continue;
        window.clear();
        for (qint64 m = s; m < s + columns; ++m) {
            if (measured(vertical[size_t(m)]))
                window.push_back(vertical[size_t(m)]);
        }
        const int amount = int(std::lround(medianOf(window)));
        if (std::abs(amount) < least)
            continue;
        if (stoodOut != nullptr)
            *stoodOut = true;
        qint64 best = -1;
        int bestCount = 0;
        for (qint64 t = qMax<qint64>(columns, s - columns); t < s + columns && t + 2 * columns <= total; ++t) {
            const int count = stepping(t, amount);
            if (count > bestCount) {
                best = t;
                bestCount = count;
            }
        }
        // A step at a row's start is a horizontal edge as well as anything.
        // A damaged difference moves the whole seam by one amount: its MCUs
        // vary about it no more than the picture's rows do among themselves.
        std::vector<int> spread;
        for (qint64 m = best; best >= 0 && m < best + columns; ++m) {
            if (measured(vertical[size_t(m)]))
                spread.push_back(std::abs(vertical[size_t(m)] - amount));
        }
        if (best < 0 || best % columns == 0 || 2 * known(best) < columns || bestCount < kSeamShare * known(best)
            || !bothParts(best, amount) || medianOf(spread) > kSeamSpread * noise
            || stepping(best - columns, amount) > kNeighbourShare * known(best - columns)
            || stepping(best + columns, amount) > kNeighbourShare * known(best + columns))
            continue;
        found.mcu = best;
        found.amount = amount;
        // The MCUs just in front whose levels jump out of the rows above
        // are what the damage garbled.
        qint64 doubtful = 0;
        for (qint64 m = best - 1; m >= best - columns && m >= columns; --m, ++doubtful) {
            if (!measured(vertical[size_t(m)]) || std::abs(vertical[size_t(m)]) <= kStepOverNoise * noise)
                break;
        }
        found.doubtful = doubtful;
        return found;
    }
    return found;
}

// The first step of `level` (one per MCU) that spans a row's seam, if any.
Step findStep(const std::vector<int>& level, int columns, StepScratch& scratch, bool* stoodOut)
{
    const qint64 total = qint64(level.size());
    std::vector<int>& vertical = scratch.vertical;
    vertical.assign(size_t(total), 0);
    for (qint64 m = columns; m < total; ++m)
        vertical[size_t(m)] = level[size_t(m)] - level[size_t(m - columns)];
    return findStepIn(vertical, columns, scratch, stoodOut);
}

// Notes `step` of `component` in `mend`.
void noteStep(JpegDcMend& mend, const Step& step, int component)
{
    mend.found.append(JpegDcStep{step.mcu, component, step.amount});
    mend.doubtfulMcus += step.doubtful;
    mend.firstMcu = mend.firstMcu < 0 ? step.mcu : qMin(mend.firstMcu, step.mcu);
    ++mend.steps;
}

} // namespace

JpegDcMend stepsInSeamJumps(std::vector<std::vector<int>> jumps, int columns)
{
    JpegDcMend mend;
    StepScratch scratch;
    for (size_t component = 0; component < jumps.size(); ++component) {
        std::vector<int>& jump = jumps[component];
        for (int round = 0; round < kMaxSteps; ++round) {
            const Step step = findStepIn(jump, columns, scratch);
            if (step.mcu < 0)
                break;
            for (qint64 m = step.mcu; m < step.mcu + columns && m < qint64(jump.size()); ++m) {
                if (measured(jump[size_t(m)]))
                    jump[size_t(m)] -= step.amount;
            }
            noteStep(mend, step, int(component));
        }
    }
    return mend;
}

QByteArray shiftDcLevels(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                         const JpegHuffmanSet& tables, qint64 total, const std::map<qint64, std::vector<int>>& amounts)
{
    const int blocks = layout.blocks.size();
    if (layout.restartInterval != 0 || total <= 0 || blocks == 0 || total > (qint64(1) << 26))
        return QByteArray();
    LevelsSink sink(blocks, total, true);
    const JpegEntropyOutcome outcome = readEntropyData(data, size, entropyPos, layout, total, &sink);
    if (outcome.mcus != total)
        return QByteArray();
    sink.startBits[size_t(total)] = outcome.bits;

    QVector<JpegHuffmanEncoder> dcCodes, acCodes;
    for (int t = 0; t < 4; ++t) {
        dcCodes.append(JpegHuffmanEncoder(tables.dc[t]));
        acCodes.append(JpegHuffmanEncoder(tables.ac[t]));
    }
    JpegEntropyStart start;
    start.byte = entropyPos;
    JpegBitWriter out;
    qint64 copied = 0;
    for (const auto& [mcu, perComponent] : amounts) {
        if (mcu < 0 || mcu >= total)
            return QByteArray();
        OneMcuSink one(mcu, blocks);
        readEntropyData(data, size, entropyPos, layout, mcu + 1, &one);
        if (!copyEntropyBits(data, size, start, copied, sink.startBits[size_t(mcu)] - copied, out))
            return QByteArray();
        // Each block's difference as coded, the first of each component's
        // blocks moved by its amount.
        std::vector<bool> taken(size_t(layout.componentCount), false);
        for (int b = 0; b < blocks; ++b) {
            const int component = layout.blocks[b].component;
            const int previous = previousLevel(sink, layout, mcu, b);
            int difference = sink.levels[size_t(mcu) * size_t(blocks) + size_t(b)] - previous;
            if (!taken[size_t(component)]) {
                if (size_t(component) < perComponent.size())
                    difference += perComponent[size_t(component)];
                taken[size_t(component)] = true;
            }
            if (!writeEntropyBlock(out, dcCodes[layout.blocks[b].dcTable], acCodes[layout.blocks[b].acTable], difference,
                                   one.coefficients.data() + size_t(b) * 64))
                return QByteArray();
        }
        copied = sink.startBits[size_t(mcu) + 1];
    }
    if (!copyEntropyBits(data, size, start, copied, outcome.bits - copied, out))
        return QByteArray();
    out.flush();
    QByteArray shifted = out.bytes();
    shifted.append(char(0xFF)).append(char(0xD9));
    return shifted;
}

JpegDcMend mendDcSteps(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                       const JpegHuffmanSet& tables, const JpegMcuGrid& grid, const std::atomic<bool>* stop)
{
    JpegDcMend mend;
    const qint64 total = grid.count();
    const int blocks = layout.blocks.size();
    if (layout.restartInterval != 0 || total <= 0 || blocks == 0 || total > (qint64(1) << 26))
        return mend;
    LevelsSink sink(blocks, total, false, stop);
    const JpegEntropyOutcome outcome = readEntropyData(data, size, entropyPos, layout, total, &sink);
    mend.readsWhole = outcome.mcus == total;
    if (!mend.readsWhole)
        return mend;

    // Each component's level per MCU (its first block's), found steps taken
    // out as they are found.
    std::map<qint64, std::vector<int>> amounts; // MCU -> amount per block's component
    std::vector<int> level;
    StepScratch scratch;
    for (int component = 0; component < layout.componentCount; ++component) {
        int firstBlock = -1;
        for (int b = 0; b < blocks && firstBlock < 0; ++b)
            firstBlock = layout.blocks[b].component == component ? b : -1;
        if (firstBlock < 0)
            continue;
        level.resize(size_t(total));
        for (qint64 m = 0; m < total; ++m)
            level[size_t(m)] = sink.levels[size_t(m) * size_t(blocks) + size_t(firstBlock)];
        for (int round = 0; round < kMaxSteps; ++round) {
            const Step step = findStep(level, grid.columns, scratch, &mend.stoodOut);
            if (step.mcu < 0)
                break;
            for (qint64 m = step.mcu; m < total; ++m)
                level[size_t(m)] -= step.amount;
            std::vector<int>& perComponent = amounts[step.mcu];
            perComponent.resize(size_t(layout.componentCount), 0);
            perComponent[size_t(component)] += step.amount;
            noteStep(mend, step, component);
        }
    }
    if (mend.steps == 0)
        return mend;
    std::map<qint64, std::vector<int>> shifts;
    for (const auto& [mcu, perComponent] : amounts) {
        std::vector<int>& shift = shifts[mcu];
        for (int amount : perComponent)
            shift.push_back(-amount);
    }
    mend.data = shiftDcLevels(data, size, entropyPos, layout, tables, total, shifts);
    if (mend.data.isEmpty())
        return JpegDcMend();
    return mend;
}
