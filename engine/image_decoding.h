#pragma once

#include "repair_context.h"
#include "repair_result.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

// Decoding untrusted bytes through each format's own library, behind the
// decode gate: the format table must know the bytes' format and read the size
// their header claims, the claim must stay within kMaxDecodePixels, and the
// repair's budget must allow the decode (the picture and the decoder's own
// buffers: tiles, strips, coefficients). Anything else is not decoded at all.

// How a decode delivers its pixels, and at what size.
enum DecodeFlags : int {
    DecodeAsStored = -1,     // the stored depth, grey and alpha kept (BGR order)
    DecodeColour = 1,        // 8-bit BGR
    DecodeColourHalf = 17,   // 8-bit BGR at 1/2, 1/4 or 1/8 size where the format allows (JPEG)
    DecodeColourQuarter = 33,
    DecodeColourEighth = 65,
};

// Why a decode gave nothing.
enum class DecodeFailure {
    None,
    NotAPicture,    // no format the program decodes, or a header whose size cannot be read
    TooLarge,       // the header claims more than kMaxDecodePixels
    OverBudget,     // the file's decode budget is spent, or the repair was cancelled
    DoesNotDecode,  // the decoder found the data unusable
    OutOfMemory,    // the decoder could not get the memory it needed
};

struct DecodeOutcome
{
    cv::Mat image;
    DecodeFailure failure = DecodeFailure::None;
    QString decoderMessage;         // the decoder's own words, trimmed, when it stopped early or gave up
    double fraction = 0.0;          // share of the picture that came from the file
    Recovery recovery = Recovery::None; // Recovery::Partial... when only part of the picture came; None when whole
};

// Decodes `length` bytes at `data` as `flags` (DecodeFlags) say, behind the
// gate and the context's budget. `keptBytes` is memory the caller holds
// meanwhile (the best candidate so far). The pixels come as stored: an Exif
// orientation is never applied here, so that a picture is turned exactly once
// (by turnUpright). Never throws.
DecodeOutcome decodeCandidate(const char* data, qint64 length, int flags, RepairContext& context,
                              qint64 keptBytes = 0);

// The same without a budget of the caller's: for one-off decodes.
cv::Mat decodeBytes(const char* data, qint64 length, int flags);

// The memory `image` holds, for budget accounting.
qint64 imageBytes(const cv::Mat& image);

// Writes why the decode failed into `result` (out of memory, budget spent).
void noteFailure(RepairResult& result, const DecodeOutcome& outcome, const RepairContext& context);

// A preview of the picture in the bytes, at most `longestSide` pixels on its
// longer side, decoded at 1/2, 1/4 or 1/8 size when the format allows it, and
// turned by `orientation`.
cv::Mat previewByDecoding(const char* data, qint64 length, int longestSide, RepairContext& context,
                          int orientation = 1);

// An 8-bit picture scaled down (never up) to at most `longestSide` pixels on
// its longer side; `longestSide` <= 0 keeps the size.
cv::Mat scaledToFit(const cv::Mat& image, int longestSide);

// The libraries' own logs: warnings shown, or nothing at all.
void initialiseDecoders(bool showWarnings);
