/*
 * Walks sequential Huffman-coded scan data MCU by MCU without making pixels, to tell how far the
 * data holds together and why it stops. A layout built first by makeEntropyLayout gives the blocks
 * of one MCU with their tables. readEntropyData then loops over MCUs: BitReader supplies bits,
 * decodeBlock turns them into coefficients, and a sink, when given, receives each complete MCU.
 * The reader and the DC predictors carry state from block to block, so blocks must be decoded
 * strictly in stream order.
 */
#include "jpeg_entropy.h"

#include <cstring>

// Maps a zigzag position to its place in a row-by-row 8x8 block: position 2 gives 8, the first
// coefficient of the second row.
const int kJpegZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// Also sizes the coefficient buffer in readEntropyData, so a layout with more blocks must be
// refused before decoding.
constexpr int kMaxBlocksPerMcu = 10;
// The largest DC level an 8-bit encoder writes: 8 x 127 at a quantiser of 1,
// with some room for rounding.
constexpr int kMaxDcLevel = 1040;

// Bits of entropy-coded data, FF 00 unstuffed. Loading stops at a marker (or
// the end of the data); zero bits are supplied after it, counted apart, so
// that a read past the real data is noticed.
class BitReader
{
public:
    BitReader(const quint8* data, qint64 size, qint64 from) : bytes(data), size(size), pos(from) {}

    void fill()
    {
        // A whole byte fits only while at most 56 bits are held; a full buffer therefore has 57 to
        // 64 bits, enough for a 16-bit peek.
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
                    // An FF with nothing after it is neither data nor a marker; it is dropped and
                    // the data counts as ended.
                    if (next >= size) {
                        pos = size;
                    } else if (bytes[next] == 0x00) { // a stuffed FF (fill bytes in front are dropped)
                        pos = next + 1;
                        real = true;
                    } else {
                        // The marker starts at the last FF of a run. In FF FF D9 that is the
                        // second FF, and the code read is D9.
                        markerPos = next - 1;
                        markerCode = bytes[next];
                    }
                }
            }
            // At a marker `byte` still holds its FF, which must not enter the buffer as data.
            if (!real)
                byte = 0;
            buffer |= quint64(byte) << (56 - bits);
            bits += 8;
            if (real)
                realBits += 8;
        }
    }

    quint32 peek16()
    {
        if (bits < 16)
            fill();
        return quint32(buffer >> 48);
    }

    // False when the bits consumed reach past the real data.
    bool consume(int n)
    {
        buffer <<= n;
        bits -= n;
        // Supplied zeros lie behind the real bits, so taking more than realBits means the value
        // was partly made up.
        if (n > realBits) {
            realBits = 0;
            return false;
        }
        realBits -= n;
        return true;
    }

    // Reads an n-bit signed value. With n = 3, bits 101 give 5, while 010 is 2, below 4, and gives
    // 2 - 7 = -5. Zero bits return early because a shift by 64 is undefined.
    bool receive(int n, int& value)
    {
        if (n == 0) {
            value = 0;
            return true;
        }
        if (bits < n)
            fill();
        const quint32 raw = quint32(buffer >> (64 - n));
        if (!consume(n))
            return false;
        // Values whose top bit is 0 are negative (the JPEG "extend").
        value = raw < (1u << (n - 1)) ? int(raw) - int((1u << n) - 1) : int(raw);
        return true;
    }

    // True when nothing but 1-bit padding (less than a byte) is left before a
    // marker or the end of the data.
    bool atEnd()
    {
        fill();
        // Bytes not yet loaded mean the buffer was filled with real bits, so the scan goes on.
        if (markerPos < 0 && pos < size)
            return false;
        if (realBits >= 8)
            return false;
        if (realBits == 0)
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
    // Without a marker this is the loading position, which may be several bytes ahead of the bits
    // consumed.
    qint64 position() const { return markerPos >= 0 ? markerPos : pos; }
    bool dataEnded() const { return markerPos < 0 && pos >= size; }

private:
    const quint8* bytes;
    qint64 size;
    qint64 pos;
    quint64 buffer = 0;
    int bits = 0;
    // How many of the `bits` held came from the data; the rest are supplied zeros.
    int realBits = 0;
    qint64 markerPos = -1;
    quint8 markerCode = 0;
};

enum class BlockResult { Ok, BadCode, BadValue, Overrun };

BlockResult decodeSymbol(BitReader& in, const JpegHuffmanDecoder& table, int& symbol)
{
    int length = 0;
    symbol = table.decode(in.peek16(), length);
    if (symbol < 0)
        return BlockResult::BadCode;
    return in.consume(length) ? BlockResult::Ok : BlockResult::Overrun;
}

