#pragma once

#include "repair_context.h"

#include <QString>
#include <QVector>
#include <opencv2/core.hpp>

#include <atomic>
#include <functional>

// Decoding a JPEG stream through libjpeg-turbo's own API, for what OpenCV's
// decoder does not tell: how many corrupt-data warnings the decoder met, and
// where the data ran out. Errors are caught (the library never prints or
// exits); the claimed size is checked against kMaxDecodePixels and the
// repair's budget before anything is allocated for it. 8-bit streams of one
// or three components only; anything else is refused.

struct TurboDecode
{
    cv::Mat image;            // 8-bit BGR (or grey, see keepGrey), as stored (no Exif orientation applied), from row `firstRow` down
    int firstRow = 0;
    long warnings = 0;        // corrupt-data warnings, the premature end included
    bool dataRanOut = false;  // the decoder wanted more data than the stream holds
    int wholeMcuRows = -1;    // MCU rows whose data was read whole before it ran out; -1 when it did not
    bool progressive = false;
    // A progressive stream: the share of the picture its scans that arrived
    // give right (1 when every component's DC and the luma's first AC bands
    // arrived, 0.5 with the DC levels alone, 0 when a DC scan is missing).
    double progressiveShare = 1.0;
    bool outOfMemory = false;
    bool overBudget = false;
    QString error;            // the decoder's message when it gave up
};

// Decodes `size` bytes at `data`, scaled by 1/`scaleDenominator` (1, 2, 4 or
// 8), within `context`'s budget while the repair keeps `keptBytes`. The rows
// above `firstRow` are read but not made (the picture starts there).
// `keepGrey`: a one-component stream comes as one channel (else as BGR).
// `warned`, when given, is set at the decoder's first warning.
TurboDecode decodeWithTurbo(const char* data, qint64 size, int scaleDenominator, RepairContext& context,
                            qint64 keptBytes = 0, int firstRow = 0, bool keepGrey = false,
                            std::atomic<bool>* warned = nullptr);

// One component's coefficients as the scans that arrived left them.
struct JpegCoefficientPlane
{
    int id = 0;             // the component's id in the frame
    int widthInBlocks = 0;
    int heightInBlocks = 0;
    int h = 1, v = 1;       // sampling factors
    quint16 quant[64] = {}; // natural order
    // Zigzag order: 0 whole, a > 0 its low a bits never arrived, -1 none of it arrived.
    int bitsMissing[64] = {};
    std::function<const qint16*(int)> blockRow; // a row of blocks, 64 coefficients each in natural order
};

// The last scan the decoder began, and whether the data ran out in it.
struct JpegLastScan
{
    QVector<int> components; // indices into the planes
    int ss = 0, se = 0, ah = 0, al = 0;
    bool dataRanOut = false;
};

using JpegCoefficientVisitor = std::function<void(const QVector<JpegCoefficientPlane>&, const JpegLastScan&)>;

// Reads a stream's coefficients (no pixels made) and hands them to `visit`
// while they are held. False when the stream cannot be read that far or its
// coefficients do not fit the repair's budget.
bool visitJpegCoefficients(const char* data, qint64 size, RepairContext& context, qint64 keptBytes,
                           const JpegCoefficientVisitor& visit);

// Whether the decoder's corrupt-data warnings are printed on standard error
// (they are always counted). Off by default.
void showJpegDecoderWarnings(bool show);
