#pragma once

#include "jpeg_scan_repair.h"

#include <QVector>

#include <atomic>
#include <limits>
#include <map>
#include <vector>

// A damaged DC difference that a decoder reads past without noticing (the
// codes fall back into step a few MCUs on) leaves every level of its
// component behind it off by the same amount: a colour or brightness cast
// from that MCU down to the end of the picture. Where the levels step by one
// amount across a whole row's seam (the MCUs from the step to the end of
// their row against the row above, and those before it in the next row
// against theirs), that MCU's difference is written back by the amount, and
// the rest of the data is copied as it is.
struct JpegDcStep
{
    qint64 mcu = -1;
    int component = 0; // the scan's component
    int amount = 0;    // in levels of that component's DC
};

struct JpegDcMend
{
    QByteArray data;           // the scan's data mended, an EOI behind; empty when nothing was found
    qint64 doubtfulMcus = 0;   // MCUs in front of each step that the damage garbled
    int steps = 0;
    qint64 firstMcu = -1;      // where the first step is
    QVector<JpegDcStep> found; // each step, in the order found
    // False when the data does not read cleanly to its end: codes or
    // values no encoder writes, that a decoder may pass without a word.
    bool readsWhole = true;
    // Whether a row-long stretch of levels changed more than the picture's
    // own rows do, step or not: the levels alone cannot tell an edge of
    // the picture along a row of blocks from a step there.
    bool stoodOut = false;
};

// A seam jump that could not be measured (the pixels there are clipped).
constexpr int kUnmeasuredJump = std::numeric_limits<int>::min();

// The steps in `jumps` (per scan component, per MCU: how far its levels jump
// across the MCU's top edge, as `seamJumpsOf` measures them) that span a
// row's seam, by the rules the levels' own steps are found by. `data` empty.
JpegDcMend stepsInSeamJumps(std::vector<std::vector<int>> jumps, int columns);

// The scan's data (without restart markers, reading cleanly to its end, one
// of `total` MCUs) with the DC difference of each component's first block in
// MCU `mcu` coded larger by `amounts[mcu][component]`: every level of that
// component from there on moves by the amount. An EOI behind; empty when the
// data does not read so or a difference does not fit.
QByteArray shiftDcLevels(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                         const JpegHuffmanSet& tables, qint64 total, const std::map<qint64, std::vector<int>>& amounts);

// Data without restart markers that reads cleanly to the end only. Reading
// ends early, with `readsWhole` false, once `stop` is set.
JpegDcMend mendDcSteps(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                       const JpegHuffmanSet& tables, const JpegMcuGrid& grid,
                       const std::atomic<bool>* stop = nullptr);
