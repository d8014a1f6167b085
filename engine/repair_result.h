#pragma once

#include <QSize>
#include <QString>
#include <opencv2/core.hpp>

// How a result was obtained, as the report and the window name it.
namespace Recovery {
inline const char* const Decoded = "decoded";                   // the whole file decoded as it is
inline const char* const Carved = "carved";                     // a JPEG stream carved out of the bytes
inline const char* const Walked = "walked";                     // a JPEG stream followed by its structure
inline const char* const StartRestored = "start-restored";      // a lost start-of-image put back
inline const char* const FrameRebuilt = "frame-rebuilt";        // a damaged frame header rebuilt
inline const char* const HeaderSynthesised = "header-synthesised"; // a lost header made anew
inline const char* const Thumbnail = "thumbnail";               // only the embedded thumbnail
inline const char* const EmbeddedPreview = "embedded-preview";  // a preview stored in a RAW or HEIC file
inline const char* const SampleSpliced = "sample-spliced";      // rebuilt with a sample's header
inline const char* const HeicDecoded = "heic-decoded";          // HEVC image data decoded
inline const char* const HeicTiles = "heic-tiles";              // HEVC tiles recovered one by one
inline const char* const RawDeveloped = "raw-developed";        // sensor data developed
} // namespace Recovery

// The outcome of one file's repair: the picture (or failing that a
// thumbnail), how it was obtained and, when nothing came out, why.
struct RepairResult
{
    cv::Mat image;              // empty when no main picture came out
    cv::Mat thumbnail;          // set only when `image` is empty
    QString strategy;           // "standard", "heic-preview", "raw-preview", "decode", "jpeg-sample", ...
    QString recovery;           // one of Recovery, empty when nothing came out
    double recoveredFraction = 0.0; // share of the picture's rows (or area) that came from the file
    bool approximateColours = false;
    QSize recordedSize;         // the size the file itself records for the photo; invalid when unknown
    int orientation = 0;        // Exif orientation (1-8) of `image` as it stands; 0: the file's own, not read yet
    QString why;                // when `image` is empty: why nothing came out
    bool budgetSpent = false;   // the file's decode budget ran out before every candidate was tried
    bool outOfMemory = false;   // a decode failed for want of memory, not because of damage
    bool cancelled = false;     // the repair was stopped before it ended

    bool ok() const { return !image.empty(); }
};

// Fills in `result`'s image fields from a candidate when it has one, keeping
// the other fields.
inline void takeImage(RepairResult& result, const cv::Mat& image, const char* recovery, double fraction = 1.0)
{
    result.image = image;
    result.recovery = QString::fromLatin1(recovery);
    result.recoveredFraction = fraction;
}

// The `why` of a result without a picture, from what the repair recorded;
// kept when a handler already said more.
inline void explainEmptyResult(RepairResult& result)
{
    if (result.ok() || !result.why.isEmpty())
        return;
    if (result.cancelled)
        result.why = QStringLiteral("cancelled");
    else if (!result.thumbnail.empty())
        result.why = QStringLiteral("only the embedded thumbnail could be recovered");
    else if (result.outOfMemory)
        result.why = QStringLiteral("not enough memory");
    else if (result.budgetSpent)
        result.why = QStringLiteral("no image recovered before the file's decode budget ran out");
    else
        result.why = QStringLiteral("no image recovered");
}
