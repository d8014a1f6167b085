#pragma once

#include "jpeg_entropy.h"
#include "jpeg_stream.h"

#include <QByteArray>
#include <QSize>
#include <QVector>
#include <opencv2/core.hpp>

#include <functional>

// Rebuilding a lost or damaged frame header from what the rest of the stream
// still says: the components from the scan header, the sampling factors by
// trying the usual ones against the entropy-coded data, the number of MCUs by
// reading that data to its end, and the size from the Exif block (when it
// agrees with that count), from what the damaged header kept, or else from the
// width whose MCU rows join most smoothly, made exact by the encoder's edge
// padding.

// The pixels one MCU covers and how many there are across and down.
struct JpegMcuGrid
{
    int mcuWidth = 8;
    int mcuHeight = 8;
    int columns = 0;
    int rows = 0;
    qint64 count() const { return qint64(columns) * rows; }
};

// The MCU grid of a frame whose scan holds all its components.
JpegMcuGrid mcuGridOf(const JpegFrameHeader& frame);

// The layout the stream's first scan is read with under `frame`, with the
// stream's own Huffman tables or `tables`.
bool entropyLayoutFor(const JpegStream& stream, const JpegFrameHeader& frame, const JpegHuffmanSet& tables,
                      int restartInterval, JpegEntropyLayout& layout);

struct JpegFrameGuess
{
    JpegFrameHeader frame;          // 8-bit baseline, size and sampling as rebuilt
    JpegEntropyOutcome data;        // the scan as read with it
    int restartInterval = 0;        // as the data showed it
    QVector<qint16> dcLevels;       // DC levels of every block of every MCU, in coding order
    int blocksPerMcu = 1;
    int lumaBlocks = 1;             // of them, the first component's (they come first)
    QVector<qint16> lumaPairs;      // sampled side-by-side blocks of the first component, 128 coefficients a pair
    bool exactWidth = true;         // false: the width was found in whole MCUs only
    bool exactHeight = true;
    QSize trimmedSize;              // the picture within the frame's whole MCUs, when it may be smaller
};

// `image` (decoded at whole MCUs) cut to `size` when the rows and columns
// beyond it look like an encoder's padding: copies of the last row or column.
cv::Mat trimPadding(const cv::Mat& image, const QSize& size);

// The picture's size within the last MCUs of `padded` (the size in whole
// MCUs) in the directions not known exactly: an encoder pads the picture to
// whole MCUs, so it may be up to one MCU less; the one size there with a
// shape cameras record (4:3, 3:2, 16:9, ...), the largest when there are
// several; `padded` when there is none.
QSize exactFrameSize(const QSize& padded, const JpegMcuGrid& grid, bool width, bool height);

// Rebuilds the frame of `stream` read with `tables` (its own, or the standard
// ones when its header is lost). `restartInterval` may be
// kLearnRestartInterval. False when no sampling reads the whole scan cleanly,
// or no size fits the MCUs found. `cancelled` is asked between trials. With
// `samplePairs` the guess keeps a sample of side-by-side blocks' coefficients.
bool rebuildFrame(const char* data, qint64 size, const JpegStream& stream, const JpegHuffmanSet& tables,
                  int restartInterval, JpegFrameGuess& guess, const std::function<bool()>& cancelled,
                  bool samplePairs = false);

// The columns (of `mcus` MCUs in all) whose MCU rows join most smoothly, by
// the DC levels of the first component (`blocksWide` x `blocksHigh` blocks at
// the start of each MCU's `blocksPerMcu` levels); 0 when no arrangement has an
// aspect ratio within 1:4 and 4:1.
int smoothestColumns(const QVector<qint16>& dcLevels, int blocksPerMcu, qint64 mcus, int blocksWide,
                     int blocksHigh, int mcuWidth, int mcuHeight);

// An SOF0 segment for `frame`.
QByteArray frameSegment(const JpegFrameHeader& frame);

// A whole stream made of an SOI, the stream's own header segments (without
// its frame header, and without its tables when `ownTables` is false), then
// `segments`, then the stream's scans to their end, closed by an EOI.
QByteArray assembleStream(const char* data, qint64 size, const JpegStream& stream, bool ownTables,
                          const QByteArray& segments);
