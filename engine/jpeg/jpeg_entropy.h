#pragma once

#include "jpeg_huffman.h"

#include <QVector>

// A reader of our own for the entropy-coded data of one sequential,
// Huffman-coded 8-bit scan: it counts the MCUs the data holds, says whether
// and where the data stops being valid, and hands the coefficients on to a
// sink when one is given. Used to tell how much of a damaged picture its data
// still holds and to test guesses about a lost header. Every read is checked
// against the end of the data; nothing it is given is trusted.

// One 8 x 8 block of an MCU: its component (index into the scan's component
// list) and the tables it is coded with.
struct JpegMcuBlock
{
    int component = 0;
    int dcTable = 0;
    int acTable = 0;
};

// The restart interval is not known and is taken from the first restart
// marker met between MCUs.
constexpr int kLearnRestartInterval = -1;

struct JpegEntropyLayout
{
    QVector<JpegMcuBlock> blocks; // of one MCU, in coding order
    int componentCount = 1;
    JpegHuffmanDecoder dc[4];
    JpegHuffmanDecoder ac[4];
    int restartInterval = 0; // MCUs between restart markers; 0 none
};

// Builds the layout of a scan: `sampling` holds each scan component's
// horizontal and vertical sampling factor (ignored for a one-component scan,
// whose MCU is one block). False when a table the scan uses is undefined or
// malformed, or the MCU would hold more than 10 blocks.
bool makeEntropyLayout(const JpegScanHeader& scan, const QVector<QPair<int, int>>& sampling,
                       const JpegHuffmanSet& tables, int restartInterval, JpegEntropyLayout& layout);

enum class JpegEntropyEnd {
    Clean,       // a marker (or the end of the data) right after a whole MCU, with 1-bit padding only
    DataEnded,   // the data ended inside an MCU
    MarkerInMcu, // a marker interrupted an MCU
    BadCode,     // bits that no code of the table starts
    BadValue,    // a coefficient category or position no encoder writes, a DC level out of range
    BadRestart,  // a restart marker missing or out of sequence
    Stopped,     // the MCU limit was reached or the sink stopped the reading
};

struct JpegEntropyOutcome
{
    qint64 mcus = 0;          // whole MCUs decoded without error
    JpegEntropyEnd end = JpegEntropyEnd::DataEnded;
    qint64 endPos = 0;        // the byte where reading stopped (the marker's FF at a clean end)
    int restartInterval = 0;  // as given, or as learned from the data
    qint64 restartMarkers = 0;
    qint64 intervalStart = 0; // where the interval of the MCU that stopped the reading starts (past its RST)
    qint64 bits = 0;          // data bits (FF 00 counted as 8) of the whole MCUs read, from the start
    // It ended at a DC level out of range: unlike every other failure, one
    // that depends on the levels the reading began with.
    bool levelFailure = false;
    bool clean() const { return end == JpegEntropyEnd::Clean; }
};

// Receives each whole MCU: `coefficients` holds its blocks one after the
// other, 64 each in natural (row-major) order, dequantisation not applied;
// coefficient 0 is the DC level (the predictor), not the difference.
class JpegMcuSink
{
public:
    virtual ~JpegMcuSink() = default;
    // `startBit`: where the MCU's data starts, in data bits from where the
    // reading started. Return false to stop reading.
    virtual bool mcu(qint64 index, const qint16* coefficients, qint64 startBit) = 0;
    // When false for an MCU only its DC levels are filled in; its AC
    // coefficients stay 0 (which reads faster).
    virtual bool wantsAc(qint64 mcuIndex) const
    {
        Q_UNUSED(mcuIndex);
        return true;
    }
    // When true, `block` is asked before each block is read, with where it
    // starts (data bits from where the reading started); false stops the
    // reading there.
    virtual bool followsBlocks() const { return false; }
    virtual bool block(qint64 mcuIndex, int blockIndex, qint64 startBit)
    {
        Q_UNUSED(mcuIndex);
        Q_UNUSED(blockIndex);
        Q_UNUSED(startBit);
        return true;
    }
};

// Where reading starts.
struct JpegEntropyStart
{
    qint64 byte = 0;
    int bit = 0;               // bits of that byte to pass over first (0-7)
    int firstRestart = 0;      // the number of the first restart marker expected
    bool relativeLevels = false; // resuming mid-scan: the DC predictors are not known, levels are relative to them
};

// Reads the entropy-coded data from `start` up to `size` of `data` with
// `layout`, at most `maxMcus` MCUs (-1 no limit).
JpegEntropyOutcome readEntropyData(const char* data, qint64 size, const JpegEntropyStart& start,
                                   const JpegEntropyLayout& layout, qint64 maxMcus = -1, JpegMcuSink* sink = nullptr);

// The same from the first bit of byte `from`, expecting RST`firstRestart` first.
inline JpegEntropyOutcome readEntropyData(const char* data, qint64 size, qint64 from, const JpegEntropyLayout& layout,
                                          qint64 maxMcus = -1, JpegMcuSink* sink = nullptr, int firstRestart = 0)
{
    JpegEntropyStart start;
    start.byte = from;
    start.firstRestart = firstRestart;
    return readEntropyData(data, size, start, layout, maxMcus, sink);
}

// Copies data bits [skipBits, skipBits + bitCount) counted from `start` to
// `out` (restart markers are not expected in them). False when the data holds
// fewer.
bool copyEntropyBits(const char* data, qint64 size, const JpegEntropyStart& start, qint64 skipBits,
                     qint64 bitCount, JpegBitWriter& out);

// The zigzag order: natural index of the k-th coefficient of a block.
extern const int kJpegZigzag[64];
