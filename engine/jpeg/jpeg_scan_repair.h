#pragma once

#include "jpeg_fill.h"

#include <QByteArray>

#include <functional>

// The DC levels a picture's MCUs are expected to have (per MCU and scan
// component, from a preview of the photo), given how many MCUs from the
// start decoded whole; empty when there is no preview that shows the picture.
using JpegExpectedLevels = std::function<QVector<qint16>(qint64 wholeMcus)>;
// For each picture MCU, as the file decodes as it is: how much the pixels
// across its top edge differ, against how much the rows on either side of
// that edge differ among themselves. Data read out of place (a stretch lost
// or put in) shows as a row's worth of MCUs whose top edges stand out.
using JpegSeamScores = std::function<QVector<float>()>;

// What a damaged scan still delivers, read with our own entropy reader: the
// MCUs that are lost (from where the data stops being valid), and, where the
// data uses restart markers, the data rebuilt so that everything behind a
// damaged stretch stays in its place: reading resumes at the next restart
// marker, whose number (and the data's length) tells how many intervals were
// lost, and those intervals are put back as plain grey ones.

struct JpegScanRepair
{
    JpegLostMcus lost;
    // The scan's entropy-coded data rebuilt, with an EOI behind; empty when
    // the stream's own bytes serve as they are.
    QByteArray rebuiltData;
    bool resumed = false; // data behind a damaged stretch was read and placed
    qint64 firstRebuilt = -1; // the first MCU the rebuilt data codes otherwise than the stream
    // Readings resumed behind damage whose levels only the rows above them
    // set (no preview to go by): where each starts in the picture, how many
    // MCUs it holds, and how widely the level differences it was set by
    // spread (per component, the median distance from their median, in DC
    // levels): a wide spread means levels that may be off.
    struct LevelSeam
    {
        qint64 mcu = -1;
        qint64 count = 0;
        QVector<int> spread;
    };
    QVector<LevelSeam> levelSeams;
    bool complete() const { return lost.isEmpty() && rebuiltData.isEmpty(); }
};

// `suspect`: a decoder warned about the data, so data that reads cleanly
// from start to end is searched for damage it went through too.
JpegScanRepair repairScan(const char* data, qint64 size, qint64 entropyPos, const JpegEntropyLayout& layout,
                          const JpegHuffmanSet& tables, const JpegMcuGrid& grid, bool suspect = false,
                          const JpegExpectedLevels& expected = JpegExpectedLevels(),
                          const JpegSeamScores& seamScores = JpegSeamScores());
