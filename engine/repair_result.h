#pragma once

#include "photo_metadata.h"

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
inline const char* const Resynchronised = "resynchronised";     // read past damaged data, each part in its place
inline const char* const ProgressivePartial = "progressive-partial"; // the scans of a progressive file that arrived
inline const char* const Thumbnail = "thumbnail";               // only the embedded thumbnail
inline const char* const EmbeddedPreview = "embedded-preview";  // a preview stored in a RAW or HEIC file
inline const char* const SampleSpliced = "sample-spliced";      // rebuilt with a sample's header
inline const char* const HeicDecoded = "heic-decoded";          // HEVC image data decoded
inline const char* const HeicTiles = "heic-tiles";              // HEVC tiles recovered one by one
inline const char* const HeicHeaderRebuilt = "heic-header-rebuilt"; // HEVC data decoded with a lent structure
inline const char* const RawDeveloped = "raw-developed";        // sensor data developed
inline const char* const PartialRows = "partial-rows";          // rows up to the damage (PNG, WebP, BMP, Netpbm, TIFF strips), the rest grey
inline const char* const PartialTiles = "partial-tiles";        // the TIFF tiles that read, the rest grey
inline const char* const PartialCodestream = "partial-codestream"; // a JPEG 2000 codestream cut short, decoded as far as it goes
} // namespace Recovery

// What became of a sample that a repair was given (RepairResult::sample).
namespace SampleVerdict {
inline const char* const Used = "used";            // the picture was rebuilt with the sample
inline const char* const NotBetter = "not-better"; // the file's own picture is kept: the rebuild is no better
inline const char* const Refused = "refused";      // the sample does not fit the file (another camera, another format)
} // namespace SampleVerdict

// Why nothing came out, where a window or a report tells these cases apart.
// Why nothing came out, as a code the program acts on; `why` says it in
// words (the code's own, or a handler's fuller reason).
enum class RepairFailure : qint32 {
    None = 0,      // a picture came out
    EmptyFile,     // the file holds no bytes
    NoPicture,     // nothing in the file is picture data this program reads
    ThumbnailOnly, // only a thumbnail, or a thumbnail-sized picture, came out
    Cancelled,     // the repair was stopped before it ended
    OutOfMemory,   // a decode failed for want of memory, not because of damage
    BudgetSpent,   // the file's decode budget ran out before anything decoded
    NotRecovered,  // picture data is there, and none of it gave a picture
};

namespace Why {
inline const char* const EmptyFile = QT_TRANSLATE_NOOP("RepairResult", "the file is empty");
inline const char* const NoPicture = QT_TRANSLATE_NOOP("RepairResult", "the file holds no picture this program can read");
} // namespace Why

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
    QString why;                // when `image` is empty: why nothing came out, in words
    RepairFailure failure = RepairFailure::None; // when `image` is empty: why, as a code
    bool budgetSpent = false;   // the file's decode budget ran out before every candidate was tried
    bool outOfMemory = false;   // a decode failed for want of memory, not because of damage
    bool cancelled = false;     // the repair was stopped before it ended
    PhotoMetadata metadata;     // the file's Exif and ICC profile, when the caller read them
    QString sample;             // with a sample: one of SampleVerdict; empty without one
    QString sampleReason;       // with a sample: why it was used or not, in words
    // When `image` is a decode of one JPEG stream in the file's bytes as it
    // stands: where the stream lies, and the Exif orientation the picture was
    // turned by since. Offset -1: it is not.
    qint64 streamOffset = -1;
    qint64 streamLength = 0;
    int streamTurnedBy = 1;

    bool ok() const { return !image.empty(); }
};

// Fills in `result`'s image fields from a candidate when it has one, keeping
// the other fields.
inline void takeImage(RepairResult& result, const cv::Mat& image, const char* recovery, double fraction = 1.0)
{
    result.image = image;
    result.streamOffset = -1;
    result.streamLength = 0;
    result.recovery = QString::fromLatin1(recovery);
    result.recoveredFraction = fraction;
}

// The failure of a result without a picture and its `why`, from what the
// repair recorded; a code or words a handler already gave are kept.
inline void explainEmptyResult(RepairResult& result)
{
    if (result.ok())
        return;
    if (result.failure == RepairFailure::None) {
        result.failure = result.cancelled                ? RepairFailure::Cancelled
                         : !result.thumbnail.empty()     ? RepairFailure::ThumbnailOnly
                         : result.outOfMemory            ? RepairFailure::OutOfMemory
                         : result.budgetSpent            ? RepairFailure::BudgetSpent
                                                         : RepairFailure::NotRecovered;
    }
    if (!result.why.isEmpty())
        return;
    switch (result.failure) {
    case RepairFailure::EmptyFile:
        result.why = QString::fromLatin1(Why::EmptyFile);
        break;
    case RepairFailure::NoPicture:
        result.why = QString::fromLatin1(Why::NoPicture);
        break;
    case RepairFailure::Cancelled:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "cancelled"));
        break;
    case RepairFailure::ThumbnailOnly:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "only the embedded thumbnail could be recovered"));
        break;
    case RepairFailure::OutOfMemory:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "not enough memory"));
        break;
    case RepairFailure::BudgetSpent:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "no image recovered before the file's decode budget ran out"));
        break;
    case RepairFailure::None:
    case RepairFailure::NotRecovered:
        result.why = QStringLiteral(QT_TRANSLATE_NOOP("RepairResult", "no image recovered"));
        break;
    }
}

// True when a picture is much smaller than the photo its file records: both
// its sides at most half the recorded ones (a 160 x 120 thumbnail carved out
// of a 640 x 480 photo). Such a result stands for the photo only as a
// thumbnail. Sides are compared longer with longer, so that a picture turned
// upright compares with a size recorded as stored.
inline bool isThumbnailSized(QSize picture, QSize recorded)
{
    if (picture.isEmpty() || recorded.isEmpty())
        return false;
    const int pictureLong = qMax(picture.width(), picture.height());
    const int pictureShort = qMin(picture.width(), picture.height());
    const int recordedLong = qMax(recorded.width(), recorded.height());
    const int recordedShort = qMin(recorded.width(), recorded.height());
    return 2 * qint64(pictureLong) <= recordedLong && 2 * qint64(pictureShort) <= recordedShort;
}

// A picture much smaller than the photo its file records (a thumbnail carved
// out of a damaged photo) is no repair of the photo: it is reported, kept and
// written as the thumbnail it is, with both sizes named. Every caller of a
// repair (the tool, the workers, the window's own thread) applies this one rule.
inline void demoteThumbnailSized(RepairResult& result)
{
    const QSize picture(result.image.cols, result.image.rows);
    if (!result.ok() || !isThumbnailSized(picture, result.recordedSize))
        return;
    result.thumbnail = result.image;
    result.image = cv::Mat();
    result.why = QStringLiteral("only a thumbnail-sized picture was recovered: %1x%2 of the %3x%4 the photo records")
                     .arg(picture.width())
                     .arg(picture.height())
                     .arg(result.recordedSize.width())
                     .arg(result.recordedSize.height());
    result.failure = RepairFailure::ThumbnailOnly;
}
