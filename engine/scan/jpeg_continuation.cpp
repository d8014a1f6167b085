#include "jpeg_continuation.h"

#include "byte_reader.h"
#include "jpeg_markers.h"

namespace {

// A run of this many zero bytes is no encoder's data (every common Huffman
// table reads zero bits as a valid code, so a decoder goes through it
// without a complaint): a cluster of a small file's slack, or one never
// written. The data stops decoding where the run starts.
constexpr qint64 kZeroRun = 64;

// The start of the first run of kZeroRun zero bytes in [from, size); size
// when there is none. Looks at every (kZeroRun / 2)th byte only.
qint64 firstZeroRun(const char* data, qint64 size, qint64 from)
{
    for (qint64 p = from + kZeroRun / 2 - 1; p < size; p += kZeroRun / 2) {
        if (data[p] != 0)
            continue;
        qint64 first = p;
        qint64 last = p;
        while (first > from && data[first - 1] == 0)
            --first;
        while (last < size && data[last] == 0)
            ++last;
        if (last - first >= kZeroRun)
            return first;
        p = last;
    }
    return size;
}

class LevelSink : public JpegMcuSink
{
public:
    LevelSink(const JpegEntropyLayout& layout, const JpegResumePoint& from, bool detail, JpegRangeCheck& out)
        : layout(layout), base(from.predictors), detail(detail), out(out)
    {
    }
    bool mcu(qint64, const qint16* coefficients, qint64 startBit) override
    {
        int sum = 0;
        int count = 0;
        std::array<int, 4> last = base;
        for (int b = 0; b < layout.blocks.size(); ++b) {
            const int component = layout.blocks[b].component;
            const int level = coefficients[64 * b] + base[size_t(component & 3)];
            last[size_t(component & 3)] = level;
            if (component == 0) {
                sum += level;
                ++count;
            }
        }
        out.lumaDc.append(qint16(qBound(-32768, count > 0 ? sum / count : 0, 32767)));
        if (detail) {
            out.startBits.append(startBit);
            out.predictorsAfter.append(last);
        }
        // With restart markers the predictors start again at 0 after each.
        return true;
    }
    bool wantsAc(qint64) const override { return false; }

private:
    const JpegEntropyLayout& layout;
    std::array<int, 4> base;
    bool detail;
    JpegRangeCheck& out;
};

} // namespace

EntropyContinuationCheck::EntropyContinuationCheck(const JpegEntropyLayout& layout, qint64 totalMcus)
    : layout(layout), total(totalMcus)
{
}

JpegRangeCheck EntropyContinuationCheck::check(const char* data, qint64 size, const JpegResumePoint& from,
                                               qint64 maxMcus, bool detail) const
{
    JpegRangeCheck out;
    const qint64 left = qMax<qint64>(0, total - from.mcu);
    const qint64 limit = maxMcus < 0 ? left : qMin(maxMcus, left);
    JpegEntropyStart start;
    start.byte = from.byte;
    start.bit = from.bit;
    start.firstRestart = from.nextRestart;
    start.relativeLevels = from.mcu > 0 && !from.atIntervalStart;
    JpegRangeCheck::End end = JpegRangeCheck::Broken;
    // Zeros are looked for only where the reading went; when it went into
    // them, it is read again up to their start.
    JpegEntropyOutcome outcome;
    qint64 zeros = size;
    {
        LevelSink sink(layout, from, detail, out);
        outcome = readEntropyData(data, size, start, layout, limit, &sink);
        const qint64 run = firstZeroRun(data, qMin(size, outcome.endPos + kZeroRun), from.byte);
        if (run < outcome.endPos)
            zeros = run;
    }
    if (zeros < size) {
        out = JpegRangeCheck();
        LevelSink sink(layout, from, detail, out);
        outcome = readEntropyData(data, zeros, start, layout, limit, &sink);
    }
    out.mcus = outcome.mcus;
    out.endPos = outcome.endPos;
    const ByteReader b(data, size);
    if (zeros < size && from.mcu + outcome.mcus < total
        && (outcome.end == JpegEntropyEnd::DataEnded || outcome.end == JpegEntropyEnd::Clean)) {
        out.endPos = zeros; // read up to the zeros: broken there
    } else if (from.mcu + outcome.mcus >= total) {
        // Every MCU read: the end marker must follow (after fill bytes).
        qint64 pos = outcome.endPos;
        while (b.has(pos, 2) && b.at(pos) == 0xFF && b.at(pos + 1) == 0xFF)
            ++pos;
        if (!b.has(pos, 2))
            end = JpegRangeCheck::RanOut;
        else if (b.at(pos) == 0xFF && b.at(pos + 1) == JpegMarker::EOI) {
            end = JpegRangeCheck::Complete;
            out.endPos = pos + 2;
        }
    } else if (outcome.end == JpegEntropyEnd::Stopped || outcome.end == JpegEntropyEnd::DataEnded) {
        end = JpegRangeCheck::RanOut;
    }
    out.end = end;
    return out;
}

qint64 entropyBitToByte(const char* data, qint64 size, qint64 from, qint64 bits, int* bit)
{
    const ByteReader b(data, size);
    qint64 pos = from;
    qint64 wholeBytes = bits / 8;
    while (wholeBytes > 0 && pos < size) {
        if (b.at(pos) == 0xFF && b.at(pos + 1) == 0x00)
            pos += 2;
        else
            ++pos;
        --wholeBytes;
    }
    if (bit != nullptr)
        *bit = int(bits % 8);
    return pos;
}

qint64 entropyBitsBetween(const char* data, qint64 size, qint64 from, qint64 to)
{
    const ByteReader b(data, size);
    qint64 bytes = 0;
    for (qint64 pos = from; pos < to && pos < size; ++pos) {
        ++bytes;
        if (b.at(pos) == 0xFF && b.at(pos + 1) == 0x00)
            ++pos;
    }
    return bytes * 8;
}