// Decodes one block, updating the component's predictor in place. `storeAc` needs a non-null
// `coefficients`; without it AC values are still read, since the next code starts after them.
BlockResult decodeBlock(BitReader& in, const JpegHuffmanDecoder& dc, const JpegHuffmanDecoder& ac, int& predictor,
                        qint16* coefficients, bool storeAc)
{
    int symbol = 0;
    BlockResult r = decodeSymbol(in, dc, symbol);
    if (r != BlockResult::Ok)
        return r;
    if (symbol > 11)
        return BlockResult::BadValue;
    int diff = 0;
    if (!in.receive(symbol, diff))
        return BlockResult::Overrun;
    // The stream holds differences: a predictor of 50 and a diff of -5 give a level of 45, which
    // is also what is stored.
    predictor += diff;
    if (predictor > kMaxDcLevel || predictor < -kMaxDcLevel)
        return BlockResult::BadValue;
    if (coefficients != nullptr)
        coefficients[0] = qint16(predictor);

    for (int k = 1; k < 64;) {
        r = decodeSymbol(in, ac, symbol);
        if (r != BlockResult::Ok)
            return r;
        const int run = symbol >> 4;
        const int bitsNeeded = symbol & 15;
        if (bitsNeeded == 0) {
            if (run != 15)
                break; // end of block
            // Run 15 with size 0 skips 16 zero coefficients. From k = 48 it reaches 64 and fills
            // the block exactly; from 49 it would reach 65 and is refused.
            k += 16;
            if (k > 64)
                return BlockResult::BadValue;
            continue;
        }
        if (bitsNeeded > 10)
            return BlockResult::BadValue;
        k += run;
        if (k > 63)
            return BlockResult::BadValue;
        int value = 0;
        if (!in.receive(bitsNeeded, value))
            return BlockResult::Overrun;
        if (storeAc)
            coefficients[kJpegZigzag[k]] = qint16(value);
        ++k;
    }
    return BlockResult::Ok;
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
        // A scan of one component has one block per MCU whatever its sampling. Interleaved 2x2,
        // 1x1 and 1x1 give 4 + 1 + 1 = 6 blocks.
        const int blocks = count == 1 ? 1 : sampling[c].first * sampling[c].second;
        if (blocks < 1 || layout.blocks.size() + blocks > kMaxBlocksPerMcu)
            return false;
        for (int b = 0; b < blocks; ++b)
            layout.blocks.append({c, component.dcTable, component.acTable});
        JpegHuffmanDecoder& dc = layout.dc[component.dcTable];
        JpegHuffmanDecoder& ac = layout.ac[component.acTable];
        // Components may share a table, so one already built is not built again.
        if ((!dc.valid() && !dc.build(tables.dc[component.dcTable]))
            || (!ac.valid() && !ac.build(tables.ac[component.acTable])))
            return false;
    }
    layout.componentCount = count;
    layout.restartInterval = restartInterval;
    return true;
}

JpegEntropyOutcome readEntropyData(const char* data, qint64 size, qint64 from, const JpegEntropyLayout& layout,
                                   qint64 maxMcus, JpegMcuSink* sink, int firstRestart)
{
    JpegEntropyOutcome outcome;
    outcome.restartInterval = layout.restartInterval;
    const int blockCount = layout.blocks.size();
    // `from` equal to `size` is accepted: it ends as Clean with no MCUs.
    if (data == nullptr || size <= 0 || from < 0 || from > size || blockCount == 0
        || blockCount > kMaxBlocksPerMcu) {
        outcome.end = JpegEntropyEnd::DataEnded;
        outcome.endPos = qMax<qint64>(0, qMin(from, size));
        return outcome;
    }
    BitReader in(reinterpret_cast<const quint8*>(data), size, from);
    qint16 coefficients[kMaxBlocksPerMcu * 64];
    const bool storeAc = sink != nullptr && sink->wantsAc();
    int predictors[4] = {0, 0, 0, 0};
    int interval = layout.restartInterval;
    qint64 inInterval = 0;
    // Restart markers count from 0 to 7 and wrap, so only the low three bits matter.
    quint8 expectedRestart = quint8(firstRestart & 7);
    outcome.intervalStart = from;

    for (;;) {
        // A negative `maxMcus` means no limit.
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
                // The first restart marker fixes the interval: after 40 MCUs it becomes 40, and
                // later markers are held to it.
                if (learn)
                    interval = int(qMin<qint64>(inInterval, 65535));
                in.restartAfterMarker();
                outcome.intervalStart = in.position();
                expectedRestart = (expectedRestart + 1) & 7;
                inInterval = 0;
                ++outcome.restartMarkers;
                // DC prediction starts again from zero after a restart marker.
                std::memset(predictors, 0, sizeof(predictors));
                continue;
            }
            // A restart marker that is not due is an error; another marker, or the end of the
            // data, closes the scan cleanly.
            outcome.end = restart ? JpegEntropyEnd::BadRestart : JpegEntropyEnd::Clean;
            break;
        }
        if (interval > 0 && inInterval == interval) {
            outcome.end = JpegEntropyEnd::BadRestart; // data goes on where a restart marker is due
            break;
        }

        // decodeBlock does not write zero coefficients, so values of the previous MCU would
        // otherwise remain.
        if (sink != nullptr)
            std::memset(coefficients, 0, sizeof(qint16) * 64 * size_t(blockCount));
        BlockResult result = BlockResult::Ok;
        for (int b = 0; b < blockCount && result == BlockResult::Ok; ++b) {
            const JpegMcuBlock& block = layout.blocks[b];
            result = decodeBlock(in, layout.dc[block.dcTable], layout.ac[block.acTable], predictors[block.component],
                                 sink != nullptr ? coefficients + 64 * b : nullptr, storeAc);
        }
        // The broken MCU is neither counted nor handed to the sink.
        if (result != BlockResult::Ok) {
            if (result == BlockResult::Overrun)
                outcome.end = in.dataEnded() ? JpegEntropyEnd::DataEnded : JpegEntropyEnd::MarkerInMcu;
            else
                outcome.end = result == BlockResult::BadCode ? JpegEntropyEnd::BadCode : JpegEntropyEnd::BadValue;
            break;
        }
        ++inInterval;
        // The MCU at which the sink asks to stop was delivered, so it still counts.
        if (sink != nullptr && !sink->mcu(outcome.mcus, coefficients)) {
            ++outcome.mcus;
            outcome.end = JpegEntropyEnd::Stopped;
            break;
        }
        ++outcome.mcus;
    }
    outcome.endPos = in.position();
    // Hands back the learned interval, or the one given if none was learned.
    outcome.restartInterval = interval;
    return outcome;
}
