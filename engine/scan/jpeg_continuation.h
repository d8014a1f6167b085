#pragma once

#include "jpeg_entropy.h"
#include "jpeg_frame_rebuild.h"

#include <QVector>

#include <array>

// The one question fragment joining asks of a JPEG's entropy-coded data:
// does this byte range decode cleanly from MCU k on, and how far? Kept
// behind this small interface so that a sharper damage test can take the
// place of the plain one without touching the joining.

// Where decoding resumes: the first bit of an MCU, with the DC predictors
// the MCUs before it left.
struct JpegResumePoint
{
    qint64 mcu = 0;
    qint64 byte = 0;            // in the data handed to check()
    int bit = 0;
    std::array<int, 4> predictors{{0, 0, 0, 0}};
    int nextRestart = 0;        // the number of the next restart marker
    // Resumes just after a restart marker (or at the scan's start): the
    // predictors are 0. Otherwise (data without restart markers) at an MCU
    // inside the scan, with `predictors`.
    bool atIntervalStart = true;
};

struct JpegRangeCheck
{
    enum End { RanOut, Complete, Broken };
    End end = Broken;
    qint64 mcus = 0;    // whole MCUs decoded from the resume point
    qint64 endPos = 0;  // the byte where reading stopped
    // Per MCU decoded: the first component's mean DC level, absolute.
    QVector<qint16> lumaDc;
    // Per MCU decoded (when asked for): its first bit counted in data bits
    // from the resume point, and the DC predictors after it.
    QVector<qint64> startBits;
    QVector<std::array<int, 4>> predictorsAfter;
};

class JpegContinuationCheck
{
public:
    virtual ~JpegContinuationCheck() = default;
    // Reads `data` from `from` for at most `maxMcus` MCUs. RanOut: the data
    // ended (or maxMcus was reached) with nothing wrong; Complete: the last
    // MCU of the picture was read and an end marker follows; Broken: the
    // data stops decoding at endPos.
    virtual JpegRangeCheck check(const char* data, qint64 size, const JpegResumePoint& from, qint64 maxMcus,
                                 bool detail) const = 0;
};

// The check made with the entropy reader, data that runs into 64 zero bytes
// counting as broken where they start: zero bits read as valid codes under
// every common table, so a small file's slack (its last cluster: a few
// bytes, then zeros) would otherwise pass for the photo's next piece.
class EntropyContinuationCheck : public JpegContinuationCheck
{
public:
    EntropyContinuationCheck(const JpegEntropyLayout& layout, qint64 totalMcus);
    JpegRangeCheck check(const char* data, qint64 size, const JpegResumePoint& from, qint64 maxMcus,
                         bool detail) const override;

private:
    JpegEntropyLayout layout;
    qint64 total;
};

// The byte and bit where data bit `bits` (FF 00 counted as the FF alone)
// of the data from `from` lies; restart markers are not expected inside.
qint64 entropyBitToByte(const char* data, qint64 size, qint64 from, qint64 bits, int* bit);
// The data bits in [from, to).
qint64 entropyBitsBetween(const char* data, qint64 size, qint64 from, qint64 to);
