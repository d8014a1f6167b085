#include "jpeg_entropy.h"

#include <QtEndian>

#include <cstring>

const int kJpegZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

constexpr int kMaxBlocksPerMcu = 10;
// The largest DC level an 8-bit encoder writes: 8 x 127 at a quantiser of 1,
// with some room for rounding.
constexpr int kMaxDcLevel = 1040;

// Bits of entropy-coded data, FF 00 unstuffed. Loading stops at a marker (or
// the end of the data); zero bits are supplied after it, counted apart, so
// that a read past the real data is noticed. Reads within a block are not
// checked one by one: `realBits` goes below 0 once a read reached past the
// real data, and the block is checked as a whole.
class BitReader
{
public:
    BitReader(const quint8* data, qint64 size, qint64 from) : bytes(data), size(size), pos(from) {}

    // At least 49 bits in the buffer afterwards.
    Q_ALWAYS_INLINE void fill()
    {
        if (bits > 48)
            return; // full enough: at most a byte would fit
        if (markerPos < 0 && size - pos >= 8) {
            // Fast path: the next bytes loaded at once when none is FF.
            quint64 word = 0;
            std::memcpy(&word, bytes + pos, 8);
            word = qFromBigEndian(word);
            const quint64 inverted = ~word;
            if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
                const int count = (63 - bits) >> 3; // whole bytes that fit
                buffer |= (word >> (64 - 8 * count)) << (64 - bits - 8 * count);
                bits += 8 * count;
                realBits += 8 * count;
                pos += count;
                return;
            }
        }
        while (bits <= 56) {
            quint8 byte = 0;
            bool real = false;
            if (markerPos < 0 && pos < size) {
                byte = bytes[pos];
                if (byte != 0xFF) {
                    ++pos;
                    real = true;
                } else {
                    qint64 next = pos + 1;
                    while (next < size && bytes[next] == 0xFF) // fill bytes in front of a marker
                        ++next;
                    if (next >= size) {
                        pos = size;
                    } else if (bytes[next] == 0x00) { // a stuffed FF (fill bytes in front are dropped)
                        pos = next + 1;
                        real = true;
                    } else {
                        markerPos = next - 1;
                        markerCode = bytes[next];
                    }
                }
            }
            if (!real)
                byte = 0;
            buffer |= quint64(byte) << (56 - bits);
            bits += 8;
            if (real)
                realBits += 8;
        }
    }

    Q_ALWAYS_INLINE void ensure(int n)
    {
        if (bits < n)
            fill();
    }
    Q_ALWAYS_INLINE quint32 peek16() const { return quint32(buffer >> 48); }
    Q_ALWAYS_INLINE quint32 peek(int n) const { return n == 0 ? 0 : quint32(buffer >> (64 - n)); }
    Q_ALWAYS_INLINE void skip(int n)
    {
        buffer <<= n;
        bits -= n;
        realBits -= n;
        consumed += n;
    }
    qint64 consumedBits() const { return consumed; }
    bool overran() const { return realBits < 0; }
    // Fewer real bits left than one code and its value take: a failure here
    // may be the data ending rather than bad data.
    bool nearEnd() const { return realBits < 27; }

    // True when nothing but 1-bit padding (less than a byte) is left before a
    // marker or the end of the data.
    bool atEnd()
    {
        fill();
        if (markerPos < 0 && pos < size)
            return false;
        if (realBits >= 8)
            return false;
        if (realBits <= 0)
            return true;
        const quint32 top = quint32(buffer >> (64 - realBits));
        return top == (1u << realBits) - 1;
    }

    // Steps over the marker reached, dropping what is left of the current byte.
    void restartAfterMarker()
    {
        pos = markerPos + 2;
        markerPos = -1;
        markerCode = 0;
        buffer = 0;
        bits = 0;
        realBits = 0;
    }

    qint64 marker() const { return markerPos; }
    quint8 code() const { return markerCode; }
    qint64 position() const { return markerPos >= 0 ? markerPos : pos; }
    bool dataEnded() const { return markerPos < 0 && pos >= size; }

private:
    const quint8* bytes;
    qint64 size;
    qint64 pos;
    quint64 buffer = 0;
    int bits = 0;
    int realBits = 0;
    qint64 markerPos = -1;
    quint8 markerCode = 0;
    qint64 consumed = 0;
};

// BadLevel: a DC level out of range, which (unlike the others) depends on
// where the reading began; LevelOverrun the same told as the data's end.
enum class BlockResult { Ok, BadCode, BadValue, Overrun, BadLevel, LevelOverrun };

// The JPEG "extend": `n` bits whose top bit is 0 stand for a negative value.
Q_ALWAYS_INLINE int extend(quint32 raw, int n)
{
    const int value = int(raw);
    return value - (((value - (1 << (n - 1))) >> 31) & ((1 << n) - 1));
}

Q_ALWAYS_INLINE BlockResult failure(const BitReader& in, BlockResult result)
{
    return in.nearEnd() ? BlockResult::Overrun : result;
}

Q_ALWAYS_INLINE BlockResult decodeBlock(BitReader& in, const JpegHuffmanDecoder& dc, const JpegHuffmanDecoder& ac,
                                        int& predictor, qint16* coefficients, bool storeAc, int maxLevel)
{
    // A code (16 bits at most) and its value (11 at most) fit in 32 bits.
    in.ensure(32);
    int length = 0;
    int symbol = dc.decode(in.peek16(), length);
    if (symbol < 0)
        return failure(in, BlockResult::BadCode);
    in.skip(length);
    if (symbol > 11)
        return failure(in, BlockResult::BadValue);
    if (symbol > 0) {
        predictor += extend(in.peek(symbol), symbol);
        in.skip(symbol);
    }
    if (predictor > maxLevel || predictor < -maxLevel)
        return in.nearEnd() ? BlockResult::LevelOverrun : BlockResult::BadLevel;
    if (coefficients != nullptr)
        coefficients[0] = qint16(predictor);

    for (int k = 1; k < 64; ++k) {
        in.ensure(32);
        const qint32 pair = ac.fastAc(in.peek16());
        if (pair != 0) {
            k += (pair >> 8) & 15;
            if (k > 63)
                return failure(in, BlockResult::BadValue);
            in.skip(pair & 0xFF);
            if (storeAc)
                coefficients[kJpegZigzag[k]] = qint16(pair >> 16);
            continue;
        }
        symbol = ac.decode(in.peek16(), length);
        if (symbol < 0)
            return failure(in, BlockResult::BadCode);
        in.skip(length);
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (size == 0) {
            if (run != 15)
                break; // end of block
            if (k + 16 > 64)
                return failure(in, BlockResult::BadValue); // past the block's end
            k += 15;
            continue;
        }
        k += run;
        if (size > 10 || k > 63)
            return failure(in, BlockResult::BadValue);
        const int value = extend(in.peek(size), size);
        in.skip(size);
        if (storeAc)
            coefficients[kJpegZigzag[k]] = qint16(value);
    }
    return in.overran() ? BlockResult::Overrun : BlockResult::Ok;
}

} // namespace

bool makeEntropyLayout(const JpegScanHeader& scan, const QVector<QPair<int, int>>& sampling,
                       const JpegHuffmanSet& tables, int restartInterval, JpegEntropyLayout& layout)
{
    layout = JpegEntropyLayout();
    const int count = scan.components.size();
    if (count < 1 || count > 4 || (count > 1 && sampling.size() != count))
        return false;
    for (int c = 0; c < count; ++c) {
        const JpegScanComponent& component = scan.components[c];
        const int blocks = count == 1 ? 1 : sampling[c].first * sampling[c].second;
        if (blocks < 1 || layout.blocks.size() + blocks > kMaxBlocksPerMcu)
            return false;
        for (int b = 0; b < blocks; ++b)
            layout.blocks.append({c, component.dcTable, component.acTable});
        JpegHuffmanDecoder& dc = layout.dc[component.dcTable];
        JpegHuffmanDecoder& ac = layout.ac[component.acTable];
        if ((!dc.valid() && !dc.build(tables.dc[component.dcTable]))
            || (!ac.valid() && !ac.build(tables.ac[component.acTable])))
            return false;
    }
    layout.componentCount = count;
    layout.restartInterval = restartInterval;
    return true;
}

JpegEntropyOutcome readEntropyData(const char* data, qint64 size, const JpegEntropyStart& start,
                                   const JpegEntropyLayout& layout, qint64 maxMcus, JpegMcuSink* sink)
{
    JpegEntropyOutcome outcome;
    outcome.restartInterval = layout.restartInterval;
    const int blockCount = layout.blocks.size();
    const qint64 from = start.byte;
    if (data == nullptr || size <= 0 || from < 0 || from > size || start.bit < 0 || start.bit > 7 || blockCount == 0
        || blockCount > kMaxBlocksPerMcu) {
        outcome.end = JpegEntropyEnd::DataEnded;
        outcome.endPos = qMax<qint64>(0, qMin(from, size));
        return outcome;
    }
    BitReader in(reinterpret_cast<const quint8*>(data), size, from);
    if (start.bit > 0) {
        in.ensure(8);
        in.skip(start.bit);
    }
    const qint64 firstBit = in.consumedBits();
    // Levels relative to unknown predictors may stray twice as far.
    const int maxLevel = start.relativeLevels ? 2 * kMaxDcLevel : kMaxDcLevel;
    qint16 coefficients[kMaxBlocksPerMcu * 64];
    int predictors[4] = {0, 0, 0, 0};
    int interval = layout.restartInterval;
    qint64 inInterval = 0;
    quint8 expectedRestart = quint8(start.firstRestart & 7);
    const bool followBlocks = sink != nullptr && sink->followsBlocks();
    bool acStored = true; // the buffer is not yet cleared
    outcome.intervalStart = from;

    for (;;) {
        if (maxMcus >= 0 && outcome.mcus >= maxMcus) {
            outcome.end = JpegEntropyEnd::Stopped;
            break;
        }
        // Between MCUs: a restart marker, or the end of the scan.
        if (in.atEnd()) {
            const bool restart = in.marker() >= 0 && JpegMarker::isRestart(in.code());
            const bool due = interval > 0 && inInterval == interval;
            const bool learn = interval == kLearnRestartInterval && inInterval > 0;
            if (restart && (due || learn)) {
                if (in.code() != JpegMarker::RST0 + expectedRestart) {
                    outcome.end = JpegEntropyEnd::BadRestart;
                    break;
                }
                if (learn)
                    interval = int(qMin<qint64>(inInterval, 65535));
                in.restartAfterMarker();
                outcome.intervalStart = in.position();
                expectedRestart = (expectedRestart + 1) & 7;
                inInterval = 0;
                ++outcome.restartMarkers;
                std::memset(predictors, 0, sizeof(predictors));
                continue;
            }
            outcome.end = restart ? JpegEntropyEnd::BadRestart : JpegEntropyEnd::Clean;
            break;
        }
        if (interval > 0 && inInterval == interval) {
            outcome.end = JpegEntropyEnd::BadRestart; // data goes on where a restart marker is due
            break;
        }

        // The AC coefficients are cleared only after an MCU that stored
        // some: a sink that wants the levels alone gets zeros there all along.
        const bool storeAc = sink != nullptr && sink->wantsAc(outcome.mcus);
        if (sink != nullptr && (storeAc || acStored)) {
            std::memset(coefficients, 0, sizeof(qint16) * 64 * size_t(blockCount));
            acStored = storeAc;
        }
        const qint64 mcuStart = in.consumedBits() - firstBit;
        BlockResult result = BlockResult::Ok;
        bool stopped = false;
        for (int b = 0; b < blockCount && result == BlockResult::Ok; ++b) {
            if (followBlocks && !sink->block(outcome.mcus, b, in.consumedBits() - firstBit)) {
                stopped = true;
                break;
            }
            const JpegMcuBlock& block = layout.blocks[b];
            result = decodeBlock(in, layout.dc[block.dcTable], layout.ac[block.acTable], predictors[block.component],
                                 sink != nullptr ? coefficients + 64 * b : nullptr, storeAc, maxLevel);
        }
        if (stopped) {
            outcome.end = JpegEntropyEnd::Stopped;
            break;
        }
        if (result != BlockResult::Ok) {
            outcome.levelFailure = result == BlockResult::BadLevel || result == BlockResult::LevelOverrun;
            if (result == BlockResult::Overrun || result == BlockResult::LevelOverrun)
                outcome.end = in.dataEnded() ? JpegEntropyEnd::DataEnded : JpegEntropyEnd::MarkerInMcu;
            else
                outcome.end = result == BlockResult::BadCode ? JpegEntropyEnd::BadCode : JpegEntropyEnd::BadValue;
            break;
        }
        ++inInterval;
        outcome.bits = in.consumedBits() - firstBit;
        if (sink != nullptr && !sink->mcu(outcome.mcus, coefficients, mcuStart)) {
            ++outcome.mcus;
            outcome.end = JpegEntropyEnd::Stopped;
            break;
        }
        ++outcome.mcus;
    }
    outcome.endPos = in.position();
    outcome.restartInterval = interval;
    return outcome;
}

bool copyEntropyBits(const char* data, qint64 size, const JpegEntropyStart& start, qint64 skipBits,
                     qint64 bitCount, JpegBitWriter& out)
{
    if (data == nullptr || start.byte < 0 || start.byte > size || start.bit < 0 || start.bit > 7 || bitCount < 0
        || skipBits < 0)
        return false;
    BitReader in(reinterpret_cast<const quint8*>(data), size, start.byte);
    for (qint64 left = start.bit + skipBits; left > 0;) {
        const int count = int(qMin<qint64>(left, 32));
        in.ensure(32);
        in.skip(count);
        left -= count;
        if (in.overran())
            return false;
    }
    for (qint64 left = bitCount; left > 0;) {
        const int count = int(qMin<qint64>(left, 32));
        in.ensure(32);
        out.put(in.peek(count), count);
        in.skip(count);
        left -= count;
    }
    return !in.overran();
}
